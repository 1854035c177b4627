// Extraction: the block loop, output folders and files, the run.
//
// Block reading: ExtractFileData drives a tree's BeginRead, ReadBlock,
// NextSectors, NextRun, SkipRun and EndRead as the comment at the top of
// ext_model.h says; runs are copied file to file (of raw sectors, their
// user parts only), blocks go through the tree's Buffer.
//
// Output: a run opens its destination once; folders below it are made and
// opened relative to their parent's descriptor and files relative to their
// folder's, never through a link that was there before. A file is made only
// where nothing of its name exists, so the creation is the clash test, and
// its date is set through its own descriptor, only when it is whole. A file
// that replaces another is written without a name beside it and put in its
// place only when whole. What a run writes from trees that copy the
// image's bytes is bounded by a multiple of the image's size, so that
// entries sharing their data cannot write without end.

#include "ext_extract.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <set>

namespace ql {

TExtractionList ExtractionList;
TStream* OutputStream = nullptr;

// ---------------------------------------------------------------------------
// The block loop

bool AskWriteRetry(const std::string& Name, int Error) {
  std::string text = "Cannot write to file " + Name;
  if (Error != 0) text += ": " + qlp::ErrorText(Error);
  int r = Host().MessageBox(text, "Write error", TMsgButtons::RetryCancel, TMsgIcon::Error);
  if (r == mrRetry) return true;
  Host().Abort();
  return false;
}

bool WriteAll(TStream& Dest, const void* Data, int64_t Count, const std::string& Name) {
  const auto* p = static_cast<const uint8_t*>(Data);
  int64_t written = 0;
  while (written < Count) {
    const int64_t n = Dest.Write(p + written, Count - written);
    if (n > 0) written += n;
    if (written < Count && !AskWriteRetry(Name, Dest.LastError())) return false;
  }
  return true;
}

bool FlushAll(TStream& Dest, const std::string& Name) {
  while (!Dest.Flush())
    if (Host().Aborted() || !AskWriteRetry(Name, Dest.LastError())) return false;
  return true;
}

bool TTree::WriteBuffer(TStream& Dest, int64_t Count) {
  if (Count > static_cast<int64_t>(Buffer.size())) Count = static_cast<int64_t>(Buffer.size());
  const bool ok = WriteAll(Dest, Buffer.data(), Count, OutputName);
  Done = Dest.Position();
  return ok;
}

namespace {

// Runs are copied in pieces of this size, so that the bars move and an
// abort is seen between them.
constexpr int64_t kRunPiece = 16 * 1024 * 1024;

int64_t UnitsIn(int64_t Bytes, int64_t Unit) { return (Bytes + Unit - 1) / Unit; }

void StepBars(TProgressBar* FileBar, TProgressBar* TotalBar, int64_t Steps) {
  if (Steps <= 0) return;
  for (TProgressBar* bar : {FileBar, TotalBar}) {
    if (!bar) continue;
    bar->SetStep(Steps);
    bar->StepIt();
    bar->SetStep(1);
  }
}

// How the data of one file ended, before the end is told: every byte
// there; the image ends first; a part of it is missing or the file's data
// are damaged (the reader's message in What, the part in Part); or stopped
// by an abort or a write the user cancelled; or the run's bound on shared
// data reached.
struct TLoopEnd {
  enum TKind { Filled, ImageEnds, PartMissing, Damaged, Stopped, Bounded };
  TKind Kind = Filled;
  std::string What, Part;
};

// The one loop over a file's data: BeginRead's header, then holes, runs
// and blocks until Dest holds the entry's Size. The readers' errors pass
// through to the caller. What is written counts in Run's bound on shared data.
TLoopEnd::TKind DataLoop(TTree& Tree, TEntry* Entry, TStream& Dest, int64_t Unit, TProgressBar* FileBar,
                         TProgressBar* TotalBar, TOutputRun* Run) {
  TQLHost& host = Host();
  // Runs go file to file. Once a tree has none, the rest of the file comes
  // block by block, without asking again for every block; a tree that
  // names how many bytes must come as blocks is asked again after them.
  auto* fileDest = dynamic_cast<TFileStream*>(&Dest);
  bool runs = fileDest != nullptr;
  int64_t blocksUntil = 0;  // Dest.Size() up to which blocks are read
  const auto count = [Run](int64_t Bytes) {
    if (Run && Bytes > 0) Run->CountData(Bytes);
  };
  int64_t n = Tree.BeginRead(Entry);
  if (n > 0 && !Tree.WriteBuffer(Dest, n)) return TLoopEnd::Stopped;
  count(n);
  while (Dest.Size() < Entry->Size) {
    const int64_t room = Run ? Run->DataRoom(Tree) : INT64_MAX;
    if (room <= 0) return TLoopEnd::Bounded;
    const TFileStream* source = nullptr;
    int64_t offset = 0, length = 0;
    bool run = false;
    TSectorLayout sectors;
    if (runs && Dest.Size() >= blocksUntil) {
      run = Tree.NextSectors(Entry, source, offset, length, sectors) && source;
      if (!run) {
        source = nullptr;
        offset = length = 0;
        sectors = {};
        run = Tree.NextRun(Entry, source, offset, length);
      }
      if (!run && length > 0)
        blocksUntil = Dest.Size() + length;
      else if (!run)
        runs = false;
    }
    if (run && !source) {
      // Zeros the image does not record: seeked over, never written.
      length = std::min(length, Entry->Size - Dest.Size());
      // A hole of no bytes would never end the loop: the image cannot say
      // what follows, as with a run of none.
      if (length <= 0) return TLoopEnd::ImageEnds;
      const int64_t before = Dest.Size();
      if (!fileDest->WriteHole(length)) {
        if (AskWriteRetry(Tree.OutputName, fileDest->LastError())) continue;
        return TLoopEnd::Stopped;
      }
      Tree.SkipRun(length);
      Tree.Done = Dest.Position();
      StepBars(FileBar, TotalBar, UnitsIn(Dest.Size(), Unit) - UnitsIn(before, Unit));
      continue;
    }
    if (run) {
      // A run: copied from file to file, the bars stepped by the units written.
      length = std::min({length, kRunPiece, Entry->Size - Dest.Size(), room});
      if (length <= 0 || offset >= source->Size()) return TLoopEnd::ImageEnds;
      host.ProcessMessages();
      if (host.Aborted()) return TLoopEnd::Stopped;
      const int64_t before = Dest.Size();
      bool sourceEnded = false;
      n = sectors.Stride > 0 ? fileDest->CopySectorsFrom(*source, offset, length, sectors.Stride, sectors.Part,
                                                          sectors.InSector, sourceEnded)
                             : fileDest->CopyFrom(*source, offset, length, sourceEnded);
      if (n > 0) Tree.SkipRun(n);
      count(n);
      Tree.Done = Dest.Position();
      StepBars(FileBar, TotalBar, UnitsIn(Dest.Size(), Unit) - UnitsIn(before, Unit));
      // The image file is shorter than when it was opened: no retry can help.
      if (sourceEnded) return TLoopEnd::ImageEnds;
      if (n < length && !AskWriteRetry(Tree.OutputName, fileDest->LastError())) return TLoopEnd::Stopped;
      continue;
    }
    if (FileBar) FileBar->StepIt();
    if (TotalBar) TotalBar->StepIt();
    host.ProcessMessages();
    if (host.Aborted()) return TLoopEnd::Stopped;
    n = Tree.ReadBlock(Entry);
    // The image ends before the file does: end this file, not the run.
    if (n <= 0) return TLoopEnd::ImageEnds;
    if (!Tree.WriteBuffer(Dest, n)) return TLoopEnd::Stopped;
    count(n);
  }
  return TLoopEnd::Filled;
}

}  // namespace

TTree::TDataEnd TTree::ExtractFileData(TEntry* Entry, TStream& Dest, TProgressBar* FileBar, TProgressBar* TotalBar,
                                       TOutputRun* Run) {
  const int64_t unit = (Track && Track->DataSize > 0) ? Track->DataSize : 2048;
  if (FileBar) {
    FileBar->SetPosition(1);
    FileBar->SetMax(Entry->Size / unit);
    FileBar->SetMin(0);
    FileBar->SetStep(1);
  }
  TQLHost& host = Host();
  host.RepaintProgress();
  host.ProcessMessages();
  if (host.Aborted()) return Entry->Size > 0 ? deStopped : deComplete;

  Done = 0;
  TLoopEnd end;
  try {
    end.Kind = DataLoop(*this, Entry, Dest, unit, FileBar, TotalBar, Run);
  } catch (const EReadError&) {
    end.Kind = TLoopEnd::ImageEnds;
  } catch (const EDataError& e) {
    end = {TLoopEnd::Damaged, e.what(), {}};
  } catch (const EPartMissing& e) {
    end = {TLoopEnd::PartMissing, e.what(), e.Part};
  }
  EndRead(Entry);
  // What Dest still buffers goes out however the data ended, but after a
  // stop; a flush that fails stops a file that was whole, and leaves the
  // other ends to be told as they are.
  if (end.Kind != TLoopEnd::Stopped && !FlushAll(Dest, OutputName) && end.Kind == TLoopEnd::Filled)
    end.Kind = TLoopEnd::Stopped;
  // Each of these ends many files of an image alike: said once.
  const auto are = [](int64_t n) { return n == 1 ? std::string(" is") : std::string(" are"); };
  const auto sayOnce = [Run, &host](const std::string& Cause, const std::string& Text,
                                    std::function<std::string(int64_t)> More, int64_t Count, int Rank) {
    if (Run)
      Run->SayOnce(Cause, Text, std::move(More), Count, Rank);
    else
      host.ShowMessage(Text);
  };
  switch (end.Kind) {
    case TLoopEnd::ImageEnds:
      // The file named is one the end cuts, rather than one wholly beyond it.
      sayOnce("image end", "The image ends before the data of file " + OutputName + "; the file is incomplete.",
              [](int64_t n) { return std::string(" ") + MoreFiles(n) + (n == 1 ? " lies" : " lie") + " beyond its end."; }, 1,
              Dest.Size() > 0 ? 1 : 0);
      return deShortReported;
    case TLoopEnd::PartMissing: {
      const std::string missing = end.Part;
      sayOnce("missing " + missing, end.What + "; the file " + OutputName + " is incomplete.", [=](int64_t n) {
        return std::string(" ") + MoreFiles(n) + " with data in " + missing + are(n) + " not extracted whole.";
      }, 1, Dest.Size() > 0 ? 1 : 0);
      return deShortReported;
    }
    case TLoopEnd::Damaged:
      // Damage is the file's own: said for each.
      host.ShowMessage(end.What + " The file " + OutputName + " is incomplete.");
      return deShortReported;
    case TLoopEnd::Bounded:
      Run->SayDataBound(OutputName, Dest.Size() > 0);
      return deShortReported;
    case TLoopEnd::Stopped:
      return deStopped;
    case TLoopEnd::Filled:
      break;
  }
  return Dest.Size() >= Entry->Size ? deComplete : deStopped;
}

// ---------------------------------------------------------------------------
// The run's output: folders and names

TOutputRun::TOutputRun(const std::string& Dest, TKind Kind) : detached_(Kind == Detached) {
  root_.Path = Dest;
  root_.Owned = qlp::OpenFolder(Dest, root_.Error);
  if (!detached_ && root_.Error == ENOENT) {
    // A destination that is not there yet is made, as the folders above
    // it; when that fails, its first failure says why.
    int error = 0;
    if (!qlp::CreateFolderPath(Dest, &error)) root_.Error = error;
    else root_.Owned = qlp::OpenFolder(Dest, root_.Error);
  }
  root_.Fd = root_.Owned.fd();
  root_.Id = detached_ ? 0 : 1;
}

TOutputRun::TOutputRun(int DestFd, const std::string& Path) : detached_(false) {
  root_.Path = Path;
  root_.Owned = qlp::Duplicate(DestFd);
  root_.Error = root_.Owned.valid() ? 0 : errno;
  root_.Fd = root_.Owned.fd();
  root_.Id = 1;
}

TOutputRun::~TOutputRun() {
  // What was kept for the end of the run is said before the run is gone,
  // however it ends.
  for (const TSaid& s : said_) {
    try {
      Host().ShowMessage(s.Count > 0 && s.More ? s.Text + s.More(s.Count) : s.Text);
    } catch (...) {
    }
  }
}

void TOutputRun::SayOnce(const std::string& Cause, const std::string& Text, std::function<std::string(int64_t)> More,
                         int64_t Count, int Rank) {
  if (detached_) return Host().ShowMessage(Text);
  for (TSaid& s : said_)
    if (s.Cause == Cause) {
      s.Count += Count;
      if (Rank > s.Rank) {
        s.Text = Text;
        s.Rank = Rank;
      }
      return;
    }
  said_.push_back({Cause, Text, std::move(More), 0, Rank});
}

std::string MoreFiles(int64_t Count) { return std::to_string(Count) + (Count == 1 ? " more file" : " more files"); }

// The name an entry of Folder is written under: its own, or, when another
// entry of the same folder took that name already in this run (names that
// differ only where they are made safe, or a damaged image), the first
// free one of "name (2).ext", "name (3).ext", ... Folder names get the
// number at their end.
std::string TOutputRun::ClaimName(const TOutputFolder& Folder, const std::string& Name, bool File) {
  if (detached_ || Folder.Id == 0) return Name;
  const std::string own = qlp::SafeFileName(Name);
  if (claimed_.emplace(Folder.Id, own).second) return Name;
  size_t dot = File ? Name.rfind('.') : std::string::npos;
  if (dot == 0 || (dot != std::string::npos && dot + 1 == Name.size())) dot = std::string::npos;
  const std::string stem = Name.substr(0, dot), ext = dot == std::string::npos ? "" : Name.substr(dot);
  // Numbers go on as far as there are entries: the claimed names are
  // finite, so a free one always follows.
  int64_t& next = nextNumber_[{Folder.Id, own}];
  for (int64_t n = std::max<int64_t>(next, 2);; ++n) {
    next = n + 1;
    const std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    const std::string safe = qlp::SafeFileName(candidate);
    int error = 0;
    if (claimed_.count({Folder.Id, safe}) || (Folder.Fd >= 0 && qlp::StatAt(Folder.Fd, safe, error))) continue;
    claimed_.emplace(Folder.Id, safe);
    renamed_.push_back(qlp::JoinPath(Folder.Path, own) + " as " + candidate);
    return candidate;
  }
}

TOutputFolder TOutputRun::SubFolder(const TOutputFolder& Parent, const std::string& Name, bool* Created) {
  TOutputFolder f;
  if (!detached_) f.Id = ++folders_;
  const std::string safe = qlp::SafeFileName(Name);
  f.Path = qlp::JoinPath(Parent.Path, safe);
  if (Created) *Created = false;
  if (Parent.Fd < 0) {
    f.Error = Parent.Error;
    return f;
  }
  f.Owned = qlp::MakeFolderAt(Parent.Fd, safe, f.Error, Created);
  f.Fd = f.Owned.fd();
  return f;
}

TOutputFolder TOutputRun::SubFolderFor(const TOutputFolder& Parent, const std::string& Name) {
  return SubFolder(Parent, ClaimName(Parent, Name, false));
}

TOutputFolderRef TOutputRun::MakeOutputFolder(const std::vector<std::string>& Names, TMadeFolders* Made) {
  // The destination itself is the run's, held for as long as the run.
  const TOutputFolderRef root(std::shared_ptr<void>(), &root_);
  TOutputFolderRef at = root;
  for (const std::string& name : Names) {
    bool created = false;
    TOutputFolderRef next = std::make_shared<TOutputFolder>(SubFolder(*at, name, &created));
    if (Made) {
      // The chain from the folder above the first one made.
      if (created && Made->Names.empty()) Made->Above = at;
      if (created || !Made->Names.empty()) {
        Made->Names.push_back(qlp::SafeFileName(name));
        Made->Made.push_back(created);
      }
    }
    at = std::move(next);
  }
  return at;
}

void TOutputRun::RemoveOutputFolders(const TMadeFolders& Made) {
  if (Made.Empty() || !Made.Above) return;
  // Walk down holding descriptors, then remove upwards.
  std::vector<qlp::FileHandle> held(Made.Names.size());
  std::vector<int> parents(Made.Names.size(), -1);
  parents[0] = Made.Above->Fd;
  for (size_t i = 1; i < Made.Names.size(); ++i) {
    int error = 0;
    held[i] = qlp::OpenFolderAt(parents[i - 1], Made.Names[i - 1], error);
    parents[i] = held[i].fd();
  }
  int error = 0;
  for (size_t i = Made.Names.size(); i-- > 0;)
    if (Made.Made[i]) qlp::RemoveFolderAt(parents[i], Made.Names[i], error);
}

namespace {

// Reasons that a folder gives alike for everything made in it, rather
// than a name of its own.
bool SharedCause(int Error) {
  return Error == EACCES || Error == EPERM || Error == EROFS || Error == ENOSPC || Error == EDQUOT || Error == ENOENT;
}

int CountFiles(const TDirectoryEntry* Dir) {
  int n = 0;
  std::vector<const TDirectoryEntry*> todo{Dir};
  while (!todo.empty()) {
    const TDirectoryEntry* d = todo.back();
    todo.pop_back();
    n += d->Files.Count();
    for (TDirectoryEntry* sub : d->Directories)
      if (!sub->IsUpLink()) todo.push_back(sub);
  }
  return n;
}

}  // namespace

// Depth first without recursion, each folder's sub-folders before its
// files. One path text is shared by all open levels (each knows its
// length), so a deep tree costs no path per level; each open level holds
// its folder's descriptor.
void TOutputRun::ExtractDirectory(TTree& Tree, TDirectoryEntry* Dir, const TOutputFolder& Dest,
                                  TProgressBar* FileBar, TProgressBar* TotalBar) {
  TQLHost& host = Host();
  if (host.ReplaceFlags().Cancelled) return;
  TDirectoryEntry* saved = Tree.CurrentDir;
  struct Restore {
    TTree& t;
    TDirectoryEntry* d;
    ~Restore() { t.CurrentDir = d; }
  } restore{Tree, saved};

  struct Level {
    TDirectoryEntry* dir;
    qlp::FileHandle owned;
    int fd;
    int64_t id;
    size_t pathLength;
    int next = 0;
  };
  std::string path = Dest.Path;
  std::vector<Level> stack;
  auto enter = [&](TDirectoryEntry* D, qlp::FileHandle Owned, int Fd, int Error, int64_t Id) {
    if (Fd < 0) {
      // Said once for the folder, not once for every file below it; further
      // folders beside it that fail for the same reason of their parent add
      // their files to the count.
      std::string parent = qlp::ExtractFilePath(path);
      if (parent.size() > 1 && parent.back() == '/') parent.pop_back();
      const int64_t files = CountFiles(D);
      const std::string text = "Cannot create folder " + path + ": " + qlp::ErrorText(Error) + "; the " +
                               std::to_string(files) + " files in it are not extracted.";
      if (!SharedCause(Error)) return host.ShowMessage(text);
      SayOnce("folder " + std::to_string(Error) + " " + parent, text,
              [parent](int64_t n) {
                return std::string(" ") + MoreFiles(n) + " in other folders of " + parent + (n == 1 ? " is" : " are") +
                       " not extracted for the same reason.";
              },
              files);
      return;
    }
    stack.push_back({D, std::move(Owned), Fd, Id, path.size()});
  };
  enter(Dir, {}, Dest.Fd, Dest.Error, Dest.Id);
  while (!stack.empty()) {
    Level& l = stack.back();
    path.resize(l.pathLength);
    if (l.next < l.dir->Directories.Count()) {
      TDirectoryEntry* sub = l.dir->Directories[l.next++];
      if (sub->IsUpLink()) continue;
      if (host.Aborted() || host.ReplaceFlags().Cancelled) return;
      TOutputFolder parent;
      parent.Path = path;
      parent.Fd = l.fd;
      parent.Id = l.id;
      const std::string name = ClaimName(parent, sub->Name, false);
      parent.Path.clear();  // the shared path is the one kept
      TOutputFolder f = SubFolder(parent, name);
      path = qlp::JoinPath(path, qlp::SafeFileName(name));
      enter(sub, std::move(f.Owned), f.Fd, f.Error, f.Id);  // invalidates l
      continue;
    }
    Tree.CurrentDir = l.dir;
    TOutputFolder folder;
    folder.Path = path;
    folder.Fd = l.fd;
    folder.Id = l.id;
    for (TFileEntry* f : l.dir->Files) {
      if (host.Aborted() || host.ReplaceFlags().Cancelled) return;
      host.SetProgressName(f->Name);
      std::string name = f->Name;
      if (ExtractFile(folder, f, name, FileBar, TotalBar) == mrCancel) {
        host.ReplaceFlags().Cancelled = true;
        return;
      }
    }
    stack.pop_back();
  }
}

void TTree::ExtractDirectory(TDirectoryEntry* Dir, const std::string& Dest, TProgressBar* FileBar,
                             TProgressBar* TotalBar) {
  TOutputRun run(Dest, TOutputRun::Detached);
  run.ExtractDirectory(*this, Dir, run.Root(), FileBar, TotalBar);
}

int64_t TTree::DirectorySize(TDirectoryEntry* Dir) {
  // Depth first, the files of a folder after those of its sub-folders.
  int64_t sum = 0;
  struct Level {
    TDirectoryEntry* dir;
    int next;
  };
  std::vector<Level> stack{{Dir, 0}};
  while (!stack.empty()) {
    Level& l = stack.back();
    if (l.next < l.dir->Directories.Count()) {
      TDirectoryEntry* sub = l.dir->Directories[l.next++];
      if (!sub->IsUpLink()) stack.push_back({sub, 0});  // invalidates l
      continue;
    }
    for (TFileEntry* f : l.dir->Files) {
      sum += f->Size;
      ExtractionList.Add(f);
    }
    stack.pop_back();
  }
  return sum;
}

// ---------------------------------------------------------------------------
// Output files and the run

TEntry* TExtractionList::Find(std::string_view Path) const {
  for (; indexed_ < entries_.size(); ++indexed_)
    index_.emplace(qlp::LowerAscii(entries_[indexed_]->Path), entries_[indexed_]);
  auto it = index_.find(qlp::LowerAscii(Path));
  return it == index_.end() ? nullptr : it->second;
}

std::string OutputPath(const std::string& Dest, const std::string& Name) {
  return qlp::JoinPath(Dest, qlp::SafeFileName(Name));
}

namespace {

std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%.2d", v);
  return b;
}

std::string FormatLocal(const qlp::DateTime& d) {
  char b[8];
  std::snprintf(b, sizeof b, "%.4d", d.Year);
  return std::string(b) + "-" + Two(d.Month) + "-" + Two(d.Day) + " " + Two(d.Hour) + ":" + Two(d.Minute) + ":" +
         Two(d.Second);
}

// What to do about a file in the way of an output file.
enum class TClash { Replace, Keep, Again, Cancel };

// The clash question about Old, the file in the way of Entry's output file
// Name. A yes or no to all of the run answers it without asking; otherwise
// the host asks, and Result takes its answer. Yes replaces the file; no
// keeps it, no to all for the rest of the run too; a new name (Name takes
// it) or yes to all is tried again; cancel ends the run.
TClash AskClash(TQLHost& host, TReplaceFlags& flags, const qlp::EntryInfo& Old, const TEntry& Entry,
                std::string& Name, int& Result) {
  if (flags.YesToAll) return TClash::Replace;
  if (flags.NoToAll) return TClash::Keep;
  flags.Cancelled = false;
  TReplaceQuestion q;
  q.OldBytes = std::to_string(Old.size) + " bytes";
  auto when = qlp::ToLocalDateTime(Old.modified);
  q.OldModified = "modified on " + (when ? FormatLocal(*when) : std::string());
  q.FileName = Name;
  q.NewBytes = std::to_string(Entry.Size) + " bytes";
  q.NewModified = "modified on " + Entry.Date;
  q.NewName = Name;
  q.OldName = Name;
  const int answer = host.AskReplace(q);
  Result = answer;
  if (answer == mrCancel) {
    flags.Cancelled = true;
    return TClash::Cancel;
  }
  if (answer == mrYes) return TClash::Replace;
  if (answer == mrNo) return TClash::Keep;
  if (answer == mrNoToAll) {
    flags.NoToAll = true;
    return TClash::Keep;
  }
  // Rename, yes to all or anything else: test the (new) name again.
  if (answer == mrYesToAll) flags.YesToAll = true;
  if (!q.NewName.empty()) Name = q.NewName;
  return TClash::Again;
}

}  // namespace

