// Hostile disc images: ISO 9660 and Joliet names that try to leave their
// folder, folders that contain themselves, deep nesting, sizes and sector
// numbers near 2^32, and description files (cue, ccd, mds, nrg) that give
// sectors of size 0 or point past the end of their data. Every image is
// built here byte by byte; each must open with a message or list what is
// sound, extract nothing outside the destination, and end.
#include <algorithm>
#include <cstring>

#include "hostile_fixture.h"
#include "hostile_images.h"
#include "row_names.h"

using namespace hostile;

namespace {

class HostileDisc : public HostileTest {};

std::string Hello() { return "hello\n"; }

}  // namespace

TEST_F(HostileDisc, IsoAndJolietNamesStayInTheirFolder) {
  const std::vector<std::string> names = {"..", ".", "a/b", std::string("x\0y", 3), "\x01\x1f", "../../up", "/abs"};
  IsoImage iso(64);
  std::vector<IsoRecord> primary, joliet;
  uint32_t sector = 30;
  for (const std::string& n : names) {
    iso.Text(sector, Hello());
    primary.push_back({n, sector, 6});
    std::u16string wide(n.begin(), n.end());
    joliet.push_back({Ucs2(wide), sector, 6});
    ++sector;
  }
  // Folders with the same names, each holding one file.
  iso.Text(sector, Hello());
  const uint32_t file = sector++;
  for (const char* n : {"..", "a/b"}) {
    iso.Directory(sector, 20, {{"F", file, 6}});
    primary.push_back({n, sector, 2048, true});
    ++sector;
    iso.Directory(sector, 21, {{Ucs2(u"F"), file, 6}});
    std::u16string wide(n, n + std::char_traits<char>::length(n));
    joliet.push_back({Ucs2(wide), sector, 2048, true});
    ++sector;
  }
  iso.Descriptor(16, 1, 20, 2048);
  iso.Descriptor(17, 2, 21, 2048, "JOLIET", true);
  iso.Descriptor(18, 255);
  iso.Directory(20, 20, primary);
  iso.Directory(21, 21, joliet);
  Put("names.iso", iso.Bytes);

  Outcome o = Open("names.iso", 64 * 6 * 2);
  EXPECT_TRUE(o.Opened) << o.Error;
  size_t files = 0;
  Extracted(&files);
  EXPECT_GT(files, 0u) << "the sound part of the image is extracted";
  // A real folder named ".." is a folder, not the way up: listed, and
  // extracted under a safe name with what it holds.
  for (const char* tree : {"ISO-9660", "ISO-9660 [Joliet]"}) {
    SCOPED_TRACE(tree);
    EXPECT_TRUE(Lists(o, std::string(tree) + ":../F"));
    EXPECT_TRUE(Lists(o, std::string(tree) + ":a/b/F"));
  }
  for (const char* folder : {"0", "1"}) {
    EXPECT_EQ(ql::ReadFile(dest + "/" + folder + "/__/F"), Hello()) << folder;
    EXPECT_EQ(ql::ReadFile(dest + "/" + folder + "/a_b/F"), Hello()) << folder;
  }
}

