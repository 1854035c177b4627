// The test host: the headless host with a window's memory. It keeps the
// tree and the list as the main window shows them, records everything the
// engine showed and answers questions from scripted queues (or with
// defaults). Used by the engine tests, the shell tests and the fuzzers.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "headless_host.h"

namespace ql {

class RecordingHost : public HeadlessHost {
 public:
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

  // --- What the engine showed (the list's items, the pages and the bars are HeadlessHost's) ---
  std::vector<std::string> Messages;  // every ShowMessage and MessageBox text
  std::vector<TReplaceQuestion> ReplaceQuestions;
  std::vector<Column> Columns;
  std::vector<std::unique_ptr<Node>> Nodes;  // all nodes, the top level ones have no Parent
  Node* Selected = nullptr;
  std::string Status[3];
  int ProcessCount = 0;

  // --- Answers (the settings, the overwrite default and the passwords are HeadlessHost's) ---
  std::deque<ReplaceAnswer> ReplaceAnswers;  // empty: answer DefaultReplace
  std::deque<int> BoxAnswers;  // MessageBox answers; empty: Yes / Retry-less Cancel / OK
  std::function<int(const std::string&, const std::string&)> ColumnWidth;
  std::deque<std::string> Volumes;     // AskNextVolume answers; empty: cancel
  int AbortAfterProcess = -1;          // set Aborted after this many ProcessMessages calls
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
  void ListClearColumns() override { Columns.clear(); }
  void ListAddColumn(const std::string& Caption, int Width, int Alignment) override;
  void ListSetColumnImage(int Column, int Image) override;

  TNodeRef TreeAddNode(TNodeRef Parent, const std::string& Text, TDirectoryEntry* Data, int Image) override;
  TNodeRef TreeSelected() override { return Selected; }
  void TreeSelect(TNodeRef N) override;
  TNodeRef TreeParent(TNodeRef N) override { return N ? static_cast<Node*>(N)->Parent : nullptr; }
  std::vector<TNodeRef> TreeChildren(TNodeRef N) override;
  std::string TreeNodeText(TNodeRef N) override { return N ? static_cast<Node*>(N)->Text : std::string(); }

  void PageChanged() override;

  void SetStatusText(int Panel, const std::string& Text) override;
  void ProcessMessages() override;

  int ReadColumnWidth(const std::string& TreeClass, const std::string& Property) override;

  void ShowMessage(const std::string& Text) override { Messages.push_back(Text); }
  int MessageBox(const std::string& Text, const std::string& Caption, TMsgButtons Buttons, TMsgIcon Icon) override;
  int AskReplace(TReplaceQuestion& Q) override;
  bool AskNextVolume(std::string& FileName) override;

  void SetProgressName(const std::string& Name) override { ProgressName = Name; }
  std::string ProgressName;
};

}  // namespace ql
