// Disc images and their ISO 9660 / Joliet file systems.
//
// TISOImage is the image of every disc file: it finds how the sectors lie in
// the data file (a description file, or a probe of three layouts), keeps the
// sessions, maps sector numbers to file offsets and builds the trees of every
// data track. TISOTree is one ISO 9660 or Joliet volume: its whole folder
// hierarchy is read when it is made, file data later sector by sector.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ext_api.h"

namespace ql {

class TISOImage : public TImage {
 public:
  // Stream is the opened file's stream (owned by the caller). Builds
  // everything; the image has no trees when nothing was recognised.
  // Raises EReadError when the file ends before a sector it needs.
  explicit TISOImage(TStream& Stream);
  ~TISOImage() override;

  // 0: no layout found; 1: raw 2352-byte sectors found by the probe;
  // 2: 2048- or 2336-byte sectors, and every data track of a description.
  int32_t SectorFormat = 0;
  // The description reader whose Detect succeeded; none otherwise.
  std::unique_ptr<TDetection> Detection;

  // One attempt with one pair of lower-case extensions without dot
  // ("ccd", "img"); DataExt may be empty.
  bool OpenDescriptor(const std::string& DescExt, const std::string& DataExt);
  // The probe of a plain image: 2048-, 2336- or 2352-byte sectors.
  void DetectSectorFormat();
  // Byte offset of a disc sector in the data file, through the session map.
  // Raises EQLError for a sector that no session holds.
  int64_t SectorToOffset(int32_t Sector) const;
  // Walks the volume descriptors of the current Track and adds its trees.
  void ReadVolumeDescriptors();
  // Name, Size, Type, Time: the columns of ISO 9660, Joliet and UDF trees.
  void AddDataColumns(int TreeIndex);

  // For the description, UDF and audio units: a stream they opened for the
  // image becomes its current Stream, owned by the image (the image's
  // previous own stream is closed).
  void AdoptStream(std::unique_ptr<TStream> S) { UseOwnStream(std::move(S)); }
  // Opens a companion file for reading, found as the file system would find
  // it on a case-blind disk (exact name first). Raises EFOpenError.
  static std::unique_ptr<TStream> OpenCompanion(const std::string& FileName);
  // Tracks the image makes itself; the description readers own theirs.
  TTrackItem* AddOwnTrack(std::unique_ptr<TTrackItem> T);
};

// One data extent of a file: files of 4 GiB and more are recorded in several.
struct TISOExtent {
  uint32_t StartSector = 0;
  int64_t Length = 0;  // bytes
};

class TISODirectoryEntry : public TDirectoryEntry {
 public:
  explicit TISODirectoryEntry(TDirectoryEntry* AParent = nullptr) : TDirectoryEntry(AParent) {}
  uint32_t StartSector = 0;  // first sector of the folder's extent
  uint32_t EndSector = 0;    // first sector after the extent
  uint64_t Offset = 0;       // stays 0 for ISO folders

  // A child folder / file of Parent of the ISO entry classes.
  static TISODirectoryEntry* AddDirectory(TDirectoryEntry* Parent);
  static class TISOFileEntry* AddFile(TDirectoryEntry* Parent);

  std::optional<int64_t> GetInt64Property(std::string_view N) const override;
};

class TISOFileEntry : public TFileEntry {
 public:
  uint64_t Offset = 0;  // audio-track entries: byte offset of the track data
  std::string Artist, Title, Composer, Album;
  uint32_t StartSector = 0;  // first sector of the file's first extent
  // Every extent in recorded order; empty means one run from StartSector.
  std::vector<TISOExtent> Extents;

  std::optional<std::string> GetTextProperty(std::string_view N) const override;
  std::optional<int64_t> GetInt64Property(std::string_view N) const override;
};

class TISOTree : public TTree {
 public:
  // Builds the whole tree of the volume descriptor in DescriptorSector.
  TISOTree(TISOImage* Image, TStream* Stream, TTrackItem* Track, int32_t DescriptorSector);
  const char* ClassName() const override { return "TISOTree"; }

  uint8_t DescriptorType = 0;  // 1 primary, 2 supplementary
  bool Joliet = false;         // names are UCS-2 (a Joliet escape sequence)

  int64_t BeginRead(TEntry* Entry) override;
  int64_t ReadBlock(TEntry* Entry) override;
  void EndRead(TEntry* Entry) override;
  bool NextRun(TEntry* Entry, const TFileStream*& Source, int64_t& Offset, int64_t& Length) override;
  void SkipRun(int64_t Count) override;

  TISODirectoryEntry* ISORoot() const { return static_cast<TISODirectoryEntry*>(Root()); }

 private:
  void ReadDirectory(TISODirectoryEntry* Dir, int Depth);
  std::string DecodeName(const uint8_t* Bytes, size_t Length) const;
  // The first sector after an extent of Length bytes from Start.
  uint32_t ExtentEnd(uint32_t Start, uint32_t Length) const;
  // SectorToOffset for the 32-bit unsigned sector numbers of the records.
  int64_t OffsetOf(int64_t Sector) const;
  // Moves on to the extent that still has bytes to read, the stream to
  // where they are; false when the file's extents are used up.
  bool CurrentExtent(const TISOFileEntry* f);

  TISOImage* image_;
  int64_t sectorBudget_ = 0;  // folder sectors the walk may still read
  // Extraction state of the current file.
  size_t extent_ = 0;
  int64_t extentLeft_ = 0;  // bytes of the current extent not yet read
  int64_t trailer_ = 0;     // bytes after the user data of a sector
};

// Name decoding of both descriptor kinds: UCS-2 big-endian to UTF-8 when
// Ucs2, otherwise 8-bit text shown as display text.
std::string DecodeISOName(const uint8_t* Bytes, size_t Length, bool Ucs2);

}  // namespace ql
