// The engine's model and the contract of the format readers.
//
// An opened file becomes one TImage with its sessions, tracks and trees; a
// tree holds a root folder of entries and the list columns that show them.
// A format reader builds that model from its file and gives its trees the
// block operations below. Extraction (ext_extract.h) is the same for every
// tree, and TQLApi (ext_api.h) shows the model to the main window.
//
// Block reading. TTree::ExtractFileData, the one caller, reads one file
// entry of a tree at a time, from the first byte on, in this order:
//
//   Done = 0
//   BeginRead(Entry)                                   once
//   while the output holds fewer than Entry->Size bytes:
//     NextSectors(Entry, Source, Offset, Length, Layout) or
//     NextRun(Entry, Source, Offset, Length)           when it is asked (below)
//       true:  Length bytes copied (or a hole), then SkipRun(bytes written)
//     otherwise ReadBlock(Entry)
//   EndRead(Entry)                                     once
//
// BeginRead sets the tree up for the entry and sizes Buffer for its
// largest block; it starts afresh, because an entry before may have ended
// without EndRead (below). It may leave a header that the image does not
// hold, such as a WAV header, in Buffer and return its length: those bytes
// are written first. 0 writes nothing.
//
// ReadBlock puts the entry's next bytes at the start of Buffer and returns
// how many: one sector's user data on discs, one cluster on floppies, one
// chunk on cabinets. Done counts the entry's bytes written so far, and
// ReadBlock cuts the last block to Size - Done. 0 (or less) says that the
// image ends before the file does: the file keeps what it got, and the
// run goes on.
//
// NextRun lets bytes that lie unchanged in the image file (plain 2048-byte
// sectors) skip the loop's memory. Such a tree says where the entry's next
// bytes are: Length bytes at Offset of Source, in one piece. Extraction
// copies such runs file to file, in pieces, and reports every part written
// with SkipRun(Count), so that the tree moves past bytes it never gave out
// through ReadBlock. A run without Source is Length zero bytes that the
// image does not record: a hole in the output file, reported with SkipRun
// the same way (a hole of no bytes ends the file, as the image's end). False, the default, means the next bytes come from
// ReadBlock: all the rest of the entry, or only the next Length bytes when
// the tree sets Length above 0 (Length is 0 on the call; NextRun is asked
// again after them). NextRun is asked only when the output is a file: after
// BeginRead's header, after every piece of a run, and after the block bytes
// that a false with Length named.
//
// NextSectors is asked before NextRun, at the same times, by trees whose
// user data lie between sector headers and trailers (raw 2352-byte
// sectors): a run as above, but of Layout.Part bytes out of every
// Layout.Stride from Offset on, Offset lying Layout.InSector bytes into its
// sector's user part. Extraction copies the parts from a window of the
// image file and reports them with SkipRun as it does a run's. False, the
// default, means NextRun is asked.
//
// EndRead lets go of what BeginRead set up and empties Buffer, whose storage
// stays for the next entry: a tree of many small files allocates it once.
// It comes once the loop ends: the whole entry written, the image short,
// one of the errors below, a write that failed or an abort between blocks.
//
// Errors of the image: EReadError is taken as the image ending early, as 0
// from ReadBlock is; EDataError ends the file with its message (damage of
// that file's own data, told for each file); EPartMissing ends it for a
// part of the image that is missing or cut short, told once for the run.
// Any other exception ends the whole run without EndRead, and the run's
// caller shows its message.
//
// The loop steps the progress bars, lets the host process messages and
// sees an abort, between blocks and between pieces of a run: a tree does
// none of that. Trees whose data come from an archive library's pass
// (RAR) do not use the block loop: they say ExtractsInOnePass, implement
// ProcessArchiveFile and ExtractFiles, word their archive's outcomes
// (ArchiveOutputFate, SayArchiveOutcome) and write through ext_extract.h.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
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

// An allocator whose new elements are left as they are: a buffer that a
// read fills whole is not cleared first.
template <class T>
struct TUninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitAllocator<U>;
  };
  template <class U>
  void construct(U* At) noexcept {
    ::new (static_cast<void*>(At)) U;
  }
  template <class U, class... A>
  void construct(U* At, A&&... Args) {
    ::new (static_cast<void*>(At)) U(std::forward<A>(Args)...);
  }
};

