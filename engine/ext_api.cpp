// The engine object: opening a file, browsing it, sorting the list.

#include "ext_api.h"
#include "ext_formats.h"

#include <algorithm>
#include <cstdlib>

namespace ql {

TQLApi* CurrentApi = nullptr;

// FillList reads SortColumn and SortAscending for the header's arrow image. Text and number
// comparisons return SortLessResult and SortGreaterResult, while CompareListItems uses a fixed -1
// and 1 for the up-link and for folders against files. Swapping the two values therefore reverses
// only the order within each group.
int SortColumn = 0;
bool SortAscending = true;
int SortLessResult = -1;
int SortGreaterResult = 1;

// ---------------------------------------------------------------------------
// The engine object

TQLApi::TQLApi(const std::string& AFileName) : FileName(AFileName) {
  // The extension is lowercased in ASCII, so "DISK.ST" and "disk.st" find the same format.
  Ext = qlp::LowerAscii(qlp::ExtractFileExt(FileName));
  const TFormat* format = FindFormat(Ext);
  // An unknown extension still gets a stream, so a file that cannot be opened raises EFOpenError
  // here. Open later reports the format as unrecognized.
  if (!format || format->OpensStream) {
    Stream = std::make_unique<TFileStream>(FileName, TFileStream::fmOpenRead);
  } else {
    // The archive library opens it itself, and would wait on a FIFO; a
    // missing archive is the reader's to report.
    int error = 0;
    qlp::OpenForRead(FileName, &error);
    // Only a file that is not regular is refused here; any other error is left for the format's
    // reader to report.
    if (error == qlp::kErrNotRegular) throw EFOpenError(FileName, qlp::ErrorText(error));
  }
}

TQLApi::~TQLApi() {
  // The image was created with Stream.get(), so it is destroyed first while the stream still
  // exists.
  Image.reset();
  Stream.reset();
}

TImageKind TQLApi::DetectImageKind() const {
  const TFormat* format = FindFormat(Ext);
  // A format is accepted only when the presence of a stream matches its OpensStream flag, as the
  // constructor arranged.
  if (!format || format->OpensStream != (Stream != nullptr)) return ikNone;
  return format->Kind;
}

bool TQLApi::Open() {
  TQLHost& host = Host();
  ImageKind = DetectImageKind();
  if (ImageKind == ikNone) {
    host.ShowMessage("Unrecognized image file!");
    return false;
  }
  Image = FindFormat(Ext)->Create(FileName, Stream.get());
  if (!Image || Image->Trees.Count() == 0) {
    // For a RAR image the failure is not reported here.
    if (ImageKind != ikRAR) host.ShowMessage("Unrecognized image file!");
    return false;
  }
  int64_t tooDeep = 0;
  // Counts are summed over all trees. For example, trees with 3 and 1 cut entries give "4 entries
  // below that depth are not shown."
  for (const TTree* t : Image->Trees) tooDeep += t->TooDeep;
  if (tooDeep > 0)
    host.ShowMessage("The folders of this image nest deeper than " + std::to_string(kMaxFolderDepth) + " levels: " +
                     std::to_string(tooDeep) + (tooDeep == 1 ? " entry" : " entries") +
                     " below that depth " + (tooDeep == 1 ? "is" : "are") + " not shown.");
  host.PagesReset();
  if (ImageKind == ikDisc && Image->Sessions.Count() >= 2 && host.ShowAllSessions()) {
    for (int i = 2; i <= Image->Sessions.Count(); ++i) host.PagesAdd("Session " + std::to_string(i));
    host.PagesShowTabs(true);
  }
  // After the pages are reset, a disc with 3 sessions gets pages "Session 2" and "Session 3", and
  // the last page is chosen. When it is already current, PageChanged is called directly so that
  // the page is still filled.
  int last = host.PageCount() - 1;
  if (host.PageIndex() == last)
    host.PageChanged();
  else
    host.SetPageIndex(last);
  return true;
}

void TQLApi::ShowDirectory(TDirectoryEntry* Dir) {
  TQLHost& host = Host();
  TTree* tree = Dir->Owner;
  tree->CurrentDir = Dir;
  host.ListSetVisible(false);
  host.ListClearColumns();
  for (TColumnItem* c : tree->Columns) {
    int width = host.ReadColumnWidth(tree->ClassName(), c->PropertyName);
    // A stored width of 0 stands for no saved width, and 120 is used instead.
    if (width == 0) width = 120;
    host.ListAddColumn(c->Caption, width, c->Alignment);
  }
  FillList(Dir, nullptr);
  host.ListSetVisible(true);
  host.ListSetFocus();
}

namespace {

std::vector<std::string> CellsOf(const TEntry& e, const TTree& tree, bool folder) {
  std::vector<std::string> cells;
  cells.reserve(static_cast<size_t>(tree.Columns.Count()));
  for (TColumnItem* c : tree.Columns) {
    // Folders get an empty Size cell, so the folder rows leave that column blank.
    if (folder && c->PropertyName == "Size")
      cells.emplace_back();
    else
      cells.push_back(CellText(e, *c));
  }
  return cells;
}

}  // namespace

void TQLApi::FillList(TDirectoryEntry* Dir, TEntry* SelectEntry) {
  TQLHost& host = Host();
  host.ListBeginUpdate();
  host.ListClear();
  const TTree& tree = *Dir->Owner;
  for (TDirectoryEntry* d : Dir->Directories) host.ListAddItem(d, 0, CellsOf(*d, tree, true), d == SelectEntry);
  // Folders use image 0. Files use 1 in data trees, 7 in audio trees and -1 elsewhere.
  int fileImage = tree.TreeType == ttData ? 1 : tree.TreeType == ttAudio ? 7 : -1;
  for (TFileEntry* f : Dir->Files) host.ListAddItem(f, fileImage, CellsOf(*f, tree, false), f == SelectEntry);
  host.ListSetColumnImage(SortColumn, SortAscending ? 5 : 6);
  host.ListSort();
  host.ListEndUpdate();
  // Without an entry to reselect, the first row is selected.
  if (!SelectEntry) host.ListSelectFirst();
  if (host.ListVisible()) host.ListSetFocus();
}

void TQLApi::OpenListItem(TDirectoryEntry*) {
  TQLHost& host = Host();
  TEntry* e = host.ListSelectionMark();
  if (!e || !e->IsDirectory()) return;
  auto* dir = static_cast<TDirectoryEntry*>(e);
  TTree* tree = dir->Owner;
  // An up-link's Parent is the folder being shown. The new list is that folder's parent, with the
  // folder selected in it. At the root, where the shown folder has no Parent, nothing happens.
  if (dir->IsUpLink()) {
    TDirectoryEntry* left = dir->Parent;
    if (!left || !left->Parent) return;
    tree->CurrentDir = left->Parent;
    host.SetNavigating(true);
    if (TNodeRef sel = host.TreeSelected())
      if (TNodeRef up = host.TreeParent(sel)) host.TreeSelect(up);
    FillList(tree->CurrentDir, left);
  } else {
    tree->CurrentDir = dir;
    host.SetNavigating(true);
    if (TNodeRef sel = host.TreeSelected()) {
      // The tree node is found by its text; the first child whose text equals the folder's name is
      // selected.
      for (TNodeRef child : host.TreeChildren(sel)) {
        if (host.TreeNodeText(child) == dir->Name) {
          host.TreeSelect(child);
          break;
        }
      }
    }
    FillList(tree->CurrentDir, nullptr);
  }
}

void TQLApi::ExtractSelected(TDirectoryEntry* Dir, const std::string& Dest) { Host().RunExtraction(Dir, Dest, true); }

// This differs from ExtractSelected only in the flag passed to RunExtraction.
void TQLApi::ExtractAll(TDirectoryEntry* Dir, const std::string& Dest) { Host().RunExtraction(Dir, Dest, false); }

// ---------------------------------------------------------------------------
// Sorting

namespace {

// Only ASCII letters are folded, and bytes compare unsigned. "abc" against "ABD" is less at 'c' <
// 'd'. When one text is a prefix of the other, the shorter one comes first, so "ab" sorts before
// "abc".
int CompareTexts(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y ? SortLessResult : SortGreaterResult;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? SortLessResult : SortGreaterResult;
}

int CompareByType(const TEntry* E1, const std::string& T1, const std::string& T2, int Column) {
  const TTree* tree = E1->Owner;
  TPropertyKind kind = tkAString;
  // With no owning tree or a column out of range, the texts are compared as text.
  if (tree && Column >= 0 && Column < tree->Columns.Count()) kind = tree->Columns.GetItem(Column)->PropertyKind;
  if (kind == tkInt64) {
    // An empty cell on either side compares equal, so "" against "12" gives 0.
    if (T1.empty() || T2.empty()) return 0;
    long long a = std::strtoll(T1.c_str(), nullptr, 10), b = std::strtoll(T2.c_str(), nullptr, 10);
    if (a > b) return SortGreaterResult;
    if (a < b) return SortLessResult;
    return 0;
  }
  return CompareTexts(T1, T2);
}

}  // namespace

int CompareListItems(const TEntry* E1, const std::string& Text1, const TEntry* E2, const std::string& Text2,
                     int Column) {
  if (E1 == E2) return 0;
  bool d1 = E1->IsDirectory(), d2 = E2->IsDirectory();
  // Among folders, the up-link always comes first. Folders always precede files, whatever the sort
  // direction.
  if (d1 && d2) {
    if (E1->IsUpLink() && !E2->IsUpLink()) return -1;
    if (E2->IsUpLink() && !E1->IsUpLink()) return 1;
    return CompareByType(E1, Text1, Text2, Column);
  }
  if (d1 != d2) return d1 ? -1 : 1;
  return CompareByType(E1, Text1, Text2, Column);
}

}  // namespace ql
