// Atari ST floppy images: raw sector dumps (.st), run-length compressed MSA
// files (.msa) and the FAT12 file system on them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ext_model.h"

namespace ql {

class TSTImage;

class TFAT12FileEntry : public TFileEntry {
 public:
  uint16_t FirstCluster = 0;
};

class TFAT12DirectoryEntry : public TDirectoryEntry {
 public:
  explicit TFAT12DirectoryEntry(TDirectoryEntry* AParent = nullptr) : TDirectoryEntry(AParent) {}
  int64_t Offset = 0;  // byte offset of the folder's first 32-byte entry
  uint16_t FirstCluster = 0;

  TFAT12DirectoryEntry* AddDirectory() { return AddDirectoryOf<TFAT12DirectoryEntry>(); }
  TFAT12FileEntry* AddFile() { return AddFileOf<TFAT12FileEntry>(); }
};

class TFAT12Tree : public TTree {
 public:
  // Reads every folder of the disk at once.
  TFAT12Tree(TSTImage* Image, TStream* Stream, int64_t RootOffset);
  const char* ClassName() const override { return "TFAT12Tree"; }

  int64_t RootOffset = 0;

  // The FAT entry of cluster N; 0xFFF (end of chain) for clusters the FAT does not hold.
  uint16_t NextCluster(uint16_t N);
  // Byte offset of data cluster N in the image.
  int64_t ClusterOffset(uint16_t N) const;
  // A cluster that can hold data: 2..4080, held by the FAT and starting inside the image.
  bool IsDataCluster(uint32_t N) const;
  // The clusters of the chain from First, at most Limit of them; the chain
  // ends at its first value that is not a data cluster or that it met before.
  std::vector<uint16_t> Chain(uint16_t First, size_t Limit = SIZE_MAX);

  int64_t BeginRead(TEntry* Entry) override;
  int64_t ReadBlock(TEntry* Entry) override;
  void EndRead(TEntry* Entry) override;

 private:
  void ReadDirectory(TFAT12DirectoryEntry* Dir);
  void ReadEntry(TFAT12DirectoryEntry* Dir, const uint8_t* E, bool& End);

  int64_t clusterSize_ = 0;
  int64_t dataOffset_ = 0;
  int64_t imageSize_ = 0;
  uint32_t fatEntries_ = 0;
  uint32_t rootEntries_ = 0;
  int bytesPerSector_ = 512;
  std::vector<bool> dirClusters_;  // clusters already read as a folder
  // The file being read: its clusters and the index of the next one.
  std::vector<uint16_t> chain_;
  size_t nextBlock_ = 0;
  bool chainDamaged_ = false;  // the chain ends before the file's size for want of links
};

// Boot sector fields (byte offsets; numbers little-endian): the parameter
// block of bytes 11 to 29.
enum : size_t {
  kBsBytesPerSector = 11,     // 16 bits
  kBsSectorsPerCluster = 13,  // 8 bits
  kBsNumberOfFATs = 16,       // 8 bits
  kBsRootEntries = 17,        // 16 bits
  kBsSectorsPerFAT = 22,      // 16 bits
};

class TSTImage : public TImage {
 public:
  // A raw image; Stream is the opened .st file.
  explicit TSTImage(TStream& Stream);

  int32_t ClusterSize = 0;  // sectors per cluster x bytes per sector
  std::array<uint8_t, 30> BootSector{};

  int BytesPerSector() const;
  int SectorsPerCluster() const { return BootSector[kBsSectorsPerCluster]; }
  int NumberOfFATs() const { return BootSector[kBsNumberOfFATs]; }
  int RootEntries() const;
  int SectorsPerFAT() const;
  // Byte offset of the root directory: after the boot sector and the FATs.
  int64_t RootOffset() const;

  // The five list columns of the FAT12 tree at TreeIndex.
  void AddColumns(int TreeIndex);

 protected:
  TSTImage() = default;  // for the MSA image, which decodes its disk first
  // Copies the boot sector of Source and sets the cluster size from it.
  void ReadBootSector(TStream& Source);
  // Checks that geometry against the disk in Stream, then builds its tree.
  void OpenDisk(const char* Caption);

  bool msa_ = false;  // an MSA image reads 0 FATs as 2
  // Every field of the boot sector as a formatted disk has it: a known
  // sector size, one or two FATs, a power of two sectors per cluster.
  bool bootSectorSound_ = false;

 private:
  // The end of the last cluster the file system can address.
  int64_t AddressableEnd() const;
};

class TMSAImage : public TSTImage {
 public:
  explicit TMSAImage(TStream& Stream);

  uint16_t Id = 0;
  uint16_t SectorsPerTrack = 0;
  uint16_t Sides = 0;
  uint16_t StartTrack = 0;
  uint16_t EndTrack = 0;
  uint16_t BytesPerSector = 512;

  // Decodes the track records of Source into Dest; false when a record is
  // damaged or missing, in which case Dest holds the track sides before it.
  bool Decompress(TStream& Source, TMemoryStream& Dest);
  // Track sides decoded whole by the last Decompress.
  int64_t DecodedSides = 0;
};

// The image of an .st file, or of an .msa file when Msa is set; Stream is
// the opened file (not owned).
std::unique_ptr<TImage> CreateSTImage(TStream& Stream, bool Msa);

}  // namespace ql