class TTree;
class TImage;
class TDirectoryEntry;
class TSessionItem;
class TOutputRun;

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
  // A file of this folder (Parent and Owner set, type "File").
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
    f->Parent = this;
    f->Owner = Owner;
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
  // Where the disc itself puts the track's first sector, when that is not
  // StartSector (a cue sheet counts sectors from the start of each file);
  // a file system of the track was made for that address.
  std::optional<int32_t> DiscSector;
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

// Where the user data of a run of sectors lie (NextSectors): Part bytes at
// the start of every Stride; the run's first byte is InSector bytes into
// its sector's part.
struct TSectorLayout {
  int64_t Stride = 0;
  int64_t Part = 0;
  int64_t InSector = 0;
};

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
  // Block buffer, sized by BeginRead; its storage stays with the tree from
  // one entry to the next, and a read fills what it hands out.
  std::vector<uint8_t, TUninitAllocator<uint8_t>> Buffer;
  int64_t Done = 0;                   // bytes of the current output file written
  std::string OutputName;             // path of that file, for the messages about it
  void* Handle = nullptr;             // archive handle (RAR)
  TTrackItem* Track = nullptr;
  TSessionItem* Session = nullptr;

  // Block reading: see the comment at the top of this file.
  virtual int64_t BeginRead(TEntry* Entry);
  virtual int64_t ReadBlock(TEntry* Entry);
  virtual void EndRead(TEntry* Entry);
  virtual bool NextRun(TEntry* Entry, const TFileStream*& Source, int64_t& Offset, int64_t& Length);
  virtual bool NextSectors(TEntry* Entry, const TFileStream*& Source, int64_t& Offset, int64_t& Length,
                           TSectorLayout& Layout);
  virtual void SkipRun(int64_t Count);

  // How a file's data ended: all of it written; short, and the user told
  // why already; or stopped by an abort (or a write the user cancelled).
  enum TDataEnd { deComplete, deShortReported, deStopped };
  // The block loop and the folder walk over it (defined in ext_extract.cpp).
  // What the loop says once for many files goes to Run (at once without one).
  TDataEnd ExtractFileData(TEntry* Entry, TStream& Dest, TProgressBar* FileBar, TProgressBar* TotalBar,
                           TOutputRun* Run = nullptr);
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
  // True for archive trees that extract the chosen entries (ExtractionList)
  // in one pass over the archive (ExtractFiles) instead of entry by entry,
  // each file's data through ProcessArchiveFile. Their entries name a path
  // once per version of a file, so a clash there is the user's question,
  // not a name of its own.
  virtual bool ExtractsInOnePass() const { return false; }
  virtual void ExtractFiles(TOutputRun& Run, TProgressBar* FileBar, TProgressBar* TotalBar) {
    (void)Run;
    (void)FileBar;
    (void)TotalBar;
  }
  // What becomes of an output file that the archive processed with Code
  // (its own result code, 0 for success): kept, and dated when whole (the
  // extraction then says what it says of any file); kept as far as it came,
  // undated; or removed. The tree words what Code means itself, in
  // SayArchiveOutcome, which the extraction calls for the two others with
  // the file's path and the name it was made under (a removed file is
  // closed first); Replacing: the file was to replace one, which stays.
  enum class TOutputFate { Keep, KeepUndated, Remove };
  virtual TOutputFate ArchiveOutputFate(int Code) const {
    (void)Code;
    return TOutputFate::Keep;
  }
  virtual void SayArchiveOutcome(int Code, const std::string& Path, const std::string& Name, bool Replacing) const {
    (void)Code;
    (void)Path;
    (void)Name;
    (void)Replacing;
  }
  // The modification time an output file of Entry takes, in seconds since
  // the epoch; -1 when it has none. The one its Date names (local time),
  // unless the tree knows the exact time.
  virtual int64_t EntryTime(const TEntry& Entry) const;

  // Whether the bytes this tree gives out are the image's own, as stored:
  // then what a run writes beyond the image's size is data that several
  // entries claim, and it is bounded (see TOutputRun::DataRoom). False for
  // trees that decompress.
  virtual bool CopiesStoredData() const { return true; }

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
  // The bytes of the files the image's data are read from; 0 when unknown.
  virtual int64_t StoredSize() const { return Stream ? Stream->Size() : 0; }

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

// The kinds of file the engine opens (see ext_formats.h).
enum TImageKind : int { ikNone = 0, ikST = 1, ikMSA = 2, ikDisc = 3, ikRAR = 4, ikCAB = 5 };

}  // namespace ql
