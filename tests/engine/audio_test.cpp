// Audio tracks as WAV files: names from the patterns and CD-Text, the WAV
// header, the block reads over sectors of every geometry, and the tree.
#include <gtest/gtest.h>

#include "ext_extract.h"
#include "ext_iso9660.h"
#include "ext_iso9660_audio.h"
#include "ext_readers.h"
#include "recording_host.h"
#include "temp_dir.h"

using namespace ql;

namespace {

// Builds a track that carries only CD-Text fields. The name cases rely on an empty title to get
// the plain pattern and a non-empty title to get the CD-Text pattern.
TTrackItem Track(std::string title = {}, std::string artist = {}, std::string album = {}, std::string composer = {}) {
  TTrackItem t;
  t.Title = std::move(title);
  t.Artist = std::move(artist);
  t.Album = std::move(album);
  t.Composer = std::move(composer);
  return t;
}

}  // namespace

// Tags match in any letter case. With the plain pattern, only [track] is replaced. A missing
// artist leaves an empty field, giving "2  - B". Tag text inside a CD-Text value is expanded too:
// artist "[title]" becomes "x Al y". "/" becomes "_", and an empty CD-Text pattern leaves just
// ".wav".
TEST(Audio, NamesFromPatternsAndCDText) {
  const std::string plain = "track[track]", cdText = "[track] [artist] - [title]";
  struct Case {
    TTrackItem track;
    int index;
    std::string pattern, cdTextPattern, name;
  } cases[] = {
      {Track(), 0, plain, cdText, "track0.wav"},
      {Track(), 1, plain, cdText, "track1.wav"},
      {Track({}, "Artist only"), 3, plain, cdText, "track3.wav"},
      {Track(), 12, "[TRACK]-[Track]", cdText, "12-12.wav"},
      {Track(), 4, "[title] [artist] [album]", cdText, "[title] [artist] [album].wav"},
      {Track(), 4, "same", cdText, "same.wav"},
      {Track("B", "A"), 2, plain, cdText, "2 A - B.wav"},
      {Track("B"), 2, plain, cdText, "2  - B.wav"},
      {Track("B", "A", "Al", "Co"), 2, plain, "[ALBUM] [Composer] [TiTlE] [track]", "Al Co B 2.wav"},
      {Track("x [album] y", "[title]", "Al"), 1, plain, "[artist]|[title]", "x Al y|x Al y.wav"},
      {Track("AC/DC"), 5, plain, "[title]", "AC_DC.wav"},
      {Track(), 5, "../[track]", cdText, ".._5.wav"},
      {Track("t"), 5, plain, "", ".wav"},
  };
  // Streams both patterns so a failing case can be told apart.
  for (const auto& c : cases)
    EXPECT_EQ(AudioTrackName(c.track, c.index, c.pattern, c.cdTextPattern), c.name) << c.pattern << " / " << c.cdTextPattern;
}

// The RIFF size is the data size plus 38, which is the 46-byte header minus the "RIFF" tag and the
// size field itself.
TEST(Audio, WavHeaderBytes) {
  // 30,000 sectors of 2352 bytes: 70,560,038 after "RIFF", 70,560,000 of data.
  const auto h = WavHeader(70560000);
  const uint8_t expected[46] = {'R', 'I', 'F', 'F', 0x26, 0xa9, 0x34, 0x04, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                18,  0,   0,   0,   1,    0,    2,    0,    0x44, 0xac, 0,   0,   0x10, 0xb1, 2, 0,
                                4,   0,   16,  0,   0,    0,    'd',  'a',  't',  'a',  0x00, 0xa9, 0x34, 0x04};
  EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), std::vector<uint8_t>(expected, expected + 46));
  const auto empty = WavHeader(0);
  EXPECT_EQ(empty[4], 38);
  // Bytes 42 to 45 hold the data chunk's size, so zero data must give four zero bytes.
  EXPECT_EQ(empty[42] | empty[43] | empty[44] | empty[45], 0);
}