// The clash test is the creation itself: a file is made only where
// nothing of its name exists. Only a file or a link counts as a file to
// replace; a replacement is made beside it without a name and takes its
// place (a link's, not what it points at) only once whole (FinishOutput),
// so that a replace that fails leaves the old file as it was. Without a
// file made, Out.Result says why and an archive's current file is to be
// skipped (but after a cancel).
void TOutputRun::CreateOutputIn(const TOutputFolder& Folder, TEntry* Entry, TArchiveOutput& Out, bool OnlyIfFree) {
  TQLHost& host = Host();
  TReplaceFlags& flags = host.ReplaceFlags();
  std::string& Name = Out.Name;
  // Trees that extract in one pass name a path once per version of a
  // file: a clash there is the user's question, not a name of its own.
  const bool onePass = Entry->Owner && Entry->Owner->ExtractsInOnePass();
  Name = onePass ? Entry->Name : ClaimName(Folder, Entry->Name, true);
  Out.Folder = &Folder;
  int& result = Out.Result;

  auto cannotCreate = [&](const std::string& path, int error) {
    const std::string text = "Cannot create file " + path + ": " + qlp::ErrorText(error);
    // A folder that cannot be written stops every file in it alike: said
    // once. Reasons of the file's own (its name, something in its way)
    // are said for each.
    if (Folder.Fd >= 0 && !SharedCause(error)) return host.ShowMessage(text);
    const std::string folder = Folder.Path;
    SayOnce("create " + std::to_string(error) + " " + folder, text, [folder](int64_t n) {
      return "; " + MoreFiles(n) + " in " + folder + (n == 1 ? " is" : " are") + " not created for the same reason.";
    });
  };

  std::string safe, path;
  qlp::FileHandle file;
  for (;;) {
    safe = qlp::SafeFileName(Name);
    path = qlp::JoinPath(Folder.Path, safe);
    int error = 0;
    if (Folder.Fd >= 0) file = qlp::CreateFileAt(Folder.Fd, safe, error);
    if (file.valid()) break;
    if (OnlyIfFree) {
      result = kOutputNotFree;
      return;
    }
    if (Folder.Fd < 0) return cannotCreate(path, Folder.Error);
    if (error != EEXIST) return cannotCreate(path, error);
    const std::optional<qlp::EntryInfo> old = qlp::StatAt(Folder.Fd, safe, error);
    if (!old) {
      if (error == ENOENT) continue;  // gone meanwhile: make it
      return cannotCreate(path, error);
    }
    if (old->kind == qlp::EntryInfo::Folder) return cannotCreate(path, qlp::kErrFolderInTheWay);
    const TClash clash = AskClash(host, flags, *old, *Entry, Name, result);
    if (clash == TClash::Again) continue;
    if (clash != TClash::Replace) return;  // kept, or the run cancelled
    file = qlp::CreateReplacementAt(Folder.Fd, Out.TempName, error);
    if (!file.valid()) return cannotCreate(path, error);
    // Its own descriptor puts it in place, whoever holds the stream by then.
    Out.Replacement = qlp::Duplicate(file.fd());
    if (Out.Replacement.valid()) break;
    error = errno;
    qlp::DropReplacement(Folder.Fd, Out.TempName);
    return cannotCreate(path, error);
  }
  Out.Path = path;
  Out.Stream = std::make_unique<TFileStream>(std::move(file), path);
}

