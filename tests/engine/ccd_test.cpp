// CCD control files: the INI reader, the table of contents, track modes and CD-Text.
#include <gtest/gtest.h>

#include <fstream>

#include "ext_ccd.h"
#include "ql_platform.h"

using namespace ql;

namespace {

// Pairs a detection with what its Detect call returned, so a test can check both the verdict and
// the tracks and sessions left behind.
struct Result {
  TCCDDetection d;
  bool ok = false;
};

// Feeds the text to Detect as the bytes of an in-memory stream, as if it had been read from a
// control file.
std::unique_ptr<Result> Detect(const std::string& text) {
  auto r = std::make_unique<Result>();
  TMemoryStream s(std::vector<uint8_t>(text.begin(), text.end()));
  r->ok = r->d.Detect(s);
  return r;
}

// Builds one [Entry i] section in CRLF lines; ADR and Control are the same for every entry, so
// only session, point and PLBA vary.
std::string Entry(int i, int session, const char* point, int plba) {
  return "[Entry " + std::to_string(i) + "]\r\nSession=" + std::to_string(session) + "\r\nPoint=" + point +
         "\r\nADR=0x01\r\nControl=0x04\r\nPLBA=" + std::to_string(plba) + "\r\n";
}

// Two sessions: tracks 1 (data) and 2 (audio), then track 3 (data) after the gap.
std::string TwoSessions() {
  // TocEntries=11 matches the eleven Entry sections appended below.
  std::string s = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=11\r\nSessions=2\r\n";
  s += Entry(0, 1, "0xa0", 0) + Entry(1, 1, "0xa1", 0) + Entry(2, 1, "0xA2", 300000) + Entry(3, 1, "0x01", 0) +
       Entry(4, 1, "0x02", 20000) + Entry(5, 1, "0xb0", 311400) + Entry(6, 1, "0xc0", 0) + Entry(7, 2, "0xa0", 0) +
       Entry(8, 2, "0xa1", 0) + Entry(9, 2, "0xa2", 400000) + Entry(10, 2, "0x03", 311400);
  // Modes 1, 0 and 2 are expected to give a 16-byte header, an audio track and a 24-byte header in
  // the test below.
  s += "[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n[TRACK 2]\r\nMODE=0\r\n[TRACK 3]\r\nMODE=2\r\n";
  return s;
}

}  // namespace

TEST(Ccd, SessionsFollowEachOtherInTheDataFile) {
  auto r = Detect(TwoSessions());
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->d.Sessions.Count(), 2);
  const TSessionItem *s1 = r->d.Sessions[0], *s2 = r->d.Sessions[1];
  EXPECT_EQ(s1->StartSector, 0);
  EXPECT_EQ(s1->StartOffset, 0);
  EXPECT_EQ(s2->StartSector, 311400);
  // 705600000 is 300000 × 2352, the PLBA of session 1's A2 entry times the bytes of a sector.
  EXPECT_EQ(s2->StartOffset, 705600000) << "right after the first session's lead-out";
  ASSERT_EQ(r->d.Tracks.Count(), 3);
  const TTrackItem *t1 = r->d.Tracks[0], *t2 = r->d.Tracks[1], *t3 = r->d.Tracks[2];
  EXPECT_EQ(t1->StartOffset, 0);
  // Track 1 ends where track 2 starts: 20000 × 2352 = 47040000.
  EXPECT_EQ(t1->EndOffset, 47040000);
  EXPECT_EQ(t1->Size, 47040000);
  EXPECT_EQ(t1->HeaderSize, 16);
  EXPECT_EQ(t1->DataSize, 2048);
  EXPECT_EQ(t1->SectorSize, 2352);
  EXPECT_EQ(t2->StartOffset, 47040000);
  EXPECT_EQ(t2->EndOffset, 705600000);
  // 705600000 − 47040000 = 658560000, that is 280000 sectors up to the first lead-out.
  EXPECT_EQ(t2->Size, 658560000);
  EXPECT_TRUE(t2->Audio);
  EXPECT_EQ(t2->DataSize, 2352);
  EXPECT_EQ(t3->Session, s2);
  EXPECT_EQ(t3->StartSector, 311400);
  EXPECT_EQ(t3->StartOffset, 705600000) << "where the session map puts its first sector";
  // Track 3 runs from its own sector 311400 to session 2's A2 lead-out at 400000.
  EXPECT_EQ(t3->Size, int64_t{400000 - 311400} * 2352);
  EXPECT_EQ(t3->HeaderSize, 24);
}

