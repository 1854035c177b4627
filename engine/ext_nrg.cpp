// NRG images.
//
// The file holds the disc's sectors and, at its end, a 12-byte footer:
// "NER5" and the 64-bit offset of a chunk area that runs to the end of the
// file. All numbers are big-endian. Each chunk is a four-letter identifier,
// a 32-bit length and that many bytes; the walk stops at "END!".
//   ETN2  one session of track-at-once tracks, 32 bytes each: file offset,
//         length, mode, start sector
//   CUEX  index points of a disc-at-once session, 8 bytes each; the first
//         index 1 of a track gives the session's start sector
//   DAOX  22 bytes of header, then the session's tracks, 42 bytes each:
//         ISRC (12 bytes), bytes per sector (16 bits), mode, offsets of
//         index 1 and of the track's end
//   CDTX  CD-Text packs of 18 bytes
// The chunk area is read into memory whole; one larger than a description
// can ever be is not an NRG footer. Tracks are bounded by the data before
// the chunk area, and tracks whose mode gives no usable geometry are
// passed over.

#include "ext_nrg.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "ext_detect.h"

namespace ql {

namespace {

constexpr int64_t kMaxChunkArea = 16 << 20;

// Footer fields (the file's last 12 bytes).
enum : size_t {
  kFtSignature = 0,  // "NER5"
  kFtChunkArea = 4,  // offset of the chunk area, 64 bits
};
constexpr size_t kFooterBytes = 12;
static_assert(kFtChunkArea + 8 == kFooterBytes);

// Chunk header fields; the chunk's data follows.
enum : size_t {
  kChId = 0,      // four letters
  kChLength = 4,  // of the data, 32 bits
};
constexpr size_t kChunkHeaderBytes = 8;
static_assert(kChLength + 4 == kChunkHeaderBytes);

// ETN2 entry fields.
enum : size_t {
  kEtOffset = 0,        // of the track's first sector, 64 bits
  kEtLength = 8,        // bytes, 64 bits
  kEtMode = 19,         // the low byte of a 32-bit mode at 16
  kEtStartSector = 20,  // 32 bits
};
constexpr size_t kEtn2EntryBytes = 32;
static_assert(kEtStartSector + 4 <= kEtn2EntryBytes);

// CUEX entry fields.
enum : size_t {
  kCxTrack = 1,   // BCD
  kCxIndex = 2,
  kCxSector = 4,  // 32 bits
};
constexpr size_t kCuexEntryBytes = 8;
static_assert(kCxSector + 4 == kCuexEntryBytes);

// DAOX track entry fields; the entries follow a header of 22 bytes.
enum : size_t {
  kDxIsrc = 0,         // 12 bytes
  kDxSectorSize = 12,  // 16 bits
  kDxMode = 14,
  kDxIndex1 = 26,      // offset of index 1, 64 bits
  kDxEnd = 34,         // offset of the track's end, 64 bits
};
constexpr size_t kDaoxHeaderBytes = 22;
constexpr size_t kDaoxEntryBytes = 42;
static_assert(kDxEnd + 8 == kDaoxEntryBytes);

constexpr size_t kCdTextPackBytes = 18;

struct TModeGeometry {
  int Mode;
  int32_t SectorSize, DataSize, HeaderSize;
};

// 0: the mode gives no such size. Modes 5 and 6 are raw Mode 1 and Mode 2
// sectors, 0x0F, 0x10 and 0x11 raw Mode 1, audio and raw Mode 2 sectors
// with 96 bytes of sub-channel data after each.
constexpr TModeGeometry kModes[] = {
    {0, 2048, 2048, 0},     {1, 2048, 0, 0},        {2, 2048, 2048, 0},     {3, 2336, 2048, 8},
    {5, 2352, 2048, 16},    {6, 2352, 2048, 24},    {7, 2352, 2352, 0},     {0x0F, 2448, 2048, 16},
    {0x10, 2448, 2352, 0},  {0x11, 2448, 2048, 24}, {32, 2336, 0, 8},
};

const TModeGeometry* FindMode(int Mode) {
  for (const auto& m : kModes)
    if (m.Mode == Mode) return &m;
  return nullptr;
}

bool IsAudioMode(int Mode) { return Mode == 7 || Mode == 16; }

class TChunkWalk {
 public:
  TChunkWalk(TNRGDetection& D, int64_t DataEnd) : d_(D), dataEnd_(DataEnd) {}