namespace {

// Releases the output stream on every way out of ExtractFile.
struct OutputGuard {
  TArchiveOutput& out;
  ~OutputGuard() { Release(); }
  void Release() {
    OutputStream = nullptr;
    out.Stream.reset();
  }
};

void RemoveOutput(const TArchiveOutput& Out) {
  int error = 0;
  if (Out.Folder) qlp::RemoveAt(Out.Folder->Fd, qlp::SafeFileName(Out.Name), error);
}

// Lets go of a replacement without saying anything.
void DropReplacement(TArchiveOutput& Out) {
  Out.Replacement.Close();
  if (Out.Folder) qlp::DropReplacement(Out.Folder->Fd, Out.TempName);
  Out.TempName.clear();
}

}  // namespace

void TOutputRun::KeepOldFile(TArchiveOutput& Out) {
  DropReplacement(Out);
  if (Out.Folder) kept_.emplace(Out.Folder->Fd, qlp::SafeFileName(Out.Name));
}

// Whatever follows the data of a file: the end of the data says what is
// told, whether the file takes its entry's date, and whether a replacement
// takes the old file's place.
int TOutputRun::FinishOutput(TArchiveOutput& Out, TEntry* Entry, TTree::TDataEnd End, int Result) {
  TQLHost& host = Host();
  OutputGuard out{Out};
  const std::string& path = Out.Path;
  const bool replacing = Out.Replacement.valid();
  // Only a whole file takes the entry's date: one that ended early keeps
  // the time of writing, so that nothing passes it off as complete.
  // (Without a stream, whoever wrote the file dated it.)
  if (End == TTree::deComplete) {
    if (const int64_t when = Out.Stream ? EntryModifiedTime(Entry) : -1; when >= 0)
      qlp::SetFileModifiedTime(Out.Stream->Descriptor(), static_cast<time_t>(when));
    int error = 0;
    if (replacing && !qlp::PutFileInPlace(Out.Replacement.fd(), Out.Folder->Fd, Out.TempName,
                                          qlp::SafeFileName(Out.Name), error)) {
      KeepOldFile(Out);
      host.ShowMessage("Cannot replace file " + path + ": " + qlp::ErrorText(error) + "; it keeps its old data.");
    }
    Out.Replacement.Close();
  } else if (End == TTree::deStopped) {
    if (replacing) KeepOldFile(Out);
    host.ShowMessage("The extraction was stopped; " + path +
                     (replacing ? " was not replaced and keeps its old data." : " is incomplete."));
  } else if (replacing) {
    // The reason was told; what stands at the path is still the old file.
    KeepOldFile(Out);
    SayKept(path);
  }
  return Result;
}

