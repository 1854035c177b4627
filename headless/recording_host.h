// A host without a window: it keeps the list, the tree and the pages in
// memory, records what the engine showed and answers questions from
// scripted queues (or with defaults). Used by the engine tests, the
// headless extractor and the fuzzers.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ext_api.h"

namespace ql {

class RecordingBar : public TProgressBar {
 public:
  int64_t Min = 0, Max = 0, Position = 0, Step = 1, Steps = 0;
  void SetMin(int64_t v) override { Min = v; }
  void SetMax(int64_t v) override { Max = v; }
  void SetPosition(int64_t v) override { Position = v; }
  void SetStep(int64_t v) override { Step = v; }
  void StepIt() override {
    Position += Step;
    ++Steps;
  }
};

class RecordingHost : public TQLHost {
 public:
  struct Item {
    TEntry* Entry = nullptr;
    int Image = -1;
    std::vector<std::string> Cells;
    bool Selected = false;
  };
  struct Column {
    std::string Caption;
    int Width = 0;
    int Alignment = 0;
    int Image = -1;
  };
  struct Node {
    Node* Parent = nullptr;
    std::string Text;
    TDirectoryEntry* Data = nullptr;
    int Image = 0;
    std::vector<Node*> Children;
  };
  struct ReplaceAnswer {
    int Code = mrYes;
    std::string NewName;  // for Rename
  };

  RecordingHost();
  ~RecordingHost() override;

  // --- What the engine showed ---
  std::vector<std::string> Messages;  // every ShowMessage and MessageBox text
  std::vector<TReplaceQuestion> ReplaceQuestions;
  std::vector<Column> Columns;
  std::vector<Item> Items;
  std::vector<std::unique_ptr<Node>> Nodes;  // all nodes, the top level ones have no Parent
  Node* Selected = nullptr;
  std::vector<std::string> Pages{"Session 1"};
  int CurrentPage = 0;
  bool TabsShown = false;
  bool Navigating = false;
  std::string Status[3];
  int ProcessCount = 0;
  RecordingBar FileBar, TotalBar;

  // --- Answers ---
  std::deque<ReplaceAnswer> ReplaceAnswers;  // empty: answer DefaultReplace
  int DefaultReplace = mrYes;
  std::deque<int> BoxAnswers;  // MessageBox answers; empty: Yes / Retry-less Cancel / OK
  bool ShowAllSessionsSetting = true;
  bool ShowAllStructuresSetting = false;
  std::string AudioPattern = "track[track]";
  std::string AudioCDTextPattern = "[track] [artist] - [title]";
  std::function<int(const std::string&, const std::string&)> ColumnWidth;
  std::string Password;
  bool PasswordGiven = false;
  std::deque<std::string> Passwords;   // AskPassword answers; empty: cancel
  std::deque<std::string> Volumes;     // AskNextVolume answers; empty: cancel
  int AbortAfterProcess = -1;          // set Aborted after this many ProcessMessages calls
  bool AbortFlag = false;
  // Called from ProcessMessages, for tests that act during a run.
  std::function<void()> OnProcess;

  // Helpers for tests.
  std::vector<Node*> TopNodes() const;
  Node* FindNode(const std::string& Text) const;
  // Selects a node as the user would (fills the list unless navigating).
  void ClickNode(Node* N);
  // Selects list rows whose caption is in Names (others unselected).
  void SelectItems(const std::vector<std::string>& Names);
  std::vector<std::string> Captions() const;
  const Item* SelectedItem() const;
  TDirectoryEntry* ShownDir = nullptr;
  TDirectoryEntry* CurrentRoot = nullptr;

  // --- TQLHost ---
  void ListBeginUpdate() override {}
  void ListEndUpdate() override {}
  bool ListVisible() override { return listVisible_; }
  void ListSetVisible(bool v) override { listVisible_ = v; }
  void ListSetFocus() override {}
  void ListClearColumns() override { Columns.clear(); }
  void ListAddColumn(const std::string& Caption, int Width, int Alignment) override;
  void ListSetColumnImage(int Column, int Image) override;
  void ListClear() override;
  void ListAddItem(TEntry* Entry, int ImageIndex, const std::vector<std::string>& Cells, bool Select) override;
  void ListSort() override;
  void ListSelectFirst() override;
  TEntry* ListSelectionMark() override;

  TNodeRef TreeAddNode(TNodeRef Parent, const std::string& Text, TDirectoryEntry* Data, int Image) override;
  TNodeRef TreeSelected() override { return Selected; }
  void TreeSelect(TNodeRef N) override;
  TNodeRef TreeParent(TNodeRef N) override { return N ? static_cast<Node*>(N)->Parent : nullptr; }
  std::vector<TNodeRef> TreeChildren(TNodeRef N) override;
  std::string TreeNodeText(TNodeRef N) override { return N ? static_cast<Node*>(N)->Text : std::string(); }

  void PagesReset() override;
  void PagesAdd(const std::string& Caption) override { Pages.push_back(Caption); }
  void PagesShowTabs(bool Show) override { TabsShown = Show; }
  int PageCount() override { return static_cast<int>(Pages.size()); }
  int PageIndex() override { return CurrentPage; }
  void SetPageIndex(int Index) override;
  void PageChanged() override;
  void SetNavigating(bool v) override { Navigating = v; }

  void SetStatusText(int Panel, const std::string& Text) override;
  void ProcessMessages() override;

  bool ShowAllSessions() override { return ShowAllSessionsSetting; }
  bool ShowAllStructures() override { return ShowAllStructuresSetting; }
  std::string AudioNamePattern() override { return AudioPattern; }
  std::string AudioCDTextNamePattern() override { return AudioCDTextPattern; }
  int ReadColumnWidth(const std::string& TreeClass, const std::string& Property) override;

  void ShowMessage(const std::string& Text) override { Messages.push_back(Text); }
  int MessageBox(const std::string& Text, const std::string& Caption, TMsgButtons Buttons, TMsgIcon Icon) override;
  int AskReplace(TReplaceQuestion& Q) override;
  TReplaceFlags& ReplaceFlags() override { return flags_; }
  bool AskPassword(std::string& Pw) override;
  std::string CurrentPassword() override { return Password; }
  void ClearPassword() override { Password.clear(); }
  bool AskNextVolume(std::string& FileName) override;

  void RunExtraction(TDirectoryEntry* Dir, const std::string& Dest, bool SelectedOnly) override;
  bool Aborted() override { return AbortFlag; }
  void Abort() override { AbortFlag = true; }
  void RepaintProgress() override {}
  void SetProgressName(const std::string& Name) override { ProgressName = Name; }
  std::string ProgressName;

 private:
  bool listVisible_ = true;
  TEntry* mark_ = nullptr;
  TReplaceFlags flags_;
};

// Registers a host for the lifetime of the object.
class HostScope {
 public:
  explicit HostScope(TQLHost& H) { SetHost(&H); }
  ~HostScope() { SetHost(nullptr); }
};

}  // namespace ql
