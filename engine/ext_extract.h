// Extraction: the block loop, output folders and files, the messages of a
// run. Every tree shares it: a block tree only supplies the operations
// described at the top of ext_model.h, and archive trees whose library
// writes the data (RAR) make and finish their output files through the
// calls below.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ext_extract_run.h"
#include "ext_model.h"

namespace ql {

// The chosen entries, rebuilt for every extraction run, with their archive
// paths: each entry's own Path, read where it is (the entries outlive the run).
class TExtractionList {
 public:
  using TItem = std::pair<const std::string&, TEntry*>;
  class TItems {
   public:
    class iterator {
     public:
      explicit iterator(std::vector<TEntry*>::const_iterator At) : at_(At) {}
      TItem operator*() const { return {(*at_)->Path, *at_}; }
      iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const iterator& Other) const = default;

     private:
      std::vector<TEntry*>::const_iterator at_;
    };
    explicit TItems(const std::vector<TEntry*>& Entries) : entries_(Entries) {}
    iterator begin() const { return iterator(entries_.begin()); }
    iterator end() const { return iterator(entries_.end()); }

   private:
    const std::vector<TEntry*>& entries_;
  };

  void Clear() {
    entries_.clear();
    index_.clear();
    indexed_ = 0;
  }
  void Add(TEntry* Entry) { entries_.push_back(Entry); }
  int Count() const { return static_cast<int>(entries_.size()); }
  // Looked up without regard to case; the first of equal paths; none when absent.
  TEntry* Find(std::string_view Path) const;
  // In the order added: (path, entry).
  TItems Items() const { return TItems(entries_); }

 private:
  std::vector<TEntry*> entries_;
  // Lower-cased paths, built at the first lookup after additions.
  mutable std::unordered_map<std::string, TEntry*> index_;
  mutable size_t indexed_ = 0;
};
extern TExtractionList ExtractionList;
// The output file being written; none outside one file's extraction.
extern TStream* OutputStream;

// "1 more file" or "n more files".
std::string MoreFiles(int64_t Count);

// The "Write error" question for the output file Name, with the system's
// reason for Error when it is not 0: true for Retry; Cancel aborts the run
// (the progress dialog's abort flag) and gives false.
bool AskWriteRetry(const std::string& Name, int Error = 0);

// The one write loop of every output file, block loop and archive data
// alike: writes all Count bytes of Data to Dest; a failing or short write
// asks AskWriteRetry for Name, Retry writes the rest again, Cancel gives
// false (the run is then aborted). True once every byte was accepted.
bool WriteAll(TStream& Dest, const void* Data, int64_t Count, const std::string& Name);
// Pushes what Dest still holds in its buffer to the file, asking the same
// way; false when the user cancels or the run is aborted already.
bool FlushAll(TStream& Dest, const std::string& Name);

// ExtractFile's results. For an archive entry whose data the archive
// processed: kArchiveResult + the archive's code, so kArchiveDone when it
// came out whole. Otherwise the last answer when a question was asked
// (mrCancel: the user cancelled), or 0.
constexpr int kArchiveResult = 100;
constexpr int kArchiveDone = kArchiveResult;

// A folder of an extraction run: where its files go. The run opens the
// folder the user chose once; every folder below it is made and opened
// relative to its parent's descriptor, never through a link that was there
// before, and files are made relative to their folder's descriptor. Path
// is for messages only. A folder either owns its descriptor or borrows one
// that its holder keeps open for as long as the folder is used.
struct TOutputFolder {
  std::string Path;
  qlp::FileHandle Owned;
  int Fd = -1;     // Owned's, or a borrowed one
  int Error = 0;   // why there is no descriptor
  int64_t Id = 0;  // its number in the run; 0 when the run does not know it
};
using TOutputFolderRef = std::shared_ptr<const TOutputFolder>;

// The folders that making one folder made, to be removed again when what
// was to go in them did not come out: Names lie one in the other, the
// first in Above; Made tells which of them were made (not there before).
struct TMadeFolders {
  TOutputFolderRef Above;
  std::vector<std::string> Names;
  std::vector<bool> Made;
  bool Empty() const { return Names.empty(); }
};