void TOutputRun::SayKept(const std::string& Path) {
  SayOnce("kept", "The new data of " + Path + " did not come out whole: the file was not replaced and keeps its old data.",
          [](int64_t n) { return std::string(" ") + MoreFiles(n) + (n == 1 ? " was" : " were") + " kept the same way."; });
}

int TOutputRun::FinishArchiveOutput(TArchiveOutput& Out, TEntry* Entry, int Code) {
  TTree::TDataEnd end = TTree::deStopped;
  const bool flushed = !Out.Stream || FlushAll(*Out.Stream, Out.Path);
  if (Code == 0 && flushed) end = TTree::deComplete;
  // The archive's own messages tell why a file ends early, but an abort.
  else if (!Host().Aborted()) end = TTree::deShortReported;
  // The tree says what its code means for the file, and words it.
  const TTree* tree = Entry->Owner;
  const TTree::TOutputFate fate = tree ? tree->ArchiveOutputFate(Code) : TTree::TOutputFate::Keep;
  if (fate == TTree::TOutputFate::Keep) return FinishOutput(Out, Entry, end, kArchiveResult + Code);
  OutputGuard out{Out};
  if (fate == TTree::TOutputFate::Remove) out.Release();
  tree->SayArchiveOutcome(Code, Out.Path, Out.Name, Out.Replacement.valid());
  // A replacement that is removed or cut short never takes the old file's place.
  if (Out.Replacement.valid()) {
    KeepOldFile(Out);
    SayKept(Out.Path);
  } else if (fate == TTree::TOutputFate::Remove) {
    RemoveOutput(Out);
  }
  return kArchiveResult + Code;
}

