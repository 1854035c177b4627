// Small builders of disc and floppy images, byte by byte, for the hostile
// input tests and the fuzz targets. Each builder writes only what the
// readers look at, so a test can set any field to a hostile value (a name
// with "/" or NUL, an extent that points at its own folder, a size near
// 2^32) without a real mastering tool in between.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace hostile {

inline void Put8(std::string& s, size_t at, uint8_t v) {
  if (s.size() < at + 1) s.resize(at + 1, '\0');
  s[at] = static_cast<char>(v);
}
inline void Put16(std::string& s, size_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) Put8(s, at + i, static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) Put8(s, at + i, static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put64(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) Put8(s, at + i, static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put16BE(std::string& s, size_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) Put8(s, at + i, static_cast<uint8_t>(v >> (8 * (1 - i))));
}
inline void Put32BE(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) Put8(s, at + i, static_cast<uint8_t>(v >> (8 * (3 - i))));
}
inline void Put64BE(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) Put8(s, at + i, static_cast<uint8_t>(v >> (8 * (7 - i))));
}
inline void PutText(std::string& s, size_t at, std::string_view t) {
  if (s.size() < at + t.size()) s.resize(at + t.size(), '\0');
  std::memcpy(s.data() + at, t.data(), t.size());
}

// ---------------------------------------------------------------------------
// ISO 9660 (2048-byte sectors).

struct IsoRecord {
  std::string Name;  // raw identifier bytes; "\0" and "\1" are the folder itself and its parent
  uint32_t Extent = 0;
  uint32_t Size = 0;
  bool Folder = false;
};

// One directory record, padded to an even length.
inline std::string IsoRecordBytes(const IsoRecord& r) {
  std::string b(33, '\0');
  PutText(b, 33, r.Name);
  if (b.size() % 2) b.push_back('\0');
  Put8(b, 0, static_cast<uint8_t>(b.size()));
  Put32(b, 2, r.Extent);
  Put32BE(b, 6, r.Extent);
  Put32(b, 10, r.Size);
  Put32BE(b, 14, r.Size);
  const uint8_t when[] = {109, 3, 7, 14, 5, 9, 0};  // 2009-03-07 14:05:09
  for (size_t i = 0; i < sizeof when; ++i) Put8(b, 18 + i, when[i]);
  Put8(b, 25, r.Folder ? 2 : 0);
  Put16(b, 28, 1);
  Put8(b, 32, static_cast<uint8_t>(r.Name.size()));
  return b;
}

class IsoImage {
 public:
  static constexpr size_t kSector = 2048;
  explicit IsoImage(uint32_t Sectors = 24) : Bytes(Sectors * kSector, '\0') {}
  std::string Bytes;

  size_t At(uint32_t sector) const { return static_cast<size_t>(sector) * kSector; }
  void Grow(uint32_t sectors) {
    if (Bytes.size() < At(sectors)) Bytes.resize(At(sectors), '\0');
  }

  // A volume descriptor: type 1 primary, 2 supplementary (Joliet when
  // joliet is set), 255 terminator, with the root folder's record.
  void Descriptor(uint32_t sector, uint8_t type, uint32_t rootExtent = 0, uint32_t rootSize = 0,
                  std::string_view label = "HOSTILE", bool joliet = false, uint16_t blockSize = 2048) {
    Grow(sector + 1);
    const size_t a = At(sector);
    std::string d(kSector, '\0');
    Put8(d, 0, type);
    PutText(d, 1, "CD001");
    Put8(d, 6, 1);
    if (type != 255) {
      std::string id(32, joliet ? '\0' : ' ');
      if (joliet) {
        for (size_t i = 0; i < label.size() && 2 * i + 1 < 32; ++i) id[2 * i + 1] = label[i];
      } else {
        id.replace(0, std::min<size_t>(label.size(), 32), label.substr(0, 32));
      }
      PutText(d, 40, id);
      Put32(d, 80, static_cast<uint32_t>(Bytes.size() / kSector));
      if (joliet) PutText(d, 88, "%/E");
      Put16(d, 128, blockSize);
      PutText(d, 156, IsoRecordBytes({std::string(1, '\0'), rootExtent, rootSize, true}).substr(0, 34));
    }
    Bytes.replace(a, kSector, d);
  }
  void Text(uint32_t sector, std::string_view t) {
    Grow(sector + 1);
    PutText(Bytes, At(sector), t);
  }

