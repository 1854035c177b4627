// InstallShield cabinets: the header file (data1.hdr) that describes a set of
// volume files (data1.cab, data2.cab, ...), one tree per file group, and the
// reading of stored and raw-deflate compressed file data across volumes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ext_model.h"

namespace ql {

class TCABImage;

// The first 20 bytes of a header (and of every volume) file.
struct TCommonHeader {
  std::array<char, 4> Signature{};
  uint32_t Version = 0;
  uint32_t VolumeInfo = 0;
  uint32_t CabDescriptorOffset = 0;
  uint32_t CabDescriptorSize = 0;
};

struct TUnshieldFileGroup {
  std::string_view Name;  // inside THeader::Buffer
  uint32_t FirstFile = 0;
  uint32_t LastFile = 0;  // inclusive
};

// One file, in the same form for both descriptor layouts.
// (In an order that leaves no padding inside: one is kept per file.)
struct TFileDescriptor {
  uint32_t NameOffset = 0;
  uint32_t DirectoryIndex = 0;
  // 32 bits in the old layout, 64 in the new one.
  uint64_t ExpandedSize = 0;
  uint64_t CompressedSize = 0;
  uint64_t DataOffset = 0;
  std::array<uint8_t, 16> MD5{};
  uint32_t LinkPrevious = 0;
  uint32_t LinkNext = 0;
  uint16_t Flags = 0;
  uint16_t Volume = 0;
  uint8_t LinkFlags = 0;
};
static_assert(sizeof(TFileDescriptor) <= 64);

// Descriptor flags.
constexpr uint16_t kFileSplit = 0x1;       // the data continue in the next volume
constexpr uint16_t kFileObfuscated = 0x2;  // the stored bytes are scrambled
constexpr uint16_t kFileCompressed = 0x4;  // raw-deflate chunks
constexpr uint16_t kFileInvalid = 0x8;

constexpr int kFileGroupSlots = 71;

// The parsed header file. Every name points into Buffer.
struct THeader {
  int VolumeIndex = 1;
  std::vector<uint8_t, TUninitAllocator<uint8_t>> Buffer;
  uint32_t VersionKey = 0;
  TCommonHeader Common;
  uint32_t FileTableOffset = 0;
  uint32_t DirectoryCount = 0;
  // Files whose descriptors can lie inside Buffer: the count the header
  // gives, cut to what the buffer can hold.
  uint32_t FileCount = 0;
  uint32_t FileTableOffset2 = 0;
  std::array<uint32_t, kFileGroupSlots> FileGroupOffsets{};
  // The entries of the file table that lie inside Buffer (the header gives
  // DirectoryCount + FileCount of them).
  std::vector<uint32_t> FileTable;
  int32_t FileGroupCount = 0;
  std::vector<TUnshieldFileGroup> FileGroups;
  std::vector<TFileDescriptor> FileDescriptors;  // by file index, filled on first use
};

class TCABImage : public TImage {
 public:
  // Stream: the engine's stream on volume 1 (not owned). Loads the header
  // file beside it and builds one tree per file group that lists a file.
  explicit TCABImage(TStream& Stream);

  THeader Header;

  bool ReadHeader();
  void ReadCommonHeader();
  bool ReadCabDescriptor();
  void ReadFileTable();
  void ReadFileGroups();
  // Passes over a group whose descriptor lies outside the header.
  std::optional<TUnshieldFileGroup> ReadFileGroup(uint32_t DescriptorOffset) const;

  // The byte at D + Offset with Length bytes behind it inside Buffer; none
  // for Offset 0 or anything that reaches past the buffer.
  const uint8_t* HeaderPointer(uint64_t Offset, uint64_t Length = 1) const;
  // The NUL-terminated text at D + Offset, cut at the end of the buffer.
  std::string_view HeaderString(uint64_t Offset) const;

  TFileDescriptor ReadFileDescriptor(uint32_t Index) const;
  const TFileDescriptor& GetFileDescriptor(uint32_t Index);
  bool IsFileValid(uint32_t Index) const;
  uint32_t GetDirectoryIndex(uint32_t Index) const;
  std::string_view GetDirectoryName(uint32_t DirIndex) const;
  std::string_view GetFileName(uint32_t Index) const;

  void AddColumns(int TreeIndex);
  // The volume in which the data of file Index begin. Old-layout
  // descriptors name none: there it is the first volume whose own header
  // lists the file (volume 1 when none does).
  int VolumeOf(uint32_t Index);
  // The same from the volumes' own headers only: 0 when none lists it.
  int ListingVolume(uint32_t Index);

  // The header file's name as the message for a damaged header gives it.
  std::string HeaderName;
  // The most entries all trees of a cabinet hold together.
  static inline int64_t MaxEntries = 1'000'000;

 private:
  TFileDescriptor ReadFileDescriptorOld(uint32_t Index) const;
  TFileDescriptor ReadFileDescriptorNew(uint32_t Index) const;
  bool OldLayout() const { return Header.VersionKey == 4000 || Header.VersionKey == 4101; }
  bool NewLayout() const;
  void Damaged(const std::string& What) const;