TEST(Ccd, IniAsToolsWriteIt) {
  // Mixed-case names, blanks around '=' and values, a ';' comment, LF and CRLF lines and a
  // repeated [Disc] section all sit in one text.
  const std::string text =
      "; written by hand\n[track 1]\nmode = 0\n\n[ENTRY 1]\n  point = 0x01 \nsession=1\nplba= 0\n"
      "[Entry 0]\r\nSession=1\r\nPoint=0xA2\r\nPLBA=750\r\n[Disc]\r\nTocEntries = 2\r\nCDTextLength=0\r\n"
      "[Disc]\nTocEntries=9\n";
  const TIniFile ini(text);
  EXPECT_EQ(ini.ReadInteger("disc", "tocentries", -1), 2) << "the first value counts";
  EXPECT_EQ(ini.ReadString("Entry 1", "Point", ""), "0x01");
  // ReadInteger takes the 0x prefix as hex, so "0x01" reads as 1.
  EXPECT_EQ(ini.ReadInteger("Entry 1", "Point", -1), 1);
  EXPECT_EQ(ini.ReadInteger("Entry 0", "PLBA", -1), 750);
  EXPECT_EQ(ini.ReadInteger("Entry 0", "Missing", -1), -1);
  EXPECT_EQ(ini.ReadInteger("Nowhere", "PLBA", 7), 7);
  auto r = Detect(text);
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->d.Tracks.Count(), 1);
  EXPECT_TRUE(r->d.Tracks[0]->Audio);
  // With one track and no later point, its size runs up to the A2 lead-out at 750.
  EXPECT_EQ(r->d.Tracks[0]->Size, 750 * 2352);
}

TEST(Ccd, PointsAndModesThatGiveNoTrack) {
  // A TocEntries far beyond the entries present must not make Detect fail.
  std::string s = "[Disc]\nTocEntries=2000000000\n";
  // The second 0x01 repeats a point, 0xB0 is no track number, 0xzz is no hex, "1" lacks the 0x
  // prefix and 0x05 has sector -1.
  s += Entry(0, 1, "0xA2", 100) + Entry(1, 1, "0x01", 0) + Entry(2, 1, "0x01", 10) + Entry(3, 1, "0xB0", 20) +
       Entry(4, 1, "0xzz", 30) + Entry(5, 1, "1", 40) + Entry(6, 1, "0x02", 50) + Entry(7, 1, "0x03", 60) +
       Entry(8, 1, "0x04", 70) + Entry(9, 1, "0x05", -1);
  s += "[TRACK 1]\nMODE=1\n[TRACK 2]\nMODE=7\n[TRACK 3]\nMODE=0\n[TRACK 4]\nMODE=x\n[TRACK 5]\nMODE=0\n";
  auto r = Detect(s);
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->d.Tracks.Count(), 2) << "mode 7, a mode that is no number and a negative sector are passed over";
  // Track 1 still ends at point 0x02's sector 50, though that track itself is dropped for mode 7.
  EXPECT_EQ(r->d.Tracks[0]->Size, 50 * 2352) << "repeated and other points make no track";
  EXPECT_EQ(r->d.Tracks[1]->StartSector, 60);
  EXPECT_TRUE(Detect("[Disc]\n")->ok);
  // Text with no section still counts as detected; only empty input fails.
  EXPECT_TRUE(Detect("no ini at all")->ok);
  EXPECT_FALSE(Detect("")->ok) << "an empty file describes nothing";
}