// An output file made for an archive entry whose data an archive pass
// writes, between its two halves (see TOutputRun::CreateArchiveOutput).
struct TArchiveOutput {
  std::unique_ptr<TFileStream> Stream;  // may go before the second half: its date is then set elsewhere
  const TOutputFolder* Folder = nullptr;  // where it was made; its holder keeps it while this lasts
  std::string Name;    // the name used (after a rename)
  std::string Path;    // the file's path, for messages
  int Result = 0;
  // A file that replaces another is written beside it without a name (or
  // under TempName) and takes Name only once whole, so that the old one
  // stays when it does not: Replacement holds it until then.
  qlp::FileHandle Replacement;
  std::string TempName;
};
// CreateArchiveOutput's Result when OnlyIfFree made nothing.
constexpr int kOutputNotFree = -1;

// Entries that share their data (cross-linked clusters, records of one
// extent, tracks over the same sectors) could make a small image write
// without end. A run writes from trees that copy the image's bytes as
// stored at most this many times the image's size: beyond the image's
// size it can only write the same data again.
constexpr int64_t kSharedDataBound = 8;

// One extraction run's output: its destination, the folders and files made
// in it, the names given out, and what is said once when the run ends.
// ExtractItems makes one and hands it down; a tree that extracts in one
// pass gets it in ExtractFiles. A detached run stands for a single call
// outside a run (ExtractFile with a path): its folder is opened as it
// stands, no name is claimed, and whatever is said is said at once.
class TOutputRun {
 public:
  enum TKind { Run, Detached };
  // Opens Dest; a run makes it (and the folders above it) when it is
  // missing, a detached one does not.
  explicit TOutputRun(const std::string& Dest, TKind Kind = Run);
  // A run into a folder its caller holds open: DestFd is its descriptor
  // (the run keeps a duplicate), Path its path for the messages.
  TOutputRun(int DestFd, const std::string& Path);
  // Says what SayOnce kept, in the order first said.
  ~TOutputRun();
  TOutputRun(const TOutputRun&) = delete;
  TOutputRun& operator=(const TOutputRun&) = delete;

  const TOutputFolder& Root() const { return root_; }

  // One cause that stops many files of a run (the image ends, a volume is
  // missing, a folder cannot be made or written) is said once, when the
  // run ends: Text names the first file it stopped, and More(n) is added
  // for the n further files (or other counts of Count) it stopped after
  // that, right after Text. Causes are told apart by Cause; a later file of
  // a higher Rank (one that got part of its data, say, over one that got
  // none) takes the first one's place in Text. A detached run says Text at once.
  void SayOnce(const std::string& Cause, const std::string& Text, std::function<std::string(int64_t)> More,
               int64_t Count = 1, int Rank = 0);

  // The folder Names (folder names, outermost first) below the destination,
  // made with every missing one on the way; Made receives what was made.
  // Without a descriptor (Fd < 0) it could not be made: its Error says why,
  // and a file made in it says so.
  TOutputFolderRef MakeOutputFolder(const std::vector<std::string>& Names, TMadeFolders* Made);
  // Removes the folders of Made that were made, innermost first and only
  // while they are empty, each relative to its parent's descriptor.
  void RemoveOutputFolders(const TMadeFolders& Made);

  // Extracts one file into Folder; the result is one of ExtractFile's above.
  int ExtractFile(const TOutputFolder& Folder, TEntry* Entry, std::string& Name, TProgressBar* FileBar,
                  TProgressBar* TotalBar);
  // ExtractFile in two halves, for archive passes that keep several files
  // in flight. The first makes the output file of Entry in Folder, asking
  // about a clash as ExtractFile does; without a Stream no file was made,
  // and Result is the last answer (mrCancel ends the run). OnlyIfFree: the
  // file is made only when nothing is in its way and there is nothing to
  // say; otherwise nothing is made or asked, and Result is kOutputNotFree.
  // The second takes the code the archive processed the file with and does
  // the rest: the messages, the removal of a file with bad data, the date
  // of a whole file; its result is ExtractFile's.
  TArchiveOutput CreateArchiveOutput(const TOutputFolder& Folder, TEntry* Entry, bool OnlyIfFree = false);
  int FinishArchiveOutput(TArchiveOutput& Out, TEntry* Entry, int Code);
  // Removes an output file that an archive pass made but did not fill.
  void DiscardArchiveOutput(TArchiveOutput& Out);
  // True while the output file Out made is there (as a file).
  bool OutputExists(const TArchiveOutput& Out) const;
  // Removes the file Name from Folder, relative to its descriptor.
  void RemoveOutputFile(const TOutputFolder& Folder, const std::string& Name);
  // A file without a name in Folder, for data a pass keeps until it ends
  // (open for writing and reading); invalid when none can be made.
  qlp::FileHandle CreateHiddenOutput(const TOutputFolder& Folder);

