// Disc images and their ISO 9660 / Joliet file systems.
//
// TISOImage is the image of every disc file: it finds how the sectors lie in
// the data file (a description file, or a probe of three layouts), keeps the
// sessions, maps sector numbers to file offsets and builds the trees of every
// data track. TISOTree is one ISO 9660 or Joliet volume: its whole folder
// hierarchy is read when it is made, file data later sector by sector.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ext_model.h"

namespace ql {

struct TDescriptionFormat;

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

  // One attempt with one description format of the format table.
  bool OpenDescriptor(const TDescriptionFormat& Format);
  // The probe of a plain image: 2048-, 2336- or 2352-byte sectors.
  void DetectSectorFormat();
  // Where a disc sector lies in the data file and with which geometry.
  struct TSectorPlace {
    int64_t Offset = 0;                 // its first raw byte
    const TTrackItem* Track = nullptr;  // the track whose sector size and header it has
    int64_t Following = 1;              // sectors from it on that lie one after another with that geometry
  };
  // Builds the sector map from the sessions and the tracks (the
  // description's, or the probe's one track). Called once the sessions are
  // known; SectorToOffset and PlaceOf read only the map.
  void BuildSectorMap();
  // Raises EReadError for a sector that no session holds. In: the data
  // file the caller reads (a cue sheet may name several, each counting its
  // sectors from its own start); none looks at all of them.
  TSectorPlace PlaceOf(int64_t Sector, const TStream* In = nullptr) const;
  // PlaceOf's calls and the segments they looked at, for tests that tell a
  // lookup in logarithmic time from a walk of the sessions.
  mutable int64_t MapLookups = 0, MapSteps = 0;
  // Byte offset of a disc sector in the data file, through the sector map.
  int64_t SectorToOffset(int32_t Sector) const { return PlaceOf(Sector).Offset; }
  // The offset of a sector's user data: after the header of its own track.
  int64_t UserDataOffset(int64_t Sector, const TStream* In = nullptr) const {
    const TSectorPlace p = PlaceOf(Sector, In);
    return p.Offset + p.Track->HeaderSize;
  }
  // The sector a file system of Track counts its sectors from. A file
  // system lies where its records say (0), except on a track whose pregap
  // the data file holds (a cue sheet's track 1 with INDEX 01 at 00:02:00):
  // made as if the track began at sector 0, its structures are found only
  // from the track's start on. FoundAt(Base) tells whether the file
  // system's first structure is where it should be when Base is added to
  // every sector number it records; the recorded place is tried first.
  static int64_t FileSystemBase(const TTrackItem& Track, const std::function<bool(int64_t Base)>& FoundAt);
  // Walks the volume descriptors of the current Track and adds its trees.
  void ReadVolumeDescriptors();
  // Name, Size, Type, Time: the columns of ISO 9660, Joliet and UDF trees.
  void AddDataColumns(int TreeIndex);

  // Associated files (resource forks) the ISO 9660 trees passed over;
  // said once when the image is built.
  int64_t AssociatedFiles = 0;

  // For the description, UDF and audio units: a stream they opened for the
  // image becomes its current Stream, owned by the image (the image's
  // previous own stream is closed).
  void AdoptStream(std::unique_ptr<TStream> S) { UseOwnStream(std::move(S)); }
  // Opens a companion file for reading, found as the file system would find
  // it on a case-blind disk (exact name first). Raises EFOpenError.
  static std::unique_ptr<TStream> OpenCompanion(const std::string& FileName);
  // Tracks the image makes itself; the description readers own theirs.
  TTrackItem* AddOwnTrack(std::unique_ptr<TTrackItem> T);
  // The image's data file and a cue sheet's further ones.
  int64_t StoredSize() const override;

 private:
  // A run of sectors of one geometry from StartSector on (to the next
  // segment's start), laid out from StartOffset; sorted by StartSector.
  struct TSegment {
    int64_t StartSector;
    int64_t StartOffset;
    const TTrackItem* Track;
    const TStream* File;  // the data file it lies in; none: the image's one
  };
  std::vector<TSegment> map_;
  // The data files of a cue sheet after the first (which is the image's
  // own stream), for the tracks that lie in them.
  std::vector<std::unique_ptr<TStream>> dataFiles_;

