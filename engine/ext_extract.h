// Extraction: the block loop, output folders and files, the messages of a
// run. Every tree shares it: a block tree only supplies the operations
// described at the top of ext_model.h, and archive trees whose library
// writes the data (RAR) make and finish their output files through the
// calls below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ext_extract_run.h"
#include "ext_model.h"

namespace ql {

// Archive paths of the chosen entries, rebuilt for every extraction run.
class TExtractionList {
 public:
  void Clear() {
    items_.clear();
    index_.clear();
    indexed_ = 0;
  }
  void Add(const std::string& Path, TEntry* Entry) { items_.emplace_back(Path, Entry); }
  int Count() const { return static_cast<int>(items_.size()); }
  // Looked up without regard to case; the first of equal paths; none when absent.
  TEntry* Find(std::string_view Path) const;
  const std::vector<std::pair<std::string, TEntry*>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, TEntry*>> items_;
  // Lower-cased paths, built at the first lookup after additions.
  mutable std::unordered_map<std::string, TEntry*> index_;
  mutable size_t indexed_ = 0;
};
extern TExtractionList ExtractionList;
// The output file being written; none outside one file's extraction.
extern TStream* OutputStream;

// One cause that stops many files of a run (the image ends, a volume is
// missing, a folder cannot be made or written) is said once, when the run
// ends: Text names the first file it stopped, and More(n) is added for the
// n further files (or other counts of Count) it stopped after that, right
// after Text. Causes are told apart by Cause; a later file of a higher
// Rank (one that got part of its data, say, over one that got none) takes
// the first one's place in Text. Outside a run, Text is said at once.
void SayOnce(const std::string& Cause, const std::string& Text, std::function<std::string(int64_t)> More,
             int64_t Count = 1, int Rank = 0);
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

// Makes the folder Dest of the running extraction with every missing one
// above it, inside the run's destination and never through a link there;
// Made receives the folders it made, outermost first. False when it fails
// (ExtractFile into it then says why).
bool MakeOutputFolder(const std::string& Dest, std::vector<std::string>* Made);

// Extracts one file into the folder Dest; see ext_extract.cpp for the codes.
int ExtractFile(const std::string& Dest, TEntry* Entry, std::string& Name, TProgressBar* FileBar,
                TProgressBar* TotalBar);

// ExtractFile in two halves, for archive passes that keep several files in
// flight. The first makes the output file of Entry in the folder Dest,
// asking about a clash as ExtractFile does; without a Stream no file was
// made, and Result is the last answer (mrCancel ends the run). The second
// takes the code the archive processed the file with and does the rest:
// the messages, the removal of a file with bad data, the date of a whole
// file; its result is ExtractFile's.
struct TArchiveOutput {
  std::unique_ptr<TFileStream> Stream;  // may go before the second half: its date is then set elsewhere
  std::string Folder;  // Dest
  std::string Name;    // the name used (after a rename)
  std::string Path;    // the file's path, for messages
  int Result = 0;
};
// OnlyIfFree: the file is made only when nothing is in its way and there
// is nothing to say; otherwise nothing is made or asked, and Result is
// kOutputNotFree.
constexpr int kOutputNotFree = -1;
TArchiveOutput CreateArchiveOutput(const std::string& Dest, TEntry* Entry, bool OnlyIfFree = false);
int FinishArchiveOutput(TArchiveOutput& Out, TEntry* Entry, int Code);
// Removes an output file that an archive pass made but did not fill.
void DiscardArchiveOutput(TArchiveOutput& Out);
// Removes the file Name from the output folder Dest, relative to that
// folder's descriptor, and the folders a MakeOutputFolder made (Made),
// innermost first and only while they are empty, each relative to its parent's.
void RemoveOutputFile(const std::string& Dest, const std::string& Name);
void RemoveOutputFolders(const std::vector<std::string>& Made);
// A file without a name in the output folder Dest, for data a pass keeps
// until it ends (open for writing and reading); invalid when none can be made.
qlp::FileHandle CreateHiddenOutput(const std::string& Dest);
// The entry's date as the file takes it, in seconds since the epoch; -1 when it has none.
int64_t EntryModifiedTime(const TEntry* Entry);

}  // namespace ql