namespace {

// An image without a file system of its own; tracks are handed to the
// audio tree as the disc image hands them over.
struct AudioTreeFixture : ::testing::Test {
  RecordingHost host;
  // Members initialise in declaration order, so host already exists when scope takes it by
  // reference.
  HostScope scope{host};
  TempDir tmp;
  TMemoryStream data;
  // Declared after data, so the image is destroyed before the stream it was built on.
  std::unique_ptr<TISOImage> image;
  TSessionItem s1, s2;
  // Owns the tracks, because AddAudioTrack only receives raw pointers to them.
  std::vector<std::unique_ptr<TTrackItem>> tracks;

  // The data totals 3 * 2448 + 2 * 2352 = 12,048 bytes. Sample byte i of sector s is (s * 7 + i) &
  // 0xff, so every sector differs.
  void SetUp() override {
    // 3 sectors of 2448 bytes (samples, then 96 bytes of sub-channel data)
    // followed by 2 sectors of 2352.
    std::vector<uint8_t> bytes;
    for (int s = 0; s < 3; ++s)
      for (int i = 0; i < 2448; ++i) bytes.push_back(static_cast<uint8_t>(i < 2352 ? (s * 7 + i) & 0xff : 0xEE));
    for (int i = 0; i < 2 * 2352; ++i) bytes.push_back(static_cast<uint8_t>(i * 3));
    data = TMemoryStream(std::move(bytes), "/nowhere/x.iso");
    image = std::make_unique<TISOImage>(data);
    // The bytes hold no file system, so any tree that appears later comes from AddAudioTrack
    // alone.
    ASSERT_EQ(image->Trees.Count(), 0);
    image->Stream = &data;
  }

  // DataSize stays 2352 sample bytes per sector while sectorSize sets the raw geometry. Artist and
  // Album are set on every track so the test can see them dropped for untitled tracks.
  TTrackItem* Add(int64_t offset, int64_t size, int sectorSize, TSessionItem* session, int index,
                  std::string title = {}) {
    auto t = std::make_unique<TTrackItem>();
    t->Audio = true;
    t->SectorSize = sectorSize;
    t->DataSize = 2352;
    t->StartOffset = offset;
    t->Size = size;
    t->Session = session;
    t->Title = std::move(title);
    t->Artist = "Artist";
    t->Album = "Album";
    // Stored before AddAudioTrack sees the pointer; the heap object keeps its address when the
    // vector grows.
    tracks.push_back(std::move(t));
    AddAudioTrack(*image, tracks.back().get(), index);
    return tracks.back().get();
  }

  // Writes the entry into the temp directory under its own name and returns the bytes read back.
  std::string Extract(TEntry* e) {
    std::string name = e->Name;
    ExtractFile(tmp.path(), e, name, &host.FileBar, &host.TotalBar);
    return ReadFile(tmp / name);
  }
};

}  // namespace

