// Cue sheets: tracks, sessions and the data file from the sheet's text.
#include <gtest/gtest.h>

#include <fstream>

#include "ext_cue.h"
#include "temp_dir.h"

using namespace ql;

namespace {

// Lines joined with CR LF, as sheets written on Windows end them.
std::string Sheet(std::initializer_list<const char*> lines, const char* eol = "\r\n") {
  // Every line, the last one included, gets the line end, so with "\n\n" each line is followed by
  // an empty one and the sheet ends in a blank line.
  std::string s;
  for (const char* l : lines) s += std::string(l) + eol;
  return s;
}

// Holds the detection together with what its Detect call returned.
struct Parsed {
  TCUEDetection d;
  bool ok = false;
};

// The text is copied into a memory stream whose position is then moved off the start before Detect
// runs. A pass that read from the current position would miss the first five bytes and fail the
// tests below.
std::unique_ptr<Parsed> Parse(const std::string& text) {
  auto p = std::make_unique<Parsed>();
  TMemoryStream s(std::vector<uint8_t>(text.begin(), text.end()));
  s.Seek(5);  // read from the start whatever the position
  p->ok = p->d.Detect(s);
  return p;
}

// The second track has a pregap. INDEX 00 at 10:00:00 is 10·60·75 = 45,000 sectors and INDEX 01 at
// 10:02:00 is 45,150. The last line is indented with a tab instead of spaces.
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
  // Bare CR, bare LF and doubled LF must all read the same as CR LF.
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
    // Track 1 ends at track 2's INDEX 00, not at its INDEX 01: 45,000 sectors, and 45,000 × 2352 =
    // 105,840,000 bytes.
    EXPECT_EQ(t1->Length, 45000);
    EXPECT_EQ(t1->Size, 105840000);
    EXPECT_EQ(t1->EndOffset, 105840000);
    const TTrackItem* t2 = p->d.Tracks[1];
    EXPECT_TRUE(t2->Audio);
    // The start is INDEX 01: 45,000 + 2·75 = 45,150 sectors, which puts it at byte 45,150 × 2352 =
    // 106,192,800.
    EXPECT_EQ(t2->StartSector, 45150);
    EXPECT_EQ(t2->StartOffset, 106192800);
    EXPECT_EQ(t2->Size, 0) << "the image gives the last track its size";
    EXPECT_EQ(t2->Session, p->d.Sessions[0]);
    EXPECT_EQ(t2->Mode, 0);
    EXPECT_TRUE(t2->Title.empty());
  }
}

TEST(Cue, AByteOrderMarkIsPassedOver) {
  // The three leading bytes are the UTF-8 byte order mark, which must not be read as part of the
  // FILE keyword.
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
  // With no INDEX 00 after it, track 1 runs to track 2's INDEX 01 at 10:02:00, which is 45,150
  // sectors, here of 2048 bytes each. Track 2 likewise stops at track 3's 10:04:00: 45,300 −
  // 45,150 = 150.
  EXPECT_EQ(p->d.Tracks[0]->Length, 45150);
  EXPECT_EQ(p->d.Tracks[0]->Size, 45150 * 2048);
  EXPECT_EQ(p->d.Tracks[1]->SectorSize, 2336);
  EXPECT_EQ(p->d.Tracks[1]->HeaderSize, 8);
  EXPECT_EQ(p->d.Tracks[1]->Length, 150) << "index 2 changes nothing";
  // MODE2/2336 gives an 8-byte header and MODE2/2352 a 24-byte one, against 16 for MODE1/2352 in
  // the first test.
  EXPECT_EQ(p->d.Tracks[2]->HeaderSize, 24);
}