TEST(Ccd, HexLines) {
  EXPECT_EQ(HexPairToByte("0xa2", 3), 0xA2);
  // A prefix with no hex digits after it reads as 0.
  EXPECT_EQ(HexPairToByte("0x", 3), 0);
  // Pairs 16 and 17 (ff ff) lie past the sixteen bytes of a pack, so byte 15 keeps its 00.
  auto pack = HexLineToPack("80 00 00 00 41 62 63 00 44 65 00 00 00 00 00 00 ff ff");
  EXPECT_EQ(pack[0], 0x80);
  EXPECT_EQ(pack[4], 'A');
  EXPECT_EQ(pack[15], 0) << "at most 16 pairs";
  // With blanks removed the digits are 81 01 00 00 41 6; the lone 6 is no full pair, so byte 5
  // stays 0.
  auto shortPack = HexLineToPack("8101 0 0 00 4 1 6");
  EXPECT_EQ(shortPack[1], 0x01);
  EXPECT_EQ(shortPack[4], 0x41) << "blanks anywhere";
  EXPECT_EQ(shortPack[5], 0) << "missing bytes are 0";
}

// The packs of a peer project's CD-Text sample (English and German blocks),
// written as a control file's CD-Text lines.
TEST(Ccd, CDTextOfARealDisc) {
  const std::string file = std::string(QL_SHARED_SAMPLES) + "/libcdio/cdtext.cdt";
  // Without the sample file the test is skipped, not failed.
  if (!qlp::FileExists(file)) GTEST_SKIP() << "sample not present: " << file;
  std::ifstream in(file, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each pack in the sample takes 18 bytes, so the entry count is the number of whole packs.
  std::string s = "[Disc]\r\nTocEntries=4\r\nCDTextLength=" + std::to_string(raw.size()) + "\r\n[CDText]\r\nEntries=" +
                  std::to_string(raw.size() / 18) + "\r\n";
  // Only the first 16 bytes of each 18-byte pack become hex; the last two are left out, and a
  // trailing partial pack is passed over by the i + 18 bound.
  for (size_t i = 0; i + 18 <= raw.size(); i += 18) {
    s += "Entry " + std::to_string(i / 18) + "=";
    // Room for two hex digits, a blank and the terminating null.
    char hex[4];
    for (size_t k = 0; k < 16; ++k) {
      std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned char>(raw[i + k]));
      s += hex;
    }
    s += "\r\n";
  }
  // A2 at 300 and points at 0, 100 and 200 give three audio tracks of 100 sectors each.
  s += Entry(0, 1, "0xA2", 300) + Entry(1, 1, "0x01", 0) + Entry(2, 1, "0x02", 100) + Entry(3, 1, "0x03", 200);
  for (int n = 1; n <= 3; ++n) s += "[TRACK " + std::to_string(n) + "]\r\nMODE=0\r\n";
  auto r = Detect(s);
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->d.Tracks.Count(), 3);
  EXPECT_EQ(r->d.Tracks[2]->Title, "Mee Owwww");
  EXPECT_EQ(r->d.Tracks[2]->Artist, "Mia Kitten");
  EXPECT_EQ(r->d.Tracks[2]->Composer, "Mia Kitten") << "the third text of a pack goes to the third track";
  EXPECT_EQ(r->d.Tracks[0]->Title, "Song of Joy");
  EXPECT_EQ(r->d.Tracks[1]->Title, "Humpty Dumpty");
  EXPECT_EQ(r->d.Tracks[0]->Artist, "Felix and The Purrs");
  EXPECT_EQ(r->d.Tracks[1]->Artist, "Catwalk Beauties");
  EXPECT_EQ(r->d.Tracks[0]->Composer, "Ludwig van Beethoven");
  EXPECT_EQ(r->d.Tracks[1]->Composer, "unknown");
  EXPECT_EQ(r->d.Tracks[0]->Album, "") << "control files keep no album";
}