  // A folder extent of one sector or more: "." and ".." first, then the records.
  void Directory(uint32_t sector, uint32_t parent, const std::vector<IsoRecord>& records,
                 uint32_t sectors = 1) {
    Grow(sector + sectors);
    std::string d = IsoRecordBytes({std::string(1, '\0'), sector, sectors * 2048u, true}) +
                    IsoRecordBytes({std::string(1, '\1'), parent, 2048, true});
    for (const IsoRecord& r : records) {
      std::string b = IsoRecordBytes(r);
      if (d.size() % kSector + b.size() > kSector) d.resize((d.size() / kSector + 1) * kSector, '\0');
      d += b;
    }
    d.resize(std::max<size_t>(d.size(), sectors * kSector), '\0');
    Bytes.replace(At(sector), d.size(), d);
  }

  // A small sound image: primary at 16, terminator at 17, root at 18 with
  // README.TXT;1 (sector 19) and the folder DOCS (sector 20) holding NOTE.TXT;1 (sector 21).
  static IsoImage Small() {
    IsoImage iso(24);
    iso.Descriptor(16, 1, 18, 2048);
    iso.Descriptor(17, 255);
    iso.Directory(18, 18, {{"README.TXT;1", 19, 6}, {"DOCS", 20, 2048, true}});
    iso.Text(19, "hello\n");
    iso.Directory(20, 18, {{"NOTE.TXT;1", 21, 5}});
    iso.Text(21, "note\n");
    return iso;
  }

  // The same sectors as raw 2352-byte mode 1 sectors (sync, header, data, no EDC).
  std::string Raw2352() const {
    std::string raw;
    const size_t n = Bytes.size() / kSector;
    raw.reserve(n * 2352);
    for (size_t s = 0; s < n; ++s) {
      std::string h(16, '\0');
      for (int i = 1; i <= 10; ++i) h[static_cast<size_t>(i)] = '\xff';
      const uint32_t lba = static_cast<uint32_t>(s) + 150;
      auto bcd = [](uint32_t v) { return static_cast<char>(((v / 10) << 4) | (v % 10)); };
      h[12] = bcd(lba / 4500);
      h[13] = bcd(lba / 75 % 60);
      h[14] = bcd(lba % 75);
      h[15] = 1;
      raw += h;
      raw.append(Bytes, s * kSector, kSector);
      raw.append(288, '\0');
    }
    return raw;
  }
};

// Joliet identifiers: UCS-2 big-endian.
inline std::string Ucs2(std::u16string_view s) {
  std::string r;
  for (char16_t c : s) {
    r.push_back(static_cast<char>(c >> 8));
    r.push_back(static_cast<char>(c & 0xff));
  }
  return r;
}

// ---------------------------------------------------------------------------
// UDF (ECMA-167) on 2048-byte sectors, behind an ISO 9660 bridge. Tags
// carry only their identifiers: the reader checks no checksum.

class UdfImage {
 public:
  static constexpr uint32_t kPartition = 300;  // partition start sector
  IsoImage Iso{kPartition + 40};
  std::string& Bytes() { return Iso.Bytes; }