  // The walk behind TTree::ExtractDirectory: Dir into Folder, depth first.
  void ExtractDirectory(TTree& Tree, TDirectoryEntry* Dir, const TOutputFolder& Folder, TProgressBar* FileBar,
                        TProgressBar* TotalBar);
  // The folder Name of an entry in Parent: its name claimed, then made.
  TOutputFolder SubFolderFor(const TOutputFolder& Parent, const std::string& Name);
  // Says once which entries were extracted under a name of their own.
  void SayRenamed() const;
  // An entry Name of Folder that its tree gave a name of its own, As.
  void NoteRenamed(const TOutputFolder& Folder, const std::string& Name, const std::string& As);

  // The bytes the run may still write from Tree's data before it reaches
  // kSharedDataBound times the image's size; INT64_MAX for a tree that
  // decompresses, or an image whose size is not known.
  int64_t DataRoom(const TTree& Tree);
  void CountData(int64_t Bytes) { dataWritten_ += Bytes; }
  // Says once that the bound stopped the file Path: cut short (Partly), or not made.
  void SayDataBound(const std::string& Path, bool Partly);

 private:
  struct TSaid {
    std::string Cause, Text;
    std::function<std::string(int64_t)> More;
    int64_t Count = 0;
    int Rank = 0;
  };

  std::string ClaimName(const TOutputFolder& Folder, const std::string& Name, bool File);
  TOutputFolder SubFolder(const TOutputFolder& Parent, const std::string& Name, bool* Created = nullptr);
  void CreateOutputIn(const TOutputFolder& Folder, TEntry* Entry, TArchiveOutput& Out, bool OnlyIfFree);
  int FinishOutput(TArchiveOutput& Out, TEntry* Entry, TTree::TDataEnd End, int Result);
  // A replacement that is not put in place: let go of, the old file kept.
  void KeepOldFile(TArchiveOutput& Out);
  // Says once that the old file at Path was kept for want of whole new data.
  void SayKept(const std::string& Path);

  const bool detached_;
  TOutputFolder root_;
  // What SayOnce keeps for the end of the run, in the order first said.
  std::vector<TSaid> said_;
  // The names given out in each folder (by its number), so that no two
  // entries of one folder end up under one name, and the entries that got
  // a name of their own for it.
  int64_t folders_ = 1;  // the destination is folder 1
  std::set<std::pair<int64_t, std::string>> claimed_;
  std::vector<std::string> renamed_;
  // Where the search for a free "name (N)" goes on, so that many entries of
  // one name cost one step each.
  std::map<std::pair<int64_t, std::string>, int64_t> nextNumber_;
  // Files (by folder descriptor and name) whose replacement did not come
  // out: what stands there is the user's, never removed by the run.
  std::set<std::pair<int, std::string>> kept_;
  // The data written from trees that copy stored bytes, and their bound (-1: not yet known).
  int64_t dataWritten_ = 0, dataBound_ = -1;
};

// Extracts one file into the folder Dest as it stands, outside a run (a
// detached TOutputRun); its result as TOutputRun::ExtractFile's.
int ExtractFile(const std::string& Dest, TEntry* Entry, std::string& Name, TProgressBar* FileBar,
                TProgressBar* TotalBar);

// The entry's date as the file takes it, in seconds since the epoch; -1 when it has none.
int64_t EntryModifiedTime(const TEntry* Entry);

}  // namespace ql
