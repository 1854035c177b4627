// Atari ST floppy images and their FAT12 file system.
//
// Layout. A raw image (.st) is the disk's sectors in order: track 0 side 0,
// track 0 side 1, track 1 side 0 and so on. An MSA file holds the same
// tracks behind a 10-byte big-endian header (identifier, sectors per track,
// sides - 1, first and last track stored); each track side follows as a
// 2-byte length L and L bytes: the sectors as they are when L is a whole
// track side, else run-length coded, where 0xE5, a value byte and a 2-byte
// count stand for that many copies of the value and any other byte for
// itself. The disk itself is FAT12 as an Atari writes it: a boot sector
// whose bytes 11-29 are the parameter block, the FATs from the second
// sector on, the root directory, then the data clusters from number 2.
//
// Strategy. The whole disk is brought into memory once (a raw image up to
// the last byte its file system can address, an MSA file decoded), the
// geometry is read from the boot sector and checked against the image, and
// every folder is read at once into entries. Files are then read cluster
// by cluster along their FAT chain, one cluster per block. Nothing read
// from the disk is trusted: chains end at the first value that is not a
// data cluster of this disk or that they met before, a folder whose
// clusters were already read as a folder is listed but not entered again,
// and MSA records are decoded within their own length and track side.

#include "ext_atari.h"
#include "ext_bytes.h"
#include "ext_text.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace ql {

namespace {

constexpr uint16_t kLastDataCluster = 0xFF0;  // 2..0xFF0 are data clusters; the rest end a chain
constexpr int kDirEntrySize = 32;

// Directory entry fields (byte offsets in the 32-byte entry; numbers
// little-endian).
enum : size_t {
  kDeName = 0,        // 8 bytes, blank-padded; 0 ends the folder, 0xE5 marks a deleted entry
  kDeExtension = 8,   // 3 bytes, blank-padded
  kDeAttributes = 11,
  kDeTime = 22,       // 16 bits: hour, minute, second / 2
  kDeDate = 24,       // 16 bits: year - 1980, month, day
  kDeCluster = 26,    // 16 bits: the first cluster
  kDeSize = 28,       // 32 bits
};
constexpr size_t kNameBytes = 8, kExtensionBytes = 3;
enum : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrLabel = 0x08,
  kAttrFolder = 0x10,
  kAttrArchive = 0x20,
  kAttrLongName = 0x0F,  // the attributes of a long-name slot of later systems
};
constexpr uint8_t kDeletedMark = 0xE5;

// Bounds of the MSA header: floppy drives have two sides, and no format has
// more than a few dozen sectors per track or a few more than 80 tracks. They
// bound what a tiny file can make us decode.
constexpr int kMsaMaxSectorsPerTrack = 64;
constexpr int kMsaMaxTrack = 255;
constexpr int kMsaSectorSize = 512;