  UdfImage() {
    Iso.Descriptor(16, 1, 22, 2048);
    Iso.Descriptor(17, 255);
    Iso.Text(18, std::string("\0BEA01\1", 7));
    Iso.Text(19, std::string("\0NSR02\1", 7));
    Iso.Text(20, std::string("\0TEA01\1", 7));
    Iso.Directory(22, 22, {});
    // Anchor at 256: the main sequence is 4 sectors at 32.
    Tag(256, 2);
    Put32(Bytes(), Iso.At(256) + 16, 4 * 2048);
    Put32(Bytes(), Iso.At(256) + 20, 32);
    Tag(32, 1);  // primary volume descriptor with the label
    Put8(Bytes(), Iso.At(32) + 24, 8);
    PutText(Bytes(), Iso.At(32) + 25, "HOSTILE");
    Put8(Bytes(), Iso.At(32) + 55, 8);
    Tag(33, 5);
    Put32(Bytes(), Iso.At(33) + 188, kPartition);
    Tag(34, 6);
    Put32(Bytes(), Iso.At(34) + 212, 2048);  // logical block size
    Put32(Bytes(), Iso.At(34) + 252, 0);     // file set descriptor at block 0
    Tag(35, 8);
    Tag(kPartition, 256);
    Put32(Bytes(), Iso.At(kPartition) + 400, 2048);
    Put32(Bytes(), Iso.At(kPartition) + 404, 1);  // root file entry at block 1
  }

  void Tag(uint32_t sector, uint16_t id) {
    Iso.Grow(sector + 1);
    Put16(Bytes(), Iso.At(sector), id);
  }
  size_t Block(uint32_t block) const { return Iso.At(kPartition + block); }

  // A file entry at block with one short allocation descriptor (or, when
  // embedded is given, that data right after the entry).
  void FileEntry(uint32_t block, uint64_t infoLength, uint32_t extentLength, uint32_t extentBlock,
                 bool recorded = true) {
    Iso.Grow(kPartition + block + 1);
    const size_t a = Block(block);
    Put16(Bytes(), a, 261);
    Put64(Bytes(), a + 56, infoLength);
    Put64(Bytes(), a + 64, recorded ? (extentLength + 2047) / 2048 : 0);
    Put16(Bytes(), a + 84 + 2, 2009);
    Put8(Bytes(), a + 84 + 4, 3);
    Put8(Bytes(), a + 84 + 5, 7);
    Put8(Bytes(), a + 84 + 6, 14);
    Put8(Bytes(), a + 84 + 7, 5);
    Put8(Bytes(), a + 84 + 8, 9);
    Put32(Bytes(), a + 168, 0);
    Put32(Bytes(), a + 172, 8);
    Put32(Bytes(), a + 176, extentLength);
    Put32(Bytes(), a + 180, extentBlock);
  }

  struct Fid {
    std::string Name;  // raw CS0 bytes, compression ID first; empty for the parent link
    uint32_t Icb = 0;
    bool Folder = false;
  };
  static std::string FidBytes(const Fid& f) {
    std::string b(38, '\0');
    Put16(b, 0, 257);
    Put16(b, 16, 1);
    Put8(b, 18, static_cast<uint8_t>((f.Folder ? 2 : 0) | (f.Name.empty() ? 8 : 0)));
    Put8(b, 19, static_cast<uint8_t>(f.Name.size()));
    Put32(b, 20, 2048);
    Put32(b, 24, f.Icb);
    PutText(b, 38, f.Name);
    b.resize((b.size() + 3) / 4 * 4, '\0');
    return b;
  }
  // A folder: its file entry at block, its identifiers at block + 1.
  void Folder(uint32_t block, uint32_t parent, const std::vector<Fid>& fids) {
    std::string d = FidBytes({{}, parent, true});
    for (const Fid& f : fids) d += FidBytes(f);
    FileEntry(block, d.size(), static_cast<uint32_t>(d.size()), block + 1);
    Iso.Grow(kPartition + block + 2 + static_cast<uint32_t>(d.size() / 2048));
    PutText(Bytes(), Block(block + 1), d);
  }
  static std::string Cs0(std::string_view ascii) { return std::string(1, '\x08') + std::string(ascii); }
};

