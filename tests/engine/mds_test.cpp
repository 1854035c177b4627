// Media-descriptor files: the first session's tracks and their geometry.
#include <gtest/gtest.h>

#include <cstring>

#include "ext_mds.h"

using namespace ql;

namespace {

// Writes the low `bytes` bytes of v in little-endian order at offset `at`, first growing the
// buffer with zeros so a block can be laid out past the current end. For example, PutLE(b, 80, 88,
// 4) stores 58 00 00 00 in bytes 80 to 83.
void PutLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
  if (b.size() < at + static_cast<size_t>(bytes)) b.resize(at + static_cast<size_t>(bytes));
  for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// One 80-byte track block and the pregap and length of its 8-byte extra block. When extra is
// false, the block's extra offset points at 1 << 30, far past the end of any image built here.
struct TrackBlock {
  uint8_t mode;
  uint16_t sectorSize;
  uint32_t startSector;
  uint64_t offset;
  uint32_t pregap, length;
  bool extra = true;
};

// Header at 0, session block at 88, track blocks at 112, extra blocks after them.
std::vector<uint8_t> Mds(int32_t sessionStart, std::vector<TrackBlock> tracks, const char* sig = "MEDIA DESCRIPTOR") {
  // Starts with the 88-byte header. memcpy takes exactly 16 bytes of sig, so a signature given
  // here must be at least that long.
  std::vector<uint8_t> b(88, 0);
  std::memcpy(b.data(), sig, 16);
  // Offset 80 holds where the session block starts, and offset 108 holds where the track blocks
  // start.
  PutLE(b, 80, 88, 4);
  PutLE(b, 88, static_cast<uint32_t>(sessionStart), 4);
  PutLE(b, 98, tracks.size(), 1);
  PutLE(b, 108, 112, 4);
  // Extra blocks follow all the track blocks. With five tracks they start at 112 + 400 = 512, and
  // track i's extra block is at 512 + 8 * i.
  const size_t extras = 112 + 80 * tracks.size();
  for (size_t i = 0; i < tracks.size(); ++i) {
    const TrackBlock& t = tracks[i];
    const size_t at = 112 + 80 * i, extra = extras + 8 * i;
    PutLE(b, at, t.mode, 1);
    PutLE(b, at + 12, t.extra ? extra : 1u << 30, 4);
    PutLE(b, at + 16, t.sectorSize, 2);
    PutLE(b, at + 36, t.startSector, 4);
    PutLE(b, at + 40, t.offset, 8);
    // Writing the block's last byte makes the buffer cover the whole 80-byte block, even though
    // the last real field ends at byte 48.
    PutLE(b, at + 79, 0, 1);
    // The extra block is written even when the track points elsewhere, so the buffer still grows
    // to its full size.
    PutLE(b, extra, t.pregap, 4);
    PutLE(b, extra + 4, t.length, 4);
  }
  return b;
}

struct Result {
  TMDSDetection d;
  bool ok = false;
};

// Any exception from Detect, such as EReadError, passes straight to the caller, and the tests
// below rely on that.
std::unique_ptr<Result> Detect(std::vector<uint8_t> bytes) {
  auto r = std::make_unique<Result>();
  TMemoryStream s(std::move(bytes));
  r->ok = r->d.Detect(s);
  return r;
}

}  // namespace

TEST(Mds, FirstSessionWithItsTracks) {
  // The mode 0 block and the unknown mode 0x99 give no track. The audio track's Size is its length
  // times its sector size: 1000 * 2352 = 2352000.
  auto r = Detect(Mds(-150, {{0, 2352, 99, 99, 99, 99},
                             {0xAA, 2352, 0, 0, 150, 1000},
                             {0xA9, 2352, 1000, 2352000, 0, 1000},
                             {0x99, 2352, 2000, 4704000, 0, 10},
                             {0xA9, 2448, 2010, 4727520, 0, 5, false}}));
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->d.Sessions.Count(), 1);
  const TSessionItem* s = r->d.Sessions[0];
  EXPECT_EQ(s->StartSector, 0) << "the pregap of the first real track";
  EXPECT_EQ(s->StartOffset, 0);
  ASSERT_EQ(r->d.Tracks.Count(), 3) << "mode 0 blocks and unknown modes give no track";
  const TTrackItem* data = r->d.Tracks[0];
  EXPECT_FALSE(data->Audio);
  EXPECT_EQ(data->HeaderSize, 16);
  EXPECT_EQ(data->DataSize, 2048);
  EXPECT_EQ(data->SectorSize, 2352);
  EXPECT_EQ(data->Session, s);
  const TTrackItem* audio = r->d.Tracks[1];
  EXPECT_TRUE(audio->Audio);
  EXPECT_EQ(audio->Mode, 0xA9);
  EXPECT_EQ(audio->Size, 2352000);
  EXPECT_EQ(audio->DataSize, 2352);
  EXPECT_EQ(audio->HeaderSize, 0);
  EXPECT_EQ(audio->StartOffset, 2352000);
  EXPECT_EQ(audio->StartSector, 1000);
  EXPECT_EQ(r->d.Tracks[2]->Size, 0) << "no extra block within the file";
  EXPECT_EQ(r->d.Tracks[2]->SectorSize, 2448);
}