  // Opens the data file of a description and makes it the image's stream;
  // says so and returns false when it is missing.
  // Everything the constructor does but what it says at the end.
  void Build();
  bool OpenDataFile(const std::string& FileName);
  bool OpenCueDataFiles();
  // Takes the mode and the disc address of raw data tracks from their
  // first sector's header.
  void ReadRawHeaders();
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

// A file of an ISO 9660 or Joliet tree, or an audio track (whose CD-Text
// texts live in its own class, TAudioTrackEntry: a disc of many files
// carries no four empty texts per file).
class TISOFileEntry : public TFileEntry {
 public:
  uint64_t Offset = 0;  // audio-track entries: byte offset of the track data
  uint32_t StartSector = 0;  // first sector of the file's first extent
  // Every extent in recorded order; empty means one run from StartSector.
  std::vector<TISOExtent> Extents;

  std::optional<int64_t> GetInt64Property(std::string_view N) const override;
};

class TISOTree : public TTree {
 public:
  // Builds the whole tree of the volume descriptor in DescriptorSector.
  // Iso1999 reads the names as ISO 9660:1999 records them, whatever the
  // descriptor (a primary descriptor that leads to the same tree as an
  // enhanced one).
  TISOTree(TISOImage* Image, TStream* Stream, TTrackItem* Track, int32_t DescriptorSector, bool Iso1999 = false);
  const char* ClassName() const override { return "TISOTree"; }

  uint8_t DescriptorType = 0;  // 1 primary, 2 supplementary
  bool Joliet = false;         // names are UCS-2 (a Joliet escape sequence)
  // Names are ISO 9660:1999's (an enhanced descriptor: supplementary, of
  // version 2, without escape sequences): 8-bit, without version or
  // syntax, taken as they stand.
  bool Iso1999 = false;

  int64_t BeginRead(TEntry* Entry) override;
  int64_t ReadBlock(TEntry* Entry) override;
  void EndRead(TEntry* Entry) override;
  bool NextRun(TEntry* Entry, const TFileStream*& Source, int64_t& Offset, int64_t& Length) override;
  bool NextSectors(TEntry* Entry, const TFileStream*& Source, int64_t& Offset, int64_t& Length,
                   TSectorLayout& Layout) override;
  void SkipRun(int64_t Count) override;

  TISODirectoryEntry* ISORoot() const { return static_cast<TISODirectoryEntry*>(Root()); }
  // Folders (paths in the tree) whose records the image does not hold
  // whole: what was read of them is listed, a folder past the image's
  // end not at all.
  std::vector<std::string> Unreadable;

 private:
  void ReadDirectory(TISODirectoryEntry* Dir, int Depth);
  // Whether the image holds the user data of the file system's Sector.
  bool HoldsSector(uint32_t Sector) const;
  static std::string FolderPath(const TDirectoryEntry* Dir);
  std::string DecodeName(const uint8_t* Bytes, size_t Length) const;
  // A file's name from its identifier: without its version, and for the
  // names of ISO 9660 proper without the dot of an empty extension.
  std::string FileName(std::string Identifier) const;
  // The first sector after an extent of Length bytes from Start.
  uint32_t ExtentEnd(uint32_t Start, uint32_t Length) const;
  // Moves on to the extent that still has bytes to read; false when the
  // file's extents are used up.
  bool CurrentExtent(const TISOFileEntry* f);
  // Where the next byte of the current extent lies: its sector's place,
  // and in InSector how far into the sector's user data it is.
  TISOImage::TSectorPlace NextPlace(int64_t& InSector) const;
  // For NextRun and NextSectors: the place of the next byte in the image
  // file (false when the block path is to read it), and how many bytes
  // from there lie in sectors of its geometry, one after another.
  bool RunPlace(TEntry* Entry, const TFileStream*& Source, TISOImage::TSectorPlace& Place, int64_t& InSector);
  int64_t RunLength(const TEntry* Entry, const TISOImage::TSectorPlace& Place, int64_t InSector) const;

  // Whether the root folder's records start at Sector + Base.
  bool IsRootAt(uint32_t Sector, int64_t Base) const;

  TISOImage* image_;
  int64_t base_ = 0;          // added to every sector number the file system records
  int64_t sectorBudget_ = 0;  // folder sectors the walk may still read
  // Extraction state of the current file.
  size_t extent_ = 0;
  uint32_t extentSector_ = 0;  // first sector of the current extent
  int64_t extentLength_ = 0;   // its bytes
  int64_t extentDone_ = 0;     // its bytes served so far
};

// Name decoding of both descriptor kinds: UCS-2 big-endian to UTF-8 when
// Ucs2, otherwise 8-bit text of code page 852 (NUL bytes dropped), or the
// bytes as they stand when Utf8 is set and they are valid UTF-8.
std::string DecodeISOName(const uint8_t* Bytes, size_t Length, bool Ucs2, bool Utf8 = false);

// A TISOImage on Stream, the opened disc file (not owned).
std::unique_ptr<TImage> CreateISOImage(TStream& Stream);

}  // namespace ql
