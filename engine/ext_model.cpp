// The engine model: entries, trees, images and dates, and the host the
// engine reaches the shell through. The readers build it; extraction
// (ext_extract.cpp) and the engine object (ext_api.cpp) work on it.

#include "ext_model.h"

#include <cstdio>

namespace ql {

// Column captions that AddFileSystemColumns and AddArchiveColumns copy into each tree's columns.
TResourceStrings ResourceStrings;

namespace {
// Null until SetHost runs. Host() throws while it is null, so no engine code reaches the shell
// before a host is registered.
TQLHost* gHost = nullptr;
}  // namespace

void SetHost(TQLHost* H) { gHost = H; }

// Throws instead of returning null, so callers such as ShowScanProgress and AddTreeNodes fail with
// EQLError when no host is registered.
TQLHost& Host() {
  if (!gHost) throw EQLError("No host is registered");
  return *gHost;
}

// ---------------------------------------------------------------------------
// Entries

std::optional<std::string> TEntry::GetTextProperty(std::string_view N) const {
  // Names match TColumnItem::PropertyName. An unknown name gives nullopt, which CellText shows as
  // an empty cell.
  if (N == "Name") return Name;
  if (N == "Attributes") return Attributes;
  if (N == "Date") return Date;
  if (N == "EntryType") return EntryType;
  return std::nullopt;
}

std::optional<int64_t> TEntry::GetInt64Property(std::string_view N) const {
  if (N == "Size") return Size;
  if (N == "CompressedSize") return CompressedSize;
  return std::nullopt;
}

// A sub-folder takes its parent's Owner, so every folder below a root belongs to the same tree.
// The root itself gets its Owner from TTree.
TDirectoryEntry::TDirectoryEntry(TDirectoryEntry* AParent) {
  Parent = AParent;
  if (AParent) Owner = AParent->Owner;
}

TDirectoryEntry* TDirectoryEntry::AddDirectory() { return AddDirectoryOf<TDirectoryEntry>(); }

TFileEntry* TDirectoryEntry::AddFile() { return AddFileOf<TFileEntry>(); }

namespace {

// The first child folder named Name. Folders with many children (archives
// with tens of thousands of folders side by side) are looked up by name;
// folders added since the last lookup join the index first.
TDirectoryEntry* FindChildFolder(TDirectoryEntry* Dir, std::string_view Name) {
  // Up to 8 child folders are scanned in order. Above that, the name index is used.
  constexpr int kLinearLimit = 8;
  const int count = Dir->Directories.Count();
  if (count <= kLinearLimit) {
    for (TDirectoryEntry* d : Dir->Directories)
      if (d->Name == Name) return d;
    return nullptr;
  }
  // FolderIndexed counts the folders already indexed, so each lookup indexes only folders appended
  // since the last one. emplace keeps the first folder of a duplicate name, which matches the
  // linear scan's first match.
  for (; Dir->FolderIndexed < count; ++Dir->FolderIndexed) {
    TDirectoryEntry* d = Dir->Directories[Dir->FolderIndexed];
    Dir->FolderIndex.emplace(d->Name, d);
  }
  const auto it = Dir->FolderIndex.find(std::string(Name));
  return it == Dir->FolderIndex.end() ? nullptr : it->second;
}

}  // namespace

TDirectoryEntry* FindOrCreateFolder(TDirectoryEntry* Dir, std::string_view Path, char Separator) {
  // Empty, "." and ".." segments are skipped, so "a//./b" walks a then b. ".." does not climb.
  auto isName = [](std::string_view head) { return !head.empty() && head != "." && head != ".."; };
  int depth = 0;
  for (const TDirectoryEntry* d = Dir; d->Parent; d = d->Parent) ++depth;
  // The first pass only counts. A path that would go past kMaxFolderDepth returns nullptr before
  // any folder is created, so no partial branch is left behind. For example, with Dir at depth
  // kMaxFolderDepth - 1 and Path "x/y", y exceeds the limit and nothing is added.
  for (std::string_view rest = Path;;) {
    const size_t p = rest.find(Separator);
    if (isName(rest.substr(0, p)) && ++depth > kMaxFolderDepth) return nullptr;
    if (p == std::string_view::npos) break;
    rest.remove_prefix(p + 1);
  }
  for (;;) {
    const size_t p = Path.find(Separator);
    const std::string_view head = Path.substr(0, p);
    if (isName(head)) {
      TDirectoryEntry* next = FindChildFolder(Dir, head);
      if (!next) {
        next = Dir->AddDirectory();
        next->AddUpLink();
        next->Name = head;
      }
      Dir = next;
    }
    // An empty path, or one made only of separators and skipped names, returns Dir unchanged.
    if (p == std::string_view::npos) return Dir;
    Path.remove_prefix(p + 1);
  }
}

std::string CellText(const TEntry& Entry, const TColumnItem& Column) {
  // Int64 columns print in decimal, and a missing value becomes an empty cell. Other kinds use the
  // text property.
  if (Column.PropertyKind == tkInt64) {
    auto v = Entry.GetInt64Property(Column.PropertyName);
    return v ? std::to_string(*v) : std::string();
  }
  return Entry.GetTextProperty(Column.PropertyName).value_or(std::string());
}

// ---------------------------------------------------------------------------
// Dates

std::string FormatEntryDate(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  char buf[64];
  // The year is zero-padded to four digits and the other fields to two. This is the form
  // ParseEntryDate reads back.
  std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", Year, Month, Day, Hour, Minute, Second);
  return buf;
}

namespace {

// Takes exactly Digits characters, with no sign. s is advanced only on success, so a failed read
// leaves it untouched.
bool ReadNumber(std::string_view& s, int digits, int& out) {
  if (s.size() < static_cast<size_t>(digits)) return false;
  int v = 0;
  for (int i = 0; i < digits; ++i) {
    char c = s[static_cast<size_t>(i)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  s.remove_prefix(static_cast<size_t>(digits));
  return true;
}

bool Expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap years. m must be 1 to 12 because it indexes the table, and ParseEntryDate tests
  // the month before calling here.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

}  // namespace

// Accepts "YYYY-MM-DD HH:MM" with an optional ":SS". Any other trailing text rejects the whole
// string.
std::optional<qlp::DateTime> ParseEntryDate(std::string_view s) {
  qlp::DateTime d;
  if (!ReadNumber(s, 4, d.Year) || !Expect(s, '-') || !ReadNumber(s, 2, d.Month) || !Expect(s, '-') ||
      !ReadNumber(s, 2, d.Day) || !Expect(s, ' ') || !ReadNumber(s, 2, d.Hour) || !Expect(s, ':') ||
      !ReadNumber(s, 2, d.Minute))
    return std::nullopt;
  if (!s.empty()) {
    if (!Expect(s, ':') || !ReadNumber(s, 2, d.Second) || !s.empty()) return std::nullopt;
  }
  // The month range is tested before DaysInMonth, since || stops at the first failure and a bad
  // month would otherwise index past the table.
  if (d.Year < 1 || d.Month < 1 || d.Month > 12 || d.Day < 1 || d.Day > DaysInMonth(d.Year, d.Month) ||
      d.Hour > 23 || d.Minute > 59 || d.Second > 59)
    return std::nullopt;
  return d;
}

// ---------------------------------------------------------------------------
// Trees

TTree::TTree(TImage* Image, TStream* S, TTrackItem* T)
    : Stream(S), Track(T), root_(std::make_unique<TDirectoryEntry>()), parent_(Image) {
  root_->Owner = this;
  CurrentDir = root_.get();
}

TTree::~TTree() = default;

// Returns -1 for an empty or unparsable date. Otherwise the date is taken as local time.
int64_t TTree::EntryTime(const TEntry& Entry) const {
  if (Entry.Date.empty()) return -1;
  const auto when = ParseEntryDate(Entry.Date);
  return when ? static_cast<int64_t>(qlp::LocalToTime(*when)) : -1;
}

// CurrentDir is reset because the old root, and every folder it held, is freed here.
void TTree::SetRoot(std::unique_ptr<TDirectoryEntry> R) {
  root_ = std::move(R);
  root_->Owner = this;
  root_->Parent = nullptr;
  CurrentDir = root_.get();
}

// By default a tree extracts nothing: reads return 0 and NextRun and NextSectors return false.
int64_t TTree::BeginRead(TEntry*) { return 0; }
int64_t TTree::ReadBlock(TEntry*) { return 0; }
void TTree::EndRead(TEntry*) {}

bool TTree::NextRun(TEntry*, const TFileStream*&, int64_t&, int64_t&) { return false; }

bool TTree::NextSectors(TEntry*, const TFileStream*&, int64_t&, int64_t&, TSectorLayout&) { return false; }

void TTree::SkipRun(int64_t) {}

void TTree::AddColumn(const std::string& Property, TPropertyKind Kind, const std::string& ACaption, int Alignment) {
  auto c = std::make_unique<TColumnItem>();
  c->PropertyName = Property;
  c->PropertyKind = Kind;
  c->Caption = ACaption;
  c->Alignment = Alignment;
  Columns.Add(std::move(c));
}

void TTree::AddFileSystemColumns() {
  const auto& rs = ResourceStrings;
  AddColumn("Name", tkAString, rs.cpfilename);
  AddColumn("Size", tkInt64, rs.cpsize, 1);
  AddColumn("EntryType", tkAString, rs.cptype);
  AddColumn("Date", tkAString, rs.cptime);
}

void TTree::AddArchiveColumns() {
  AddFileSystemColumns();
  AddColumn("Attributes", tkAString, ResourceStrings.cpattributes);
}

// Shows the running count of TotalEntries in status panel 0. The host then handles pending
// messages during a long scan.
void TTree::ShowScanProgress() {
  Host().SetStatusText(0, "Scanning " + std::to_string(TotalEntries));
  Host().ProcessMessages();
}

// ---------------------------------------------------------------------------
// Images

TImage::~TImage() {
  // Trees refer to the streams; let them go first.
  Trees.Clear();
}

// Stream points at the owned stream. ownStream_ keeps it alive until the image is destroyed, after
// its trees.
void TImage::UseOwnStream(std::unique_ptr<TStream> S) {
  Stream = S.get();
  ownStream_ = std::move(S);
}

void TImage::AddTreeNodes(TDirectoryEntry* Dir, TNodeRef Node) {
  // Depth first, each folder's node right before those below it.
  struct Level {
    TDirectoryEntry* dir;
    TNodeRef node;
    int next;
  };
  // Uses an explicit stack instead of recursion, so deep folder trees do not grow the call stack.
  // next is the index of the next child to visit.
  std::vector<Level> stack{{Dir, Node, 0}};
  while (!stack.empty()) {
    Level& l = stack.back();
    if (l.next >= l.dir->Directories.Count()) {
      stack.pop_back();
      continue;
    }
    TDirectoryEntry* sub = l.dir->Directories[l.next++];
    // Up-link entries are skipped and get no node.
    if (sub->IsUpLink()) continue;
    TNodeRef child = Host().TreeAddNode(l.node, sub->Name, sub, 0);
    // Folders without sub-folders get a node but no stack level. This push is the last use of l in
    // the iteration.
    if (sub->Directories.Count() > 0) stack.push_back({sub, child, 0});  // invalidates l
  }
}

}  // namespace ql
