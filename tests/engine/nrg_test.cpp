// NRG footers: sessions, tracks and CD-Text from the chunks at the end.
#include <gtest/gtest.h>

#include <cstring>

#include "ext_nrg.h"
#include "ql_platform.h"

using namespace ql;

namespace {

// Appends the first four characters of id as raw bytes, so id must hold at least four characters.
void PutId(std::vector<uint8_t>& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

// Appends the low `bytes` bytes of v, most significant first; for example v = 0x12345 with bytes =
// 4 gives 00 01 23 45.
void PutBE(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds an image in memory as a run of zero data bytes, then the chunks, then a footer that
// Finish adds.
struct Nrg {
  std::vector<uint8_t> bytes;
  explicit Nrg(size_t dataBytes = 0) : bytes(dataBytes) {}
  // SIZE_MAX marks that no chunk has been added yet; the first Chunk or Finish call records where
  // the chunk area begins.
  size_t areaStart = SIZE_MAX;

  // Writes a chunk as id, a 4-byte big-endian length and the data; a non-negative declared
  // replaces the real length, so a chunk can claim more bytes than it holds.
  Nrg& Chunk(const char* id, const std::vector<uint8_t>& data, int64_t declared = -1) {
    if (areaStart == SIZE_MAX) areaStart = bytes.size();
    PutId(bytes, id);
    PutBE(bytes, declared < 0 ? data.size() : static_cast<uint64_t>(declared), 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  // Works on a copy, so the same builder can be finished with several signatures or offsets.
  // Without chunks, the default offset is the data size, which is where the signature itself
  // starts.
  std::vector<uint8_t> Finish(const char* sig = "NER5", int64_t offset = -1) {
    if (areaStart == SIZE_MAX) areaStart = bytes.size();
    std::vector<uint8_t> b = bytes;
    PutId(b, sig);
    PutBE(b, offset < 0 ? areaStart : static_cast<uint64_t>(offset), 8);
    return b;
  }
};

// An entry is 32 bytes: start offset and length (8 bytes each), mode and start sector (4 bytes
// each), then 8 zero bytes.
std::vector<uint8_t> Etn2Entry(uint64_t start, uint64_t length, uint8_t mode, uint32_t sector) {
  std::vector<uint8_t> e;
  PutBE(e, start, 8);
  PutBE(e, length, 8);
  PutBE(e, mode, 4);
  PutBE(e, sector, 4);
  PutBE(e, 0, 8);
  return e;
}

// An entry starts with the track's ISRC (12 bytes, NULs when it has none).
std::vector<uint8_t> DaoxEntry(uint16_t sectorSize, uint8_t mode, uint64_t start, uint64_t end,
                               std::string_view isrc = {}) {
  // An ISRC longer than 12 bytes is cut by the resize below; a shorter one is padded with NULs.
  std::vector<uint8_t> e(isrc.begin(), isrc.end());
  e.resize(12, 0);
  PutBE(e, sectorSize, 2);
  e.push_back(mode);
  // Pads with zeros after the mode byte, so start and end begin at byte 26 and the entry is 42
  // bytes long.
  e.resize(26, 0);
  PutBE(e, start, 8);
  PutBE(e, end, 8);
  return e;
}

// Each point is 8 bytes: 0x01, track, index, a zero byte, then the sector. A negative sector such
// as -150 is stored as its 32-bit two's complement.
std::vector<uint8_t> Cuex(std::initializer_list<std::tuple<uint8_t, uint8_t, int32_t>> points) {
  std::vector<uint8_t> e;
  for (auto [track, index, sector] : points) {
    e.insert(e.end(), {0x01, track, index, 0});
    PutBE(e, static_cast<uint32_t>(sector), 4);
  }
  return e;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// One CD-Text pack of 18 bytes; text is padded with NULs to 12 bytes.
std::vector<uint8_t> Pack(uint8_t type, uint8_t track, std::string_view text, uint8_t block = 0) {
  // Byte 0 is the pack type, byte 1 the track, and the high nibble of byte 3 the block. Bytes 4 to
  // 15 hold the text, and the last two bytes stay zero.
  std::vector<uint8_t> p(18, 0);
  p[0] = type;
  p[1] = track;
  p[3] = static_cast<uint8_t>(block << 4);
  // Copies at most 12 bytes, so a longer text is cut at the pack's end.
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(text.size(), 12)), p.begin() + 4);
  return p;
}

struct Result {
  TNRGDetection d;
  bool ok = false;
};

// Exceptions thrown by Detect are not caught here and reach the test; DamagedFootersAndChunks
// relies on this to see EReadError.
std::unique_ptr<Result> Detect(std::vector<uint8_t> bytes) {
  auto r = std::make_unique<Result>();
  TMemoryStream s(std::move(bytes));
  r->ok = r->d.Detect(s);
  return r;
}

// A large file of zeros with a given tail, without the memory.
class SparseStream : public TStream {
 public:
  // Every byte before the last tail.size() bytes reads as zero, so offsets of gigabytes can be
  // tested without allocating them.
  SparseStream(int64_t size, std::vector<uint8_t> tail) : size_(size), tail_(std::move(tail)) {}
  int64_t Read(void* buf, int64_t n) override {
    // Clamps the count to the bytes left, so a read at or past the end returns 0.
    n = std::max<int64_t>(0, std::min(n, size_ - pos_));
    auto* out = static_cast<uint8_t*>(buf);
    const int64_t tailStart = size_ - static_cast<int64_t>(tail_.size());
    // With size 100 and a 12-byte tail, tailStart is 88; position 90 then reads tail_[2].
    for (int64_t i = 0; i < n; ++i, ++pos_) out[i] = pos_ >= tailStart ? tail_[static_cast<size_t>(pos_ - tailStart)] : 0;
    return n;
  }
  // Writes are discarded and report 0 bytes written.
  int64_t Write(const void*, int64_t) override { return 0; }
  // The origin is ignored: every seek is treated as absolute.
  int64_t Seek(int64_t o, TSeekOrigin) override { return pos_ = o; }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return size_; }

 private:
  int64_t size_, pos_ = 0;
  std::vector<uint8_t> tail_;
};

}  // namespace

// A footer whose area holds only END! is still recognised, with no sessions or tracks.
TEST(Nrg, FooterWithEndOnly) {
  auto r = Detect(Nrg(100).Chunk("END!", {}).Finish());
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->d.Sessions.Count(), 0);
  EXPECT_EQ(r->d.Tracks.Count(), 0);
}

TEST(Nrg, TrackAtOnceSessionsStartAtTheirFirstTrack) {
  // Two sessions: a data track at sector 0, then one at sector 11400 that
  // lies in the file right after the first.
  auto r = Detect(Nrg(20 * 2048)
                      .Chunk("ETN2", Join({Etn2Entry(0, 10 * 2048, 0, 0), Etn2Entry(10 * 2048, 2 * 2352, 7, 10)}))
                      .Chunk("ETN2", Etn2Entry(10 * 2048 + 2 * 2352, 4096, 2, 0x00012345))
                      .Chunk("END!", {})
                      .Finish());
  // Each ETN2 chunk makes a session. Its tracks follow one another in the file: the third track
  // starts at 20480 + 4704 = 25184 and ends at 25184 + 4096 = 29280. Mode 7 marks the audio track.
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->d.Sessions.Count(), 2);
  ASSERT_EQ(r->d.Tracks.Count(), 3);
  const TSessionItem* s1 = r->d.Sessions[0];
  const TSessionItem* s2 = r->d.Sessions[1];
  EXPECT_EQ(s1->StartSector, 0);
  EXPECT_EQ(s1->StartOffset, 0);
  EXPECT_EQ(s2->StartSector, 0x12345) << "big-endian start sector of its first track";
  EXPECT_EQ(s2->StartOffset, 10 * 2048 + 2 * 2352);
  const TTrackItem* audio = r->d.Tracks[1];
  EXPECT_TRUE(audio->Audio);
  EXPECT_EQ(audio->Mode, 7);
  EXPECT_EQ(audio->StartSector, 10);
  EXPECT_EQ(audio->StartOffset, 10 * 2048);
  EXPECT_EQ(audio->Size, 2 * 2352);
  EXPECT_EQ(audio->SectorSize, 2352);
  EXPECT_EQ(audio->DataSize, 2352);
  EXPECT_EQ(audio->Session, s1);
  EXPECT_EQ(r->d.Tracks[2]->Session, s2);
  EXPECT_EQ(r->d.Tracks[2]->EndOffset, 10 * 2048 + 2 * 2352 + 4096);
}