// Every BINARY file opens a session. Times count from the start of each
// track's own file: a group's last track ends where the next track of the
// same file begins (at its pregap, if it has one), else at its file's end.
TEST(Cue, EveryBinaryFileOpensASessionAndEveryTrackKeepsItsFile) {
  struct Track {
    const char* file;
    int32_t length;  // -1: runs to the end of its file
  };
  struct Case {
    const char* what;
    std::string sheet;
    int sessions;
    std::vector<Track> tracks;
    // The single PassedOver message that is expected, or nullptr when none may appear.
    const char* passedOver;
  } cases[] = {
      {"the same file again", Sheet({"FILE a.bin BINARY", "TRACK 01 MODE1/2048", "INDEX 01 00:00:00", "FILE A.BIN BINARY",
                                     "TRACK 02 AUDIO", "INDEX 01 00:10:00"}),
       2, {{"a.bin", 750}, {"A.BIN", -1}}, nullptr},
      {"the same file before every track, with pregaps",
       Sheet({"FILE d.bin BINARY", "TRACK 01 MODE1/2352", "INDEX 01 00:00:00", "FILE d.bin BINARY", "TRACK 02 AUDIO",
              "INDEX 00 00:03:05", "INDEX 01 00:05:05", "FILE d.bin BINARY", "TRACK 03 AUDIO", "PREGAP 00:02:00",
              "INDEX 01 00:08:05", "FILE d.bin BINARY", "TRACK 04 AUDIO", "INDEX 00 00:10:43", "INDEX 01 00:11:43"}),
       4, {{"d.bin", 230}, {"d.bin", 225}, {"d.bin", 188}, {"d.bin", -1}}, nullptr},
      {"a file per track", Sheet({"FILE \"x (Track 1).bin\" BINARY", "TRACK 01 MODE1/2352", "INDEX 01 00:00:00",
                                  "FILE \"x (Track 2).bin\" BINARY", "TRACK 02 AUDIO", "INDEX 00 00:00:00",
                                  "INDEX 01 00:02:00", "TRACK 03 AUDIO", "INDEX 01 00:04:00"}),
       2, {{"x (Track 1).bin", -1}, {"x (Track 2).bin", 150}, {"x (Track 2).bin", -1}}, nullptr},
      {"a WAVE file", Sheet({"FILE a.bin BINARY", "TRACK 01 AUDIO", "INDEX 01 00:00:00", "FILE song.wav WAVE",
                             "TRACK 02 AUDIO", "INDEX 01 00:01:00"}),
       1, {{"a.bin", -1}}, "track 2 (\"song.wav\" is of type WAVE, not raw sectors)"},
      {"only an MP3 file", Sheet({"FILE \"a b.mp3\" MP3", "TRACK 01 AUDIO", "INDEX 01 00:00:00"}), 0, {},
       "track 1 (\"a b.mp3\" is of type MP3, not raw sectors)"},
  };
  // In the d.bin case, track 2 runs from INDEX 01 at 00:05:05 (380) to track 3's INDEX 01 at
  // 00:08:05 (605), 225 sectors, because PREGAP adds no sectors to the file. Track 3 ends at track
  // 4's INDEX 00 at 00:10:43 (793), 188 sectors.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = Parse(c.sheet);
    // Detect succeeds exactly when some track was kept; the MP3-only sheet keeps none and opens no
    // session.
    EXPECT_EQ(p->ok, !c.tracks.empty());
    EXPECT_EQ(p->d.Sessions.Count(), c.sessions);
    ASSERT_EQ(p->d.Tracks.Count(), static_cast<int>(c.tracks.size()));
    for (size_t i = 0; i < c.tracks.size(); ++i) {
      const TTrackItem* t = p->d.Tracks[static_cast<int>(i)];
      EXPECT_EQ(t->FileName, c.tracks[i].file) << i;
      // A table length of -1 means the track must run to its file's end instead of having a fixed
      // Length.
      EXPECT_EQ(t->ToFileEnd, c.tracks[i].length < 0) << i;
      if (c.tracks[i].length >= 0) {
        EXPECT_EQ(t->Length, c.tracks[i].length) << i;
      }
      EXPECT_NE(t->Session, nullptr);
    }
    if (c.passedOver) {
      ASSERT_EQ(p->d.PassedOver.size(), 1u);
      EXPECT_EQ(p->d.PassedOver[0], c.passedOver);
    } else {
      EXPECT_TRUE(p->d.PassedOver.empty()) << p->d.PassedOver.front();
    }
  }
}

// REM SESSION opens a session within a file (comments that do not read as
// a number or a time are passed over); its tracks get the disc address the
// file leaves out: the 11,400 sectors between the first
// session's lead-out (REM LEAD-OUT, else where the next session begins in
// the file) and the second session, 6,900 before a later one.
TEST(Cue, RemSessionsPlaceTheirTracksAtTheirDiscAddress) {
  // Track 2 ends at the valid REM LEAD-OUT 00:00:20, giving 10 sectors; "0:20" and "REM SESSION
  // next" are passed over. Session 2 starts at file sector 30 and is placed at disc sector 20 +
  // 11,400 = 11,420. Track 4 starts 45 sectors later at 11,465 and runs 75 sectors to session 3's
  // start at 00:02:00 (150), which ends session 2 because it has no lead-out. Track 5 then sits at
  // 11,465 + 75 + 6,900 = 18,440.
  auto p = Parse(Sheet({"REM SESSION 01", "FILE one.bin BINARY", "TRACK 01 AUDIO", "INDEX 01 00:00:00", "TRACK 02 AUDIO",
                        "INDEX 01 00:00:10", "REM SESSION next", "REM LEAD-OUT 0:20", "REM LEAD-OUT 00:00:20",
                        "REM SESSION 02", "TRACK 03 MODE1/2048",
                        "INDEX 01 00:00:30", "TRACK 04 MODE1/2048", "INDEX 01 00:01:00", "REM SESSION 03",
                        "TRACK 05 MODE1/2048", "INDEX 01 00:02:00"}));
  ASSERT_TRUE(p->ok);
  ASSERT_EQ(p->d.Sessions.Count(), 3);
  ASSERT_EQ(p->d.Tracks.Count(), 5);
  const struct {
    int session;
    std::optional<int32_t> disc;
    int32_t length;  // 0: runs to the end of the file
  } expected[] = {{0, std::nullopt, 10}, {0, std::nullopt, 10}, {1, 11420, 45}, {1, 11465, 75}, {2, 18440, 0}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    const TTrackItem* t = p->d.Tracks[i];
    EXPECT_EQ(t->Session, p->d.Sessions[expected[i].session]);
    // Tracks of the first session get no disc address.
    EXPECT_EQ(t->DiscSector, expected[i].disc);
    EXPECT_EQ(t->Length, expected[i].length);
  }
  // Session 2 begins at its first track's INDEX 01, and its byte offset uses that track's
  // 2048-byte sectors.
  EXPECT_EQ(p->d.Sessions[1]->StartSector, 30);
  EXPECT_EQ(p->d.Sessions[1]->StartOffset, 30 * 2048);
}

