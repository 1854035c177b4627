// InstallShield cabinets.
//
// Layout. A set is a header file (data1.hdr) and one or more volume files
// (data1.cab, data2.cab, ...). The header file begins with a 20-byte common
// header: "ISc(", a version word whose bits from 12 up form the version key,
// and the offset D of the cabinet descriptor. Every other offset in the file
// counts from D. The descriptor gives the offset T of the file table, the
// folder and file counts, the offset T2 (from D + T) of the new-layout file
// descriptors and 71 heads of file-group lists. The file table holds, from
// D + T, the offsets of the folder names and, in the old layout (keys 4000
// and 4101), those of the file descriptors; new-layout descriptors (keys
// 4102 to 4105 and 8192) are 87-byte records at D + T + T2. A descriptor
// gives the file's name, folder, flags, sizes, volume and data offset in
// that volume. A group names an inclusive range of file indices. Volume
// files begin with a 512-byte header of their own; file data are the bytes
// as they are, or (flag 0x4) chunks of a 16-bit length and that many bytes
// of raw deflate data, each inflating to at most 65,536 bytes. Data flagged
// 0x1 run to the end of their volume and go on at byte 512 of the next.
// Data flagged 0x2 are obfuscated: every stored byte (chunk lengths
// included) is scrambled by its place in the file's stored data.
//
// Strategy. The header file is read once into memory and parsed in place;
// names stay in the buffer until an entry takes them. Each group becomes a
// tree of the folders its files name. Nothing the header says is trusted:
// every position is checked against the buffer before it is read, counts
// are cut to what the buffer can hold, a group list that leads back to a
// node it met is not followed again, and folder paths never lead above the
// tree's root. File data are read one chunk (or 64 KiB) per block; a tree
// that moves on to another volume reads from a stream it opened itself.

#include "ext_bytes.h"
#include "ext_cab.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace ql {

