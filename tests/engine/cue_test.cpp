// Cue sheets: tracks, sessions and the data file from the sheet's text.
#include <gtest/gtest.h>

#include <fstream>

#include "ext_cue.h"
#include "temp_dir.h"

using namespace ql;

namespace {

// Lines joined with CR LF, as sheets written on Windows end them.
std::string Sheet(std::initializer_list<const char*> lines, const char* eol = "\r\n") {
  std::string s;
  for (const char* l : lines) s += std::string(l) + eol;
  return s;
}

struct Parsed {
  TCUEDetection d;
  bool ok = false;
};

std::unique_ptr<Parsed> Parse(const std::string& text) {
  auto p = std::make_unique<Parsed>();
  TMemoryStream s(std::vector<uint8_t>(text.begin(), text.end()));
  s.Seek(5);  // read from the start whatever the position
  p->ok = p->d.Detect(s);
  return p;
}

const std::initializer_list<const char*> kDisc = {
    "REM a data track and an audio track",
    "FILE disc.bin BINARY",
    "  TRACK 01 MODE1/2352",
    "    INDEX 01 00:00:00",
    "  TRACK 02 AUDIO",
    "    INDEX 00 10:00:00",
    "\tINDEX 01 10:02:00",
};

}  // namespace

TEST(Cue, TracksEndWhereTheNextPregapStarts) {
  for (const char* eol : {"\r\n", "\r", "\n", "\n\n"}) {
    auto p = Parse(Sheet(kDisc, eol));
    ASSERT_TRUE(p->ok) << "line end " << int(eol[0]);
    EXPECT_EQ(p->d.FileName, "disc.bin");
    EXPECT_EQ(p->d.DataFileName(), "disc.bin");
    ASSERT_EQ(p->d.Sessions.Count(), 1);
    ASSERT_EQ(p->d.Tracks.Count(), 2);
    const TTrackItem* t1 = p->d.Tracks[0];
    EXPECT_FALSE(t1->Audio);
    EXPECT_EQ(t1->SectorSize, 2352);
    EXPECT_EQ(t1->DataSize, 2048);
    EXPECT_EQ(t1->HeaderSize, 16);
    EXPECT_EQ(t1->StartSector, 0);
    EXPECT_EQ(t1->Length, 45000);
    EXPECT_EQ(t1->Size, 105840000);
    EXPECT_EQ(t1->EndOffset, 105840000);
    const TTrackItem* t2 = p->d.Tracks[1];
    EXPECT_TRUE(t2->Audio);
    EXPECT_EQ(t2->StartSector, 45150);
    EXPECT_EQ(t2->StartOffset, 106192800);
    EXPECT_EQ(t2->Size, 0) << "the image gives the last track its size";
    EXPECT_EQ(t2->Session, p->d.Sessions[0]);
    EXPECT_EQ(t2->Mode, 0);
    EXPECT_TRUE(t2->Title.empty());
  }
}

TEST(Cue, AByteOrderMarkIsPassedOver) {
  auto p = Parse("\xEF\xBB\xBF" + Sheet({"FILE a.bin BINARY", "TRACK 01 AUDIO", "INDEX 01 00:00:00"}, "\n"));
  EXPECT_TRUE(p->ok);
  EXPECT_EQ(p->d.FileName, "a.bin");
}

TEST(Cue, WithoutPregapATrackEndsAtTheNextStart) {
  auto p = Parse(Sheet({"FILE \"my disc.bin\" BINARY", "TRACK 01 MODE1/2048", "INDEX 01 00:00:00", "TRACK 02 MODE2/2336",
                        "INDEX 01 10:02:00", "INDEX 02 10:03:00", "TRACK 03 MODE2/2352", "INDEX 01 10:04:00"}));
  ASSERT_TRUE(p->ok);
  EXPECT_EQ(p->d.FileName, "my disc.bin");
  ASSERT_EQ(p->d.Tracks.Count(), 3);
  EXPECT_EQ(p->d.Tracks[0]->Length, 45150);
  EXPECT_EQ(p->d.Tracks[0]->Size, 45150 * 2048);
  EXPECT_EQ(p->d.Tracks[1]->SectorSize, 2336);
  EXPECT_EQ(p->d.Tracks[1]->HeaderSize, 8);
  EXPECT_EQ(p->d.Tracks[1]->Length, 150) << "index 2 changes nothing";
  EXPECT_EQ(p->d.Tracks[2]->HeaderSize, 24);
}