int TOutputRun::ExtractFile(const TOutputFolder& Folder, TEntry* Entry, std::string& Name, TProgressBar* FileBar,
                            TProgressBar* TotalBar) {
  TTree* tree = Entry->Owner;
  const bool archive = tree && tree->ExtractsInOnePass();
  if (tree && !archive && Entry->Size > 0 && DataRoom(*tree) <= 0) {
    // The bound on shared data is reached: no file is begun.
    Name = Entry->Name;
    SayDataBound(qlp::JoinPath(Folder.Path, qlp::SafeFileName(Entry->Name)), false);
    return 0;
  }
  TArchiveOutput out;
  CreateOutputIn(Folder, Entry, out, false);
  Name = out.Name;
  if (!out.Stream) {
    if (archive && out.Result != mrCancel) tree->ProcessArchiveFile(TTree::aoSkip);
    return out.Result;
  }
  OutputStream = out.Stream.get();
  OutputGuard guard{out};  // a reader's exception leaves no stream behind
  if (tree) tree->OutputName = out.Path;
  if (archive) {
    const int code = tree->ProcessArchiveFile(TTree::aoExtract);
    return FinishArchiveOutput(out, Entry, code);
  }
  TTree::TDataEnd end = TTree::deStopped;
  if (tree)
    end = tree->ExtractFileData(Entry, *out.Stream, FileBar, TotalBar, this);
  else if (Entry->Size == 0)
    end = TTree::deComplete;
  return FinishOutput(out, Entry, end, out.Result);
}

