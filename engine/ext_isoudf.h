// The UDF file system of a disc image (ECMA-167 structures, OSTA
// compressed-unicode names): one browsable tree per data track that
// announces UDF after its ISO 9660 volume descriptors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ext_model.h"

namespace ql {

class TISOImage;
class TUDFFileEntry;

// One run of a file's data: Length bytes from the absolute disc sector
// Sector, or Length zero bytes when the run is allocated but not recorded.
struct TUDFExtent {
  uint32_t Sector = 0;
  uint32_t Length = 0;
  bool Recorded = true;
};

class TUDFDirectoryEntry : public TDirectoryEntry {
 public:
  explicit TUDFDirectoryEntry(TDirectoryEntry* AParent = nullptr) : TDirectoryEntry(AParent) {}

  uint16_t FirstCluster = 0;  // never set
  uint32_t StartSector = 0;   // sector of the folder's file entry
  uint32_t EndSector = 0;     // last sector of the folder's file-entry extent
  int32_t Offset = 0;         // never set

  // A sub-folder (Parent and Owner set) and a file (the caller sets Owner).
  TUDFDirectoryEntry* AddDirectory() { return AddDirectoryOf<TUDFDirectoryEntry>(); }
  TUDFFileEntry* AddFile();

  std::optional<int64_t> GetInt64Property(std::string_view N) const override;
};

class TUDFFileEntry : public TFileEntry {
 public:
  uint16_t FirstCluster = 0;  // never set
  uint32_t StartSector = 0;   // sector of the first data extent; 0 for embedded data
  uint32_t EndSector = 0;     // not used
  int64_t Offset = 0;         // byte offset of the first data byte in the image stream

  // Data kept inside the file entry: EmbeddedLength bytes from Offset.
  bool Embedded = false;
  uint32_t EmbeddedLength = 0;
  // Otherwise the data extents in recorded order.
  std::vector<TUDFExtent> Extents;

  std::optional<int64_t> GetInt64Property(std::string_view N) const override;
};

class TUDFTree : public TTree {
 public:
  // Reads the volume whose anchor volume descriptor pointer lies AnchorSector
  // sectors after the start of Track's session (256 on every UDF disc), or
  // after the start of Track when the volume was made for a track at sector
  // 0 and the track lies later (its pregap in the data file), with its whole
  // folder structure. Raises EReadError when the image ends before
  // a structure it needs.
  TUDFTree(TISOImage* Image, TStream* Stream, TTrackItem* Track, int32_t AnchorSector);
  const char* ClassName() const override { return "TUDFTree"; }

  // Starting sector of the partition; logical blocks count from it.
  uint32_t PartitionStart = 0;
  // False when no anchor, partition, logical volume or file set was found.
  bool Found = false;
  // Entries passed over because their structures are damaged.
  int64_t DamagedEntries = 0;

  TUDFDirectoryEntry* UDFRoot() const { return static_cast<TUDFDirectoryEntry*>(Root()); }

  int64_t BeginRead(TEntry* Entry) override;
  int64_t ReadBlock(TEntry* Entry) override;
  void EndRead(TEntry* Entry) override;
  bool NextRun(TEntry* Entry, const TFileStream*& Source, int64_t& Offset, int64_t& Length) override;
  void SkipRun(int64_t Count) override;

 private:
  struct TFileEntryInfo;
  void ReadVolume(int32_t AnchorSector);
  void ReadDirectory(TUDFDirectoryEntry* Dir, const TFileEntryInfo& Info, int Depth);
  // Whether an anchor volume descriptor pointer that names itself as
  // sector Anchor lies at Anchor + Base.
  bool IsAnchorAt(int64_t Anchor, int64_t Base) const;
  void ReadSector(uint32_t Sector, uint8_t* Out) const;
  int64_t SectorOffset(uint32_t Sector) const;
  bool ReadFileEntry(uint32_t Sector, TFileEntryInfo& Info) const;
  bool CollectExtents(const TFileEntryInfo& Info, std::vector<TUDFExtent>& Extents) const;
  bool BlockToSector(uint64_t Block, uint32_t& Sector) const;
  std::vector<uint8_t> ReadDirectoryData(const TFileEntryInfo& Info);
  void CountEntry();
  // Passes over the extents of File that are read to their end.
  void SkipReadExtents(const TUDFFileEntry& File);

  TISOImage* image_;
  int64_t base_ = 0;  // added to every sector number the file system records
  std::unordered_set<uint32_t> seen_;  // file-entry sectors of every folder entered
  uint64_t dataBudget_ = 0;            // folder bytes the walk may still read
  // Extraction state of the current file.
  size_t extent_ = 0;
  int64_t extentDone_ = 0;
  int64_t served_ = 0;
};

// An OSTA CS0 identifier of Length bytes (compression ID first) as UTF-8.
std::string DecodeCS0Name(const uint8_t* Bytes, size_t Length);

}  // namespace ql
