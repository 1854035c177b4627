// Media-descriptor files.
//
// Little-endian blocks found through offsets from the start of the file:
//   header, 88 bytes     "MEDIA DESCRIPTOR", ..., offset of the session block at 80
//   session block, 24    start sector at 0, number of track blocks at 10,
//                        offset of the first track block at 20
//   track block, 80      mode byte at 0 (0: no track), offset of its extra
//                        block at 12, raw bytes per sector at 16, start
//                        sector at 36, offset of its first sector in the
//                        .mdf at 40 (64-bit)
//   extra block, 8       pregap and length in sectors
// The mode byte gives a track's user bytes per sector; where they start in
// a sector follows from the sector's size. Only the first session block is
// read; the header's count of sessions tells whether there are others,
// which are named as passed over. The signature is tested before
// anything else, so that a file of another kind is refused, not parsed.

#include "ext_mds.h"

#include <cstring>

#include "ext_detect.h"

namespace ql {

namespace {

// Header fields (byte offsets from the start of the file).
enum : size_t {
  kHdSignature = 0,      // "MEDIA DESCRIPTOR", 16 bytes
  kHdSessions = 20,      // number of session blocks, 16 bits
  kHdSessionBlock = 80,  // offset of the first session block, 32 bits
};
constexpr size_t kHeaderBytes = 88;
static_assert(kHdSessionBlock + 4 <= kHeaderBytes);

// Session block fields.
enum : size_t {
  kSbStartSector = 0,   // 32 bits, signed: a session may start before sector 0
  kSbBlockCount = 10,   // track blocks, 8 bits; blocks of mode 0 among them are no track
  kSbTrackBlocks = 20,  // offset of the first track block, 32 bits
};
constexpr size_t kSessionBlockBytes = 24;
static_assert(kSbTrackBlocks + 4 == kSessionBlockBytes);

// Track block fields.
enum : size_t {
  kTbMode = 0,          // 0: no track
  kTbExtraBlock = 12,   // offset of the track's extra block, 32 bits
  kTbSectorSize = 16,   // bytes per sector in the data file, 16 bits
  kTbStartSector = 36,  // 32 bits
  kTbStartOffset = 40,  // offset of the first sector in the data file, 64 bits
};
constexpr size_t kTrackBlockBytes = 80;
static_assert(kTbStartOffset + 8 <= kTrackBlockBytes);

// Extra block fields (sector counts, 32 bits each).
enum : size_t {
  kEbPregap = 0,
  kEbLength = 4,
};
constexpr size_t kExtraBlockBytes = 8;
static_assert(kEbLength + 4 == kExtraBlockBytes);

bool IsAudioMode(int m) { return m == 0x01 || m == 0x09 || m == 0xA9; }
// Mode 2 form 1 (2048 user bytes) and form 2 (2328), with their subheader.
bool IsMode2Form(int m) { return m == 0x04 || m == 0x0C || m == 0xAC || m == 0x05 || m == 0x0D || m == 0xAD; }

// Where the user data starts in a sector of the data file. A raw sector
// (2352 bytes, 2448 with sub-channel data) starts with sync and header, 16
// bytes; the forms of Mode 2 put an 8-byte subheader after them, and a
// 2336-byte sector of those forms starts with that subheader.
int32_t UserDataStart(int m, int32_t SectorSize) {
  if (SectorSize >= kAudioSectorBytes && !IsAudioMode(m) && TMDSDetection::ModeDataSize(m) > 0)
    return IsMode2Form(m) ? 24 : 16;
  if (SectorSize == 2336 && IsMode2Form(m)) return 8;
  return TMDSDetection::ModeHeaderSize(m);
}

}  // namespace

int32_t TMDSDetection::ModeHeaderSize(int m) { return m == 0xAA ? 16 : 0; }

int32_t TMDSDetection::ModeDataSize(int m) {
  switch (m) {
    case 0x01: case 0x09: case 0xA9: return 2352;
    case 0x02: case 0x04: case 0x0A: case 0x0C: case 0xAC: case 0xAA: return 2048;
    case 0x03: case 0x07: case 0x08: case 0x0B: case 0x0F: case 0xAB: return 2336;
    case 0x05: case 0x0D: case 0xAD: return 2328;
    default: return 0;
  }
}

bool TMDSDetection::Detect(TStream& Stream) {
  uint8_t header[kHeaderBytes];
  Stream.ReadAt(0, header, sizeof header);
  if (std::memcmp(header + kHdSignature, "MEDIA DESCRIPTOR", 16) != 0) return false;

  uint8_t sb[kSessionBlockBytes];
  Stream.ReadAt(GetLE32(header + kHdSessionBlock), sb, sizeof sb);
  Sessions.Add(std::make_unique<TSessionItem>());
  TSessionItem* session = Sessions.Last();
  session->StartSector = static_cast<int32_t>(GetLE32(sb + kSbStartSector));

  TFoundTracks found;
  const int count = sb[kSbBlockCount];
  const int64_t first = GetLE32(sb + kSbTrackBlocks), size = Stream.Size();
  int64_t beyond = 0;  // tracks past the 99th
  for (int i = 0; i < count; ++i) {
    uint8_t tb[kTrackBlockBytes];
    Stream.ReadAt(first + int64_t{i} * int64_t{kTrackBlockBytes}, tb, sizeof tb);
    const int mode = tb[kTbMode];
    if (mode == 0) continue;
    if (found.size() >= kMaxDiscTracks) {
      ++beyond;
      continue;
    }
    auto t = std::make_unique<TTrackItem>();
    t->Session = session;
    t->Audio = IsAudioMode(mode);
    t->Mode = mode;
    const uint64_t start = GetLE64(tb + kTbStartOffset);
    t->StartOffset = start <= INT64_MAX ? static_cast<int64_t>(start) : -1;
    t->StartSector = static_cast<int32_t>(GetLE32(tb + kTbStartSector));
    t->SectorSize = GetLE16(tb + kTbSectorSize);
    t->HeaderSize = UserDataStart(mode, t->SectorSize);
    t->DataSize = ModeDataSize(mode);
    const int64_t extra = GetLE32(tb + kTbExtraBlock);
    if (extra + int64_t{kExtraBlockBytes} <= size) {
      uint8_t eb[kExtraBlockBytes];
      Stream.ReadAt(extra, eb, sizeof eb);
      if (found.empty()) {
        session->StartOffset = t->StartOffset;
        session->StartSector = static_cast<int32_t>(int64_t{session->StartSector} + GetLE32(eb + kEbPregap));
      }
      t->Size = int64_t{t->SectorSize} * GetLE32(eb + kEbLength);
    }
    found.push_back(std::move(t));
  }
  KeepUsableTracks(found, *this);
  if (beyond > 0) PassedOver.push_back(TracksBeyondTheDisc(beyond));
  // Only the first session is read; the user hears of the others.
  if (const int sessions = GetLE16(header + kHdSessions); sessions > 1)
    PassedOver.push_back((sessions == 2 ? "session 2" : "sessions 2 to " + std::to_string(sessions)) +
                         std::string(" (only the first session of a media-descriptor file is read)"));
  return true;
}

}  // namespace ql