// ---------------------------------------------------------------------------
// Atari ST floppy with FAT12: 512-byte sectors, 2 sectors per cluster,
// 2 FATs of 3 sectors, 112 root entries, 720 sectors (80 tracks, 9 sectors, 1 side).

class StImage {
 public:
  uint16_t Bps = 512;
  uint8_t Spc = 2;
  uint8_t Fats = 2;
  uint16_t Spf = 3;
  uint16_t RootEntries = 112;
  std::string Bytes;

  explicit StImage(size_t size = 720 * 512) : Bytes(size, '\0') { Boot(); }
  void Boot() {
    Put16(Bytes, 11, Bps);
    Put8(Bytes, 13, Spc);
    Put16(Bytes, 14, 1);
    Put8(Bytes, 16, Fats);
    Put16(Bytes, 17, RootEntries);
    Put16(Bytes, 19, static_cast<uint16_t>(std::min<size_t>(Bytes.size() / Bps, 0xFFFF)));
    Put8(Bytes, 21, 0xF9);
    Put16(Bytes, 22, Spf);
    Put16(Bytes, 24, 9);
    Put16(Bytes, 26, 1);
    Fat(0, 0xFF9);
    Fat(1, 0xFFF);
  }
  size_t RootOffset() const { return static_cast<size_t>(Fats) * Spf * Bps + Bps; }
  size_t Cluster(uint32_t n) const {
    return (n - 2) * static_cast<size_t>(Spc) * Bps + RootOffset() + RootEntries * 32u;
  }
  // Sets FAT entry n in every FAT.
  void Fat(uint32_t n, uint16_t v) {
    for (unsigned f = 0; f < std::max<unsigned>(Fats, 1); ++f) {
      const size_t at = Bps + f * static_cast<size_t>(Spf) * Bps + n * 3 / 2;
      uint16_t w = static_cast<uint16_t>(static_cast<uint8_t>(Bytes[at]) | static_cast<uint8_t>(Bytes[at + 1]) << 8);
      w = (n % 2) ? static_cast<uint16_t>((w & 0x000F) | (v << 4)) : static_cast<uint16_t>((w & 0xF000) | (v & 0xFFF));
      Put16(Bytes, at, w);
    }
  }
  // A 32-byte directory entry at a byte offset; name8 and ext3 are padded with blanks.
  void Entry(size_t at, std::string_view name8, std::string_view ext3, uint8_t attr, uint16_t cluster,
             uint32_t size) {
    std::string e(32, '\0');
    std::string n(name8.substr(0, 8)), x(ext3.substr(0, 3));
    n.resize(8, ' ');
    x.resize(3, ' ');
    PutText(e, 0, n);
    PutText(e, 8, x);
    Put8(e, 11, attr);
    Put16(e, 22, static_cast<uint16_t>(11 << 11 | 35 << 5 | 14));
    Put16(e, 24, static_cast<uint16_t>(29 << 9 | 1 << 5 | 1));
    Put16(e, 26, cluster);
    Put32(e, 28, size);
    PutText(Bytes, at, e);
  }
  // A small sound disk of 64 sectors: label HOSTILE, README.TXT (cluster 2)
  // and the folder DOCS (cluster 3) holding NOTE.TXT (cluster 4).
  static StImage Small() {
    StImage st(64 * 512);
    const size_t r = st.RootOffset();
    st.Entry(r, "HOSTILE", "", 0x08, 0, 0);
    st.Entry(r + 32, "README", "TXT", 0x20, 2, 6);
    st.Entry(r + 64, "DOCS", "", 0x10, 3, 0);
    st.Fat(2, 0xFFF);
    st.Fat(3, 0xFFF);
    st.Fat(4, 0xFFF);
    PutText(st.Bytes, st.Cluster(2), "hello\n");
    const size_t d = st.Cluster(3);
    st.Entry(d, ".", "", 0x10, 3, 0);
    st.Entry(d + 32, "..", "", 0x10, 0, 0);
    st.Entry(d + 64, "NOTE", "TXT", 0x20, 4, 5);
    PutText(st.Bytes, st.Cluster(4), "note\n");
    return st;
  }