TEST(Nrg, DiscAtOnceSectorsCountFromTheSessionStart) {
  // 352800 bytes are 150 sectors of 2352, so the first track covers 150 sectors and the next
  // starts at sector 150.
  const int64_t base = 352800;
  auto r = Detect(Nrg(base + 3 * 352800)
                      .Chunk("CUEX", Cuex({{0x00, 0, -150}, {0x01, 0, -150}, {0xAA, 1, 5}, {0x01, 1, 0}, {0x02, 1, 300}}))
                      .Chunk("DAOX", Join({std::vector<uint8_t>(22, 0), DaoxEntry(2352, 7, base, base + 352800),
                                           DaoxEntry(2352, 7, base + 352800, base + 2 * 352800),
                                           DaoxEntry(2336, 3, base + 2 * 352800, base + 2 * 352800 + 4672), DaoxEntry(2048, 3, 0, 2048)}))
                      .Chunk("END!", {})
                      .Finish());
  // The second audio track ends at base + 2 * 352800, which is 300 sectors of 2352 after the
  // session start. The mode-3 track's 4672 bytes are two sectors of 2336.
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->d.Sessions.Count(), 1);
  EXPECT_EQ(r->d.Sessions[0]->StartSector, 0) << "the lead-out point never starts a session";
  EXPECT_EQ(r->d.Sessions[0]->StartOffset, base);
  ASSERT_EQ(r->d.Tracks.Count(), 3);
  EXPECT_EQ(r->d.Tracks[0]->StartSector, 0);
  EXPECT_EQ(r->d.Tracks[1]->StartSector, 150);
  EXPECT_TRUE(r->d.Tracks[1]->Audio);
  EXPECT_EQ(r->d.Tracks[2]->SectorSize, 2336) << "the entry's own sector size";
  EXPECT_EQ(r->d.Tracks[2]->HeaderSize, 8);
  EXPECT_EQ(r->d.Tracks[2]->StartSector, 300) << "after the 300 sectors of 2352 bytes before it";
  EXPECT_EQ(r->d.Tracks[2]->Size, 4672);
}

