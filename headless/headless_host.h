// A host without a window, for qlextract: it keeps the list and the pages
// in memory, answers every question from what it was given up front (the
// overwrite answer, the passwords) without asking anyone, and prints every
// message on standard error under the program's name.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ext_api.h"

namespace ql {

// Text as it may stand on a terminal or in a line of a listing: control
// characters, bidirectional formatting characters (and the backslash that
// escapes them) are written as escapes, so that no name can end a line,
// split a field, drive the terminal or show in another order.
std::string Printable(std::string_view S);

// A progress bar that only keeps its values.
class HeadlessBar : public TProgressBar {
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

class HeadlessHost : public TQLHost {
 public:
  struct Item {
    TEntry* Entry = nullptr;
    int Image = -1;
    std::vector<std::string> Cells;
    bool Selected = false;
  };

  // Program names the messages printed: "<Program>: <text>".
  explicit HeadlessHost(std::string Program);
  ~HeadlessHost() override;

  // --- What the list shows, and the run's bars ---
  std::vector<Item> Items;
  std::vector<std::string> Pages{"Session 1"};
  int CurrentPage = 0;
  bool TabsShown = false;
  bool Navigating = false;
  HeadlessBar FileBar, TotalBar;
  int Failures = 0;  // messages printed (and whatever the tool counts in)

  // --- Answers ---
  int DefaultReplace = mrYes;
  bool ShowAllSessionsSetting = true;
  bool ShowAllStructuresSetting = false;
  std::string AudioPattern = "track[track]";
  std::string AudioCDTextPattern = "[track] [artist] - [title]";
  std::deque<std::string> Passwords;  // tried in turn; none left: no password
  std::string Password;               // the last one given
  bool PasswordGiven = false;
  bool AbortFlag = false;

  // --- TQLHost ---
  void ListBeginUpdate() override {}
  void ListEndUpdate() override {}
  bool ListVisible() override { return listVisible_; }
  void ListSetVisible(bool v) override { listVisible_ = v; }
  void ListSetFocus() override {}
  void ListClearColumns() override {}
  void ListAddColumn(const std::string&, int, int) override {}
  void ListSetColumnImage(int, int) override {}
  void ListClear() override;
  void ListAddItem(TEntry* Entry, int ImageIndex, const std::vector<std::string>& Cells, bool Select) override;
  void ListSort() override;
  void ListSelectFirst() override;
  TEntry* ListSelectionMark() override { return mark_; }

  // No tree view: listing and extraction walk the trees themselves.
  TNodeRef TreeAddNode(TNodeRef, const std::string&, TDirectoryEntry*, int) override { return nullptr; }
  TNodeRef TreeSelected() override { return nullptr; }
  void TreeSelect(TNodeRef) override {}
  TNodeRef TreeParent(TNodeRef) override { return nullptr; }
  std::vector<TNodeRef> TreeChildren(TNodeRef) override { return {}; }
  std::string TreeNodeText(TNodeRef) override { return {}; }

  void PagesReset() override;
  void PagesAdd(const std::string& Caption) override { Pages.push_back(Caption); }
  void PagesShowTabs(bool Show) override { TabsShown = Show; }
  int PageCount() override { return static_cast<int>(Pages.size()); }
  int PageIndex() override { return CurrentPage; }
  void SetPageIndex(int Index) override;
  void PageChanged() override {}
  void SetNavigating(bool v) override { Navigating = v; }

  void SetStatusText(int, const std::string&) override {}
  void ProcessMessages() override {}

  bool ShowAllSessions() override { return ShowAllSessionsSetting; }
  bool ShowAllStructures() override { return ShowAllStructuresSetting; }
  std::string AudioNamePattern() override { return AudioPattern; }
  std::string AudioCDTextNamePattern() override { return AudioCDTextPattern; }
  int ReadColumnWidth(const std::string&, const std::string&) override { return 0; }

  void ShowMessage(const std::string& Text) override;
  int MessageBox(const std::string& Text, const std::string& Caption, TMsgButtons Buttons, TMsgIcon Icon) override;
  int AskReplace(TReplaceQuestion& Q) override { return Answer(Q, DefaultReplace, {}); }
  TReplaceFlags& ReplaceFlags() override { return flags_; }
  bool AskPassword(std::string& Pw) override;
  std::string CurrentPassword() override { return Password; }
  void ClearPassword() override { Password.clear(); }
  bool AskNextVolume(std::string&) override { return false; }

  // Extracts the list's (chosen) items at once, with the bars above.
  void RunExtraction(TDirectoryEntry* Dir, const std::string& Dest, bool SelectedOnly) override;
  // The same into a folder the caller holds open (DestFd; DestPath for the messages).
  void RunExtractionInto(TDirectoryEntry* Dir, int DestFd, const std::string& DestPath, bool SelectedOnly);
  bool Aborted() override { return AbortFlag; }
  void Abort() override { AbortFlag = true; }
  void RepaintProgress() override {}
  void SetProgressName(const std::string&) override {}

 protected:
  // The answer to a message box nobody is asked: Yes, no retry, OK.
  static int DefaultAnswer(TMsgButtons Buttons);
  // Gives Code to the overwrite question (NewName for Rename), with the
  // flags it sets for the rest of the run.
  int Answer(TReplaceQuestion& Q, int Code, const std::string& NewName);
  TEntry*& SelectionMark() { return mark_; }
  // The list's items, or only the selected ones.
  std::vector<TEntry*> ListItems(bool SelectedOnly) const;

 private:
  std::string program_;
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