  // The disk as an MSA file: 9 sectors per track, one side, every track stored as it is.
  std::string Msa() const {
    const size_t track = 9 * 512;
    const size_t tracks = (Bytes.size() + track - 1) / track;
    std::string m(10, '\0');
    Put16BE(m, 0, 0x0E0F);
    Put16BE(m, 2, 9);
    Put16BE(m, 4, 0);
    Put16BE(m, 6, 0);
    Put16BE(m, 8, static_cast<uint16_t>(tracks - 1));
    for (size_t t = 0; t < tracks; ++t) {
      std::string data = Bytes.substr(t * track, track);
      data.resize(track, '\0');
      std::string len(2, '\0');
      Put16BE(len, 0, static_cast<uint16_t>(track));
      m += len + data;
    }
    return m;
  }
};

// ---------------------------------------------------------------------------
// Description files.

// A media descriptor: one session at sector 0 whose tracks are given as
// (mode byte, raw sector size, start sector, file offset, length in sectors).
struct MdsTrack {
  uint8_t Mode = 0xAA;
  uint16_t SectorSize = 2352;
  uint32_t StartSector = 0;
  uint64_t Offset = 0;
  uint32_t Length = 0;
};
inline std::string Mds(const std::vector<MdsTrack>& tracks, int32_t sessionStart = 0,
                       uint32_t sessionOffset = 88, int trackCount = -1) {
  std::string m(88, '\0');
  PutText(m, 0, "MEDIA DESCRIPTOR");
  Put32(m, 80, sessionOffset);
  const size_t s = 88;
  Put32(m, s, static_cast<uint32_t>(sessionStart));
  Put8(m, s + 10, static_cast<uint8_t>(trackCount < 0 ? tracks.size() : static_cast<size_t>(trackCount)));
  const size_t first = s + 24;
  Put32(m, s + 20, static_cast<uint32_t>(first));
  const size_t extra = first + 80 * tracks.size();
  for (size_t i = 0; i < tracks.size(); ++i) {
    const size_t t = first + 80 * i;
    Put8(m, t, tracks[i].Mode);
    Put32(m, t + 12, static_cast<uint32_t>(extra + 8 * i));
    Put16(m, t + 16, tracks[i].SectorSize);
    Put32(m, t + 36, tracks[i].StartSector);
    Put64(m, t + 40, tracks[i].Offset);
    Put32(m, extra + 8 * i, 0);
    Put32(m, extra + 8 * i + 4, tracks[i].Length);
  }
  return m;
}

// An NRG image: data, then an ETN2 chunk of (offset, length, mode, start
// sector) entries, END! and the NER5 footer.
struct NrgTrack {
  uint64_t Offset = 0;
  uint64_t Length = 0;
  uint8_t Mode = 0;
  uint32_t StartSector = 0;
};
inline std::string Nrg(std::string data, const std::vector<NrgTrack>& tracks) {
  const uint64_t chunks = data.size();
  std::string c = "ETN2" + std::string(4, '\0');
  Put32BE(c, 4, static_cast<uint32_t>(32 * tracks.size()));
  for (const NrgTrack& t : tracks) {
    std::string e(32, '\0');
    Put64BE(e, 0, t.Offset);
    Put64BE(e, 8, t.Length);
    Put8(e, 19, t.Mode);
    Put32BE(e, 20, t.StartSector);
    c += e;
  }
  c += std::string("END!\0\0\0\0", 8);
  std::string footer = "NER5" + std::string(8, '\0');
  Put64BE(footer, 4, chunks);
  return data + c + footer;
}

}  // namespace hostile