TEST(Nrg, OffsetsAboveFourGiBAreReadInFull) {
  const int64_t start = int64_t{5} << 30;
  Nrg n;
  // Setting the area start to 0 keeps Chunk from moving it, so the tail holds only the chunks and
  // the footer is written by hand below.
  n.areaStart = 0;
  n.Chunk("ETN2", Etn2Entry(static_cast<uint64_t>(start), 2352 * 100, 7, 0)).Chunk("END!", {});
  std::vector<uint8_t> tail = n.bytes;
  // The file ends with the chunks and a 12-byte footer: 4 signature bytes and 8 offset bytes. The
  // footer points just past the 235200 bytes of track data that begin at 5 GiB.
  const int64_t size = start + 2352 * 100 + static_cast<int64_t>(tail.size()) + 12;
  tail.insert(tail.end(), {'N', 'E', 'R', '5'});
  PutBE(tail, static_cast<uint64_t>(start + 2352 * 100), 8);
  SparseStream s(size, tail);
  TNRGDetection d;
  ASSERT_TRUE(d.Detect(s));
  ASSERT_EQ(d.Tracks.Count(), 1);
  EXPECT_EQ(d.Tracks[0]->StartOffset, start);
  EXPECT_EQ(d.Tracks[0]->Size, 235200);
}

TEST(Nrg, CDTextTitlesPerformersComposersAndAlbum) {
  // Short titles share packs: "A" ends in the first, "Bc" and "D" follow.
  auto tracks = Join({DaoxEntry(2352, 7, 0, 2352), DaoxEntry(2352, 7, 2352, 4704), DaoxEntry(2352, 7, 4704, 7056)});
  // An album text of track 0 runs on across packs of the same type ("The album n" + "ame"), and
  // the first track's title starts within the same pack. The pack of block 1, the pack for track 9
  // and the 0x82 pack must leave the asserted fields as shown.
  auto r = Detect(Nrg(7056)
                      .Chunk("CUEX", Cuex({{1, 1, 0}}))
                      .Chunk("DAOX", Join({std::vector<uint8_t>(22, 0), tracks}))
                      .Chunk("CDTX", Join({Pack(0x80, 0, "The album n"), Pack(0x80, 0, std::string("ame\0Fir", 7)),
                                           Pack(0x80, 1, std::string("st\0Bc\0D\0", 9)),
                                           Pack(0x81, 1, std::string("Ann\0Bob\0Cy", 10)),
                                           Pack(0x83, 3, "Zed"), Pack(0x82, 1, "songwriter"),
                                           Pack(0x80, 1, "Erster", 1), Pack(0x80, 9, "none")}))
                      .Chunk("END!", {})
                      .Finish());
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->d.Tracks.Count(), 3);
  const TTrackItem *t1 = r->d.Tracks[0], *t2 = r->d.Tracks[1], *t3 = r->d.Tracks[2];
  EXPECT_EQ(t1->Title, "First") << "another language block adds nothing";
  EXPECT_EQ(t2->Title, "Bc");
  EXPECT_EQ(t3->Title, "D");
  EXPECT_EQ(t1->Artist, "Ann");
  EXPECT_EQ(t2->Artist, "Bob");
  EXPECT_EQ(t3->Artist, "Cy");
  EXPECT_EQ(t3->Composer, "Zed");
  EXPECT_EQ(t1->Composer, "");
  for (const TTrackItem* t : {t1, t2, t3}) EXPECT_EQ(t->Album, "The album name");
}