TEST(Mds, ModeTable) {
  struct Case {
    int mode, data, header;
  } cases[] = {{0x01, 2352, 0}, {0x09, 2352, 0}, {0x02, 2048, 0}, {0xAC, 2048, 0}, {0xAA, 2048, 16},
               {0x03, 2336, 0}, {0xAB, 2336, 0}, {0x05, 2328, 0}, {0xAD, 2328, 0}, {0x42, 0, 0}};
  // 0x42 is not in the table, so its data size is 0.
  for (const auto& c : cases) {
    EXPECT_EQ(TMDSDetection::ModeDataSize(c.mode), c.data) << c.mode;
    EXPECT_EQ(TMDSDetection::ModeHeaderSize(c.mode), c.header) << c.mode;
  }
}

// Where the user data starts follows from the sector size: a raw sector
// carries sync and header, the forms of Mode 2 (XA) a subheader as well.
TEST(Mds, UserDataStartsAfterWhatTheSectorCarries) {
  struct Case {
    int mode;
    uint16_t sectorSize;
    int32_t data, header;
  } cases[] = {{0xAC, 2352, 2048, 24}, {0xAD, 2352, 2328, 24}, {0x04, 2448, 2048, 24}, {0xAC, 2336, 2048, 8},
               {0xAC, 2048, 2048, 0},  {0xAA, 2352, 2048, 16}, {0xAB, 2352, 2336, 16}, {0x02, 2352, 2048, 16},
               {0xA9, 2352, 2352, 0},  {0xA9, 2448, 2352, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.sectorSize));
    // One track of 10 sectors at offset 0. The expected header of 24 bytes in the raw XA cases is
    // 16 bytes of sync and header plus an 8-byte subheader.
    auto r = Detect(Mds(0, {{static_cast<uint8_t>(c.mode), c.sectorSize, 0, 0, 0, 10}}));
    ASSERT_TRUE(r->ok);
    ASSERT_EQ(r->d.Tracks.Count(), 1);
    EXPECT_EQ(r->d.Tracks[0]->DataSize, c.data);
    EXPECT_EQ(r->d.Tracks[0]->HeaderSize, c.header);
  }
}

TEST(Mds, DamagedDescriptors) {
  // A wrong signature is refused with false, not an exception.
  EXPECT_FALSE(Detect(Mds(0, {{0xAA, 2352, 0, 0, 0, 10}}, "MEDIA DESCRIPTOX"))->ok);
  EXPECT_FALSE(Detect(std::vector<uint8_t>(200, 'x'))->ok) << "another kind of file is refused, not parsed";
  EXPECT_THROW(Detect(std::vector<uint8_t>(40, 0)), EReadError) << "shorter than the header";
  auto truncated = Mds(0, {{0xAA, 2352, 0, 0, 0, 10}, {0xA9, 2352, 10, 23520, 0, 10}});
  // Cut to 212 bytes, the second track block, which spans bytes 192 to 271, no longer fits.
  truncated.resize(112 + 100);
  EXPECT_THROW(Detect(truncated), EReadError) << "a track block past the end";
  auto farSession = Mds(0, {});
  // The session block offset points far past the end of the file.
  PutLE(farSession, 80, 0xFFFFFFF0u, 4);
  EXPECT_THROW(Detect(farSession), EReadError);
  // Zero sector sizes and a header that does not fit are passed over.
  auto r = Detect(Mds(0, {{0xAA, 0, 0, 0, 0, 10}, {0xAA, 2048, 0, 0, 0, 10}, {0xA9, 2352, 0, 0, 0, 10}}));
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->d.Tracks.Count(), 1);
  EXPECT_TRUE(r->d.Tracks[0]->Audio);
}
