// The UDF file system (ECMA-167 with the OSTA UDF profile).
//
// Layout. Every structure is a descriptor that starts with a 16-byte tag
// whose first word says what it is. The anchor volume descriptor pointer
// (tag 2) sits 256 sectors into the session and points at the main volume
// descriptor sequence: primary volume (1, the label), partition (5, where
// the partition starts), logical volume (6, block size and where the file
// set descriptor lies), terminator (8). Logical block numbers count from the
// partition start. The file set descriptor (256) names the root folder's
// file entry (261, or 264's extended form 266): size, dates, and either the
// data itself (embedded) or allocation descriptors of the data extents
// (short, long or extended; the kind sits in the low bits of the ICB tag's
// flags). A folder's data is a stream of file identifier descriptors (257):
// characteristics, a name in OSTA compressed unicode and the location of the
// child's file entry. Identifiers are 4-byte aligned and may cross sectors.
//
// Strategy. The tree reads the descriptors and the whole folder structure
// when it is made: a folder's identifiers are gathered into one buffer
// across its extents, then each identifier's file entry is read for size,
// date and extents. Every sector goes through the image's sector map plus
// the track's header size, so raw-sector images read like plain ones, and
// is looked up in the track's own data file. A volume whose anchor is not
// where its session puts it but that far from the track's start (a track
// with its pregap in the file, mastered as if it began at sector 0) is read
// from the track's start, as the ISO 9660 trees of such a track are. Every
// length is checked against the sector or the folder buffer before use; a
// folder is entered at most once, which ends loops; entries that cannot be
// read are passed over and counted, and the user is told once. File data is
// served one sector's worth per ReadBlock, extent after extent, zeros for
// extents that are allocated but not recorded.

#include "ext_isoudf.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ext_bytes.h"
#include "ext_iso9660.h"
#include "ext_readers.h"