int ExtractFile(const std::string& Dest, TEntry* Entry, std::string& Name, TProgressBar* FileBar,
                TProgressBar* TotalBar) {
  TOutputRun run(Dest, TOutputRun::Detached);
  return run.ExtractFile(run.Root(), Entry, Name, FileBar, TotalBar);
}

TArchiveOutput TOutputRun::CreateArchiveOutput(const TOutputFolder& Folder, TEntry* Entry, bool OnlyIfFree) {
  TArchiveOutput out;
  CreateOutputIn(Folder, Entry, out, OnlyIfFree);
  return out;
}

void TOutputRun::DiscardArchiveOutput(TArchiveOutput& Out) {
  if (Out.Path.empty()) return;
  Out.Stream.reset();
  if (Out.Replacement.valid())
    DropReplacement(Out);
  else
    RemoveOutput(Out);
  Out.Path.clear();
}

bool TOutputRun::OutputExists(const TArchiveOutput& Out) const {
  int error = 0;
  const auto info = Out.Folder && Out.Folder->Fd >= 0
                        ? qlp::StatAt(Out.Folder->Fd, qlp::SafeFileName(Out.Name), error)
                        : std::optional<qlp::EntryInfo>();
  return info && info->kind != qlp::EntryInfo::Folder;
}