  void Chunk(const char* Id, const uint8_t* Data, size_t Size) {
    if (std::memcmp(Id, "ETN2", 4) == 0) Etn2(Data, Size);
    else if (std::memcmp(Id, "CUEX", 4) == 0) Cuex(Data, Size);
    else if (std::memcmp(Id, "DAOX", 4) == 0) Daox(Data, Size);
    else if (std::memcmp(Id, "CDTX", 4) == 0)
      for (size_t p = 0; p + kCdTextPackBytes <= Size; p += kCdTextPackBytes) cdText_.AddPack(Data + p);
  }

  void Finish() {
    cdText_.Finish();
    KeepUsableTracks(found_, d_);
    if (beyond_ > 0) d_.PassedOver.push_back(TracksBeyondTheDisc(beyond_));
  }

 private:
  TSessionItem* NewSession() {
    d_.Sessions.Add(std::make_unique<TSessionItem>());
    session_ = d_.Sessions.Last();
    return session_;
  }

  // Start and End as the entry gives them; the sectors lie before the
  // description, so nothing is read past it (a track starting there is
  // left with offset -1, which no reader accepts).
  // None past the last track a disc can hold: those are counted only.
  TTrackItem* NewTrack(int Mode, uint64_t Start, uint64_t End) {
    if (found_.size() >= kMaxDiscTracks) {
      ++beyond_;
      return nullptr;
    }
    auto t = std::make_unique<TTrackItem>();
    t->Session = session_;
    t->Mode = Mode;
    t->Audio = IsAudioMode(Mode);
    const uint64_t limit = static_cast<uint64_t>(dataEnd_);
    t->StartOffset = Start <= limit ? static_cast<int64_t>(Start) : -1;
    t->EndOffset = static_cast<int64_t>(std::min(End, limit));
    t->Size = t->StartOffset < 0 ? 0 : t->EndOffset - t->StartOffset;
    if (const TModeGeometry* m = FindMode(Mode)) {
      t->DataSize = m->DataSize;
      t->HeaderSize = m->HeaderSize;
      t->SectorSize = m->SectorSize;
    }
    found_.push_back(std::move(t));
    return found_.back().get();
  }

  // Track-at-once: every entry carries its own start sector, and the
  // session starts where its first track does.
  void Etn2(const uint8_t* p, size_t size) {
    TSessionItem* s = NewSession();
    for (size_t e = 0; e + kEtn2EntryBytes <= size; e += kEtn2EntryBytes) {
      const uint8_t* q = p + e;
      const uint64_t start = GetBE64(q + kEtOffset), length = GetBE64(q + kEtLength);
      TTrackItem* t = NewTrack(q[kEtMode], start, length <= UINT64_MAX - start ? start + length : UINT64_MAX);
      if (!t) continue;
      t->StartSector = static_cast<int32_t>(GetBE32(q + kEtStartSector));
      if (e == 0) {
        s->StartOffset = t->StartOffset;
        s->StartSector = t->StartSector;
      }
    }
  }

  void Cuex(const uint8_t* p, size_t size) {
    TSessionItem* s = NewSession();
    for (size_t e = 0; e + kCuexEntryBytes <= size; e += kCuexEntryBytes) {
      const uint8_t* q = p + e;
      const uint8_t track = q[kCxTrack], index = q[kCxIndex];
      if (index == 1 && track >= 0x01 && track <= 0x99) {
        s->StartSector = static_cast<int32_t>(GetBE32(q + kCxSector));
        break;
      }
    }
  }