// A text of one TAB means the same text as the track before; it never
// stands in a title (nor in a file name made of it).
TEST(Nrg, ATabRepeatsTheTextOfTheTrackBefore) {
  auto tracks = Join({DaoxEntry(2352, 7, 0, 2352), DaoxEntry(2352, 7, 2352, 4704), DaoxEntry(2352, 7, 4704, 7056)});
  // Within one pack, "\t" stands for the previous track's text; a text that only starts with a TAB
  // keeps it. The artist pack for track 3 repeats track 2's artist.
  auto r = Detect(Nrg(7056)
                      .Chunk("CUEX", Cuex({{1, 1, 0}}))
                      .Chunk("DAOX", Join({std::vector<uint8_t>(22, 0), tracks}))
                      .Chunk("CDTX", Join({Pack(0x80, 1, std::string("One\0\t\0Three\0", 12)),
                                           Pack(0x81, 1, std::string("\tBand\0\t\0", 9)),
                                           Pack(0x81, 3, std::string("\t\0", 2))}))
                      .Finish());
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->d.Tracks.Count(), 3);
  const TTrackItem *t1 = r->d.Tracks[0], *t2 = r->d.Tracks[1], *t3 = r->d.Tracks[2];
  EXPECT_EQ(t1->Title, "One");
  EXPECT_EQ(t2->Title, "One");
  EXPECT_EQ(t3->Title, "Three");
  EXPECT_EQ(t1->Artist, "\tBand") << "a TAB inside a text is text";
  EXPECT_EQ(t2->Artist, "\tBand");
  EXPECT_EQ(t3->Artist, "\tBand");
}

TEST(Nrg, DamagedFootersAndChunks) {
  // Not an NRG footer, or one pointing nowhere: not recognised.
  EXPECT_FALSE(Detect(Nrg(100).Chunk("END!", {}).Finish("NERO"))->ok);
  EXPECT_FALSE(Detect(Nrg(100).Finish("NER5", 100))->ok) << "offset at the footer";
  EXPECT_FALSE(Detect(Nrg(100).Finish("NER5", 1000))->ok) << "offset past the end";
  EXPECT_FALSE(Detect(Nrg(100).Finish("NER5", -1 & 0x7fffffffffffffff))->ok);
  // Four bytes are shorter than the footer, so the read fails with an exception instead of
  // returning false.
  EXPECT_THROW(Detect({'N', 'E', 'R', '5'}), EReadError);
  // A 4 GiB file whose footer points to offset 16 would make the chunk area about 4 GiB long.
  SparseStream huge(int64_t{1} << 32, Nrg().Finish("NER5", 16));
  TNRGDetection d;
  EXPECT_FALSE(d.Detect(huge)) << "a chunk area of gigabytes is no description";

  // A chunk longer than the area: the entries that fit are read, the walk ends.
  auto cut = Detect(Nrg(4096)
                        .Chunk("ETN2", Join({Etn2Entry(0, 2048, 0, 0), Etn2Entry(2048, 2048, 0, 1)}), 64 * 32)
                        .Finish());
  ASSERT_TRUE(cut->ok);
  EXPECT_EQ(cut->d.Tracks.Count(), 2);

  // Tracks without usable geometry are passed over, the others stay; a
  // track is cut where the description starts.
  auto r = Detect(Nrg(4 * 2352)
                      .Chunk("DAOX", Join({std::vector<uint8_t>(22, 0), DaoxEntry(0, 7, 0, 2352),
                                           DaoxEntry(2352, 16, 0, 2352), DaoxEntry(2352, 1, 0, 2352),
                                           DaoxEntry(4096, 7, 0, 2352), DaoxEntry(2352, 99, 0, 2352),
                                           DaoxEntry(2352, 7, 2352, 1 << 30), DaoxEntry(2352, 7, 1 << 30, 1 << 31)}))
                      .Chunk("CDTX", Pack(0x80, 6, "Kept"))
                      .Finish());
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->d.Sessions.Count(), 1) << "a DAOX chunk without a session gets one";
  ASSERT_EQ(r->d.Tracks.Count(), 2);
  EXPECT_EQ(r->d.Tracks[0]->Mode, 16) << "audio of mode 16 takes its sector size from the entry";
  EXPECT_EQ(r->d.Tracks[0]->DataSize, 2352);
  EXPECT_EQ(r->d.Tracks[1]->StartOffset, 2352);
  EXPECT_EQ(r->d.Tracks[1]->Size, 3 * 2352);
  EXPECT_EQ(r->d.Tracks[1]->Title, "Kept") << "CD-Text counts the tracks as the disc has them";
}

