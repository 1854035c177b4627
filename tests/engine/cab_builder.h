// Builds InstallShield cabinet sets byte by byte for the tests: a header
// file (data1.hdr) and its volume files (data1.cab, data2.cab, ...), in the
// old descriptor layout (version key 4101) or the new one (4102 to 4105),
// with stored and raw-deflate compressed files, several file groups and
// folders, files split over volumes and obfuscated files. The volume
// headers are written as well, so that unshield reads the same sets.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace ql::cabtest {

struct CabFile {
  std::string folder{};  // "\"-separated, "" for none
  std::string name{};
  std::string data{};
  bool compressed = true;
  size_t chunk = 32768;        // input bytes per compressed chunk (at most 65,536)
  bool syncFlushed = false;    // chunks end with a sync flush, without a final block
  bool newVolume = false;      // begins at the data area of the next volume
  uint16_t extraFlags = 0;     // more descriptor flags (0x8: invalid)
  bool noName = false;         // name offset 0
  bool noData = false;         // data offset 0
  uint32_t directory = UINT32_MAX;  // a folder index of its own (out of range, ...)
  bool obfuscated = false;     // stored bytes scrambled (descriptor flag 0x2)
};

struct CabGroup {
  std::string name;
  std::vector<CabFile> files;  // numbered on from the files of the groups before
  int slot = 0;                // groups of one slot are chained in order
  bool reversed = false;       // first file index above the last
};

struct CabLayout {
  uint32_t version = 0x01009000;  // key 4105: new layout
  std::vector<CabGroup> groups;
  int64_t volumeSize = 0;  // the most bytes of a volume file; 0: one volume
};

// Where a file's data landed, for tests that damage them.
struct PlacedFile {
  struct Piece {
    int volume;
    uint32_t offset, size;
  };
  std::vector<Piece> pieces;  // one per volume the data touch, in order
  uint32_t stored = 0;        // bytes as stored (chunks with their lengths)
  int volume() const { return pieces.front().volume; }
  uint32_t offset() const { return pieces.front().offset; }
  bool split() const { return pieces.size() > 1; }
};

struct CabSet {
  std::string header;
  std::vector<std::string> volumes;  // volume 1 first
  std::vector<PlacedFile> placed;    // by file index

  // Writes data1.hdr, data1.cab, ... (with Base for "data") into Dir; the path of volume 1.
  std::string Write(const TempDir& Dir, const std::string& Base = "data", const std::string& HeaderExt = ".hdr") const {
    Dir.Write(Base + "1" + HeaderExt, header);
    for (size_t v = 0; v < volumes.size(); ++v) Dir.Write(Base + std::to_string(v + 1) + ".cab", volumes[v]);
    return Dir / (Base + "1.cab");
  }
};