  // Disc-at-once: sectors count on from the session's start, each track's
  // after the sectors of the track before it (whose size may differ).
  void Daox(const uint8_t* p, size_t size) {
    if (size < kDaoxHeaderBytes) return;
    TSessionItem* s = session_ ? session_ : NewSession();
    const TTrackItem* before = nullptr;
    for (size_t e = kDaoxHeaderBytes; e + kDaoxEntryBytes <= size; e += kDaoxEntryBytes) {
      const uint8_t* q = p + e;
      const int mode = q[kDxMode];
      TTrackItem* t = NewTrack(mode, GetBE64(q + kDxIndex1), GetBE64(q + kDxEnd));
      if (!t) continue;
      const uint32_t sectorSize = GetBE16(q + kDxSectorSize);
      t->SectorSize = sectorSize <= static_cast<uint32_t>(kMaxRawSectorSize) ? static_cast<int32_t>(sectorSize) : 0;
      // Audio sectors carry 2352 bytes of samples; sub-channel data may follow.
      if (IsAudioMode(mode) && t->SectorSize >= kAudioSectorBytes) {
        t->DataSize = kAudioSectorBytes;
        t->HeaderSize = 0;
      }
      if (e == kDaoxHeaderBytes) s->StartOffset = t->StartOffset;
      if (before && before->SectorSize > 0 && t->StartOffset >= before->StartOffset)
        t->StartSector = static_cast<int32_t>(
            std::min<int64_t>(before->StartSector + (t->StartOffset - before->StartOffset) / before->SectorSize,
                              std::numeric_limits<int32_t>::max()));
      else if (t->SectorSize > 0 && t->StartOffset >= 0 && s->StartOffset >= 0)
        t->StartSector = static_cast<int32_t>(s->StartSector + (t->StartOffset - s->StartOffset) / t->SectorSize);
      before = t;
    }
  }

  TNRGDetection& d_;
  int64_t dataEnd_;
  TFoundTracks found_;
  int64_t beyond_ = 0;  // tracks past the 99th
  TSessionItem* session_ = nullptr;
  TCDTextReader cdText_{found_, true};
};

}  // namespace

int32_t TNRGDetection::ModeSectorSize(int Mode) {
  const TModeGeometry* m = FindMode(Mode);
  return m ? m->SectorSize : 0;
}
int32_t TNRGDetection::ModeDataSize(int Mode) {
  const TModeGeometry* m = FindMode(Mode);
  return m ? m->DataSize : 0;
}
int32_t TNRGDetection::ModeHeaderSize(int Mode) {
  const TModeGeometry* m = FindMode(Mode);
  return m ? m->HeaderSize : 0;
}

bool TNRGDetection::Detect(TStream& Stream) {
  const int64_t size = Stream.Size();
  uint8_t footer[kFooterBytes];
  Stream.ReadAt(size - int64_t{kFooterBytes}, footer, sizeof footer);
  if (std::memcmp(footer + kFtSignature, "NER5", 4) != 0) return false;
  const uint64_t offset = GetBE64(footer + kFtChunkArea);
  if (offset >= static_cast<uint64_t>(size - int64_t{kFooterBytes}) || static_cast<uint64_t>(size) - offset > kMaxChunkArea)
    return false;

  std::vector<uint8_t> area(static_cast<size_t>(size - static_cast<int64_t>(offset)));
  Stream.ReadAt(static_cast<int64_t>(offset), area.data(), static_cast<int64_t>(area.size()));

  TChunkWalk walk(*this, static_cast<int64_t>(offset));
  for (size_t pos = 0; pos + kChunkHeaderBytes <= area.size();) {
    const char* id = reinterpret_cast<const char*>(area.data() + pos + kChId);
    const uint64_t length = GetBE32(area.data() + pos + kChLength);
    const size_t data = pos + kChunkHeaderBytes, left = area.size() - data;
    walk.Chunk(id, area.data() + data, static_cast<size_t>(std::min<uint64_t>(length, left)));
    if (std::memcmp(id, "END!", 4) == 0 || length > left) break;
    pos = data + static_cast<size_t>(length);
  }
  walk.Finish();
  return true;
}

}  // namespace ql