// Writers store a track's ISRC in front of its sector size; whatever the
// code, the track keeps its size and geometry.
TEST(Nrg, DiscAtOnceTracksWithAnIsrc) {
  // The empty view produces 12 NUL bytes, so an entry without an ISRC is tested alongside two
  // entries that have one.
  for (std::string_view isrc : {std::string_view("USRC1760783n"), std::string_view("QLAB12600001"), std::string_view()}) {
    SCOPED_TRACE(std::string(isrc));
    auto r = Detect(Nrg(2 * 2352)
                        .Chunk("CUEX", Cuex({{1, 1, 0}}))
                        .Chunk("DAOX", Join({std::vector<uint8_t>(22, 0), DaoxEntry(2352, 7, 0, 2352, isrc),
                                             DaoxEntry(2352, 7, 2352, 4704, isrc)}))
                        .Finish());
    ASSERT_TRUE(r->ok);
    EXPECT_TRUE(r->d.PassedOver.empty());
    ASSERT_EQ(r->d.Tracks.Count(), 2);
    EXPECT_EQ(r->d.Tracks[1]->SectorSize, 2352);
    EXPECT_EQ(r->d.Tracks[1]->StartSector, 1);
    EXPECT_EQ(r->d.Tracks[1]->Size, 2352);
  }
}

TEST(Nrg, ModeTables) {
  // Mode, raw bytes, user bytes, header bytes (0: no such size). 5 and 6
  // are raw Mode 1 and Mode 2 sectors, 0x0F to 0x11 raw sectors with 96
  // sub-channel bytes.
  const int rows[][4] = {{0, 2048, 2048, 0},     {2, 2048, 2048, 0},     {3, 2336, 2048, 8},
                         {5, 2352, 2048, 16},    {6, 2352, 2048, 24},    {7, 2352, 2352, 0},
                         {0x0F, 2448, 2048, 16}, {0x10, 2448, 2352, 0},  {0x11, 2448, 2048, 24},
                         {1, 2048, 0, 0},        {32, 2336, 0, 8},       {4, 0, 0, 0}};
  // Each row checks the three size tables for one mode; a zero marks a size the mode does not
  // have.
  for (const auto& r : rows) {
    SCOPED_TRACE(r[0]);
    EXPECT_EQ(TNRGDetection::ModeSectorSize(r[0]), r[1]);
    EXPECT_EQ(TNRGDetection::ModeDataSize(r[0]), r[2]);
    EXPECT_EQ(TNRGDetection::ModeHeaderSize(r[0]), r[3]);
  }
}

// A real image of a peer project: two short audio tracks and CD-Text that
// names only the disc.
TEST(Nrg, PeerSample) {
  // The test is skipped, not failed, when the shared sample is absent.
  const std::string file = std::string(QL_SHARED_SAMPLES) + "/libcdio/p1.nrg";
  if (!qlp::FileExists(file)) GTEST_SKIP() << "sample not present: " << file;
  TFileStream s(file, TFileStream::fmOpenRead);
  TNRGDetection d;
  ASSERT_TRUE(d.Detect(s));
  ASSERT_EQ(d.Sessions.Count(), 1);
  // The session start 705600 is 300 sectors of 2352, and the first track's 176400 bytes are 75
  // sectors.
  EXPECT_EQ(d.Sessions[0]->StartSector, 150);
  EXPECT_EQ(d.Sessions[0]->StartOffset, 705600);
  ASSERT_EQ(d.Tracks.Count(), 2);
  EXPECT_TRUE(d.Tracks[0]->Audio);
  EXPECT_EQ(d.Tracks[0]->Size, 176400);
  EXPECT_EQ(d.Tracks[1]->StartOffset, 1058400);
  EXPECT_EQ(d.Tracks[1]->Size, 4704);
  EXPECT_EQ(d.Tracks[1]->StartSector, 300);
  EXPECT_EQ(d.Tracks[0]->Title, "");
  EXPECT_EQ(d.Tracks[0]->Album, "Join us now we have the software");
}