// A name field up to its first zero byte.
std::string Field(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// "README.TXT" from "README  " and "TXT", "MAKEFILE" from "MAKEFILE" and "   ".
std::string EntryName(const uint8_t* E) {
  std::string name(TrimRightText(Field(E + kDeName, kNameBytes)));
  std::string ext = Field(E + kDeExtension, kExtensionBytes);
  if (std::any_of(ext.begin(), ext.end(), [](char c) { return static_cast<unsigned char>(c) > 32; }))
    name.append(1, '.').append(TrimRightText(ext));
  return name;
}

std::string AttributeText(uint8_t a) {
  std::string s;
  if (a & kAttrReadOnly) s += 'R';
  if (a & kAttrHidden) s += 'H';
  if (a & kAttrSystem) s += 'S';
  if (a & kAttrArchive) s += 'A';
  return s;
}

// The entry date text; question marks stand in for a part that is not valid.
std::string DateText(uint16_t Date, uint16_t Time) {
  char buf[32];
  std::string text;
  int day = Date & 0x1F, month = (Date >> 5) & 0x0F, year = (Date >> 9) + 1980;
  if (day >= 1 && month >= 1 && month <= 12) {
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d", year, month, day);
    text = buf;
  } else {
    text = "\?\?\?\?-\?\?-\?\?";
  }
  int hour = Time >> 11, minute = (Time >> 5) & 0x3F, second = (Time & 0x1F) * 2;
  if (hour <= 23 && minute <= 59 && second <= 58) {
    std::snprintf(buf, sizeof buf, " %.2d:%.2d:%.2d", hour, minute, second);
    text += buf;
  } else {
    text += " \?\?:\?\?:\?\?";
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// The FAT12 tree

TFAT12Tree::TFAT12Tree(TSTImage* Image, TStream* S, int64_t ARootOffset) : TTree(Image, S, nullptr) {
  auto root = std::make_unique<TFAT12DirectoryEntry>();
  root->Offset = ARootOffset;
  TFAT12DirectoryEntry* r = root.get();
  SetRoot(std::move(root));
  RootOffset = ARootOffset;

  bytesPerSector_ = Image->BytesPerSector();
  clusterSize_ = Image->ClusterSize;
  rootEntries_ = static_cast<uint32_t>(Image->RootEntries());
  imageSize_ = Stream->Size();
  // The root directory fills whole sectors; the data area begins after them.
  int64_t rootSectors = (static_cast<int64_t>(rootEntries_) * kDirEntrySize + bytesPerSector_ - 1) / bytesPerSector_;
  dataOffset_ = RootOffset + rootSectors * bytesPerSector_;
  int64_t fatBytes = std::min<int64_t>(static_cast<int64_t>(Image->SectorsPerFAT()) * bytesPerSector_,
                                       imageSize_ - bytesPerSector_);
  fatEntries_ = fatBytes > 0 ? static_cast<uint32_t>(fatBytes * 2 / 3) : 0;
  dirClusters_.assign(kLastDataCluster + 1, false);

  ReadDirectory(r);
}

uint16_t TFAT12Tree::NextCluster(uint16_t N) {
  if (N >= fatEntries_) return 0xFFF;
  uint8_t w[2];
  Stream->ReadAt(bytesPerSector_ + N * 3 / 2, w, 2);
  uint16_t v = GetLE16(w);
  return (N & 1) ? static_cast<uint16_t>(v >> 4) : static_cast<uint16_t>(v & 0xFFF);
}

int64_t TFAT12Tree::ClusterOffset(uint16_t N) const {
  return (static_cast<int64_t>(N) - 2) * clusterSize_ + dataOffset_;
}

bool TFAT12Tree::IsDataCluster(uint32_t N) const {
  return N >= 2 && N <= kLastDataCluster && N < fatEntries_ && ClusterOffset(static_cast<uint16_t>(N)) < imageSize_;
}

std::vector<uint16_t> TFAT12Tree::Chain(uint16_t First, size_t Limit) {
  std::vector<uint16_t> clusters;
  std::vector<bool> seen(kLastDataCluster + 1, false);
  uint16_t c = First;
  while (clusters.size() < Limit && IsDataCluster(c) && !seen[c]) {
    seen[c] = true;
    clusters.push_back(c);
    c = NextCluster(c);
  }
  return clusters;
}

// Folders are read depth first without recursion, so that a deep (or
// hostile) nesting cannot exhaust the stack: each open folder keeps where
// its listing stands, and a sub-folder is read right after it is added.
void TFAT12Tree::ReadDirectory(TFAT12DirectoryEntry* Top) {
  struct Listing {
    TFAT12DirectoryEntry* dir;
    std::vector<uint16_t> clusters;  // empty for the root
    int64_t slots = 0;               // 32-byte slots the folder may hold
    int64_t next = 0;
    TFAT12DirectoryEntry* upLink = nullptr;
    bool upLinkFilled = false;
  };
  const int64_t perCluster = clusterSize_ / kDirEntrySize;

  auto open = [&](TFAT12DirectoryEntry* Dir) {
    Listing l{Dir, {}, 0, 0, nullptr, false};
    if (Dir == Root()) {
      l.slots = rootEntries_;
      return l;
    }
    l.upLink = Dir->AddUpLink<TFAT12DirectoryEntry>();
    // A folder owns its chain up to the first cluster that some folder
    // already holds; one whose first cluster was read before (a loop back
    // to a folder above it, or a cross-linked folder) stays empty.
    for (uint16_t c : Chain(Dir->FirstCluster)) {
      if (dirClusters_[c]) break;
      dirClusters_[c] = true;
      l.clusters.push_back(c);
    }
    l.slots = static_cast<int64_t>(l.clusters.size()) * perCluster;
    return l;
  };

  std::vector<Listing> stack;
  stack.push_back(open(Top));
  while (!stack.empty()) {
    Listing& l = stack.back();
    if (l.next >= l.slots) {
      stack.pop_back();
      continue;
    }
    int64_t k = l.next++;
    int64_t offset = l.clusters.empty() ? RootOffset + k * kDirEntrySize
                                        : ClusterOffset(l.clusters[static_cast<size_t>(k / perCluster)]) +
                                              (k % perCluster) * kDirEntrySize;
    uint8_t e[kDirEntrySize];
    Stream->ReadAt(offset, e, kDirEntrySize);

    const uint8_t first = e[kDeName], attr = e[kDeAttributes];
    if (first == 0) {
      l.next = l.slots;  // the end of the folder
      continue;
    }
    if (first == kDeletedMark) continue;
    if (attr == kAttrLongName) continue;  // a long-name slot of a newer system, not a label
    if (attr & kAttrLabel) {
      Title = qlp::ToDisplayText(Field(e + kDeName, kNameBytes) + Field(e + kDeExtension, kExtensionBytes));
      continue;
    }
    const uint16_t fc = GetLE16(e + kDeCluster);
    if (first != '.' && (fc == 1 || fc > kLastDataCluster || (fc != 0 && ClusterOffset(fc) >= imageSize_))) {
      l.next = l.slots;  // an entry that points outside the disk ends its folder
      continue;
    }
    const bool folder = attr & kAttrFolder;
    if (folder && TrimText(Field(e + kDeName, kNameBytes)) == ".") continue;
    std::string name = EntryName(e);
    if (folder && name == "..") {
      // The folder's own up-link, made when it was opened, takes the on-disk entry's fields.
      if (l.upLink && !l.upLinkFilled) {
        l.upLink->Size = GetLE32(e + kDeSize);
        l.upLink->Attributes = AttributeText(attr);
        l.upLink->FirstCluster = fc;
        l.upLinkFilled = true;
      }
      continue;
    }

    if (folder && stack.size() > static_cast<size_t>(kMaxFolderDepth)) {
      ++TooDeep;
      continue;
    }
    TEntry* entry;
    TFAT12DirectoryEntry* sub = nullptr;
    if (folder) {
      sub = l.dir->AddDirectory();
      sub->FirstCluster = fc;
      sub->Offset = fc >= 2 ? ClusterOffset(fc) : 0;
      entry = sub;
    } else {
      TFAT12FileEntry* f = l.dir->AddFile();
      f->FirstCluster = fc;
      entry = f;
    }
    entry->Name = qlp::ToDisplayText(name);
    // A first cluster of 0 is how FAT marks a file without data.
    entry->Size = (fc == 0 && !folder) ? 0 : static_cast<int64_t>(GetLE32(e + kDeSize));
    entry->Attributes = AttributeText(attr);
    entry->Date = DateText(GetLE16(e + kDeDate), GetLE16(e + kDeTime));
    if (sub) stack.push_back(open(sub));  // invalidates l
  }
}

int64_t TFAT12Tree::BeginRead(TEntry* Entry) {
  Buffer.resize(static_cast<size_t>(clusterSize_));
  chain_.clear();
  nextBlock_ = 0;
  chainDamaged_ = false;
  auto* f = dynamic_cast<TFAT12FileEntry*>(Entry);
  if (f && f->Size > 0) {
    size_t needed = static_cast<size_t>((f->Size + clusterSize_ - 1) / clusterSize_);
    chain_ = Chain(f->FirstCluster, needed);
    if (chain_.size() < needed) {
      // A chain that goes on into a cluster past the end of a cut image
      // lost its data with the image; any other early end (an end mark, a
      // free or reserved cluster, a loop, a value outside the FAT) is a
      // damaged chain.
      const uint32_t next = chain_.empty() ? f->FirstCluster : NextCluster(chain_.back());
      const bool pastImage = next >= 2 && next <= kLastDataCluster && next < fatEntries_ &&
                             ClusterOffset(static_cast<uint16_t>(next)) >= imageSize_;
      chainDamaged_ = !pastImage;
    }
  }
  return 0;
}

int64_t TFAT12Tree::ReadBlock(TEntry* Entry) {
  // Past the end of the chain the file is short: 0 tells the extraction
  // that the image ended, the data error that the chain is damaged.
  if (nextBlock_ >= chain_.size()) {
    if (chainDamaged_) throw EDataError("The cluster chain of this file is damaged.");
    return 0;
  }
  int64_t offset = ClusterOffset(chain_[nextBlock_++]);
  int64_t wanted = std::min(Entry->Size - Done, clusterSize_);
  int64_t n = std::min(wanted, imageSize_ - offset);
  if (n <= 0) return 0;
  Stream->ReadAt(offset, Buffer.data(), n);
  // A cluster cut by the end of the image is the last one read.
  if (n < wanted) nextBlock_ = chain_.size();
  return n;
}

void TFAT12Tree::EndRead(TEntry*) {
  Buffer.clear();
  chain_.clear();
}

// ---------------------------------------------------------------------------
// Raw images

TSTImage::TSTImage(TStream& Source) {
  ReadBootSector(Source);
  // The whole image, but nothing past the last byte its file system can
  // address: a damaged boot sector cannot make us read a huge file.
  int64_t size = std::min(Source.Size(), std::max<int64_t>(AddressableEnd(), static_cast<int64_t>(BootSector.size())));
  auto copy = std::make_unique<TMemoryStream>();
  copy->Data().resize(static_cast<size_t>(size));
  Source.ReadAt(0, copy->Data().data(), size);
  UseOwnStream(std::move(copy));
  OpenDisk("ST Image");
}

int TSTImage::BytesPerSector() const { return GetLE16(&BootSector[kBsBytesPerSector]); }
int TSTImage::RootEntries() const { return GetLE16(&BootSector[kBsRootEntries]); }
int TSTImage::SectorsPerFAT() const { return GetLE16(&BootSector[kBsSectorsPerFAT]); }

int64_t TSTImage::RootOffset() const {
  return static_cast<int64_t>(NumberOfFATs()) * SectorsPerFAT() * BytesPerSector() + BytesPerSector();
}

void TSTImage::ReadBootSector(TStream& Source) {
  Source.ReadAt(0, BootSector.data(), static_cast<int64_t>(BootSector.size()));
  int bps = BytesPerSector();
  bootSectorSound_ = (bps == 128 || bps == 256 || bps == 512 || bps == 1024) &&
                     (NumberOfFATs() == 1 || NumberOfFATs() == 2) && SectorsPerCluster() > 0 &&
                     (SectorsPerCluster() & (SectorsPerCluster() - 1)) == 0;
  if (bps != 128 && bps != 256 && bps != 512 && bps != 1024) {
    BootSector[kBsBytesPerSector] = 0x00;  // 512
    BootSector[kBsBytesPerSector + 1] = 0x02;
  }
  if (msa_ && BootSector[kBsNumberOfFATs] == 0) BootSector[kBsNumberOfFATs] = 2;
  ClusterSize = SectorsPerCluster() * BytesPerSector();
}

int64_t TSTImage::AddressableEnd() const {
  int64_t rootBytes = (static_cast<int64_t>(RootEntries()) * kDirEntrySize + BytesPerSector() - 1) / BytesPerSector() *
                      BytesPerSector();
  int64_t fatEntries = static_cast<int64_t>(SectorsPerFAT()) * BytesPerSector() * 2 / 3;
  int64_t lastCluster = std::min<int64_t>(kLastDataCluster, fatEntries - 1);
  int64_t clusters = lastCluster >= 2 ? lastCluster - 1 : 0;
  return RootOffset() + rootBytes + clusters * ClusterSize;
}

void TSTImage::OpenDisk(const char* Caption) {
  if (ClusterSize <= 0)
    throw EQLError("Invalid boot sector: it gives 0 sectors per cluster, so no file can be read.");
  const int64_t rootOffset = RootOffset();
  const int64_t size = Stream->Size();
  if (rootOffset + kDirEntrySize > size)
    throw EQLError("Invalid boot sector: the root directory would start at byte " + std::to_string(rootOffset) +
                   ", past the end of the " + std::to_string(size) + "-byte image.");

  auto tree = std::make_unique<TFAT12Tree>(this, Stream, rootOffset);
  tree->TreeType = ttData;
  // A disk without entries opens as an empty list when its boot sector is
  // sound in every field; on a boot sector that is only usable, nothing
  // shows that this is a floppy at all.
  if (tree->Root()->Directories.Count() == 0 && tree->Root()->Files.Count() == 0 && !bootSectorSound_) return;

  tree->Caption = Caption;
  // The progress bars count in DataSize units and step once per block, and
  // a block here is a cluster.
  auto track = std::make_unique<TTrackItem>();
  track->DataSize = ClusterSize;
  track->SectorSize = BytesPerSector();
  tree->Track = track.get();
  OwnTracks.Add(std::move(track));
  Sessions.Add(std::make_unique<TSessionItem>());
  tree->Session = Sessions.Last();
  Title = tree->Title;
  Trees.Add(std::move(tree));
  AddColumns(0);
}

void TSTImage::AddColumns(int TreeIndex) { Trees.GetItem(TreeIndex)->AddArchiveColumns(); }

// ---------------------------------------------------------------------------
// MSA images

TMSAImage::TMSAImage(TStream& Source) {
  msa_ = true;
  uint8_t h[10];
  Source.ReadAt(0, h, sizeof h);
  Id = GetBE16(h);
  SectorsPerTrack = GetBE16(h + 2);
  const uint16_t sides = GetBE16(h + 4);
  StartTrack = GetBE16(h + 6);
  EndTrack = GetBE16(h + 8);
  if (sides > 1 || SectorsPerTrack < 1 || SectorsPerTrack > kMsaMaxSectorsPerTrack || StartTrack > EndTrack ||
      EndTrack > kMsaMaxTrack)
    throw EQLError("Invalid MSA header: " + std::to_string(SectorsPerTrack) + " sectors per track, " +
                   std::to_string(sides + 1) + " sides, tracks " + std::to_string(StartTrack) + " to " +
                   std::to_string(EndTrack) + ".");
  Sides = static_cast<uint16_t>(sides + 1);

  auto disk = std::make_unique<TMemoryStream>();
  const bool whole = Decompress(Source, *disk);
  UseOwnStream(std::move(disk));
  ReadBootSector(*Stream);
  OpenDisk("MSA Image");
  if (!whole && Trees.Count() > 0) {
    const int64_t total = static_cast<int64_t>(EndTrack - StartTrack + 1) * Sides;
    Host().ShowMessage("The MSA image is damaged: only " + std::to_string(DecodedSides) + " of its " +
                       std::to_string(total) + " track sides could be read; files stored after them are incomplete.");
  }
}

bool TMSAImage::Decompress(TStream& Source, TMemoryStream& Dest) {
  std::vector<uint8_t>& out = Dest.Data();
  out.clear();
  DecodedSides = 0;
  // MSA track sides are made of 512-byte sectors, whatever the boot sector says.
  const size_t sideBytes = static_cast<size_t>(SectorsPerTrack) * kMsaSectorSize;
  const int64_t fileSize = Source.Size();
  int64_t pos = 10;
  std::vector<uint8_t> record;
  bool whole = true;

  for (int track = StartTrack; whole && track <= EndTrack; ++track) {
    for (int side = 0; whole && side < Sides; ++side) {
      if (pos + 2 > fileSize) {
        whole = false;
        break;
      }
      uint8_t len[2];
      Source.ReadAt(pos, len, 2);
      pos += 2;
      const size_t length = GetBE16(len);
      // A record cut by the end of the file is decoded as far as it goes.
      const size_t present = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), fileSize - pos));
      record.resize(present);
      Source.ReadAt(pos, record.data(), static_cast<int64_t>(present));
      pos += static_cast<int64_t>(length);
      if (present < length) whole = false;

      const size_t start = out.size();
      if (length == sideBytes) {
        out.insert(out.end(), record.begin(), record.end());
      } else {
        size_t i = 0;
        while (out.size() - start < sideBytes) {
          if (i >= present) break;
          uint8_t b = record[i++];
          if (b != 0xE5) {
            out.push_back(b);
            continue;
          }
          if (i + 3 > present) break;
          uint8_t value = record[i];
          size_t count = GetBE16(&record[i + 1]);
          i += 3;
          // A run may not spill into the next track side.
          if (count > sideBytes - (out.size() - start)) break;
          out.insert(out.end(), count, value);
        }
      }
      if (out.size() - start < sideBytes) whole = false;
      if (whole) ++DecodedSides;
    }
  }
  Source.Seek(0);
  Dest.Seek(0);
  return whole;
}

std::unique_ptr<TImage> CreateSTImage(TStream& Stream, bool Msa) {
  if (Msa) return std::make_unique<TMSAImage>(Stream);
  return std::make_unique<TSTImage>(Stream);
}

}  // namespace ql