// A sheet of tens of thousands of files is read in one pass, not by
// looking for the next track of each file among all the others.
TEST(Cue, ManyFilesAreReadQuickly) {
  std::string sheet;
  // Each file's single track has nothing after it in its own file, so every track runs to its
  // file's end.
  for (int i = 0; i < 40000; ++i)
    sheet += "FILE \"t" + std::to_string(i) + ".bin\" BINARY\r\nTRACK 01 AUDIO\r\nINDEX 01 00:00:00\r\n";
  auto p = Parse(sheet);
  // TracksLookedAt must equal the number of tracks: one look per track.
  EXPECT_EQ(p->d.TracksLookedAt, 40000);
  ASSERT_EQ(p->d.Tracks.Count(), 40000);
  EXPECT_TRUE(p->d.Tracks[0]->ToFileEnd && p->d.Tracks[39999]->ToFileEnd);
}

TEST(Cue, LinesWithNothingToBelongToArePassedOver) {
  struct Case {
    const char* what;
    std::string sheet;
    // How many tracks survive once the stray lines are passed over.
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
    // Even when lines are dropped, each kept track still belongs to a session.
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
    // Each line must throw while the sheet is parsed; if Parse returns, no error was raised and
    // the case fails.
    try {
      Parse(Sheet({"FILE a.bin BINARY", "TRACK 01 AUDIO", c.line}));
      ADD_FAILURE() << c.line;
    } catch (const EQLError& e) {
      // The message quotes the text that failed to convert, and that text is empty when the time
      // lacks its third field.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // An empty sheet raises a read error, not a conversion error.
  EXPECT_THROW(Parse(""), EReadError);
}

// Malformed sheets of a peer project's parser tests: each opens or is
// refused, none crashes.
TEST(Cue, PeerSamples) {
  // QL_SHARED_SAMPLES is a macro naming the folder of shared sample files.
  const std::string dir = std::string(QL_SHARED_SAMPLES) + "/libcdio/";
  if (!qlp::FileExists(dir + "cdda.cue")) GTEST_SKIP() << "samples not present in " << dir;
  struct Case {
    const char* file;
    int tracks;  // -1: a conversion error
  } cases[] = {
      {"cdda.cue", 1},      {"isofs-m1.cue", 1},  {"p1.cue", 2},        {"bad-cat1.cue", 1},  {"bad-cat2.cue", 1},
      {"bad-cat3.cue", 1},  {"bad-mode1.cue", 0}, {"bad-msf-1.cue", 1}, {"bad-msf-2.cue", 1}, {"bad-msf-3.cue", -1},
  };
  for (const auto& c : cases) {
    // Each sample gets a fresh detection, so no track from one file carries into the next.
    auto p = std::make_unique<Parsed>();
    TFileStream s(dir + c.file, TFileStream::fmOpenRead);
    if (c.tracks < 0) {
      // Only bad-msf-3.cue is expected to throw.
      EXPECT_THROW(p->d.Detect(s), EQLError) << c.file;
      continue;
    }
    // Every other sample must either open with its tracks or be refused, with Detect returning
    // false and no track kept.
    EXPECT_EQ(p->d.Detect(s), c.tracks > 0) << c.file;
    EXPECT_EQ(p->d.Tracks.Count(), c.tracks) << c.file;
  }
  // A second read of p1.cue checks its positions. Track 1 starts at 75, and its length of 75 ends
  // it at 150, which is 75 sectors before track 2 starts at 225.
  TFileStream s(dir + "p1.cue", TFileStream::fmOpenRead);
  TCUEDetection d;
  ASSERT_TRUE(d.Detect(s));
  EXPECT_EQ(d.FileName, "BOING.BIN");
  EXPECT_EQ(d.Tracks[0]->StartSector, 75);
  EXPECT_EQ(d.Tracks[0]->Length, 75);
  EXPECT_EQ(d.Tracks[1]->StartSector, 225);
}