int64_t EntryModifiedTime(const TEntry* Entry) {
  if (Entry->Owner) return Entry->Owner->EntryTime(*Entry);
  if (Entry->Date.empty()) return -1;
  const auto when = ParseEntryDate(Entry->Date);
  return when ? static_cast<int64_t>(qlp::LocalToTime(*when)) : -1;
}

void TOutputRun::RemoveOutputFile(const TOutputFolder& Folder, const std::string& Name) {
  int error = 0;
  const std::string safe = qlp::SafeFileName(Name);
  // A file whose replacement did not come out is the user's.
  if (kept_.erase({Folder.Fd, safe})) return;
  qlp::RemoveAt(Folder.Fd, safe, error);
}

qlp::FileHandle TOutputRun::CreateHiddenOutput(const TOutputFolder& Folder) {
  int error = 0;
  return Folder.Fd >= 0 ? qlp::CreateUnnamedFileAt(Folder.Fd, error) : qlp::FileHandle();
}

int64_t CalculateTotal(const std::vector<TEntry*>& Items, TTree* Tree) {
  ExtractionList.Clear();
  int64_t total = 0;
  for (TEntry* e : Items) {
    if (e->IsDirectory()) {
      total += (Tree ? Tree : e->Owner)->DirectorySize(static_cast<TDirectoryEntry*>(e));
    } else {
      total += e->Size;
      ExtractionList.Add(e);
    }
  }
  return total;
}