TEST(Cue, EveryBinaryFileOpensASession) {
  auto same = Parse(Sheet({"FILE a.bin BINARY", "TRACK 01 MODE1/2048", "INDEX 01 00:00:00", "FILE A.BIN BINARY",
                           "TRACK 02 AUDIO", "INDEX 01 00:10:00"}));
  ASSERT_TRUE(same->ok);
  ASSERT_EQ(same->d.Sessions.Count(), 2);
  ASSERT_EQ(same->d.Tracks.Count(), 2);
  EXPECT_EQ(same->d.Tracks[0]->Length, 0) << "a group's last track is not ended";
  EXPECT_EQ(same->d.Tracks[1]->Session, same->d.Sessions[1]);
  EXPECT_EQ(same->d.Sessions[1]->StartSector, 0);

  // Only the last named file is opened: tracks of other files would read
  // the wrong bytes and are dropped, with their session.
  auto other = Parse(Sheet({"FILE a.bin BINARY", "TRACK 01 MODE1/2048", "INDEX 01 00:00:00", "FILE b.bin BINARY",
                            "TRACK 02 AUDIO", "INDEX 01 00:00:00"}));
  ASSERT_TRUE(other->ok);
  EXPECT_EQ(other->d.FileName, "b.bin");
  ASSERT_EQ(other->d.Sessions.Count(), 1);
  ASSERT_EQ(other->d.Tracks.Count(), 1);
  EXPECT_TRUE(other->d.Tracks[0]->Audio);
  EXPECT_EQ(other->d.Tracks[0]->Session, other->d.Sessions[0]);

  // A file of another type renames the data file and keeps the session.
  auto wave = Parse(Sheet({"FILE a.bin BINARY", "TRACK 01 AUDIO", "INDEX 01 00:00:00", "FILE a.bin WAVE",
                           "TRACK 02 AUDIO", "INDEX 01 00:01:00"}));
  ASSERT_EQ(wave->d.Sessions.Count(), 1);
  ASSERT_EQ(wave->d.Tracks.Count(), 2);
  EXPECT_EQ(wave->d.Tracks[0]->Length, 75);
}

TEST(Cue, LinesWithNothingToBelongToArePassedOver) {
  struct Case {
    const char* what;
    std::string sheet;
    int tracks;
  } cases[] = {
      {"track before any file", Sheet({"TRACK 01 AUDIO", "INDEX 01 00:00:00", "FILE a.bin BINARY", "TRACK 02 AUDIO",
                                       "INDEX 01 00:02:00"}),
       1},
      {"index before the file's first track", Sheet({"FILE a.bin BINARY", "INDEX 01 00:05:00", "TRACK 01 AUDIO",
                                                     "INDEX 01 00:00:00"}),
       1},
      {"file without a type", Sheet({"FILE a.bin", "TRACK 01 AUDIO", "INDEX 01 00:00:00"}), 0},
      {"lower-case keywords", Sheet({"file a.bin BINARY", "track 01 AUDIO", "index 01 00:00:00"}), 0},
      {"lower-case type", Sheet({"FILE a.bin BINARY", "TRACK 01 audio", "INDEX 01 00:00:00"}), 0},
      {"two blanks misread the type", Sheet({"FILE a.bin BINARY", "TRACK  01 AUDIO", "INDEX 01 00:00:00"}), 0},
      {"track without index 1", Sheet({"FILE a.bin BINARY", "TRACK 01 AUDIO", "INDEX 00 00:00:00"}), 0},
      {"times going back", Sheet({"FILE a.bin BINARY", "TRACK 01 AUDIO", "INDEX 01 00:10:00", "TRACK 02 AUDIO",
                                  "INDEX 01 00:05:00"}),
       1},
      {"no track at all", Sheet({"FILE a.bin BINARY", "REM nothing"}), 0},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.sheet);
    EXPECT_EQ(p->d.Tracks.Count(), c.tracks) << c.what;
    EXPECT_EQ(p->ok, c.tracks > 0) << c.what;
    for (TTrackItem* t : p->d.Tracks) EXPECT_NE(t->Session, nullptr) << c.what;
  }
}

TEST(Cue, NumbersThatDoNotConvertAreReported) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"INDEX 01 1:02:03", "'1:' is not a valid integer value"},
      {"INDEX 01 xx:yy:0", "'xx' is not a valid integer value"},
      {"INDEX x1 00:00:00", "'x1' is not a valid integer value"},
      {"INDEX 01 00:00", "'' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    try {
      Parse(Sheet({"FILE a.bin BINARY", "TRACK 01 AUDIO", c.line}));
      ADD_FAILURE() << c.line;
    } catch (const EQLError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_THROW(Parse(""), EReadError);
}

// Malformed sheets of a peer project's parser tests: each opens or is
// refused, none crashes.
TEST(Cue, PeerSamples) {
  const std::string dir = std::string(QL_SAMPLES) + "/libcdio/";
  if (!qlp::FileExists(dir + "cdda.cue")) GTEST_SKIP() << "samples not present in " << dir;
  struct Case {
    const char* file;
    int tracks;  // -1: a conversion error
  } cases[] = {
      {"cdda.cue", 1},      {"isofs-m1.cue", 1},  {"p1.cue", 2},        {"bad-cat1.cue", 1},  {"bad-cat2.cue", 1},
      {"bad-cat3.cue", 1},  {"bad-mode1.cue", 0}, {"bad-msf-1.cue", 1}, {"bad-msf-2.cue", 1}, {"bad-msf-3.cue", -1},
  };
  for (const auto& c : cases) {
    auto p = std::make_unique<Parsed>();
    TFileStream s(dir + c.file, TFileStream::fmOpenRead);
    if (c.tracks < 0) {
      EXPECT_THROW(p->d.Detect(s), EQLError) << c.file;
      continue;
    }
    EXPECT_EQ(p->d.Detect(s), c.tracks > 0) << c.file;
    EXPECT_EQ(p->d.Tracks.Count(), c.tracks) << c.file;
  }
  TFileStream s(dir + "p1.cue", TFileStream::fmOpenRead);
  TCUEDetection d;
  ASSERT_TRUE(d.Detect(s));
  EXPECT_EQ(d.FileName, "BOING.BIN");
  EXPECT_EQ(d.Tracks[0]->StartSector, 75);
  EXPECT_EQ(d.Tracks[0]->Length, 75);
  EXPECT_EQ(d.Tracks[1]->StartSector, 225);
}