inline void Put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
inline void Put64(std::string& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
inline uint32_t Get32(const std::string& b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

// Raw deflate of Data, finished (or only sync-flushed).
inline std::string Deflate(const std::string& Data, bool SyncFlushed = false) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&z, Data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  z.avail_in = static_cast<uInt>(Data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, SyncFlushed ? Z_SYNC_FLUSH : Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// MD5 (RFC 1321) of Data: the new layout and key 4101 carry each file's
// digest, and unshield checks it.
inline std::string Md5(const std::string& Data) {
  static const uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int R[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
  std::string m = Data + '\x80';
  while (m.size() % 64 != 56) m += '\0';
  const uint64_t bits = static_cast<uint64_t>(Data.size()) * 8;
  for (int i = 0; i < 8; ++i) m += static_cast<char>((bits >> (8 * i)) & 0xFF);
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t at = 0; at < m.size(); at += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int k = 3; k >= 0; --k) w[i] = w[i] << 8 | static_cast<unsigned char>(m[at + 4 * i + k]);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) f = (b & c) | (~b & d), g = i;
      else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      else if (i < 48) f = b ^ c ^ d, g = (3 * i + 5) % 16;
      else f = c ^ (b | ~d), g = (7 * i) % 16;
      const uint32_t t = d;
      d = c;
      c = b;
      const uint32_t x = a + f + K[i] + w[g];
      const int r = R[(i / 16) * 4 + i % 4];
      b = b + (x << r | x >> (32 - r));
      a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  std::string out;
  for (uint32_t v : h)
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Obfuscation of stored data: byte i becomes rotl8(b + i mod 71, 2) xor 0xD5.
inline std::string Scramble(std::string Data) {
  for (size_t i = 0; i < Data.size(); ++i) {
    const auto b = static_cast<uint8_t>(static_cast<unsigned char>(Data[i]) + i % 71);
    Data[i] = static_cast<char>(static_cast<uint8_t>(b << 2 | b >> 6) ^ 0xD5);
  }
  return Data;
}

// The file's bytes as a volume holds them.
inline std::string StoredBytes(const CabFile& f) {
  std::string out;
  if (!f.compressed) out = f.data;
  for (size_t at = 0; f.compressed && at < f.data.size(); at += f.chunk) {
    std::string c = Deflate(f.data.substr(at, f.chunk), f.syncFlushed);
    std::string len(2, '\0');
    Put16(len, 0, static_cast<uint32_t>(c.size()));
    out += len + c;
  }
  return f.obfuscated ? Scramble(out) : out;
}

// Where the new-layout descriptor of file Index lies in a built header, and
// its fields: flags, expanded and compressed size, data offset.
inline size_t NewDescriptorAt(const std::string& Header, size_t Index) {
  constexpr size_t D = 0x200;
  return D + Get32(Header, D + 0x0C) + Get32(Header, D + 0x2C) + 87 * Index;
}
enum : size_t { kDescFlags = 0, kDescExpanded = 2, kDescStored = 10, kDescOffset = 18 };

inline bool OldLayout(uint32_t Version) {
  uint32_t key = Version >> 12;
  return key == 4000 || key == 4101;
}

inline CabSet BuildCab(const CabLayout& layout) {
  constexpr size_t D = 0x200;
  constexpr uint32_t kVolumeHeader = 512;
  const bool old = OldLayout(layout.version);
  CabSet set;

  std::vector<const CabFile*> files;
  for (const CabGroup& g : layout.groups)
    for (const CabFile& f : g.files) files.push_back(&f);
  std::vector<std::string> folders;
  std::vector<uint32_t> dirIndex;
  for (const CabFile* f : files) {
    uint32_t i = 0;
    while (i < folders.size() && folders[i] != f->folder) ++i;
    if (i == folders.size()) folders.push_back(f->folder);
    dirIndex.push_back(f->directory != UINT32_MAX ? f->directory : i);
  }

  // File data into volumes.
  struct Volume {
    std::string bytes = std::string(kVolumeHeader, '\0');
    int first = -1, last = -1;
  };
  std::vector<Volume> vols(1);
  std::vector<std::string> stored;
  std::vector<uint16_t> flags;
  for (size_t i = 0; i < files.size(); ++i) {
    const CabFile& f = *files[i];
    stored.push_back(StoredBytes(f));
    const std::string& s = stored.back();
    if (f.newVolume) vols.emplace_back();
    PlacedFile p;
    p.stored = static_cast<uint32_t>(s.size());
    size_t at = 0;
    for (;;) {
      Volume& v = vols.back();
      if (v.first < 0) v.first = static_cast<int>(i);
      v.last = static_cast<int>(i);
      const size_t used = v.bytes.size();
      const size_t room =
          layout.volumeSize > 0 ? static_cast<size_t>(layout.volumeSize) - std::min(used, static_cast<size_t>(layout.volumeSize))
                              : s.size();
      const size_t n = std::min(room, s.size() - at);
      p.pieces.push_back({static_cast<int>(vols.size()), static_cast<uint32_t>(used), static_cast<uint32_t>(n)});
      v.bytes += s.substr(at, n);
      at += n;
      if (at >= s.size()) break;
      vols.emplace_back();
    }
    flags.push_back(static_cast<uint16_t>((f.compressed ? 0x4 : 0) | (p.split() ? 0x1 : 0) | (f.obfuscated ? 0x2 : 0) |
                                          f.extraFlags));
    set.placed.push_back(p);
  }

  // Volume headers: the common header, then where the first and the last
  // file of the volume lie in it and how many of their bytes it holds.
  for (size_t v = 0; v < vols.size(); ++v) {
    std::string& b = vols[v].bytes;
    std::memcpy(b.data(), "ISc(", 4);
    Put32(b, 4, layout.version);
    struct Part {
      uint32_t offset = 0, expanded = 0, stored = 0;
    };
    auto part = [&](int i) {
      Part r;
      if (i < 0) return r;
      for (const PlacedFile::Piece& piece : set.placed[static_cast<size_t>(i)].pieces)
        if (piece.volume == static_cast<int>(v + 1)) r = {piece.offset, piece.size, piece.size};
      if (files[static_cast<size_t>(i)]->compressed) r.expanded = static_cast<uint32_t>(files[static_cast<size_t>(i)]->data.size());
      return r;
    };
    const Part f = part(vols[v].first), l = part(vols[v].last);
    const auto firstIndex = static_cast<uint32_t>(vols[v].first), lastIndex = static_cast<uint32_t>(vols[v].last);
    std::vector<uint32_t> w;
    if (old)
      w = {kVolumeHeader, 0, firstIndex, lastIndex, f.offset, f.expanded, f.stored, l.offset, l.expanded, l.stored};
    else
      w = {kVolumeHeader, 0, firstIndex, lastIndex, f.offset, 0, f.expanded, 0, f.stored, 0,
           l.offset,      0, l.expanded, 0,         l.stored, 0};
    for (size_t k = 0; k < w.size(); ++k) Put32(b, 20 + 4 * k, w[k]);
    set.volumes.push_back(b);
  }

  // The header file: common header, cabinet descriptor at D, then file
  // groups, the file table, names and descriptors.
  std::string h(D + 0x300, '\0');
  std::memcpy(h.data(), "ISc(", 4);
  Put32(h, 4, layout.version);
  Put32(h, 12, D);
  auto here = [&] { return static_cast<uint32_t>(h.size() - D); };  // offsets count from D
  auto grow = [&](size_t n) {
    uint32_t at = here();
    h.append(n, '\0');
    return at;
  };

  // Group descriptors, their names and the list nodes.
  std::vector<uint32_t> lastNode(71, 0);
  uint32_t first = 0;
  for (const CabGroup& g : layout.groups) {
    const uint32_t name = grow(g.name.size() + 1);
    std::memcpy(&h[D + name], g.name.data(), g.name.size());
    const uint32_t desc = grow(0x60);
    Put32(h, D + desc, name);
    uint32_t lo = first, hi = first + static_cast<uint32_t>(g.files.size()) - 1;
    if (g.reversed) std::swap(lo, hi);
    Put32(h, D + desc + (old ? 0x4C : 0x16), lo);
    Put32(h, D + desc + (old ? 0x50 : 0x1A), hi);
    first += static_cast<uint32_t>(g.files.size());
    const uint32_t node = grow(12);
    Put32(h, D + node, name);
    Put32(h, D + node + 4, desc);
    if (lastNode[static_cast<size_t>(g.slot)])
      Put32(h, D + lastNode[static_cast<size_t>(g.slot)] + 8, node);
    else
      Put32(h, D + 0x3E + 4 * static_cast<size_t>(g.slot), node);
    lastNode[static_cast<size_t>(g.slot)] = node;
  }

  // File table at D + T, names and descriptors after it (offsets from D + T).
  const uint32_t T = grow(4 * (folders.size() + files.size()));
  auto text = [&](const std::string& s) {
    const uint32_t at = grow(s.size() + 1);
    std::memcpy(&h[D + at], s.data(), s.size());
    return at - T;
  };
  for (size_t i = 0; i < folders.size(); ++i) Put32(h, D + T + 4 * i, text(folders[i]));
  std::vector<uint32_t> names;
  for (const CabFile* f : files) names.push_back(f->noName ? 0 : text(f->name));
  auto dataOffset = [&](size_t i) { return files[i]->noData ? 0u : set.placed[i].offset(); };
  uint32_t T2 = 0;
  if (old) {
    for (size_t i = 0; i < files.size(); ++i) {
      const uint32_t at = grow(0x3A) - T;
      Put32(h, D + T + 4 * (folders.size() + i), at);
      const size_t p = D + T + at;
      Put32(h, p, names[i]);
      Put32(h, p + 4, dirIndex[i]);
      Put16(h, p + 8, flags[i]);
      Put32(h, p + 0x0A, static_cast<uint32_t>(files[i]->data.size()));
      Put32(h, p + 0x0E, set.placed[i].stored);
      Put32(h, p + 0x26, dataOffset(i));
      std::memcpy(&h[p + 0x2A], Md5(files[i]->data).data(), 16);
    }
  } else {
    T2 = grow(87 * files.size()) - T;
    for (size_t i = 0; i < files.size(); ++i) {
      const size_t p = D + T + T2 + 87 * i;
      Put16(h, p, flags[i]);
      Put32(h, p + 2, static_cast<uint32_t>(files[i]->data.size()));
      Put32(h, p + 10, set.placed[i].stored);
      Put32(h, p + 18, dataOffset(i));
      std::memcpy(&h[p + 26], Md5(files[i]->data).data(), 16);
      Put32(h, p + 58, names[i]);
      Put16(h, p + 62, dirIndex[i]);
      Put16(h, p + 85, static_cast<uint32_t>(set.placed[i].volume()));
    }
  }
  Put32(h, D + 0x0C, T);
  Put32(h, D + 0x14, here() - T);
  Put32(h, D + 0x18, here() - T);
  Put32(h, D + 0x1C, static_cast<uint32_t>(folders.size()));
  Put32(h, D + 0x28, static_cast<uint32_t>(files.size()));
  Put32(h, D + 0x2C, T2);
  Put32(h, 16, here());
  set.header = h;
  return set;
}

}  // namespace ql::cabtest