namespace {

void PrepareRun() {
  Host().ReplaceFlags() = TReplaceFlags{};
  // Every open folder level of a walk holds its descriptor.
  qlp::RaiseOpenFileLimit(kMaxFolderDepth + 256);
}

void ExtractItemsInto(TOutputRun& run, const std::vector<TEntry*>& Items, TTree* Tree, TProgressBar* FileBar,
                      TProgressBar* TotalBar) {
  TQLHost& host = Host();
  const TOutputFolder& root = run.Root();
  if (root.Fd < 0) {
    // Nothing can be written anywhere: said once for all the chosen files.
    host.ShowMessage("Cannot create folder " + root.Path + ": " + qlp::ErrorText(root.Error) + "; the " +
                     std::to_string(ExtractionList.Count()) + " files chosen are not extracted.");
    return;
  }
  if (Tree && Tree->ExtractsInOnePass()) {
    Tree->ExtractFiles(run, FileBar, TotalBar);
    return;
  }
  for (TEntry* e : Items) {
    if (e->IsDirectory()) {
      // The walk behind TTree::ExtractDirectory, started from the folder just made: no lookup by path again.
      run.ExtractDirectory(Tree ? *Tree : *e->Owner, static_cast<TDirectoryEntry*>(e), run.SubFolderFor(root, e->Name),
                           FileBar, TotalBar);
      if (host.ReplaceFlags().Cancelled) break;
    } else {
      std::string name = e->Name;
      if (run.ExtractFile(root, e, name, FileBar, TotalBar) == mrCancel) break;
    }
    if (host.Aborted()) break;
  }
  run.SayRenamed();
}

}  // namespace

void ExtractItems(const std::vector<TEntry*>& Items, TTree* Tree, const std::string& Dest, TProgressBar* FileBar,
                  TProgressBar* TotalBar) {
  PrepareRun();
  TOutputRun run(Dest);
  ExtractItemsInto(run, Items, Tree, FileBar, TotalBar);
}

void ExtractItems(const std::vector<TEntry*>& Items, TTree* Tree, int DestFd, const std::string& DestPath,
                  TProgressBar* FileBar, TProgressBar* TotalBar) {
  PrepareRun();
  TOutputRun run(DestFd, DestPath);
  ExtractItemsInto(run, Items, Tree, FileBar, TotalBar);
}

int64_t TOutputRun::DataRoom(const TTree& Tree) {
  if (!Tree.CopiesStoredData()) return INT64_MAX;
  if (dataBound_ < 0) {
    const int64_t size = Tree.Parent() ? Tree.Parent()->StoredSize() : 0;
    dataBound_ = size > 0 && size < INT64_MAX / kSharedDataBound ? size * kSharedDataBound : INT64_MAX;
  }
  return dataBound_ == INT64_MAX ? INT64_MAX : std::max<int64_t>(dataBound_ - dataWritten_, 0);
}

void TOutputRun::SayDataBound(const std::string& Path, bool Partly) {
  SayOnce("shared data",
          "The entries of this image share their data: the extraction stops at " + std::to_string(kSharedDataBound) +
              " times the image's size, and the file " + Path + (Partly ? " is incomplete." : " is not extracted."),
          [](int64_t n) { return std::string(" ") + MoreFiles(n) + (n == 1 ? " is" : " are") + " not extracted."; }, 1,
          Partly ? 1 : 0);
}

void TOutputRun::NoteRenamed(const TOutputFolder& Folder, const std::string& Name, const std::string& As) {
  renamed_.push_back(qlp::JoinPath(Folder.Path, qlp::SafeFileName(Name)) + " as " + As);
}

void TOutputRun::SayRenamed() const {
  // Said once for the run, the first few named.
  const size_t renamed = renamed_.size();
  if (renamed == 0) return;
  std::string list;
  for (size_t i = 0; i < renamed && i < 10; ++i) list += (i ? ", " : "") + renamed_[i];
  Host().ShowMessage(std::to_string(renamed) + (renamed == 1 ? " entry has" : " entries have") +
                     " the name of another entry of its folder and " + (renamed == 1 ? "was" : "were") +
                     " extracted under a name of its own: " + list + (renamed > 10 ? ", ..." : "") + ".");
}

void PrepareProgressBars(int64_t total, TTree* Tree, TProgressBar* FileBar, TProgressBar* TotalBar) {
  int64_t unit = (Tree && Tree->Track && Tree->Track->DataSize > 0) ? Tree->Track->DataSize : 1;
  if (FileBar) {
    FileBar->SetMin(0);
    FileBar->SetMax(0);
    FileBar->SetPosition(0);
  }
  if (TotalBar) {
    TotalBar->SetMax(total / unit);
    TotalBar->SetStep(1);
    TotalBar->SetMin(0);
    TotalBar->SetPosition(0);
  }
}

void RunExtractionItems(const std::vector<TEntry*>& Items, TTree* Tree, const std::string& Dest,
                        TProgressBar* FileBar, TProgressBar* TotalBar) {
  PrepareProgressBars(CalculateTotal(Items, Tree), Tree, FileBar, TotalBar);
  ExtractItems(Items, Tree, Dest, FileBar, TotalBar);
}

void RunExtractionItems(const std::vector<TEntry*>& Items, TTree* Tree, int DestFd, const std::string& DestPath,
                        TProgressBar* FileBar, TProgressBar* TotalBar) {
  PrepareProgressBars(CalculateTotal(Items, Tree), Tree, FileBar, TotalBar);
  ExtractItems(Items, Tree, DestFd, DestPath, FileBar, TotalBar);
}

}  // namespace ql
