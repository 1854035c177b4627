/*
 * Stands in for the main window: tree nodes are owned by Nodes and linked to their parents by raw
 * pointers, which the engine receives as opaque TNodeRef values. PageChanged rebuilds the tree
 * from the current image and selects the first top node through ClickNode. TreeSelect also goes
 * through ClickNode, so a test click and an engine selection both reach FillList or ShowDirectory.
 * Dialog calls record their text and take answers from the front of their queues, falling back to
 * defaults once a queue is empty.
 */
#include "recording_host.h"

#include <algorithm>

namespace ql {

RecordingHost::RecordingHost() : HeadlessHost("") {}
RecordingHost::~RecordingHost() = default;

void RecordingHost::ListAddColumn(const std::string& Caption, int Width, int Alignment) {
  Columns.push_back(Column{Caption, Width, Alignment, -1});
}

void RecordingHost::ListSetColumnImage(int C, int Image) {
  // An out-of-range column index, negative or too large, changes nothing.
  if (C >= 0 && C < static_cast<int>(Columns.size())) Columns[static_cast<size_t>(C)].Image = Image;
}

TNodeRef RecordingHost::TreeAddNode(TNodeRef Parent, const std::string& Text, TDirectoryEntry* Data, int Image) {
  auto n = std::make_unique<Node>();
  n->Parent = static_cast<Node*>(Parent);
  n->Text = Text;
  n->Data = Data;
  n->Image = Image;
  // The pointer stays valid until Nodes is cleared; sorting Nodes moves only the unique_ptrs,
  // never the nodes.
  Node* raw = n.get();
  if (n->Parent) n->Parent->Children.push_back(raw);
  Nodes.push_back(std::move(n));
  return raw;
}

void RecordingHost::TreeSelect(TNodeRef N) { ClickNode(static_cast<Node*>(N)); }

std::vector<TNodeRef> RecordingHost::TreeChildren(TNodeRef N) {
  std::vector<TNodeRef> r;
  if (N)
    for (Node* c : static_cast<Node*>(N)->Children) r.push_back(c);
  return r;
}

std::vector<RecordingHost::Node*> RecordingHost::TopNodes() const {
  std::vector<Node*> r;
  for (const auto& n : Nodes)
    if (!n->Parent) r.push_back(n.get());
  return r;
}

// Finds the first match in Nodes order, which after PageChanged is sorted by text, with equal
// texts kept in insertion order.
RecordingHost::Node* RecordingHost::FindNode(const std::string& Text) const {
  for (const auto& n : Nodes)
    if (n->Text == Text) return n.get();
  return nullptr;
}

void RecordingHost::ClickNode(Node* N) {
  Selected = N;
  // Selected changes even for null, but the engine is called only for a real node while not
  // navigating. Navigating is cleared at the end, so it suppresses a single click.
  if (N && !Navigating && CurrentApi) {
    TDirectoryEntry* dir = N->Data;
    TTree* tree = dir->Owner;
    // The node's root is compared with the previous one here, because CurrentRoot is updated only
    // afterwards: within the shown tree only CurrentDir and the list change. Data and its Owner
    // are dereferenced unchecked.
    if (tree->Root() == CurrentRoot) {
      tree->CurrentDir = dir;
      CurrentApi->FillList(dir, nullptr);
    } else {
      CurrentApi->ShowDirectory(dir);
    }
  }
  if (N) {
    CurrentRoot = N->Data->Owner->Root();
    ShownDir = N->Data;
  }
  Navigating = false;
}

void RecordingHost::SelectItems(const std::vector<std::string>& Names) {
  for (auto& i : Items) {
    i.Selected = std::find(Names.begin(), Names.end(), i.Cells.empty() ? "" : i.Cells[0]) != Names.end();
    // When several rows match, SelectionMark ends on the last of them in Items order.
    if (i.Selected) SelectionMark() = i.Entry;
  }
}

std::vector<std::string> RecordingHost::Captions() const {
  std::vector<std::string> r;
  for (const auto& i : Items) r.push_back(i.Cells.empty() ? std::string() : i.Cells[0]);
  return r;
}

const RecordingHost::Item* RecordingHost::SelectedItem() const {
  for (const auto& i : Items)
    if (i.Selected) return &i;
  return nullptr;
}

// The main window's page handler, reduced to what the engine relies on.
void RecordingHost::PageChanged() {
  // TabsShown is set even when no image is loaded.
  TabsShown = Pages.size() > 1;
  if (!CurrentApi || !CurrentApi->Image) return;
  TImage& img = *CurrentApi->Image;
  // This frees every node, so pointers from earlier TopNodes or FindNode calls dangle; Selected is
  // reset to match.
  Nodes.clear();
  Selected = nullptr;
  for (TTree* t : img.Trees) {
    // With the setting on, a tree appears when its session's index equals CurrentPage; otherwise
    // only trees of the last session appear.
    bool belongs = ShowAllSessionsSetting ? img.Sessions.IndexOf(t->Session) == CurrentPage
                                          : t->Session == img.Sessions.Last();
    if (!belongs) continue;
    TNodeRef root = TreeAddNode(nullptr, t->Caption, t->Root(), t->TreeType == ttAudio ? 7 : 0);
    img.AddTreeNodes(t->Root(), root);
  }
  auto byText = [](const Node* a, const Node* b) { return a->Text < b->Text; };
  // The sort compares bytes, so "B" comes before "a".
  for (auto& n : Nodes) std::stable_sort(n->Children.begin(), n->Children.end(), byText);
  std::stable_sort(Nodes.begin(), Nodes.end(),
                   [](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) { return a->Text < b->Text; });
  auto top = TopNodes();
  if (top.empty()) {
    ListClear();
  } else {
    ClickNode(top.front());
    // The list is filled here even when ClickNode skipped the engine because Navigating was set.
    CurrentApi->FillList(top.front()->Data, nullptr);
  }
  Status[0] = img.Title;
}

void RecordingHost::SetStatusText(int Panel, const std::string& Text) {
  if (Panel >= 0 && Panel < 3) Status[Panel] = Text;
}

void RecordingHost::ProcessMessages() {
  ++ProcessCount;
  // With AbortAfterProcess at 3, the third call sets AbortFlag and it stays set; -1 disables this.
  // OnProcess runs afterwards.
  if (AbortAfterProcess >= 0 && ProcessCount >= AbortAfterProcess) AbortFlag = true;
  if (OnProcess) OnProcess();
}

int RecordingHost::ReadColumnWidth(const std::string& TreeClass, const std::string& Property) {
  return ColumnWidth ? ColumnWidth(TreeClass, Property) : 0;
}

int RecordingHost::MessageBox(const std::string& Text, const std::string& Caption, TMsgButtons Buttons, TMsgIcon) {
  Messages.push_back(Caption.empty() ? Text : Caption + ": " + Text);
  if (!BoxAnswers.empty()) {
    int a = BoxAnswers.front();
    BoxAnswers.pop_front();
    return a;
  }
  // An empty queue answers by the buttons through DefaultAnswer.
  return DefaultAnswer(Buttons);
}

int RecordingHost::AskReplace(TReplaceQuestion& Q) {
  // The question is recorded before Answer gets it.
  ReplaceQuestions.push_back(Q);
  ReplaceAnswer a{DefaultReplace, {}};
  if (!ReplaceAnswers.empty()) {
    a = ReplaceAnswers.front();
    ReplaceAnswers.pop_front();
  }
  return Answer(Q, a.Code, a.NewName);
}

bool RecordingHost::AskNextVolume(std::string& FileName) {
  // FileName is left untouched when no volumes remain.
  if (Volumes.empty()) return false;
  FileName = Volumes.front();
  Volumes.pop_front();
  return true;
}

}  // namespace ql