TEST_F(AudioTreeFixture, TracksBecomeWavFiles) {
  // Three raw sectors give 3 * 2352 sample bytes, so the file is 7,056 + 46 = 7,102 bytes.
  Add(0, 3 * 2448, 2448, &s1, 1);
  Add(0, -5, 2448, &s1, 2);                  // no usable size: not listed
  Add(0, 0, 0, &s1, 3);                      // no geometry: not listed
  // Offset 2448 skips sector one. The 2548 bytes cover sector two whole plus the first 100 bytes
  // of sector three, all of them samples.
  Add(2448, 2448 + 100, 2448, &s1, 4, "Titled");  // starts at the second sector, ends inside the third
  // A zero size is still listed, unlike -5, and yields a header-only WAV.
  Add(3 * 2448, 0, 2448, &s2, 5);
  // Offset 7,344 is where the 2352-byte sectors begin.
  Add(3 * 2448, 2 * 2352, 2352, &s2, 6);  // another sector size: its own geometry
  ASSERT_EQ(image->Trees.Count(), 1);
  TTree* tree = image->Trees[0];
  EXPECT_EQ(tree->Caption, "Audio tracks");
  EXPECT_EQ(tree->TreeType, ttAudio);
  EXPECT_STREQ(tree->ClassName(), "TISOAudioTree");
  EXPECT_EQ(tree->Session, &s2) << "the session of the last audio track";
  // The tree's track is the first one listed, not the last.
  EXPECT_EQ(tree->Track, tracks[0].get());
  std::vector<std::string> columns;
  for (TColumnItem* c : tree->Columns) columns.push_back(c->PropertyName + ":" + c->Caption + ":" + std::to_string(c->Alignment));
  EXPECT_EQ(columns, (std::vector<std::string>{"Name:File Name:0", "Size:Size:1", "Title:Title:0", "Artist:Artist:0",
                                               "Composer:Composer:0", "Album:Album:0"}));

  TDirectoryEntry* root = tree->Root();
  // Tracks 1, 4, 5 and 6 remain, in the order they were added.
  ASSERT_EQ(root->Files.Count(), 4);
  auto* first = static_cast<TAudioTrackEntry*>(root->Files[0]);
  auto* titled = static_cast<TAudioTrackEntry*>(root->Files[1]);
  auto* empty = static_cast<TAudioTrackEntry*>(root->Files[2]);
  EXPECT_EQ(first->Name, "track1.wav");
  EXPECT_EQ(first->Size, 3 * 2352 + 46);
  EXPECT_EQ(first->EntryType, "File");
  EXPECT_EQ(first->Owner, tree);
  EXPECT_EQ(first->Artist, "") << "texts only for tracks with a CD-Text title";
  EXPECT_EQ(titled->Name, "4 Artist - Titled.wav");
  EXPECT_EQ(titled->Album, "Album");
  EXPECT_EQ(titled->Offset, 2448u);
  EXPECT_EQ(empty->Name, "track5.wav");

  // Samples as they stand, sub-channel bytes left out.
  std::string expected(reinterpret_cast<const char*>(WavHeader(3 * 2352).data()), 46);
  // Each 2448-byte sector contributes its first 2352 bytes; the 96 bytes of 0xEE are dropped.
  for (int s = 0; s < 3; ++s) expected.append(reinterpret_cast<const char*>(data.Data().data()) + s * 2448, 2352);
  EXPECT_EQ(Extract(first), expected);

  const std::string part = Extract(titled);
  ASSERT_EQ(part.size(), 46u + 2352 + 100);
  // The titled track's samples equal sector two of the first track, then 100 bytes of sector
  // three.
  EXPECT_EQ(part.substr(46, 2352), expected.substr(46 + 2352, 2352));
  EXPECT_EQ(part.substr(46 + 2352), expected.substr(46 + 2 * 2352, 100));

  EXPECT_EQ(Extract(empty), std::string(reinterpret_cast<const char*>(WavHeader(0).data()), 46));
  // With 2352-byte sectors there is nothing to strip, so the samples equal the raw data.
  EXPECT_EQ(Extract(root->Files[3]).substr(46),
            std::string(reinterpret_cast<const char*>(data.Data().data()) + 3 * 2448, 2 * 2352));
  EXPECT_TRUE(host.Messages.empty());
}

TEST_F(AudioTreeFixture, ATrackPastTheEndOfTheDataIsCutAndSaidSo) {
  // The track claims 5 * 2448 = 12,240 bytes from offset 7,344, but only 4,704 remain.
  Add(3 * 2448, 5 * 2448, 2448, &s1, 0);
  const std::string wav = Extract(image->Trees[0]->Root()->Files[0]);
  // Only an upper bound is checked: the cut must leave fewer bytes than five full sectors of
  // samples.
  EXPECT_LT(wav.size(), 46u + 5 * 2352);
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_NE(host.Messages[0].find("incomplete"), std::string::npos);
}