// Entries of one folder whose names become one on disk (versions, the dot
// of an empty extension, names made safe) each keep their own file: the
// later ones get a number, and the run says so once.
TEST_F(HostileDisc, EntriesOfOneFolderNeverShareAName) {
  IsoImage iso(40);
  const char* files[][2] = {{"A.;1", "one"}, {"A;1", "two"}, {"A;2", "three"}, {"B.TXT;1", "b1"}, {"B.TXT;2", "b2"}};
  std::vector<IsoRecord> root;
  uint32_t sector = 22;
  for (const auto& f : files) {
    iso.Text(sector, f[1]);
    root.push_back({f[0], sector++, static_cast<uint32_t>(std::strlen(f[1]))});
  }
  iso.Text(sector, "in");
  const uint32_t inner = sector++;
  for (const char* folder : {"C/D", "C_D"}) {
    iso.Directory(sector, 20, {{"F", inner, 2}});
    root.push_back({folder, sector++, 2048, true});
  }
  iso.Descriptor(16, 1, 20, 2048);
  iso.Descriptor(17, 255);
  iso.Directory(20, 20, root);
  Put("clash.iso", iso.Bytes);

  Outcome o = Open("clash.iso");
  ASSERT_TRUE(o.Opened) << o.Error;
  const std::string out = dest + "/0/";
  const std::pair<const char*, const char*> expected[] = {
      {"A", "one"},           {"A (2)", "two"},       {"A (3)", "three"}, {"B.TXT", "b1"},
      {"B (2).TXT", "b2"},    {"C_D/F", "in"},        {"C_D (2)/F", "in"},
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(ql::ReadFile(out + name), text) << name;
  ASSERT_EQ(o.Messages.size(), 1u);
  EXPECT_EQ(o.Messages[0].rfind("4 entries have the name of another entry of its folder", 0), 0u) << o.Messages[0];
  EXPECT_NE(o.Messages[0].find(out + "A as A (3)"), std::string::npos) << o.Messages[0];
}

TEST_F(HostileDisc, IsoFoldersThatContainThemselvesEnd) {
  IsoImage iso(40);
  iso.Descriptor(16, 1, 18, 2048);
  iso.Descriptor(17, 255);
  iso.Text(19, Hello());
  // The root holds itself, and A holds B which holds A again.
  iso.Directory(18, 18, {{"README.TXT;1", 19, 6}, {"SELF", 18, 2048, true}, {"A", 20, 2048, true}});
  iso.Directory(20, 18, {{"B", 21, 2048, true}});
  iso.Directory(21, 20, {{"A", 20, 2048, true}, {"BIG", 18, 4096, true}});
  Put("loop.iso", iso.Bytes);

  Outcome o = Open("loop.iso", 40 * 2048 * 8);
  if (o.Opened) {
    EXPECT_TRUE(Lists(o, "ISO-9660:README.TXT")) << "the sound part is listed";
  }
}

TEST_F(HostileDisc, IsoNestingThousandsDeepEnds) {
  constexpr uint32_t kDepth = 3000;
  IsoImage iso(20 + kDepth + 2);
  iso.Descriptor(16, 1, 18, 2048);
  iso.Descriptor(17, 255);
  for (uint32_t i = 0; i < kDepth; ++i) iso.Directory(18 + i, i ? 17 + i : 18, {{"D", 19 + i, 2048, true}});
  iso.Text(19 + kDepth, Hello());
  iso.Directory(18 + kDepth, 17 + kDepth, {{"LAST.TXT;1", 19 + kDepth, 6}});
  Put("deep.iso", iso.Bytes);
  ExpectDepthBound(Open("deep.iso", 4096), "ISO-9660");
}

TEST_F(HostileDisc, IsoSizesAndSectorsNear2To32) {
  IsoImage iso(32);
  iso.Descriptor(16, 1, 18, 2048, "HOSTILE", false, 0);  // logical block size 0
  iso.Descriptor(17, 255);
  iso.Text(19, Hello());
  iso.Directory(18, 18,
                {{"README.TXT;1", 19, 6},
                 {"HUGE.BIN;1", 19, 0xFFFFFFFFu},
                 {"FAR.BIN;1", 0xFFFFFFFFu, 100},
                 {"FARHUGE.BIN;1", 0xFFFFFFF0u, 0xFFFFFFFFu},
                 {"HUGEDIR", 20, 0xFFFFFFFFu, true},
                 {"FARDIR", 0xFFFFFFFEu, 2048, true}});
  iso.Directory(20, 18, {{"IN.TXT;1", 19, 6}});
  Put("sizes.iso", iso.Bytes);
  // No file can bring more than the image holds.
  Open("sizes.iso", 8 * iso.Bytes.size());
}

TEST_F(HostileDisc, RootAndDescriptorsPointingPastTheEnd) {
  for (uint32_t root : {0xFFFFFFFFu, 40u, 17u}) {
    IsoImage iso(20);
    iso.Descriptor(16, 1, root, 0xFFFFFFFFu);
    iso.Descriptor(17, 255);
    const std::string name = "root" + std::to_string(root) + ".iso";
    Put(name, iso.Bytes);
    Open(name, 4 * iso.Bytes.size());
  }
  IsoImage noEnd(20);  // descriptors without a terminator up to the end of the file
  for (uint32_t s = 16; s < 20; ++s) noEnd.Descriptor(s, 1, 18, 2048);
  Put("noterminator.iso", noEnd.Bytes);
  Open("noterminator.iso", 0);
}

// ---------------------------------------------------------------------------
// Description files beside a small sound data file.

namespace {

struct DescCase {
  const char* Name;
  const char* File;  // the description file's name; its data file is written beside it
  std::string Text;
};

std::vector<DescCase> DescCases() {
  return {
      {"cue: unknown track type", "a.cue", "FILE \"a.bin\" BINARY\r\n  TRACK 01 MODE9/0\r\n    INDEX 01 00:00:00\r\n"},
      {"cue: index past the end", "b.cue", "FILE \"b.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 99:59:74\r\n"},
      {"cue: audio past the end", "c.cue",
       "FILE \"c.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n"
       "    INDEX 01 90:00:00\r\n"},
      {"cue: index times going back", "d.cue",
       "FILE \"d.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:20\r\n  TRACK 02 AUDIO\r\n"
       "    INDEX 00 00:00:02\r\n    INDEX 01 00:00:01\r\n  TRACK 03 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"},
      {"cue: track before any file", "e.cue", "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\nFILE \"e.bin\" BINARY\r\n"},
      {"cue: data file outside its folder", "f.cue",
       "FILE \"../outside.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"},
      {"ccd: huge sector numbers", "g.ccd",
       "[Disc]\r\nTocEntries=3\r\n[Entry 0]\r\nSession=1\r\nPoint=0xa2\r\nPLBA=2147483647\r\n"
       "[Entry 1]\r\nSession=1\r\nPoint=0x01\r\nPLBA=2147483600\r\n[Entry 2]\r\nSession=2\r\nPoint=0x02\r\n"
       "PLBA=-150\r\n[TRACK 1]\r\nMODE=1\r\n[TRACK 2]\r\nMODE=0\r\n"},
      {"ccd: mode without geometry", "h.ccd",
       "[Disc]\r\nTocEntries=2\r\n[Entry 0]\r\nSession=1\r\nPoint=0xa2\r\nPLBA=24\r\n"
       "[Entry 1]\r\nSession=1\r\nPoint=0x01\r\nPLBA=0\r\n[TRACK 1]\r\nMODE=7\r\n"},
      {"ccd: counts near 2^32", "i.ccd",
       "[Disc]\r\nTocEntries=4294967295\r\nCDTextLength=2147483647\r\n[CDText]\r\nEntries=2147483647\r\n"
       "Entry 0=80 01 00 00 41 42 43 00 44 45 46 00 00 00 00 00\r\n"
       "[Entry 0]\r\nSession=1\r\nPoint=0x01\r\nPLBA=0\r\n[TRACK 1]\r\nMODE=1\r\n"},
      {"ccd: many entries, no sections", "j.ccd", "[Disc]\r\nTocEntries=2000000000\r\n"},
      {"mds: sector size 0", "k.mds", Mds({{0xAA, 0, 0, 0, 24}})},
      {"mds: offsets past the end", "l.mds",
       Mds({{0xAA, 2352, 0xFFFFFFF0u, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFu}, {0xA9, 2352, 5, 1ull << 40, 0xFFFFFFFFu}})},
      {"mds: unknown mode", "m.mds", Mds({{0x77, 2352, 0, 0, 24}})},
      {"mds: track blocks past the end", "n.mds", Mds({{0xAA, 2352, 0, 0, 24}}, 0, 88, 255)},
      {"mds: session block past the end", "o.mds", Mds({{0xAA, 2352, 0, 0, 24}}, 0, 0xFFFFFFF0u)},
  };
}

class HostileDescription : public HostileDisc, public ::testing::WithParamInterface<DescCase> {};

}  // namespace

TEST_P(HostileDescription, WithSectorsOfSizeZeroOrPastTheEnd) {
  const DescCase& c = GetParam();
  const std::string raw = IsoImage::Small().Raw2352();
  std::ofstream(tmp / "outside.bin", std::ios::binary) << raw;  // a data file beside in/, read only
  const std::string base = std::string(c.File).substr(0, 1);
  Put(c.File, c.Text);
  for (const char* ext : {".bin", ".img", ".mdf"}) Put(base + ext, raw);
  Open(c.File, 16 * raw.size());
}
INSTANTIATE_TEST_SUITE_P(Each, HostileDescription, ::testing::ValuesIn(DescCases()), ql::NameBy<&DescCase::Name>());

namespace {

struct NrgCase {
  const char* Name;
  std::string Bytes;
};

std::vector<NrgCase> NrgCases() {
  const std::string iso = IsoImage::Small().Bytes;
  return {
      {"audio mode without sizes", Nrg(iso, {{0, iso.size(), 16, 0}})},
      {"unlisted mode", Nrg(iso, {{0, iso.size(), 99, 0}})},
      {"length near 2^64", Nrg(iso, {{0, ~0ull, 0, 0}, {~0ull - 5, ~0ull, 7, 0xFFFFFFFFu}})},
      {"start sector near 2^32", Nrg(iso, {{0, iso.size(), 0, 0xFFFFFFF0u}})},
  };
}

class HostileNrg : public HostileDisc, public ::testing::WithParamInterface<NrgCase> {};

}  // namespace

TEST_P(HostileNrg, SectorsOfSizeZeroOrPastTheEnd) {
  const NrgCase& c = GetParam();
  Put("x.nrg", c.Bytes);
  Open("x.nrg", 8 * c.Bytes.size());
}
INSTANTIATE_TEST_SUITE_P(Each, HostileNrg, ::testing::ValuesIn(NrgCases()), ql::NameBy<&NrgCase::Name>());

// Beside the track tables above: chunk sizes that run past the area, a
// chunk offset past the footer and at 0.
TEST_F(HostileDisc, NrgChunksPastTheirAreaOrTheFooter) {
  const std::string iso = IsoImage::Small().Bytes;
  std::string area = iso + "DAOX" + std::string(4, '\0');
  Put32BE(area, iso.size() + 4, 0xFFFFFFF0u);
  std::string footer = "NER5" + std::string(8, '\0');
  Put64BE(footer, 4, iso.size());
  Put("y.nrg", area + footer);
  Open("y.nrg", 8 * iso.size());
  Put64BE(footer, 4, ~0ull);
  Put("z.nrg", iso + footer);
  Open("z.nrg", 8 * iso.size());
  std::string daox(8 + 22 + 42, '\0');
  PutText(daox, 0, "DAOX");
  Put32BE(daox, 4, 22 + 42);
  Put32BE(daox, 8 + 22 + 10, 0);  // zero bytes per sector, before any session
  Put8(daox, 8 + 22 + 14, 0);
  Put64BE(daox, 8 + 22 + 34, iso.size());
  Put64BE(footer, 4, iso.size());
  Put("w.nrg", iso + daox + footer);
  Open("w.nrg", 8 * iso.size());
}

// A disc holds at most 99 tracks. A description that lists more, all over
// the same sectors (an output bomb: 20,000 in the wild), is read up to the
// 99th, and the rest is said once.
TEST_F(HostileDisc, DescriptionsOfMoreThan99TracksReadTheFirst99) {
  const std::string audio(2352, '\x11');
  Put("many.nrg", Nrg(audio, std::vector<NrgTrack>(300, NrgTrack{0, audio.size(), 7, 0})));
  Put("many.mds", Mds(std::vector<MdsTrack>(255, MdsTrack{0xA9, 2352, 0, 0, 1})));
  Put("many.mdf", audio);
  for (const auto& [name, said] : {std::pair{"many.nrg", "tracks 100 to 300"}, std::pair{"many.mds", "tracks 100 to 255"}}) {
    SCOPED_TRACE(name);
    Outcome o = Open(name, 99 * (audio.size() + 46));
    EXPECT_EQ(std::count_if(o.List.Paths.begin(), o.List.Paths.end(),
                            [](const std::string& p) { return p.rfind("Audio tracks:", 0) == 0; }),
              99);
    // Said once at the opening; the 99 tracks over one sector may then meet
    // the run's bound on shared data, which says so in a message of its own.
    ASSERT_GE(o.Messages.size(), 1u);
    EXPECT_NE(o.Messages[0].find(std::string(said) + " (a disc holds at most 99 tracks)"), std::string::npos)
        << o.Messages[0];
    for (size_t i = 1; i < o.Messages.size(); ++i)
      EXPECT_NE(o.Messages[i].find("share their data"), std::string::npos) << o.Messages[i];
    EXPECT_LE(o.Messages.size(), 2u);
  }
}