  // Entries of all trees so far: a hostile header could name the same
  // range over and over.
  int64_t entries_ = 0;
  bool tooMany_ = false;
  // Every file is listed once, in the first group that names it: for each
  // index, the next index at or after it that no group listed yet (a
  // union-find with path halving), so that groups over the same files
  // cost no more than the files.
  uint32_t NextUnlisted(uint32_t Index);
  std::vector<uint32_t> unlisted_;
  int64_t namedAgain_ = 0;  // files groups name that an earlier group lists
  // The stored data each listed file claims, by volume and start: data
  // that a listed file claims already cannot be another file's too. Files
  // mostly come in the order of their data, so claims that sort after all
  // before them are kept in a plain sorted list and only the others in a map.
  bool ClaimData(uint32_t Index);
  struct TClaim {
    int Volume;
    uint64_t Start, End;
  };
  std::vector<TClaim> orderedClaims_;
  std::map<std::pair<int, uint64_t>, uint64_t> otherClaims_;
  int64_t claimedTwice_ = 0;
  // First and last file index that each volume file holds, read once.
  std::vector<std::pair<uint32_t, uint32_t>> volumeFiles_;
  bool volumesRead_ = false;
  friend class TCABTree;
};

class TCABDirectoryEntry : public TDirectoryEntry {
 public:
  explicit TCABDirectoryEntry(TDirectoryEntry* AParent = nullptr) : TDirectoryEntry(AParent) {}
};

class TCABFileEntry : public TFileEntry {
 public:
  int32_t Volume = 0;  // the volume in which the data begin
};

// Makes a file of the folder Parent (type "File", Parent and its Owner set).
TCABFileEntry* AddCABFile(TDirectoryEntry* Parent);

class TCABTree : public TTree {
 public:
  TCABTree(TCABImage* Image, TStream* Stream, THeader& Header, int GroupIndex);
  ~TCABTree() override;
  const char* ClassName() const override { return "TCABTree"; }
  // Its data are decompressed; the reader refuses data that two files claim.
  bool CopiesStoredData() const override { return false; }

  int CurrentVolume = 1;
  std::vector<uint8_t> InBuffer;  // one compressed chunk, from BeginRead to EndRead

  int64_t BeginRead(TEntry* Entry) override;
  // One chunk of a compressed file, or up to 65,536 bytes of a stored one.
  int64_t ReadBlock(TEntry* Entry) override;
  void EndRead(TEntry* Entry) override;
  int64_t ReadChunk(TEntry* Entry) { return ReadBlock(Entry); }

  // Moves Stream to another volume file of the set, at its data area.
  // Raises EFOpenError (or EQLError when the name holds no volume number);
  // the tree then keeps its stream.
  void OpenVolume(int Volume);
  // The folder for a "\"-separated path below Dir, made as needed. Empty,
  // "." and ".." components name no folder, so no path leads above Dir.
  static TDirectoryEntry* FindOrCreateFolder(TDirectoryEntry* Dir, std::string_view Path);
  // The name of volume To in the set of FileName, which is volume From.
  static std::string VolumeFileName(const std::string& FileName, int From, int To);

 private:
  const TFileDescriptor& DescriptorOf(const TEntry* Entry) const;
  // Reads Count bytes of the current file's stored data, unscrambled when
  // they are obfuscated; data that continue in the next volume are followed
  // there. The count read (short at the end of the data).
  int64_t ReadData(uint8_t* Dest, int64_t Count, bool Split);
  int64_t ReadVolumes(uint8_t* Dest, int64_t Count, bool Split);
  // Says that the current file's data go on past its listed size, at the
  // block that fills it: that block is kept, and the file ends there.
  void SayDataRunOn(const TEntry* Entry) const;
  // Whether the compressed file's next chunk, within its Stored bytes,
  // holds data (read after the block that filled the file).
  bool NextChunkGivesData(bool Split, int64_t Stored);
  // Raises the error that ends the file at the volume file Volume (its
  // name), which the run then says once for every file with data there.
  [[noreturn]] static void VolumeFailed(const std::string& Volume, const std::string& What);
  // The end of the data that the current volume's own header promises.
  int64_t PromisedEnd() const;
  // An error met after a partial block: raised at the next block.
  std::string pending_, pendingVolume_;
  // Damage found in a block whose bytes are kept: raised at the next block.
  std::string pendingDamage_;
  // Stored bytes of the current file read so far: a compressed file's
  // chunks never reach past its own stored size, and obfuscated bytes are
  // unscrambled by their place in the stored data.
  int64_t consumed_ = 0;
  bool obfuscated_ = false;

  THeader& header_;
  TCABImage* image_;
  std::unique_ptr<TStream> ownStream_;  // after the first volume switch
};

// A TCABImage on Stream, volume 1 of the cabinet (not owned).
std::unique_ptr<TImage> CreateCABImage(TStream& Stream);

}  // namespace ql