namespace ql {

namespace {

constexpr size_t kBlock = 2048;
// A file's chain of allocation extent descriptors longer than this is damaged.
constexpr size_t kMaxContinuations = 65536;

enum : uint16_t {
  kTagPrimaryVolume = 1,
  kTagAnchor = 2,
  kTagPartition = 5,
  kTagLogicalVolume = 6,
  kTagTerminator = 8,
  kTagFileSet = 256,
  kTagFileIdentifier = 257,
  kTagAllocationExtent = 258,
  kTagFileEntry = 261,
  kTagExtendedFileEntry = 266,
};

enum : uint8_t { kShortAD = 0, kLongAD = 1, kExtendedAD = 2, kEmbedded = 3 };

// File characteristics of an identifier.
enum : uint8_t { kCharDirectory = 2, kCharDeleted = 4, kCharParent = 8 };

// A 12-byte timestamp as an entry date; the time zone is not applied.
std::string TimestampText(const uint8_t* t) {
  return FormatEntryDate(static_cast<int16_t>(GetLE16(t + 2)), t[4], t[5], t[6], t[7], t[8]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

std::string DecodeCS0Name(const uint8_t* Bytes, size_t Length) {
  std::string out;
  if (Length < 2) return out;
  const uint8_t id = Bytes[0];
  if (id == 16 || id == 255) {
    // UTF-16 big-endian; pairs of surrogates make one character.
    for (size_t i = 1; i + 1 < Length; i += 2) {
      uint32_t c = uint32_t{Bytes[i]} << 8 | Bytes[i + 1];
      if (c >= 0xD800 && c < 0xDC00 && i + 3 < Length) {
        uint32_t low = uint32_t{Bytes[i + 2]} << 8 | Bytes[i + 3];
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      qlp::AppendUtf8(out, c);  // a lone surrogate becomes U+FFFD
    }
  } else {
    // ID 8 and 254 are one byte per character; unknown IDs are read the
    // same way so that the name is still text.
    for (size_t i = 1; i < Length; ++i) qlp::AppendUtf8(out, Bytes[i]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Entries

TUDFFileEntry* TUDFDirectoryEntry::AddFile() { return AddFileOf<TUDFFileEntry>(); }

std::optional<int64_t> TUDFDirectoryEntry::GetInt64Property(std::string_view N) const {
  if (N == "FirstCluster") return FirstCluster;
  if (N == "StartSector") return StartSector;
  if (N == "EndSector") return EndSector;
  if (N == "Offset") return Offset;
  return TDirectoryEntry::GetInt64Property(N);
}

std::optional<int64_t> TUDFFileEntry::GetInt64Property(std::string_view N) const {
  if (N == "FirstCluster") return FirstCluster;
  if (N == "StartSector") return StartSector;
  if (N == "EndSector") return EndSector;
  if (N == "Offset") return Offset;
  return TFileEntry::GetInt64Property(N);
}

// ---------------------------------------------------------------------------
// The tree

// What the reader takes from a (extended) file entry.
struct TUDFTree::TFileEntryInfo {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(kBlock);  // the entry's sector
  uint32_t Sector = 0;
  uint64_t InformationLength = 0;
  uint8_t AllocationType = 0;
  size_t ADStart = 0;   // allocation descriptors (or embedded data) in Bytes
  size_t ADLength = 0;
  std::string Date;
};

TUDFTree::TUDFTree(TISOImage* Image, TStream* S, TTrackItem* T, int32_t AnchorSector)
    : TTree(Image, S, T), image_(Image) {
  SetRoot(std::make_unique<TUDFDirectoryEntry>());
  const int64_t saved = Stream->Position();
  ReadVolume(AnchorSector);
  Stream->Seek(saved);
  if (DamagedEntries > 0)
    Host().ShowMessage("The UDF file system of this image is damaged: " + std::to_string(DamagedEntries) +
                       (DamagedEntries == 1 ? " entry" : " entries") + " could not be read.");
}

// Sectors are looked up in the data file of the tree's own track: a cue
// sheet's other files count their sectors from their own starts.
int64_t TUDFTree::SectorOffset(uint32_t Sector) const { return image_->UserDataOffset(Sector + base_, Stream); }

bool TUDFTree::IsAnchorAt(int64_t Anchor, int64_t Base) const {
  if (Anchor + Base < 0 || Anchor + Base > std::numeric_limits<int32_t>::max()) return false;
  uint8_t tag[16];
  try {
    Stream->ReadAt(image_->UserDataOffset(Anchor + Base, Stream), tag, sizeof tag);
  } catch (const EReadError&) {
    return false;
  }
  // The tag's location is the sector number the volume gives the descriptor.
  return GetLE16(tag) == kTagAnchor && GetLE32(tag + 12) == Anchor;
}

void TUDFTree::ReadSector(uint32_t Sector, uint8_t* Out) const {
  Stream->ReadAt(SectorOffset(Sector), Out, static_cast<int64_t>(kBlock));
}

bool TUDFTree::BlockToSector(uint64_t Block, uint32_t& Sector) const {
  uint64_t s = uint64_t{PartitionStart} + Block;
  if (s > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
  Sector = static_cast<uint32_t>(s);
  return true;
}

void TUDFTree::ReadVolume(int32_t AnchorSector) {
  const int64_t sessionStart = (Track && Track->Session) ? Track->Session->StartSector : 0;
  // A volume made for a track at sector 0 counts its session from 0 too.
  if (Track)
    base_ = TISOImage::FileSystemBase(
        *Track, [&](int64_t Base) { return IsAnchorAt((Base == 0 ? sessionStart : 0) + AnchorSector, Base); });
  const int64_t anchor = (base_ == 0 ? sessionStart : 0) + AnchorSector;
  if (anchor < 0 || anchor > std::numeric_limits<int32_t>::max()) return;
  std::vector<uint8_t> sec(kBlock);
  ReadSector(static_cast<uint32_t>(anchor), sec.data());
  if (GetLE16(sec.data()) != kTagAnchor) return;
  const uint32_t length = GetLE32(&sec[16]);
  const uint64_t first = GetLE32(&sec[20]);
  const uint64_t last = first + (length > 0 ? (length - 1) / kBlock : 0);

  bool partition = false, logical = false;
  uint32_t partitionStart = 0, blockSize = 0, fileSetBlock = 0;
  for (uint64_t s = first; s <= last; ++s) {
    if (s > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) break;
    ReadSector(static_cast<uint32_t>(s), sec.data());
    const uint16_t tag = GetLE16(sec.data());
    if (tag == kTagTerminator) break;
    if (tag == kTagPrimaryVolume) {
      // A 32-byte d-string: its last byte is the used length, ID included.
      Title = DecodeCS0Name(&sec[24], std::min<size_t>(sec[55], 31));
    } else if (tag == kTagPartition) {
      partition = true;
      partitionStart = GetLE32(&sec[188]);
    } else if (tag == kTagLogicalVolume) {
      logical = true;
      blockSize = GetLE32(&sec[212]);
      fileSetBlock = GetLE32(&sec[252]);
    }
  }
  if (!partition || !logical || blockSize != kBlock) return;
  PartitionStart = partitionStart;
  dataBudget_ = static_cast<uint64_t>(Stream->Size());

  uint32_t fileSet;
  if (!BlockToSector(fileSetBlock, fileSet)) return;
  ReadSector(fileSet, sec.data());
  if (GetLE16(sec.data()) != kTagFileSet) return;
  const uint32_t rootLength = GetLE32(&sec[400]);
  uint32_t rootSector;
  if (!BlockToSector(GetLE32(&sec[404]), rootSector)) return;

  TFileEntryInfo info;
  if (!ReadFileEntry(rootSector, info)) return;
  Found = true;
  TUDFDirectoryEntry* root = UDFRoot();
  root->StartSector = rootSector;
  root->EndSector = rootSector + (rootLength > 0 ? (rootLength - 1) / kBlock : 0);
  seen_.insert(rootSector);
  ReadDirectory(root, info, 0);
}

bool TUDFTree::ReadFileEntry(uint32_t Sector, TFileEntryInfo& Info) const {
  ReadSector(Sector, Info.Bytes.data());
  const uint8_t* b = Info.Bytes.data();
  size_t fixed, lengths, modified;
  switch (GetLE16(b)) {
    case kTagFileEntry:
      fixed = 176, lengths = 168, modified = 84;
      break;
    case kTagExtendedFileEntry:
      fixed = 216, lengths = 208, modified = 92;
      break;
    default:
      return false;
  }
  const uint64_t ea = GetLE32(b + lengths), ad = GetLE32(b + lengths + 4);
  if (fixed + ea + ad > kBlock) return false;
  Info.Sector = Sector;
  Info.InformationLength = GetLE64(b + 56);
  Info.AllocationType = static_cast<uint8_t>(GetLE16(b + 34) & 7);
  Info.ADStart = fixed + static_cast<size_t>(ea);
  Info.ADLength = static_cast<size_t>(ad);
  Info.Date = TimestampText(b + modified);
  return Info.InformationLength <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

// The data extents of a file entry, following continuation extents, until
// they cover the information length. False when they cannot be read.
bool TUDFTree::CollectExtents(const TFileEntryInfo& Info, std::vector<TUDFExtent>& Extents) const {
  size_t size;
  switch (Info.AllocationType) {
    case kShortAD:
      size = 8;
      break;
    case kLongAD:
      size = 16;
      break;
    case kExtendedAD:
      size = 20;
      break;
    default:
      return false;
  }
  const uint8_t* area = Info.Bytes.data() + Info.ADStart;
  size_t areaLength = Info.ADLength;
  std::vector<uint8_t> next;  // the current allocation extent descriptor
  std::unordered_set<uint32_t> continued;
  uint64_t covered = 0;
  // A file cannot record more bytes than the image holds: a damaged entry
  // whose extents claim the same sectors over and over is not read, so it
  // cannot make extraction write without end.
  uint64_t recorded = 0;
  const uint64_t holds = static_cast<uint64_t>(Stream->Size());
  for (size_t pos = 0; covered < Info.InformationLength && pos + size <= areaLength;) {
    const uint8_t* d = area + pos;
    pos += size;
    const uint32_t raw = GetLE32(d);
    const uint32_t length = raw & 0x3FFFFFFF;
    const uint32_t type = raw >> 30;
    if (length == 0) break;  // the end of the descriptors
    uint32_t sector;
    if (!BlockToSector(GetLE32(d + (Info.AllocationType == kExtendedAD ? 12 : 4)), sector)) return false;
    if (type == 3) {
      // The descriptors go on in another extent.
      if (!continued.insert(sector).second || continued.size() > kMaxContinuations) return false;
      next.resize(kBlock);
      ReadSector(sector, next.data());
      if (GetLE16(next.data()) != kTagAllocationExtent) return false;
      area = next.data() + 24;
      areaLength = std::min<size_t>({GetLE32(&next[20]), kBlock - 24, length > 24 ? length - 24 : 0});
      pos = 0;
      continue;
    }
    if (type == 0 && (recorded += length) > holds) return false;
    Extents.push_back({sector, length, type == 0});
    covered += length;
  }
  return true;
}

// A folder's identifier stream: embedded data or its extents in order, up
// to its information length.
std::vector<uint8_t> TUDFTree::ReadDirectoryData(const TFileEntryInfo& Info) {
  // Folders together hold no more than the image does, so a damaged image
  // whose folders all claim the same huge extent cannot make the walk read
  // the image over and over.
  if (Info.InformationLength > dataBudget_) ++DamagedEntries;
  const uint64_t want = std::min<uint64_t>(Info.InformationLength, dataBudget_);
  std::vector<uint8_t> data;
  if (Info.AllocationType == kEmbedded) {
    const uint8_t* p = Info.Bytes.data() + Info.ADStart;
    data.assign(p, p + std::min<uint64_t>(Info.ADLength, want));
    return data;
  }
  std::vector<TUDFExtent> extents;
  if (!CollectExtents(Info, extents)) return data;
  for (const TUDFExtent& e : extents) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(e.Length, want - data.size()));
    const size_t at = data.size();
    data.resize(at + take);  // zeros where nothing is recorded
    if (e.Recorded) {
      std::vector<uint8_t> sec(kBlock);
      for (size_t done = 0; done < take; done += kBlock) {
        ReadSector(e.Sector + static_cast<uint32_t>(done / kBlock), sec.data());
        std::memcpy(&data[at + done], sec.data(), std::min(kBlock, take - done));
      }
    }
    if (data.size() >= want) break;
  }
  dataBudget_ -= data.size();
  return data;
}

void TUDFTree::CountEntry() {
  ++TotalEntries;
  if (TotalEntries % 5000 == 0) ShowScanProgress();
}

void TUDFTree::ReadDirectory(TUDFDirectoryEntry* Dir, const TFileEntryInfo& Info, int Depth) {
  // The identifiers first, so that the folder's data is let go before the
  // sub-folders are read.
  struct TIdentifier {
    std::string Name;
    uint8_t Characteristics;
    uint32_t Block, ICBLength;
  };
  std::vector<TIdentifier> identifiers;
  {
    const std::vector<uint8_t> data = ReadDirectoryData(Info);
    size_t pos = 0;
    while (pos + 38 <= data.size()) {
      const uint8_t* f = &data[pos];
      if (GetLE16(f) != kTagFileIdentifier) {
        // No further identifier in this sector (fill bytes, or damage).
        pos = (pos / kBlock + 1) * kBlock;
        continue;
      }
      const uint8_t characteristics = f[18];
      const size_t nameLength = f[19];
      const size_t useLength = GetLE16(f + 36);
      if (pos + 38 + useLength + nameLength > data.size()) {
        ++DamagedEntries;
        break;
      }
      pos += (38 + useLength + nameLength + 3) & ~size_t{3};
      if (characteristics & (kCharParent | kCharDeleted)) continue;
      std::string name = DecodeCS0Name(f + 38 + useLength, nameLength);
      if (!name.empty()) identifiers.push_back({std::move(name), characteristics, GetLE32(f + 24), GetLE32(f + 20)});
    }
  }

  TFileEntryInfo child;
  for (const TIdentifier& id : identifiers) {
    const std::string& name = id.Name;
    const uint32_t icbLength = id.ICBLength;
    uint32_t sector;
    if (!BlockToSector(id.Block, sector) || !ReadFileEntry(sector, child)) {
      ++DamagedEntries;
      continue;
    }

    if (id.Characteristics & kCharDirectory) {
      // A folder reached a second time (a loop back up its own path, or a
      // link UDF does not allow) is not read again.
      if (Depth + 1 > kMaxFolderDepth) {
        ++TooDeep;
        continue;
      }
      if (!seen_.insert(sector).second) {
        ++DamagedEntries;
        continue;
      }
      CountEntry();
      TUDFDirectoryEntry* d = Dir->AddDirectory();
      d->Name = name;
      d->StartSector = sector;
      d->EndSector = sector + (icbLength > 0 ? (icbLength - 1) / kBlock : 0);
      d->Date = child.Date;
      d->AddUpLink<TUDFDirectoryEntry>();
      ReadDirectory(d, child, Depth + 1);
      continue;
    }

    std::vector<TUDFExtent> extents;
    const bool embedded = child.AllocationType == kEmbedded;
    if (!embedded && !CollectExtents(child, extents)) {
      ++DamagedEntries;
      continue;
    }
    CountEntry();
    TUDFFileEntry* file = Dir->AddFile();
    file->Owner = this;
    file->Name = name;
    file->Size = static_cast<int64_t>(child.InformationLength);
    file->Date = child.Date;
    file->Embedded = embedded;
    if (embedded) {
      file->EmbeddedLength = static_cast<uint32_t>(child.ADLength);
      file->Offset = SectorOffset(sector) + static_cast<int64_t>(child.ADStart);
    } else {
      file->Extents = std::move(extents);
      auto recorded = std::find_if(file->Extents.begin(), file->Extents.end(),
                                   [](const TUDFExtent& e) { return e.Recorded; });
      if (recorded != file->Extents.end()) {
        file->StartSector = recorded->Sector;
        file->Offset = SectorOffset(recorded->Sector);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Block reads

int64_t TUDFTree::BeginRead(TEntry*) {
  Buffer.resize(kBlock);
  extent_ = 0;
  extentDone_ = 0;
  served_ = 0;
  return 0;
}

void TUDFTree::SkipReadExtents(const TUDFFileEntry& File) {
  while (extent_ < File.Extents.size() && extentDone_ >= File.Extents[extent_].Length) {
    ++extent_;
    extentDone_ = 0;
  }
}

int64_t TUDFTree::ReadBlock(TEntry* Entry) {
  auto* file = static_cast<TUDFFileEntry*>(Entry);
  const int64_t left = file->Size - served_;
  if (left <= 0) return 0;
  int64_t n;
  if (file->Embedded) {
    n = std::min<int64_t>({left, int64_t{file->EmbeddedLength} - served_, static_cast<int64_t>(kBlock)});
    if (n <= 0 || Stream->Seek(file->Offset + served_) < 0) return 0;
    n = Stream->Read(Buffer.data(), n);
  } else {
    SkipReadExtents(*file);
    if (extent_ == file->Extents.size()) return 0;  // the extents end before the file
    const TUDFExtent& e = file->Extents[extent_];
    const int64_t inSector = extentDone_ % static_cast<int64_t>(kBlock);
    n = std::min<int64_t>({left, int64_t{e.Length} - extentDone_, static_cast<int64_t>(kBlock) - inSector});
    if (e.Recorded) {
      const uint64_t sector = uint64_t{e.Sector} + static_cast<uint64_t>(extentDone_) / kBlock;
      if (sector > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return 0;
      if (Stream->Seek(SectorOffset(static_cast<uint32_t>(sector)) + inSector) < 0) return 0;
      n = Stream->Read(Buffer.data(), n);
    } else {
      std::memset(Buffer.data(), 0, static_cast<size_t>(n));
    }
    if (n > 0) extentDone_ += n;
  }
  if (n <= 0) return 0;
  served_ += n;
  return n;
}

// A recorded extent of plain sectors lies in one piece from its first
// sector up to where the image's sector map changes geometry (an extent
// may not cross into another track), an unrecorded one is a hole, on
// every layout; a recorded extent of raw sectors goes block by block.
bool TUDFTree::NextRun(TEntry* Entry, const TFileStream*& Source, int64_t& Offset, int64_t& Length) {
  auto* file = static_cast<TUDFFileEntry*>(Entry);
  const auto* stream = dynamic_cast<const TFileStream*>(Stream);
  if (!stream || file->Embedded) return false;
  SkipReadExtents(*file);
  if (extent_ == file->Extents.size()) return false;
  const TUDFExtent& e = file->Extents[extent_];
  int64_t length = std::min<int64_t>(file->Size - served_, int64_t{e.Length} - extentDone_);
  if (length <= 0) return false;
  if (!e.Recorded) {
    // Allocated but not recorded: zeros that cost the output nothing.
    Source = nullptr;
    Offset = 0;
    Length = length;
    return true;
  }
  const int64_t first = int64_t{e.Sector} + extentDone_ / static_cast<int64_t>(kBlock);
  const int64_t inSector = extentDone_ % static_cast<int64_t>(kBlock);
  TISOImage::TSectorPlace place;
  try {
    place = image_->PlaceOf(first + base_, Stream);
  } catch (const EReadError&) {
    return false;  // the block path reports it
  }
  if (place.Track->HeaderSize != 0 || place.Track->SectorSize != int64_t{kBlock}) {
    // Raw sectors: this extent comes block by block, and the next one may
    // be a hole again.
    Length = length;
    return false;
  }
  if (place.Following < (length + inSector + static_cast<int64_t>(kBlock) - 1) / static_cast<int64_t>(kBlock))
    length = place.Following * static_cast<int64_t>(kBlock) - inSector;
  Source = stream;
  Offset = place.Offset + inSector;
  Length = length;
  return true;
}

void TUDFTree::SkipRun(int64_t Count) {
  extentDone_ += Count;
  served_ += Count;
}

void TUDFTree::EndRead(TEntry*) {
  Buffer.clear();
}

std::unique_ptr<TTree> CreateUDFTree(TISOImage& Image, TStream& Stream, TTrackItem* Track, int AnchorSector) {
  auto tree = std::make_unique<TUDFTree>(&Image, &Stream, Track, AnchorSector);
  if (!tree->Found) return nullptr;
  return tree;
}

}  // namespace ql
