// The engine's model and the engine object.
//
// An opened file becomes one TImage with its sessions, tracks and trees; a
// tree holds a root folder of entries and the list columns that show them.
// TQLApi opens a file, builds the image through the format readers and
// serves the main window (through TQLHost) while the user browses and
// extracts. Extraction of files and folders lives here too, because every
// tree shares it: a tree only supplies its three block operations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ext_host.h"
#include "ext_stream.h"

namespace ql {

class TTree;
class TImage;
class TDirectoryEntry;
class TSessionItem;

// An ordered list that owns its items, addressed by index from 0.
template <class T>
class TObjectList {
 public:
  int Add(std::unique_ptr<T> Item) {
    items_.push_back(std::move(Item));
    return static_cast<int>(items_.size()) - 1;
  }
  T* GetItem(int Index) const {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return items_[static_cast<size_t>(Index)].get();
  }
  T* operator[](int Index) const { return GetItem(Index); }
  int Count() const { return static_cast<int>(items_.size()); }
  T* Last() const { return items_.empty() ? nullptr : items_.back().get(); }
  int IndexOf(const T* Item) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == Item) return static_cast<int>(i);
    return -1;
  }
  void Clear() { items_.clear(); }

  // Range-for over plain pointers.
  class iterator {
   public:
    explicit iterator(typename std::vector<std::unique_ptr<T>>::const_iterator it) : it_(it) {}
    T* operator*() const { return it_->get(); }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return it_ != o.it_; }

   private:
    typename std::vector<std::unique_ptr<T>>::const_iterator it_;
  };
  iterator begin() const { return iterator(items_.begin()); }
  iterator end() const { return iterator(items_.end()); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

// ---------------------------------------------------------------------------
// Translatable texts the engine builds at run time. The shell may replace
// them with translations; everything else the engine says is fixed English.
struct TResourceStrings {
  std::string cpfilename = "File Name";
  std::string cpsize = "Size";
  std::string cptype = "Type";
  std::string cptime = "Time";
  std::string cpattributes = "Attributes";
  std::string cptitle = "Title";
  std::string cpartist = "Artist";
  std::string cpcomposer = "Composer";
  std::string cpalbum = "Album";
  std::string cpfile = "File";
  std::string cpfolder = "Folder";
};
extern TResourceStrings ResourceStrings;

// ---------------------------------------------------------------------------
// Entries.

enum TPropertyKind : uint8_t { tkAString = 9, tkInt64 = 19 };

class TEntry {
 public:
  TEntry() = default;
  TEntry(const TEntry&) = delete;
  TEntry& operator=(const TEntry&) = delete;
  virtual ~TEntry() = default;

  TDirectoryEntry* Parent = nullptr;
  std::string Name;
  std::string Attributes;
  std::string Date;
  int64_t Size = 0;
  int64_t CompressedSize = 0;
  std::string EntryType;
  TTree* Owner = nullptr;
  int32_t ID = 0;
  std::string Path;  // inside an archive; not shown

  // The ".." entry that stands for the folder above. Told by how it was
  // made, never by its name: a real folder named ".." is a folder.
  bool UpLink = false;

  virtual bool IsDirectory() const { return false; }
  bool IsUpLink() const { return UpLink; }

  // Published properties by name: a text one, or a 64-bit integer one.
  virtual std::optional<std::string> GetTextProperty(std::string_view Name) const;
  virtual std::optional<int64_t> GetInt64Property(std::string_view Name) const;
};

class TFileEntry : public TEntry {};

using TDirectoryList = TObjectList<TDirectoryEntry>;
using TFileList = TObjectList<TFileEntry>;

class TDirectoryEntry : public TEntry {
 public:
  explicit TDirectoryEntry(TDirectoryEntry* AParent = nullptr);
  bool IsDirectory() const override { return true; }

  TDirectoryList Directories;
  TFileList Files;
  // FindOrCreateFolder's index of the first FolderIndexed Directories by
  // name (the first folder of each name), for folders with many children.
  std::unordered_map<std::string, TDirectoryEntry*> FolderIndex;
  int FolderIndexed = 0;

  // A child folder of this folder (Parent and Owner set, type "Folder").
  TDirectoryEntry* AddDirectory();
  // A file of this folder (type "File"); the caller sets Parent and Owner.
  TFileEntry* AddFile();

  // Typed adders for the readers' own entry classes.
  template <class D>
  D* AddDirectoryOf() {
    auto d = std::make_unique<D>(this);
    d->EntryType = ResourceStrings.cpfolder;
    D* raw = d.get();
    Directories.Add(std::move(d));
    return raw;
  }
  template <class F>
  F* AddFileOf() {
    auto f = std::make_unique<F>();
    f->EntryType = ResourceStrings.cpfile;
    F* raw = f.get();
    Files.Add(std::move(f));
    return raw;
  }
  // The ".." entry of a folder below a root: a child folder whose Parent is
  // this folder, so its Parent's Parent is the folder above.
  template <class D = TDirectoryEntry>
  D* AddUpLink() {
    D* up = AddDirectoryOf<D>();
    up->Name = "..";
    up->UpLink = true;
    return up;
  }

};

// How deep folders may nest below a tree's root, in every reader: entries
// below are passed over (counted in TTree::TooDeep), so that no walk over a
// tree can exhaust the stack or take time with the square of its depth.
constexpr int kMaxFolderDepth = 1024;

// The folder for a path of Separator-separated components below Dir, made
// as needed (a new folder gets its ".." entry first). Empty, "." and ".."
// components name no folder, so no path leads above Dir; folder names are
// compared exactly. None, and nothing made, when the folder would lie
// deeper than kMaxFolderDepth below the root.
TDirectoryEntry* FindOrCreateFolder(TDirectoryEntry* Dir, std::string_view Path, char Separator);

// ---------------------------------------------------------------------------
// Sessions, tracks, columns.

class TSessionItem {
 public:
  int32_t StartSector = 0;
  int64_t StartOffset = 0;
};

class TTrackItem {
 public:
  int32_t DataSize = 0;
  int32_t SectorSize = 0;
  int32_t HeaderSize = 0;
  int64_t StartOffset = 0;
  int64_t EndOffset = 0;
  int32_t StartSector = 0;
  int32_t Mode = 0;
  int32_t Length = 0;
  int64_t Size = 0;
  bool Audio = false;
  std::string Title, Artist, Composer, Album;
  TSessionItem* Session = nullptr;
  // Its place among the description's tracks, from 0, counting the ones
  // that cannot be read: the number its audio file is named with.
  int32_t Index = 0;
  // Cue sheets name a data file per group of tracks: the file its sectors
  // lie in (as the sheet names it; empty: the description's one data
  // file), and whether the track runs to that file's end.
  std::string FileName;
  bool ToFileEnd = false;
  // The stream its sectors are read from; none: the image's data stream.
  TStream* Source = nullptr;
};

class TColumnItem {
 public:
  std::string PropertyName;
  TPropertyKind PropertyKind = tkAString;
  std::string Caption;
  int32_t Alignment = 0;  // 0 left, 1 right
};

using TTreeList = TObjectList<TTree>;
using TColumnList = TObjectList<TColumnItem>;
using TTrackList = TObjectList<TTrackItem>;
using TSessionList = TObjectList<TSessionItem>;

// The text of one list cell: a text property as it stands, a 64-bit one in
// plain decimal, empty when the entry lacks the property.
std::string CellText(const TEntry& Entry, const TColumnItem& Column);

// ---------------------------------------------------------------------------
// Entry dates: "yyyy-mm-dd hh:mm:ss", "yyyy-mm-dd hh:mm" for RAR entries.

std::string FormatEntryDate(int Year, int Month, int Day, int Hour, int Minute, int Second);
// Reads the text back; none for question marks, impossible values or other text.
std::optional<qlp::DateTime> ParseEntryDate(std::string_view Text);

// ---------------------------------------------------------------------------
// Trees.

// Raised by a tree's ReadBlock when the data of the file being read are
// damaged (a chunk that does not decompress): that file ends with the
// message and the run goes on.
class EDataError : public EQLError {
 public:
  using EQLError::EQLError;
};

// Raised by a tree's block operations when a part of the image that holds
// the data of many files cannot be read (a volume that is missing or cut
// short): the file ends there, and the cause is said once for the run,
// with the number of further files it stopped. Part names that part.
class EPartMissing : public EQLError {
 public:
  EPartMissing(std::string APart, const std::string& What) : EQLError(What), Part(std::move(APart)) {}
  std::string Part;
};

enum TTreeType { ttNone = 0, ttData = 1, ttAudio = 2 };

class TTree {
 public:
  TTree(TImage* Image, TStream* Stream, TTrackItem* Track);
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;
  virtual ~TTree();

  // The class name under which column widths are stored.
  virtual const char* ClassName() const { return "TTree"; }

  TDirectoryEntry* Root() const { return root_.get(); }
  TDirectoryEntry* getCurrentDir() const { return CurrentDir; }
  void setCurrentDir(TDirectoryEntry* Dir) { CurrentDir = Dir; }
  TImage* Parent() const { return parent_; }

  TDirectoryEntry* CurrentDir = nullptr;
  std::string Title;
  TColumnList Columns;
  std::string Caption;
  int64_t TotalEntries = 0;
  // Entries passed over because they lie deeper than kMaxFolderDepth.
  int64_t TooDeep = 0;
  TTreeType TreeType = ttNone;
  TStream* Stream = nullptr;          // not owned
  std::vector<uint8_t> Buffer;        // block buffer, from BeginRead to EndRead
  int64_t Done = 0;                   // bytes of the current output file written
  std::string OutputName;             // path of that file, for the messages about it
  void* Handle = nullptr;             // archive handle (RAR)
  TTrackItem* Track = nullptr;
  TSessionItem* Session = nullptr;

  // Block reading: see the comment at the top of ext_api.cpp.
  virtual int64_t BeginRead(TEntry* Entry);
  virtual int64_t ReadBlock(TEntry* Entry);
  virtual void EndRead(TEntry* Entry);
  // Trees whose data lie unchanged in the image file (plain 2048-byte
  // sectors) say where the entry's next bytes are: Length bytes at Offset
  // of Source, in one piece. Extraction copies such runs file to file and
  // reports every part written with SkipRun; false, the default, means
  // the next bytes come from ReadBlock: all the rest of the entry, or only
  // the next Length bytes when the tree sets Length above 0 (it is asked
  // again after them). A run without Source is Length zero bytes that the
  // image does not record: a hole in the output file.
  virtual bool NextRun(TEntry* Entry, const TFileStream*& Source, int64_t& Offset, int64_t& Length);
  virtual void SkipRun(int64_t Count);

  // How a file's data ended: all of it written; short, and the user told
  // why already; or stopped by an abort (or a write the user cancelled).
  enum TDataEnd { deComplete, deShortReported, deStopped };
  TDataEnd ExtractFileData(TEntry* Entry, TStream& Dest, TProgressBar* FileBar, TProgressBar* TotalBar);
  void ExtractDirectory(TDirectoryEntry* Dir, const std::string& Dest, TProgressBar* FileBar,
                        TProgressBar* TotalBar);
  int64_t DirectorySize(TDirectoryEntry* Dir);
  bool WriteBuffer(TStream& Dest, int64_t Count);
  void ShowScanProgress();

  // Archive trees whose data comes from a library pass, not the block loop:
  // process (or skip) the archive's current file. -1 for every other tree.
  enum TArchiveOp { aoSkip, aoExtract };
  virtual int ProcessArchiveFile(TArchiveOp Op) {
    (void)Op;
    return -1;
  }
  // True once the archive's decoder is gone (its process died): the file
  // being written ended there, and what it got is kept.
  virtual bool ArchiveLost() const { return false; }

  // Archive trees extract the chosen entries (ExtractionList) in one pass
  // over the archive instead of entry by entry.
  virtual void ExtractFiles(const std::string& Dest, TProgressBar* FileBar, TProgressBar* TotalBar) {
    (void)Dest;
    (void)FileBar;
    (void)TotalBar;
  }

  void AddColumn(const std::string& Property, TPropertyKind Kind, const std::string& Caption,
                 int Alignment = 0);
  // Name, Size, Type, Time: the columns of file-system trees.
  void AddFileSystemColumns();
  // The same with Attributes: floppy, archive and cabinet trees.
  void AddArchiveColumns();

 protected:
  // For readers whose root is of their own entry class.
  void SetRoot(std::unique_ptr<TDirectoryEntry> Root);

 private:
  std::unique_ptr<TDirectoryEntry> root_;
  TImage* parent_ = nullptr;
};

// ---------------------------------------------------------------------------
// Images and description readers.

class TImage {
 public:
  TImage() = default;
  TImage(const TImage&) = delete;
  TImage& operator=(const TImage&) = delete;
  virtual ~TImage();

  TStream* Stream = nullptr;  // the current data stream (see UseOwnStream)
  void* Handle = nullptr;     // archive handle (RAR)
  TTreeList Trees;
  std::string BaseName;
  std::string Ext;
  std::string Title;
  TTrackItem* Track = nullptr;
  TSessionList Sessions;

  // Adds the folder nodes below Dir to the tree view under Node.
  void AddTreeNodes(TDirectoryEntry* Dir, TNodeRef Node);

 protected:
  // A stream the image opened itself becomes the current one; the one it
  // opened before is closed. Streams it did not open are never closed here.
  void UseOwnStream(std::unique_ptr<TStream> S);
  // Tracks the image makes itself (plain images, floppies, archives).
  TTrackList OwnTracks;

 private:
  std::unique_ptr<TStream> ownStream_;
};

class TDetection {
 public:
  virtual ~TDetection() = default;
  TTrackList Tracks;
  TSessionList Sessions;
  // The tracks of the description that cannot be read, each as the user
  // is told of it ("track 2 (...)").
  std::vector<std::string> PassedOver;
  virtual bool Detect(TStream& Stream) {
    (void)Stream;
    return false;
  }
  // The data file the description names (cue sheets); empty for the others.
  virtual std::string DataFileName() const { return {}; }
};

// ---------------------------------------------------------------------------
// The engine object.

enum TImageKind : int { ikNone = 0, ikST = 1, ikMSA = 2, ikDisc = 3, ikRAR = 4, ikCAB = 5 };

class TQLApi {
 public:
  // Raises EFOpenError when the file cannot be opened.
  explicit TQLApi(const std::string& FileName);
  ~TQLApi();

  std::unique_ptr<TFileStream> Stream;
  std::unique_ptr<TImage> Image;
  std::string Ext;
  std::string FileName;
  TImageKind ImageKind = ikNone;

  TImageKind DetectImageKind() const;
  // Builds the image and shows it. Errors of damaged files propagate.
  bool Open();
  void ShowDirectory(TDirectoryEntry* Dir);
  void FillList(TDirectoryEntry* Dir, TEntry* SelectEntry);
  void OpenListItem(TDirectoryEntry* Dir);
  void ExtractSelected(TDirectoryEntry* Dir, const std::string& Dest);
  void ExtractAll(TDirectoryEntry* Dir, const std::string& Dest);
};

// The engine object of the open file; owned by the main window.
extern TQLApi* CurrentApi;

// ---------------------------------------------------------------------------
// Sorting of the list, shared with the shell.

extern int SortColumn;
extern bool SortAscending;
extern int SortLessResult;
extern int SortGreaterResult;
// Negative puts the first item first. Cells are the items' texts in Column.
int CompareListItems(const TEntry* E1, const std::string& Text1, const TEntry* E2, const std::string& Text2,
                     int Column);

// ---------------------------------------------------------------------------
// Extraction.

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

// Output path of an entry name inside Dest; the name is made safe first.
std::string OutputPath(const std::string& Dest, const std::string& Name);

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

// Extracts one file into the folder Dest; see ext_api.cpp for the codes.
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

// One extraction run over chosen list items, as the progress dialog drives
// it: totals their sizes (building ExtractionList), then extracts them.
// Tree is the tree of the folder the list shows; the unit of the total bar
// is its track's DataSize.
int64_t CalculateTotal(const std::vector<TEntry*>& Items, TTree* Tree);
void ExtractItems(const std::vector<TEntry*>& Items, TTree* Tree, const std::string& Dest, TProgressBar* FileBar,
                  TProgressBar* TotalBar);
// Sets both bars up for a run of Total bytes: the file bar empty, the total
// bar counting in the unit of Tree's track.
void PrepareProgressBars(int64_t Total, TTree* Tree, TProgressBar* FileBar, TProgressBar* TotalBar);
// Both together, with the bars set up first.
void RunExtractionItems(const std::vector<TEntry*>& Items, TTree* Tree, const std::string& Dest,
                        TProgressBar* FileBar, TProgressBar* TotalBar);

}  // namespace ql