namespace {

// Common header fields (byte offsets from the start of a header or volume
// file; 32 bits each after the signature).
enum : size_t {
  kChSignature = 0,          // "ISc(", 4 bytes
  kChVersion = 4,            // bits from 12 up: the version key
  kChVolumeInfo = 8,
  kChDescriptorOffset = 12,  // D, where the cabinet descriptor starts
  kChDescriptorSize = 16,
};
constexpr size_t kCommonHeaderSize = 20;
static_assert(kChDescriptorSize + 4 == kCommonHeaderSize);

// Cabinet descriptor fields (byte offsets from D, 32 bits each).
enum : size_t {
  kCdFileTable = 0x0C,  // T, offset of the file table from D
  kCdDirectoryCount = 0x1C,
  kCdFileCount = 0x28,
  kCdFileTable2 = 0x2C,  // T2, offset of the new-layout descriptors from D + T
  kCdFileGroups = 0x3E,  // heads of the file-group lists, kFileGroupSlots of them
};
constexpr uint64_t kCabDescriptorSize = kCdFileGroups + kFileGroupSlots * 4;  // what is read of it
static_assert(kCdFileTable2 + 4 <= kCdFileGroups);

// Node of a file-group list (offsets from D, 32 bits each).
enum : size_t {
  kGlName = 0,
  kGlDescriptor = 4,  // the group's descriptor
  kGlNext = 8,        // the next node; 0 ends the list
};
constexpr size_t kGroupNodeBytes = 12;
static_assert(kGlNext + 4 == kGroupNodeBytes);

// File-group descriptor fields: its name, then an inclusive range of file
// indices (first and last, 32 bits each) at a place that the layout decides.
enum : size_t {
  kFgName = 0,
  kFgFilesOld = 0x4C,  // keys 4000 and 4101
  kFgFilesNew = 0x16,  // later keys
};
constexpr size_t kGroupRangeBytes = 8;

// Old-layout file descriptor fields; key 4101 adds the MD5 of the data.
enum : size_t {
  kOdName = 0x00,            // offset of the name from D + T, 32 bits
  kOdDirectory = 0x04,       // folder index, 32 bits
  kOdFlags = 0x08,           // 16 bits
  kOdExpandedSize = 0x0A,    // 32 bits
  kOdCompressedSize = 0x0E,  // 32 bits
  kOdDataOffset = 0x26,      // in its volume, 32 bits
  kOdMD5 = 0x2A,             // 16 bytes
};
constexpr size_t kOldDescriptorSize = 0x2A;
constexpr size_t kOldMD5DescriptorSize = 0x3A;
static_assert(kOdDataOffset + 4 == kOldDescriptorSize);
static_assert(kOdMD5 + 16 == kOldMD5DescriptorSize);

// New-layout file descriptor fields.
enum : size_t {
  kNdFlags = 0,            // 16 bits
  kNdExpandedSize = 2,     // 64 bits
  kNdCompressedSize = 10,  // 64 bits
  kNdDataOffset = 18,      // in its volume, 64 bits
  kNdMD5 = 26,             // 16 bytes
  kNdName = 58,            // offset of the name from D + T, 32 bits
  kNdDirectory = 62,       // folder index, 16 bits
  kNdLinkPrevious = 76,    // 32 bits
  kNdLinkNext = 80,        // 32 bits
  kNdLinkFlags = 84,       // 8 bits
  kNdVolume = 85,          // 16 bits
};
constexpr uint64_t kNewDescriptorSize = 87;
static_assert(kNdVolume + 2 == kNewDescriptorSize);

// Volume header fields, after the common header. Offsets and sizes of the
// first and the last file (Stored: the size of its stored data) are 32
// bits in the old layout, 64 in the new one.
enum : size_t {
  kVhDataOffset = 20,  // where file data start, 32 bits
  kVhFirstFile = 28,   // first file index, 32 bits
  kVhLastFile = 32,    // last file index, 32 bits
  kVhOldFirstOffset = 36,
  kVhOldFirstStored = 44,
  kVhOldLastOffset = 48,
  kVhOldLastStored = 56,
  kVhNewFirstOffset = 36,
  kVhNewFirstStored = 52,
  kVhNewLastOffset = 60,
  kVhNewLastStored = 76,
};
constexpr size_t kVolumeHeadBytes = 84;  // what is read of it
static_assert(kVhOldLastStored + 4 <= kVolumeHeadBytes && kVhNewLastStored + 8 == kVolumeHeadBytes);
constexpr int64_t kVolumeHeaderSize = 512;
constexpr int64_t kBlockSize = 65536;
// Sizes and offsets beyond any real set (4 TiB) are capped: the files a
// cabinet lists (a million at most, fewer than 2^20) still sum within 64
// bits, and such an offset reads as past the end of its volume.
constexpr uint64_t kMaxBytes = uint64_t{1} << 42;
static_assert((kMaxBytes << 20) < uint64_t{INT64_MAX});

// Obfuscated data: the byte b at place i of a file's stored data is kept as
// rotl8(b + i mod 71, 2) xor 0xD5; this undoes it for Count bytes from At.
void Unscramble(uint8_t* Data, int64_t Count, int64_t At) {
  unsigned seed = static_cast<unsigned>(At % 71);
  for (int64_t k = 0; k < Count; ++k) {
    const unsigned x = Data[k] ^ 0xD5u;
    Data[k] = static_cast<uint8_t>(((x >> 2) | (x << 6)) - seed);
    if (++seed == 71) seed = 0;
  }
}


// The part of a stored name after its last "\", "/" or ":".
std::string_view BaseName(std::string_view Name) {
  const size_t cut = Name.find_last_of("\\/:");
  return cut == std::string_view::npos ? Name : Name.substr(cut + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// The header

TCABImage::TCABImage(TStream& S) {
  Sessions.Add(std::make_unique<TSessionItem>());
  TSessionItem* session = Sessions.Last();
  OwnTracks.Add(std::make_unique<TTrackItem>());
  TTrackItem* track = OwnTracks.Last();
  track->Session = session;
  // The progress bars of cabinet files count in 64 KiB units.
  track->DataSize = kBlockSize;
  Track = track;

  const std::string name = S.FileName();
  HeaderName = qlp::ExtractFilePath(name) + qlp::ExtractFileName(name);
  HeaderName.resize(HeaderName.size() - qlp::ExtractFileExt(name).size());
  HeaderName += ".HDR";
  try {
    TFileStream hdr(qlp::ResolveCaseInsensitive(HeaderName), TFileStream::fmOpenRead);
    Header.Buffer.resize(static_cast<size_t>(hdr.Size()));
    hdr.ReadBuffer(Header.Buffer.data(), hdr.Size());
  } catch (const EFOpenError& e) {
    // A header that is there but cannot be read says why.
    const bool absent = e.Error == 0 || e.Error == ENOENT;
    Host().ShowMessage("Unable to open corresponding " + HeaderName + " file" +
                       (absent ? std::string() : ": " + qlp::ErrorText(e.Error)));
    return;
  } catch (const std::exception&) {
    Host().ShowMessage("Unable to open corresponding " + HeaderName + " file");
    return;
  }
  Stream = &S;

  if (!ReadHeader()) {
    Header.Buffer = {};
    return;
  }
  orderedClaims_.reserve(Header.FileCount);
  unlisted_.resize(size_t{Header.FileCount} + 1);
  for (uint32_t i = 0; i <= Header.FileCount; ++i) unlisted_[i] = i;
  for (int g = 0; g < Header.FileGroupCount && !tooMany_; ++g) {
    auto tree = std::make_unique<TCABTree>(this, Stream, Header, g);
    // A group whose files all lie too deep is kept, empty, so that the
    // opening can say why nothing is shown.
    if (tree->Root()->Directories.Count() == 0 && tree->Root()->Files.Count() == 0 && tree->TooDeep == 0) continue;
    tree->Track = track;
    tree->Session = session;
    Trees.Add(std::move(tree));
    AddColumns(Trees.Count() - 1);
  }
  // Whatever was passed over is said once.
  const auto files = [](int64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); };
  std::string damage;
  const auto add = [&](const std::string& What) { damage += (damage.empty() ? "" : "; ") + What; };
  if (claimedTwice_)
    add(files(claimedTwice_) + (claimedTwice_ == 1 ? " claims" : " claim") +
        " stored data that another file holds and " + (claimedTwice_ == 1 ? "is" : "are") + " not listed");
  if (namedAgain_)
    add("its file groups name " + files(namedAgain_) + " that an earlier group lists; each file is listed once");
  if (tooMany_) add("its file groups list more than " + std::to_string(MaxEntries) + " entries; the first of them are shown");
  if (!damage.empty()) Damaged(damage);
}

uint32_t TCABImage::NextUnlisted(uint32_t Index) {
  while (unlisted_[Index] != Index) {
    unlisted_[Index] = unlisted_[unlisted_[Index]];
    Index = unlisted_[Index];
  }
  return Index;
}

bool TCABImage::ClaimData(uint32_t Index) {
  const TFileDescriptor& d = Header.FileDescriptors.at(Index);
  // Empty files hold nothing (and may share an offset). An old-layout file
  // that no volume's header lists has no known place to claim.
  if (d.ExpandedSize == 0 || d.CompressedSize == 0) return true;
  const int volume = OldLayout() ? ListingVolume(Index) : d.Volume;
  if (volume == 0) return true;
  const uint64_t start = d.DataOffset, end = start + d.CompressedSize;
  // The claims of either list do not overlap one another, so a claim is
  // free when it overlaps neither list's neighbours of its start.
  const auto before = [](const TClaim& c, const std::pair<int, uint64_t>& k) {
    return std::make_pair(c.Volume, c.Start) < k;
  };
  const std::pair<int, uint64_t> key(volume, start);
  const auto next = orderedClaims_.empty() || before(orderedClaims_.back(), key)
                        ? orderedClaims_.end()
                        : std::lower_bound(orderedClaims_.begin(), orderedClaims_.end(), key, before);
  const auto other = otherClaims_.lower_bound(key);
  const bool taken =
      (next != orderedClaims_.end() && next->Volume == volume && next->Start < end) ||
      (next != orderedClaims_.begin() && std::prev(next)->Volume == volume && std::prev(next)->End > start) ||
      (other != otherClaims_.end() && other->first.first == volume && other->first.second < end) ||
      (other != otherClaims_.begin() && std::prev(other)->first.first == volume && std::prev(other)->second > start);
  if (taken) {
    ++claimedTwice_;
    return false;
  }
  if (next == orderedClaims_.end())
    orderedClaims_.push_back({volume, start, end});
  else
    otherClaims_.emplace_hint(other, std::make_pair(volume, start), end);
  return true;
}

void TCABImage::Damaged(const std::string& What) const {
  Host().ShowMessage("The header file " + HeaderName + " is damaged: " + What + ".");
}

bool TCABImage::ReadHeader() {
  const auto& b = Header.Buffer;
  ReadCommonHeader();
  const auto& sig = Header.Common.Signature;
  const std::string signature(sig.data(), std::find(sig.begin(), sig.end(), '\0'));
  if (signature != "ISc(") {
    if (signature == "MSCF")
      Host().ShowMessage("This is Microsoft Cabinet file. At this moment only Installshield cabinet are supported.");
    return false;
  }
  if (b.size() < kCommonHeaderSize) {
    Damaged("it ends inside its common header");
    return false;
  }
  Header.VersionKey = Header.Common.Version >> 12;
  Header.VolumeIndex = 1;
  if (!ReadCabDescriptor()) {
    Damaged("its cabinet descriptor at byte " + std::to_string(Header.Common.CabDescriptorOffset) +
            " lies outside the " + std::to_string(b.size()) + "-byte file");
    return false;
  }
  ReadFileTable();

  // No descriptor can lie outside the buffer, so no index past those can
  // name a file: the count is cut to them (a damaged count then costs
  // nothing), and so is the descriptor cache.
  uint64_t fit = 0;
  if (OldLayout()) {
    fit = Header.FileTable.size() > Header.DirectoryCount ? Header.FileTable.size() - Header.DirectoryCount : 0;
  } else if (NewLayout()) {
    const uint64_t base = uint64_t{Header.Common.CabDescriptorOffset} + Header.FileTableOffset +
                          Header.FileTableOffset2;
    fit = base < b.size() ? (b.size() - base) / kNewDescriptorSize : 0;
  }
  Header.FileCount = static_cast<uint32_t>(std::min<uint64_t>(Header.FileCount, fit));

  ReadFileGroups();
  return true;
}

void TCABImage::ReadCommonHeader() {
  uint8_t raw[kCommonHeaderSize] = {};
  std::copy_n(Header.Buffer.begin(), std::min(Header.Buffer.size(), kCommonHeaderSize), raw);
  TCommonHeader& c = Header.Common;
  std::copy_n(raw + kChSignature, 4, c.Signature.begin());
  c.Version = GetLE32(raw + kChVersion);
  c.VolumeInfo = GetLE32(raw + kChVolumeInfo);
  c.CabDescriptorOffset = GetLE32(raw + kChDescriptorOffset);
  c.CabDescriptorSize = GetLE32(raw + kChDescriptorSize);
}

bool TCABImage::ReadCabDescriptor() {
  const uint64_t d = Header.Common.CabDescriptorOffset;
  if (d + kCabDescriptorSize > Header.Buffer.size()) return false;
  const uint8_t* p = Header.Buffer.data() + d;
  Header.FileTableOffset = GetLE32(p + kCdFileTable);
  Header.DirectoryCount = GetLE32(p + kCdDirectoryCount);
  Header.FileCount = GetLE32(p + kCdFileCount);
  Header.FileTableOffset2 = GetLE32(p + kCdFileTable2);
  for (int i = 0; i < kFileGroupSlots; ++i) Header.FileGroupOffsets[i] = GetLE32(p + kCdFileGroups + 4 * i);
  return true;
}

void TCABImage::ReadFileTable() {
  const uint64_t start = uint64_t{Header.Common.CabDescriptorOffset} + Header.FileTableOffset;
  const uint64_t size = Header.Buffer.size();
  const uint64_t wanted = uint64_t{Header.DirectoryCount} + Header.FileCount;
  const uint64_t count = std::min(wanted, start < size ? (size - start) / 4 : 0);
  Header.FileTable.resize(count);
  for (uint64_t i = 0; i < count; ++i) Header.FileTable[i] = GetLE32(Header.Buffer.data() + start + 4 * i);
}

void TCABImage::ReadFileGroups() {
  std::set<uint32_t> seen;
  for (uint32_t head : Header.FileGroupOffsets) {
    for (uint32_t node = head; node != 0 && seen.insert(node).second;) {
      const uint8_t* p = HeaderPointer(node, kGroupNodeBytes);
      if (!p) break;
      if (auto group = ReadFileGroup(GetLE32(p + kGlDescriptor))) Header.FileGroups.push_back(*group);
      node = GetLE32(p + kGlNext);
    }
  }
  Header.FileGroupCount = static_cast<int32_t>(Header.FileGroups.size());
}

std::optional<TUnshieldFileGroup> TCABImage::ReadFileGroup(uint32_t DescriptorOffset) const {
  const uint64_t first = OldLayout() ? kFgFilesOld : kFgFilesNew;
  const uint8_t* p = HeaderPointer(DescriptorOffset, first + kGroupRangeBytes);
  if (!p) return std::nullopt;
  TUnshieldFileGroup g;
  g.Name = HeaderString(GetLE32(p + kFgName));
  g.FirstFile = GetLE32(p + first);
  g.LastFile = GetLE32(p + first + 4);
  return g;
}

const uint8_t* TCABImage::HeaderPointer(uint64_t Offset, uint64_t Length) const {
  if (Offset == 0) return nullptr;
  const uint64_t pos = Header.Common.CabDescriptorOffset + Offset;
  if (pos > Header.Buffer.size() || Length > Header.Buffer.size() - pos) return nullptr;
  return Header.Buffer.data() + pos;
}

std::string_view TCABImage::HeaderString(uint64_t Offset) const {
  const uint8_t* p = HeaderPointer(Offset);
  if (!p) return {};
  const auto* s = reinterpret_cast<const char*>(p);
  const size_t room = static_cast<size_t>(Header.Buffer.data() + Header.Buffer.size() - p);
  return std::string_view(s, std::find(s, s + room, '\0') - s);
}

bool TCABImage::NewLayout() const {
  const uint32_t k = Header.VersionKey;
  return (k >= 4102 && k <= 4105) || k == 8192;
}

TFileDescriptor TCABImage::ReadFileDescriptor(uint32_t Index) const {
  if (OldLayout()) return ReadFileDescriptorOld(Index);
  if (NewLayout()) return ReadFileDescriptorNew(Index);
  return {};
}

TFileDescriptor TCABImage::ReadFileDescriptorOld(uint32_t Index) const {
  TFileDescriptor d;
  const uint64_t slot = uint64_t{Header.DirectoryCount} + Index;
  if (slot >= Header.FileTable.size()) return d;
  const bool md5 = Header.VersionKey == 4101;
  const uint8_t* p = HeaderPointer(uint64_t{Header.FileTableOffset} + Header.FileTable[slot],
                                   md5 ? kOldMD5DescriptorSize : kOldDescriptorSize);
  if (!p) return d;
  d.NameOffset = GetLE32(p + kOdName);
  d.DirectoryIndex = GetLE32(p + kOdDirectory);
  d.Flags = GetLE16(p + kOdFlags);
  d.ExpandedSize = GetLE32(p + kOdExpandedSize);
  d.CompressedSize = GetLE32(p + kOdCompressedSize);
  d.DataOffset = GetLE32(p + kOdDataOffset);
  if (md5) std::copy_n(p + kOdMD5, 16, d.MD5.begin());
  d.Volume = static_cast<uint16_t>(Header.VolumeIndex);
  return d;
}

TFileDescriptor TCABImage::ReadFileDescriptorNew(uint32_t Index) const {
  TFileDescriptor d;
  const uint8_t* p = HeaderPointer(uint64_t{Header.FileTableOffset} + Header.FileTableOffset2 +
                                       kNewDescriptorSize * Index,
                                   kNewDescriptorSize);
  if (!p) return d;
  d.Flags = GetLE16(p + kNdFlags);
  d.ExpandedSize = std::min(GetLE64(p + kNdExpandedSize), kMaxBytes);
  d.CompressedSize = std::min(GetLE64(p + kNdCompressedSize), kMaxBytes);
  d.DataOffset = std::min(GetLE64(p + kNdDataOffset), kMaxBytes);
  std::copy_n(p + kNdMD5, 16, d.MD5.begin());
  d.NameOffset = GetLE32(p + kNdName);
  d.DirectoryIndex = GetLE16(p + kNdDirectory);
  d.LinkPrevious = GetLE32(p + kNdLinkPrevious);
  d.LinkNext = GetLE32(p + kNdLinkNext);
  d.LinkFlags = p[kNdLinkFlags];
  d.Volume = GetLE16(p + kNdVolume);
  return d;
}

const TFileDescriptor& TCABImage::GetFileDescriptor(uint32_t Index) {
  if (Header.FileDescriptors.empty()) Header.FileDescriptors.resize(Header.FileCount);
  TFileDescriptor& d = Header.FileDescriptors.at(Index);
  d = ReadFileDescriptor(Index);
  return d;
}

bool TCABImage::IsFileValid(uint32_t Index) const {
  if (Index >= Header.FileCount || Index >= Header.FileDescriptors.size()) return false;
  const TFileDescriptor& d = Header.FileDescriptors[Index];
  return !(d.Flags & kFileInvalid) && d.NameOffset != 0 && d.DataOffset != 0;
}

uint32_t TCABImage::GetDirectoryIndex(uint32_t Index) const {
  return Index < Header.FileDescriptors.size() ? Header.FileDescriptors[Index].DirectoryIndex : UINT32_MAX;
}

std::string_view TCABImage::GetDirectoryName(uint32_t DirIndex) const {
  if (DirIndex >= Header.DirectoryCount || DirIndex >= Header.FileTable.size()) return {};
  return HeaderString(uint64_t{Header.FileTableOffset} + Header.FileTable[DirIndex]);
}

std::string_view TCABImage::GetFileName(uint32_t Index) const {
  if (Index >= Header.FileDescriptors.size()) return {};
  const uint32_t name = Header.FileDescriptors[Index].NameOffset;
  return name ? HeaderString(uint64_t{Header.FileTableOffset} + name) : std::string_view();
}

void TCABImage::AddColumns(int TreeIndex) { Trees.GetItem(TreeIndex)->AddArchiveColumns(); }

int TCABImage::VolumeOf(uint32_t Index) {
  const TFileDescriptor& d = Header.FileDescriptors.at(Index);
  if (!OldLayout()) return d.Volume;
  const int volume = ListingVolume(Index);
  return volume ? volume : Header.VolumeIndex;
}

int TCABImage::ListingVolume(uint32_t Index) {
  if (!volumesRead_) {
    volumesRead_ = true;
    // Each volume file starts with the common header; its first and last
    // file index follow. The walk ends at the first
    // volume that does not open or does not read as one.
    const std::string first = Stream->FileName();
    for (int v = 1;; ++v) {
      const std::string name = TCABTree::VolumeFileName(first, 1, v);
      if (v > 1 && name == first) break;
      uint8_t head[kVhLastFile + 4];
      try {
        TFileStream volume(qlp::ResolveCaseInsensitive(name), TFileStream::fmOpenRead);
        volume.ReadBuffer(head, sizeof head);
      } catch (const std::exception&) {
        break;
      }
      if (std::memcmp(head + kChSignature, "ISc(", 4) != 0) break;
      volumeFiles_.emplace_back(GetLE32(head + kVhFirstFile), GetLE32(head + kVhLastFile));
    }
  }
  for (size_t v = 0; v < volumeFiles_.size(); ++v)
    if (volumeFiles_[v].first <= Index && Index <= volumeFiles_[v].second) return static_cast<int>(v + 1);
  return 0;
}

// ---------------------------------------------------------------------------
// The trees

TCABFileEntry* AddCABFile(TDirectoryEntry* Parent) { return Parent->AddFileOf<TCABFileEntry>(); }

TCABTree::TCABTree(TCABImage* Image, TStream* S, THeader& H, int GroupIndex)
    : TTree(Image, S, nullptr), header_(H), image_(Image) {
  SetRoot(std::make_unique<TCABDirectoryEntry>());
  TreeType = ttData;
  const TUnshieldFileGroup& group = H.FileGroups.at(static_cast<size_t>(GroupIndex));
  Caption = qlp::ToDisplayText(group.Name);
  if (H.FileCount == 0 || group.FirstFile > group.LastFile) return;

  const uint32_t last = std::min(group.LastFile, H.FileCount - 1);
  if (group.FirstFile > last) return;
  // Only the files no earlier group listed: each is looked at once.
  int64_t looked = 0;
  // Files of one folder mostly come together: its folder is looked up once.
  std::optional<uint32_t> folderIndex;
  TDirectoryEntry* folder = nullptr;
  for (uint32_t f = Image->NextUnlisted(group.FirstFile); f <= last; f = Image->NextUnlisted(f)) {
    Image->unlisted_[f] = f + 1;
    ++looked;
    const TFileDescriptor& d = Image->GetFileDescriptor(f);
    if (!Image->IsFileValid(f)) continue;
    std::string name = qlp::ToDisplayText(BaseName(Image->GetFileName(f)));
    if (name.empty() || name == "." || name == "..") continue;
    if (Image->entries_ >= TCABImage::MaxEntries) {
      Image->tooMany_ = true;
      return;
    }
    if (!Image->ClaimData(f)) continue;
    const uint32_t dirIndex = Image->GetDirectoryIndex(f);
    if (folderIndex != dirIndex) {
      const std::string folderName = qlp::ToDisplayText(Image->GetDirectoryName(dirIndex));
      folder = folderName.empty() ? Root() : FindOrCreateFolder(Root(), folderName);
      folderIndex = dirIndex;
    }
    if (!folder) {
      ++TooDeep;
      continue;
    }
    ++Image->entries_;
    TCABFileEntry* e = AddCABFile(folder);
    e->Name = std::move(name);
    e->Size = static_cast<int64_t>(d.ExpandedSize);
    e->CompressedSize = static_cast<int64_t>(d.CompressedSize);
    e->Volume = d.Volume;
    e->ID = static_cast<int32_t>(f);
  }
  Image->namedAgain_ += int64_t{last} - group.FirstFile + 1 - looked;
}

TCABTree::~TCABTree() = default;

TDirectoryEntry* TCABTree::FindOrCreateFolder(TDirectoryEntry* Dir, std::string_view Path) {
  return ql::FindOrCreateFolder(Dir, Path, '\\');
}

std::string TCABTree::VolumeFileName(const std::string& FileName, int From, int To) {
  const std::string from = std::to_string(From) + ".", to = std::to_string(To) + ".";
  std::string name = qlp::ExtractFileName(FileName);
  for (size_t at = name.find(from); at != std::string::npos; at = name.find(from, at + to.size())) {
    name.replace(at, from.size(), to);
  }
  return qlp::ExtractFilePath(FileName) + name;
}

void TCABTree::OpenVolume(int Volume) {
  const std::string current = Stream->FileName();
  const std::string next = VolumeFileName(current, CurrentVolume, Volume);
  if (next == current)
    throw EQLError("Cannot find volume " + std::to_string(Volume) + " of the cabinet: the name " +
                   qlp::ExtractFileName(current) + " holds no volume number " + std::to_string(CurrentVolume) + ".");
  auto opened = std::make_unique<TFileStream>(qlp::ResolveCaseInsensitive(next), TFileStream::fmOpenRead);
  ownStream_ = std::move(opened);  // the engine's stream is never released here
  Stream = ownStream_.get();
  CurrentVolume = Volume;
  Stream->Seek(kVolumeHeaderSize);
}

const TFileDescriptor& TCABTree::DescriptorOf(const TEntry* Entry) const {
  return header_.FileDescriptors.at(static_cast<uint32_t>(Entry->ID));
}

int64_t TCABTree::BeginRead(TEntry* Entry) {
  InBuffer.resize(kBlockSize);
  Buffer.resize(kBlockSize);
  const TFileDescriptor& d = DescriptorOf(Entry);
  Done = 0;
  consumed_ = 0;
  obfuscated_ = d.Flags & kFileObfuscated;
  pending_.clear();
  pendingDamage_.clear();
  // An empty file needs no volume, not even a missing one.
  if (Entry->Size == 0) return 0;
  const int volume = image_->VolumeOf(static_cast<uint32_t>(Entry->ID));
  if (volume != CurrentVolume) {
    try {
      OpenVolume(volume);
    } catch (const std::exception& e) {
      VolumeFailed(qlp::ExtractFileName(VolumeFileName(Stream->FileName(), CurrentVolume, volume)), e.what());
    }
  }
  Stream->Seek(static_cast<int64_t>(d.DataOffset));
  return 0;
}

void TCABTree::VolumeFailed(const std::string& Volume, const std::string& What) { throw EPartMissing(Volume, What); }

int64_t TCABTree::PromisedEnd() const {
  // After the common header: data offset, a word, first and last file
  // index, then offset and sizes of the first and of the last file (32-bit
  // in the old layout, 64-bit in the new one). Only the stored size counts.
  uint8_t h[kVolumeHeadBytes];
  const int64_t at = Stream->Position();
  try {
    Stream->ReadAt(0, h, sizeof h);
  } catch (const EReadError&) {
    Stream->Seek(at);
    return -1;
  }
  Stream->Seek(at);
  const bool old = header_.VersionKey == 4000 || header_.VersionKey == 4101;
  const auto field = [&](size_t At) -> uint64_t { return old ? GetLE32(h + At) : GetLE64(h + At); };
  const auto end = [](uint64_t Offset, uint64_t Size) {
    return static_cast<int64_t>(std::min<uint64_t>(Offset, uint64_t{1} << 48) + std::min<uint64_t>(Size, uint64_t{1} << 48));
  };
  return old ? std::max(end(field(kVhOldFirstOffset), field(kVhOldFirstStored)),
                        end(field(kVhOldLastOffset), field(kVhOldLastStored)))
             : std::max(end(field(kVhNewFirstOffset), field(kVhNewFirstStored)),
                        end(field(kVhNewLastOffset), field(kVhNewLastStored)));
}

int64_t TCABTree::ReadData(uint8_t* Dest, int64_t Count, bool Split) {
  const int64_t got = ReadVolumes(Dest, Count, Split);
  if (obfuscated_) Unscramble(Dest, got, consumed_);
  consumed_ += got;
  return got;
}

int64_t TCABTree::ReadVolumes(uint8_t* Dest, int64_t Count, bool Split) {
  if (!pending_.empty()) VolumeFailed(std::exchange(pendingVolume_, {}), std::exchange(pending_, {}));
  int64_t got = std::max<int64_t>(Stream->Read(Dest, Count), 0);
  // Every pass opens the next volume or raises: the walk ends at the last one.
  while (got < Count && Split) {
    std::string failure, volume;
    // A volume shorter than its own header says ends the data here: what
    // the next volume holds belongs to the part this one lost.
    const int64_t size = Stream->Size(), promised = PromisedEnd();
    if (promised > size) {
      volume = qlp::ExtractFileName(Stream->FileName());
      failure = volume + " is cut short: it ends at byte " + std::to_string(size) +
                ", its header promises data up to byte " + std::to_string(promised);
    } else {
      try {
        OpenVolume(CurrentVolume + 1);
      } catch (const std::exception& e) {
        volume = qlp::ExtractFileName(VolumeFileName(Stream->FileName(), CurrentVolume, CurrentVolume + 1));
        failure = e.what();
      }
    }
    if (!failure.empty()) {
      // What was read stays in the file; the failure ends it with the next block.
      if (got == 0) VolumeFailed(volume, failure);
      pending_ = failure;
      pendingVolume_ = volume;
      return got;
    }
    got += std::max<int64_t>(Stream->Read(Dest + got, Count - got), 0);
  }
  return got;
}

int64_t TCABTree::ReadBlock(TEntry* Entry) {
  const TFileDescriptor& d = DescriptorOf(Entry);
  const bool split = d.Flags & kFileSplit;
  const int64_t left = Entry->Size - Done;
  if (left <= 0) return 0;
  if (!pendingDamage_.empty()) throw EDataError(std::exchange(pendingDamage_, {}));
  // A file never takes more than its own stored bytes: what lies after
  // them is another file's.
  const auto stored = static_cast<int64_t>(d.CompressedSize);
  const auto storedEnd = [&] {
    return EDataError("The stored data of the file end after " + std::to_string(Done) + " of its " +
                      std::to_string(Entry->Size) + " bytes: the cabinet's header is damaged.");
  };

  if (!(d.Flags & kFileCompressed)) {
    const int64_t wanted = std::min({kBlockSize, left, stored - Done});
    if (wanted <= 0) throw storedEnd();
    const int64_t n = ReadData(Buffer.data(), wanted, split);
    if (n == left && stored > Entry->Size) SayDataRunOn(Entry);
    return n;
  }

  const int64_t chunkStart = Stream->Position();
  const int chunkVolume = CurrentVolume;
  const auto chunkName = [&] {
    return "The compressed chunk at byte " + std::to_string(chunkStart) + " of " +
           qlp::ExtractFileName(VolumeFileName(Stream->FileName(), CurrentVolume, chunkVolume));
  };
  if (consumed_ + 2 > stored) throw storedEnd();
  uint8_t length[2];
  if (ReadData(length, 2, split) < 2) return 0;
  if (consumed_ + GetLE16(length) > stored)
    throw EDataError(chunkName() + " reaches past the stored data of its file: the cabinet is damaged.");
  const int64_t size = ReadData(InBuffer.data(), GetLE16(length), split);

  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EQLError("Not enough memory to decompress the cabinet.");
  z.next_in = InBuffer.data();
  z.avail_in = static_cast<uInt>(size);
  z.next_out = Buffer.data();
  z.avail_out = static_cast<uInt>(Buffer.size());
  int r = inflate(&z, Z_FINISH);
  const int64_t produced = static_cast<int64_t>(z.total_out);
  // A full block with more to come: a chunk inflates to 65,536 bytes at
  // most, so one byte more means damage.
  bool overlong = false;
  if (r != Z_STREAM_END && z.avail_out == 0) {
    uint8_t more;
    z.next_out = &more;
    z.avail_out = 1;
    r = inflate(&z, Z_FINISH);
    overlong = z.avail_out == 0;
  }
  inflateEnd(&z);
  // A chunk may end without a final block: it keeps what it gave. Anything
  // else is damaged data.
  if (overlong) {
    // The block holds the file's own first bytes of the chunk: they are
    // kept, and the file ends at the next block.
    pendingDamage_ = chunkName() + " inflates to more than 65,536 bytes: the cabinet is damaged.";
  } else if (r != Z_STREAM_END && r != Z_BUF_ERROR && r != Z_OK) {
    if (r == Z_MEM_ERROR) throw EQLError("Not enough memory to decompress the cabinet.");
    throw EDataError(chunkName() + " does not decompress.");
  }
  // The block that fills the file, with more data in it or in the chunk
  // after it.
  if (produced >= left && (produced > left || overlong || (consumed_ < stored && NextChunkGivesData(split, stored)))) {
    pendingDamage_.clear();
    SayDataRunOn(Entry);
  }
  return std::min(produced, left);
}

bool TCABTree::NextChunkGivesData(bool Split, int64_t Stored) {
  // Only whether it inflates to a byte at all: a chunk of an empty final
  // block gives none. What cannot be read tells nothing.
  try {
    uint8_t length[2];
    if (consumed_ + 2 > Stored || ReadData(length, 2, Split) < 2 || consumed_ + GetLE16(length) > Stored) return false;
    const int64_t size = ReadData(InBuffer.data(), GetLE16(length), Split);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    uint8_t first;
    z.next_in = InBuffer.data();
    z.avail_in = static_cast<uInt>(size);
    z.next_out = &first;
    z.avail_out = 1;
    inflate(&z, Z_SYNC_FLUSH);
    const bool gives = z.total_out > 0;
    inflateEnd(&z);
    return gives;
  } catch (const std::exception&) {
    return false;
  }
}

void TCABTree::SayDataRunOn(const TEntry* Entry) const {
  // The loop asks for no block after the one that fills the file: said
  // here, with the listed bytes kept.
  const std::string size = std::to_string(Entry->Size);
  Host().ShowMessage("The stored data of the file " + OutputName + " run on past its " + size +
                     " bytes: the cabinet's header is damaged. The file holds its first " + size + " bytes.");
}

void TCABTree::EndRead(TEntry*) {
  InBuffer = {};
  Buffer.clear();
}

std::unique_ptr<TImage> CreateCABImage(TStream& Stream) { return std::make_unique<TCABImage>(Stream); }

}  // namespace ql
