// Disc images and their ISO 9660 / Joliet trees, read in process: sector
// layouts, the session map, companion questions, names, sizes and dates of
// images made by genisoimage and xorriso (tests/fixtures/iso, made by
// tests/fixtures/iso/make_fixtures.sh), and damaged images built byte by
// byte here.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "ext_extract.h"
#include "ext_iso9660.h"
#include "opened_image.h"
#include "recording_host.h"
#include "temp_dir.h"
#include "tree_lookup.h"

using namespace ql;

namespace {

const std::string kFixtures = std::string(QL_FIXTURES) + "/iso/";
const std::string kSamples = QL_SHARED_SAMPLES;

// Every entry of a tree as "path<TAB>size<TAB>date", folders with a "/".
void Collect(const TDirectoryEntry* dir, const std::string& prefix, std::vector<std::string>& out) {
  for (TDirectoryEntry* d : dir->Directories) {
    if (d->IsUpLink()) continue;
    out.push_back(prefix + d->Name + "/\t\t" + d->Date);
    Collect(d, prefix + d->Name + "/", out);
  }
  for (TFileEntry* f : dir->Files) out.push_back(prefix + f->Name + "\t" + std::to_string(f->Size) + "\t" + f->Date);
}

std::vector<std::string> Listing(const TTree* t) {
  std::vector<std::string> out;
  Collect(t->Root(), "", out);
  return out;
}

std::vector<std::string> Captions(const TImage& img) {
  std::vector<std::string> out;
  for (TTree* t : img.Trees) out.push_back(t->Caption);
  return out;
}

struct IsoFixture : ::testing::Test {
  RecordingHost host;
  HostScope scope{host};
  TempDir tmp;
  OpenedImage api;

  // Opens FileName as the main window would; false when nothing was recognised.
  bool Open(const std::string& FileName) { return api.Open(FileName); }
  TISOImage& Image() { return static_cast<TISOImage&>(*api->Image); }
  std::string Copy(const std::string& From, const std::string& Name) { return tmp.Write(Name, ReadFile(From)); }
};

// ---------------------------------------------------------------------------
// A tiny ISO 9660 writer for damaged and unusual images.

struct IsoBuilder {
  std::vector<uint8_t> bytes;
  explicit IsoBuilder(int Sectors) : bytes(static_cast<size_t>(Sectors) * 2048) {}
  uint8_t* At(int Sector) { return bytes.data() + static_cast<size_t>(Sector) * 2048; }

  static void Both32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      p[i] = static_cast<uint8_t>(v >> (8 * i));
      p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
  }
  // Writes one directory record at p; returns its length.
  static size_t Record(uint8_t* p, uint32_t Extent, uint32_t Length, uint8_t Flags, std::string_view Name) {
    size_t len = 33 + Name.size() + (Name.size() % 2 == 0 ? 1 : 0);
    p[0] = static_cast<uint8_t>(len);
    Both32(p + 2, Extent);
    Both32(p + 10, Length);
    const uint8_t date[] = {109, 3, 7, 14, 5, 9, 0};
    std::memcpy(p + 18, date, 7);
    p[25] = Flags;
    p[28] = 1;
    p[31] = 1;
    p[32] = static_cast<uint8_t>(Name.size());
    std::memcpy(p + 33, Name.data(), Name.size());
    return len;
  }
  void Descriptor(int Sector, uint8_t Type, uint32_t RootExtent, uint32_t RootLength, bool JolietEscape = false) {
    uint8_t* d = At(Sector);
    d[0] = Type;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    std::memset(d + 40, ' ', 32);
    std::memcpy(d + 40, "BUILT", 5);
    if (JolietEscape) std::memcpy(d + 88, "%/E", 3);
    Record(d + 156, RootExtent, RootLength, 2, std::string_view("\0", 1));
  }
  void Terminator(int Sector) {
    At(Sector)[0] = 255;
    std::memcpy(At(Sector) + 1, "CD001", 5);
  }
  // A folder extent: "." and ".." then the given records, sector after sector.
  struct Rec {
    uint32_t Extent, Length;
    uint8_t Flags;
    std::string Name;
  };
  void Folder(int Sector, uint32_t Parent, const std::vector<Rec>& Records) {
    size_t p = 0;
    uint8_t* s = At(Sector);
    p += Record(s + p, static_cast<uint32_t>(Sector), 2048, 2, std::string_view("\0", 1));
    p += Record(s + p, Parent, 2048, 2, "\1");
    for (const Rec& r : Records) {
      if (p + 33 + r.Name.size() + 1 > 2048) {
        s = At(++Sector);
        p = 0;
      }
      p += Record(s + p, r.Extent, r.Length, r.Flags, r.Name);
    }
  }
  std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
};

// A standard small image: descriptors at 16, terminator at 17, root at 18.
IsoBuilder Standard(int Sectors, const std::vector<IsoBuilder::Rec>& Root) {
  IsoBuilder b(Sectors);
  b.Descriptor(16, 1, 18, 2048);
  b.Terminator(17);
  b.Folder(18, 18, Root);
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sector layouts and the probe

TEST_F(IsoFixture, TheProbeFindsEachSectorLayout) {
  struct Case {
    const char* file;
    int32_t sectorSize, dataSize, headerSize, format;
  } cases[] = {
      {"joliet.iso", 2048, 2048, 0, 2},
      {"joliet-2336.iso", 2336, 2048, 8, 2},
      {"joliet-mode1.iso", 2352, 2048, 16, 1},
      {"joliet-mode2.iso", 2352, 2048, 24, 1},
  };
  std::vector<std::string> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(Open(kFixtures + c.file));
    TISOImage& img = Image();
    EXPECT_EQ(img.SectorFormat, c.format);
    ASSERT_NE(img.Track, nullptr);
    EXPECT_EQ(img.Track->SectorSize, c.sectorSize);
    EXPECT_EQ(img.Track->DataSize, c.dataSize);
    EXPECT_EQ(img.Track->HeaderSize, c.headerSize);
    ASSERT_EQ(img.Sessions.Count(), 1);
    EXPECT_EQ(img.Track->Session, img.Sessions[0]);
    EXPECT_EQ(img.SectorToOffset(16), 16 * c.sectorSize);
    ASSERT_EQ(Captions(img), std::vector<std::string>{"ISO-9660 [Joliet]"});
    EXPECT_EQ(img.Trees[0]->Session, img.Sessions[0]);
    // The same disc in every layout: the same tree.
    if (reference.empty()) reference = Listing(img.Trees[0]);
    EXPECT_EQ(Listing(img.Trees[0]), reference);
  }
}

TEST_F(IsoFixture, FilesThatHoldNoKnownLayout) {
  // Exactly 32,768 bytes: not probed at all.
  EXPECT_FALSE(Open(kFixtures + "exact32k.iso"));
  EXPECT_EQ(host.Messages, std::vector<std::string>{"Unrecognized image file!"});
  EXPECT_EQ(Image().SectorFormat, 0);

  // 33,000 bytes without "CD001": the second probe needs more bytes.
  EXPECT_THROW(Open(tmp.Write("short.iso", std::string(33000, '\0'))), EReadError);

  // A raw sector whose mode byte is neither 1 nor 2: no sector sizes, not recognised.
  std::string raw(60000, '\0');
  raw[37632 + 15] = 0;
  std::memcpy(&raw[37632 + 16 + 1], "CD001", 5);
  host.Messages.clear();
  EXPECT_FALSE(Open(tmp.Write("mode0.iso", raw)));
  EXPECT_EQ(Image().SectorFormat, 0);
}

TEST_F(IsoFixture, SectorToOffsetFollowsTheSessions) {
  // A small file: the constructor finds nothing, so the map is ours to set.
  TMemoryStream s(std::vector<uint8_t>(100), "x.iso");
  TISOImage img(s);
  TTrackItem track;
  track.SectorSize = 2352;
  img.Track = &track;
  EXPECT_THROW(img.SectorToOffset(5), EReadError) << "no session holds any sector";
  for (auto [start, offset] : {std::pair{0, 0LL}, {11700, 50000000LL}, {30000, 80000000LL}}) {
    auto session = std::make_unique<TSessionItem>();
    session->StartSector = start;
    session->StartOffset = offset;
    img.Sessions.Add(std::move(session));
  }
  img.BuildSectorMap();
  struct Case {
    int32_t sector;
    int64_t offset;
  } cases[] = {
      {0, 0},
      {16, 16 * 2352},
      {11699, int64_t{11699} * 2352},
      {11700, 50000000},
      {11716, 50000000 + 16 * 2352},
      {29999, 50000000 + int64_t{18299} * 2352},
      {1000000, 80000000 + int64_t{970000} * 2352},  // 64-bit result
  };
  for (const Case& c : cases) EXPECT_EQ(img.SectorToOffset(c.sector), c.offset) << c.sector;
  EXPECT_THROW(img.SectorToOffset(-1), EReadError);
  // A damaged description whose offsets would overflow.
  img.Sessions[2]->StartOffset = INT64_MAX - 10;
  img.BuildSectorMap();
  EXPECT_THROW(img.SectorToOffset(30001), EReadError);

  // A session that starts before sector 0 (a media descriptor's first
  // session at -150 without its pregap): its sectors map like any other,
  // and the run that follows one of them is counted without overflowing.
  img.Sessions = TSessionList();
  img.Sessions.Add(std::make_unique<TSessionItem>());
  img.Sessions[0]->StartSector = -150;
  img.BuildSectorMap();
  for (int64_t sector : {int64_t{-150}, int64_t{-100}, int64_t{0}, int64_t{16}}) {
    const TISOImage::TSectorPlace p = img.PlaceOf(sector);
    EXPECT_EQ(p.Offset, (sector + 150) * 2352) << sector;
    EXPECT_GT(p.Following, 0) << sector;
  }
  EXPECT_THROW(img.PlaceOf(-151), EReadError);
}

// A cue sheet of 40,000 sessions, each with a data track of its own: the
// sector map finds a session in logarithmic time, so that opening it and
// a hundred thousand lookups look at a few segments per sector, where a
// walk of the session list per sector would look at thousands.
TEST_F(IsoFixture, FortyThousandSessionsOpenAndMapQuickly) {
  constexpr int kSessions = 40000;
  // Segments a binary search over the sessions looks at, and the two
  // neighbours that tell where the sector's run ends.
  const int64_t perLookup = std::bit_width(unsigned{kSessions}) + 2;
  tmp.Write("x.iso", ReadFile(kFixtures + "plain.iso"));
  std::string cue;
  for (int i = 0; i < kSessions; ++i) cue += "FILE \"x.iso\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n";
  ASSERT_TRUE(Open(tmp.Write("many.cue", cue)));
  EXPECT_EQ(Image().Sessions.Count(), kSessions);
  EXPECT_EQ(Image().Trees.Count(), kSessions);
  EXPECT_GE(Image().MapLookups, kSessions);
  EXPECT_LE(Image().MapSteps, Image().MapLookups * perLookup);

  TMemoryStream none(std::vector<uint8_t>(100), "y.iso");
  TISOImage img(none);
  TTrackItem track;
  track.SectorSize = 2352;
  for (int i = 0; i < kSessions; ++i) {
    auto session = std::make_unique<TSessionItem>();
    session->StartSector = i * 1000;
    session->StartOffset = int64_t{i} * 1000 * 2352;
    track.Session = session.get();
    img.Sessions.Add(std::move(session));
  }
  img.Track = &track;
  img.BuildSectorMap();
  constexpr int32_t kLookups = 100000;
  int64_t sum = 0;
  for (int32_t i = 0; i < kLookups; ++i) sum += img.SectorToOffset(i * 397) / 2352;
  EXPECT_EQ(sum, int64_t{397} * (kLookups - 1) * kLookups / 2);
  EXPECT_EQ(img.MapLookups, kLookups);
  EXPECT_LE(img.MapSteps, kLookups * perLookup);
}

// ---------------------------------------------------------------------------
// Companion files

TEST_F(IsoFixture, AMissingDescriptionAsksWhetherToGoOn) {
  struct Case {
    const char* name;
    int answer;
    bool opens;
    const char* question;
  } cases[] = {
      {"disc.IMG", mrYes, true, "CCD"},
      {"disc.img", mrNo, false, "CCD"},
      {"disc.mdf", mrYes, true, "MDS"},
      {"disc.bin", mrYes, true, "CUE"},
      {"disc.bin", mrNo, false, "CUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.answer == mrYes ? " yes" : " no"));
    std::string path = Copy(kFixtures + "plain.iso", c.name);
    host.Messages.clear();
    host.BoxAnswers = {c.answer};
    EXPECT_EQ(Open(path), c.opens);
    ASSERT_FALSE(host.Messages.empty());
    std::string base = path.substr(0, path.size() - 4);
    EXPECT_EQ(host.Messages[0], std::string("Error: Cannot find corresponding ") + c.question + " file: " + base +
                                    "." + qlp::LowerAscii(c.question) + "\nDo you want to continue opening this file?");
    if (c.opens) {
      EXPECT_EQ(host.Messages.size(), 1u) << "one question, then the probe";
      EXPECT_EQ(Captions(Image()), std::vector<std::string>{"ISO-9660"});
      EXPECT_EQ(Image().Ext, qlp::ExtractFileExt(c.name));
    }
    qlp::DeleteFile(path);
  }
}

TEST_F(IsoFixture, ADescriptionIsFoundWhateverTheCaseOfItsName) {
  std::string path = Copy(kFixtures + "plain.iso", "disc.img");
  tmp.Write("DISC.CCD", "[CloneCD]\n");
  Open(path);
  for (const std::string& m : host.Messages) EXPECT_EQ(m.find("Cannot find corresponding CCD"), std::string::npos) << m;
  EXPECT_EQ(Image().Ext, ".ccd") << "the image moved on to the control file";
}

TEST_F(IsoFixture, ACueSheetLeadsToItsDataFile) {
  // The data file a sheet names but that is not there: the error box, then
  // nothing is found in the sheet itself.
  std::string sheet = tmp.Write("x.cue", "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  EXPECT_FALSE(Open(sheet));
  EXPECT_EQ(host.Messages, (std::vector<std::string>{"Error: Cannot find corresponding file: " + tmp / "missing.bin",
                                                     "Unrecognized image file!"}));
  EXPECT_EQ(Image().Ext, ".cue");
  EXPECT_EQ(Image().Detection, nullptr);

  // libcdio's sheet names "ISOFS-M1.BIN" for isofs-m1.bin: found without regard
  // to case, from the sheet and from the data file alike.
  const std::string sample = kSamples + "/libcdio/isofs-m1";
  if (!qlp::FileExists(sample + ".cue")) GTEST_SKIP() << "sample " << sample << ".cue is absent";
  Copy(sample + ".cue", "isofs-m1.cue");
  std::string bin = Copy(sample + ".bin", "isofs-m1.bin");
  for (const std::string& opened : {tmp / "isofs-m1.cue", bin}) {
    SCOPED_TRACE(opened);
    host.Messages.clear();
    ASSERT_TRUE(Open(opened));
    EXPECT_TRUE(host.Messages.empty()) << host.Messages[0];
    EXPECT_EQ(Image().Ext, ".cue");
    EXPECT_EQ(Image().Stream->FileName(), bin);
    ASSERT_EQ(Captions(Image()), std::vector<std::string>{"ISO-9660"});
    EXPECT_EQ(Listing(Image().Trees[0]),
              (std::vector<std::string>{"DOC/\t\t2003-04-20 12:18:53", "DOC/README.TXT\t648\t2003-04-20 12:18:53",
                                        "COPYING\t17992\t2002-07-29 08:39:53"}));
  }
}

// ---------------------------------------------------------------------------
// Trees, names, sizes and dates

TEST_F(IsoFixture, PlainImageNamesSizesAndDates) {
  ASSERT_TRUE(Open(kFixtures + "plain.iso"));
  TISOImage& img = Image();
  ASSERT_EQ(Captions(img), std::vector<std::string>{"ISO-9660"});
  TTree* t = img.Trees[0];
  EXPECT_EQ(std::string(t->ClassName()), "TISOTree");
  EXPECT_EQ(t->TreeType, ttData);
  EXPECT_EQ(static_cast<TISOTree*>(t)->DescriptorType, 1);
  // The primary label keeps its trailing blanks.
  EXPECT_EQ(t->Title, "PLAIN" + std::string(27, ' '));
  EXPECT_EQ(img.Title, t->Title);
  const std::string d = "2009-03-07 14:05:09";
  EXPECT_EQ(Listing(t), (std::vector<std::string>{
                            "DOCS/\t\t" + d,
                            "DOCS/DEEP/\t\t" + d,
                            "DOCS/DEEP/DEEPER/\t\t" + d,
                            "DOCS/DEEP/DEEPER/LEAF.TXT\t5\t" + d,
                            "DOCS/DATA.BIN\t5000\t" + d,
                            "EMPTY/\t\t" + d,
                            "README\t6\t" + d,  // recorded as README.;1
                            "README.TXT\t6\t" + d,
                            "ZERO.BIN\t0\t" + d,  // a file without data is still a file
                        }));
  EXPECT_EQ(t->TotalEntries, 9);
  // Every folder below the root starts with its "..".
  TDirectoryEntry* docs = t->Root()->Directories[0];
  ASSERT_TRUE(docs->Directories[0]->IsUpLink());
  EXPECT_EQ(docs->Directories[0]->Parent->Parent, t->Root());
  EXPECT_EQ(docs->Owner, t);
  EXPECT_EQ(docs->Files[0]->Parent, docs);
  EXPECT_EQ(docs->Files[0]->Owner, t);
  EXPECT_EQ(docs->EntryType, "Folder");
  EXPECT_EQ(docs->Files[0]->EntryType, "File");

  std::vector<std::string> columns;
  for (TColumnItem* c : t->Columns)
    columns.push_back(c->PropertyName + "/" + c->Caption + "/" + std::to_string(c->PropertyKind) + "/" +
                      std::to_string(c->Alignment));
  EXPECT_EQ(columns, (std::vector<std::string>{"Name/File Name/9/0", "Size/Size/19/1", "EntryType/Type/9/0",
                                               "Date/Time/9/0"}));
  EXPECT_EQ(host.Status[0], img.Title);

  // Version numbers go from file names, not from folder names.
  ASSERT_TRUE(Open(kFixtures + "semicolon.iso"));
  EXPECT_EQ(Listing(Image().Trees[0]),
            (std::vector<std::string>{"C;D/\t\t" + d, "C;D/E\t3\t" + d, "A;B\t3\t" + d}));
}

// Each tree's names as its own rules record them: ISO 9660:1999 names as
// they stand (no version, ";" and UTF-8 bytes kept) under the ISO 9660
// caption, also in the primary tree that shares them; Joliet names with
// their own trailing dot; ISO 9660 names without version and syntax dot.
TEST_F(IsoFixture, NamesAsEachTreeRecordsThem) {
  struct Case {
    const char* image;
    bool showAll;
    std::vector<std::string> captions;
    std::vector<std::vector<std::string>> names;  // per tree
  };
  const std::vector<std::string> level4 = {"a;b.dir/", "a;b.dir/dot.", "semi;colon.txt", "semi;other.txt",
                                           "ver;1", "zażółć.txt"};
  const Case cases[] = {
      {"level4.iso", false, {"ISO-9660"}, {level4}},
      {"level4.iso", true, {"ISO-9660", "ISO-9660"}, {level4, level4}},
      // xorriso -untranslated-filenames: a ";" of the name, no version.
      {"untranslated.iso", false, {"ISO-9660"}, {{"plain.txt", "semi;colon.txt"}}},
      {"jolietdots.iso", false, {"ISO-9660 [Joliet]"}, {{"abc", "abc.", "v1.0", "v1.0."}}},
      {"jolietdots.iso", true, {"ISO-9660", "ISO-9660 [Joliet]"},
       {{"ABC", "ABC000", "V1.0", "V1.0_"}, {"abc", "abc.", "v1.0", "v1.0."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + (c.showAll ? ", all structures" : ""));
    host.ShowAllStructuresSetting = c.showAll;
    ASSERT_TRUE(Open(kFixtures + c.image));
    ASSERT_EQ(Captions(Image()), c.captions);
    for (size_t t = 0; t < c.names.size(); ++t) {
      std::vector<std::string> names;
      for (const std::string& line : Listing(Image().Trees[static_cast<int>(t)]))
        names.push_back(line.substr(0, line.find('\t')));
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.names[t]) << "tree " << t;
    }
    EXPECT_TRUE(host.Messages.empty());
  }
}

TEST_F(IsoFixture, JolietNamesAndStructureChoice) {
  ASSERT_TRUE(Open(kFixtures + "joliet.iso"));
  ASSERT_EQ(Captions(Image()), std::vector<std::string>{"ISO-9660 [Joliet]"});
  auto* joliet = static_cast<TISOTree*>(Image().Trees[0]);
  EXPECT_TRUE(joliet->Joliet);
  EXPECT_EQ(joliet->DescriptorType, 2);
  EXPECT_EQ(joliet->Title, "Joliet Test" + std::string(5, ' '));
  std::vector<std::string> names;
  for (const std::string& line : Listing(joliet)) names.push_back(line.substr(0, line.find('\t')));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Fotos z wakacji/", "Fotos z wakacji/Zażółć/", "Fotos z wakacji/Zażółć/plaża.jpg",
                       "日本語フォルダ/", "日本語フォルダ/空.txt",
                       std::string(90, 'L') + "_long name wi",  // Joliet keeps 103 characters
                       "Zażółć gęślą jaźń.txt", "中文文件.txt", "日本語のファイル.txt", "한국어.txt",
                   }));

  // Every structure, in table order; the title is Joliet's.
  host.ShowAllStructuresSetting = true;
  ASSERT_TRUE(Open(kFixtures + "joliet.iso"));
  EXPECT_EQ(Captions(Image()), (std::vector<std::string>{"ISO-9660", "ISO-9660 [Joliet]"}));
  EXPECT_EQ(Image().Title, Image().Trees[1]->Title);
  EXPECT_FALSE(static_cast<TISOTree*>(Image().Trees[0])->Joliet);
}

TEST_F(IsoFixture, ABridgeDiscShowsOneTreeEvenWithoutUDF) {
  const std::string sample = kSamples + "/libcdio/test-udf1.iso";
  if (!qlp::FileExists(sample)) GTEST_SKIP() << "sample " << sample << " is absent";
  ASSERT_TRUE(Open(sample));
  // The UDF tree when its reader can read it, the Joliet tree otherwise.
  ASSERT_EQ(Image().Trees.Count(), 1);
  const std::string caption = Image().Trees[0]->Caption;
  EXPECT_TRUE(caption == "ISO-13346 [UDF]" || caption == "ISO-9660 [Joliet]") << caption;
  if (caption == "ISO-9660 [Joliet]") {
    EXPECT_EQ(Listing(Image().Trees[0]),
              (std::vector<std::string>{"COPYING\t35147\t2012-01-23 21:15:36", "README\t3843\t2012-01-23 21:15:36"}));
  }
}

TEST_F(IsoFixture, MultiExtentFilesAreListedOnceAndReadInOrder) {
  // Three extents recorded out of disc order, the middle one not a whole sector.
  IsoBuilder b = Standard(30, {{25, 4096, 0x80, "BIG.BIN;1"},
                               {20, 100, 0x80, "BIG.BIN;1"},
                               {22, 3000, 0x00, "BIG.BIN;1"},
                               {27, 10, 0x00, "NEXT.TXT;1"}});
  auto fill = [&](int sector, size_t n, char c) { std::memset(b.At(sector), c, n); };
  fill(25, 4096, 'a');
  fill(20, 100, 'b');
  fill(22, 3000, 'c');
  fill(27, 10, 'n');
  ASSERT_TRUE(Open(tmp.Write("multi.iso", b.Text())));
  TTree* t = Image().Trees[0];
  EXPECT_EQ(Listing(t), (std::vector<std::string>{"BIG.BIN\t7196\t2009-03-07 14:05:09",
                                                  "NEXT.TXT\t10\t2009-03-07 14:05:09"}));
  EXPECT_EQ(t->TotalEntries, 2);
  std::string dest = tmp / "out";
  qlp::CreateDirectory(dest);
  std::string name;
  ExtractFile(dest, t->Root()->Files[0], name, &host.FileBar, &host.TotalBar);
  EXPECT_EQ(ReadFile(dest + "/BIG.BIN"), std::string(4096, 'a') + std::string(100, 'b') + std::string(3000, 'c'));
  EXPECT_TRUE(host.Messages.empty()) << host.Messages[0];
}

// A resource fork (genisoimage -apple) is recorded as an associated file
// of its data file's name, before it: it never takes that name, and the
// user is told once how many were passed over.
TEST_F(IsoFixture, AssociatedFilesArePassedOverAndCounted) {
  ASSERT_TRUE(Open(kFixtures + "apple.iso"));
  TTree* t = Image().Trees[0];
  EXPECT_EQ(Listing(t), std::vector<std::string>{"FOO.TXT\t10\t2009-03-07 14:05:09"});
  EXPECT_EQ(t->TotalEntries, 1);
  std::string dest = tmp / "out";
  qlp::CreateDirectory(dest);
  std::string name;
  ExtractFile(dest, t->Root()->Files[0], name, &host.FileBar, &host.TotalBar);
  EXPECT_EQ(ReadFile(dest + "/FOO.TXT"), "data fork\n");
  EXPECT_EQ(host.Messages,
            std::vector<std::string>{"1 associated file (a resource fork of the file of its name) is not listed."});
}

// 8-bit names are code page 852 text, written out as UTF-8.
TEST(IsoNames, EightBitNamesAreCodePage852) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {std::string("A\0B", 3), "AB"},
      {"Z\xBE\xA2\x88\x86", "Z\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},  // Zżółć
      {"\x80\x9F\xE6\xFD", "\xC3\x87\xC4\x8D\xC5\xA0\xC5\x99"},      // ÇčŠř
      {"\xB0\xFF", "\xE2\x96\x91\xC2\xA0"},                              // a shade, no-break space
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeISOName(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), false), c.text);
}

TEST_F(IsoFixture, JolietIsDecidedByTheEscapeSequence) {
  // Names whose first character is U+0201 and U+4E2D, and a name in a
  // supplementary descriptor without an escape sequence (8-bit).
  auto ucs2 = [](std::u16string s) {
    std::string out;
    for (char16_t c : s) {
      out.push_back(static_cast<char>(c >> 8));
      out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
  };
  for (bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Joliet" : "no escape sequence");
    // Descriptors at 16 and 17, terminator at 18, the two roots at 20 and 21.
    IsoBuilder c(30);
    c.Descriptor(16, 1, 20, 2048);
    c.Descriptor(17, 2, 21, 2048, escape);
    c.Terminator(18);
    c.Folder(20, 20, {{25, 1, 0, "ISO.TXT;1"}});
    if (escape)
      c.Folder(21, 21, {{25, 1, 0, ucs2(u"\u0201b;1")}, {25, 1, 0, ucs2(u"\u4e2d\u6587;1")}});
    else
      c.Folder(21, 21, {{25, 1, 0, "plain name;1"}});
    ASSERT_TRUE(Open(tmp.Write("svd.iso", c.Text())));
    ASSERT_EQ(Captions(Image()), std::vector<std::string>{"ISO-9660 [Joliet]"});
    std::vector<std::string> names;
    for (TFileEntry* f : Image().Trees[0]->Root()->Files) names.push_back(f->Name);
    if (escape)
      EXPECT_EQ(names, (std::vector<std::string>{"\u0201b", "\u4e2d\u6587"}));
    else
      EXPECT_EQ(names, std::vector<std::string>{"plain name"});
  }
}

TEST_F(IsoFixture, DamagedRecordsNeverLeaveTheirSectorOrFolder) {
  const std::string d = "\t2009-03-07 14:05:09";
  auto LongNames = [&] {
    std::vector<std::string> out;
    for (char c = 'A'; c <= 'G'; ++c) out.push_back(std::string(219, c) + "\t0" + d);
    return out;
  };
  struct Case {
    const char* what;
    std::function<IsoBuilder()> make;
    std::vector<std::string> listing;  // empty: the opening fails
    const char* error;                 // of the failed opening; else what is said, if anything
  } cases[] = {
      {"a folder in the image's last sector",
       [] {
         IsoBuilder b = Standard(20, {{19, 2048, 2, "LAST"}, {18, 0, 0, "EMPTY.TXT;1"}});
         b.Folder(19, 18, {{18, 0, 0, "IN.TXT;1"}});
         return b;
       },
       {"LAST/\t" + d, "LAST/IN.TXT\t0" + d, "EMPTY.TXT\t0" + d}, nullptr},
      {"a record longer than what is left of its sector",
       [] {
         // Seven records of 254 bytes end at 1846; the next claims 220 of
         // the 202 bytes left.
         std::vector<IsoBuilder::Rec> recs;
         for (char c = 'A'; c <= 'G'; ++c) recs.push_back({18, 0, 0, std::string(219, c) + ";1"});
         IsoBuilder b = Standard(20, recs);
         IsoBuilder::Record(b.At(18) + 1846, 18, 0, 0, "H.TXT;1");
         b.At(18)[1846] = 220;
         return b;
       },
       LongNames(), nullptr},
      {"a name longer than its record",
       [] {
         IsoBuilder b = Standard(20, {{18, 0, 0, "A.TXT;1"}, {18, 0, 0, "B.TXT;1"}});
         b.At(18)[34 + 34 + 40 + 32] = 250;  // LEN_FI of B.TXT
         return b;
       },
       {"A.TXT\t0" + d}, nullptr},
      {"a folder that leads back to the root",
       [] { return Standard(20, {{18, 2048, 2, "LOOP"}, {18, 0, 0, "A.TXT;1"}}); },
       {"A.TXT\t0" + d}, nullptr},
      {"a folder extent past the end of the image",
       [] {
         IsoBuilder b = Standard(20, {{19, 2048, 2, "IN"}, {900, 2048, 2, "GONE"}, {18, 0, 0, "A.TXT;1"}});
         b.Folder(19, 18, {{40000, 2048, 2, "FAR"}, {18, 0, 0, "B.TXT;1"}});
         return b;
       },
       {"IN/\t" + d, "IN/B.TXT\t0" + d, "A.TXT\t0" + d},
       "The folder records of this image are damaged: the image does not hold all of IN/FAR, GONE."},
      {"a root whose length runs past the image",
       [] {
         IsoBuilder b(20);
         b.Descriptor(16, 1, 18, 0xFFFFFFF0u);
         b.Terminator(17);
         b.Folder(18, 18, {{18, 0, 0, "A.TXT;1"}});
         return b;
       },
       {"A.TXT\t0" + d}, "The folder records of this image are damaged: the image does not hold all of /."},
      {"a root past the end of the image",
       [] {
         IsoBuilder b(20);
         b.Descriptor(16, 1, 900, 2048);
         b.Terminator(17);
         return b;
       },
       {}, "Stream read error"},
      {"folders that share one extent, level after level",
       [] {
         // 24 levels of two records each leading to the next level: 2^24
         // folders if followed blindly.
         IsoBuilder b(50);
         b.Descriptor(16, 1, 18, 2048);
         b.Terminator(17);
         for (uint32_t s = 18; s < 42; ++s) b.Folder(static_cast<int>(s), s, {{s + 1, 2048, 2, "X"}, {s + 1, 2048, 2, "Y"}});
         b.Folder(42, 41, {});
         return b;
       },
       {}, "The folder records of this image are damaged."},
      {"descriptors that end without a terminator",
       [] {
         IsoBuilder b(20);
         b.Descriptor(16, 1, 18, 2048);
         b.Folder(18, 18, {{18, 0, 0, "A.TXT;1"}});
         return b;
       },
       {"A.TXT\t0" + d}, nullptr},
      {"descriptors that run to the end of the image",
       [] {
         IsoBuilder b(19);
         b.Folder(15, 15, {{15, 0, 0, "A.TXT;1"}});
         b.Descriptor(16, 1, 15, 2048);
         b.Descriptor(17, 3, 15, 2048);
         b.Descriptor(18, 3, 15, 2048);
         return b;
       },
       {"A.TXT\t0" + d}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.Messages.clear();
    std::string path = tmp.Write("damaged.iso", c.make().Text());
    if (c.listing.empty()) {
      try {
        Open(path);
        ADD_FAILURE() << "opened";
      } catch (const EQLError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      continue;
    }
    ASSERT_TRUE(Open(path));
    EXPECT_EQ(Listing(Image().Trees[0]), c.listing);
    EXPECT_EQ(host.Messages, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
  }
}

TEST_F(IsoFixture, ATruncatedImageEndsTheShortFileAndGoesOn) {
  // genisoimage's image cut 20,000 bytes into the data of its last file.
  ASSERT_TRUE(Open(kFixtures + "truncated.iso"));
  std::string dest = tmp / "out";
  qlp::CreateDirectory(dest);
  TTree* t = Image().Trees[0];
  auto Files = [](TTree* tree) {
    std::vector<TEntry*> out;
    for (TFileEntry* f : tree->Root()->Files) out.push_back(f);
    return out;
  };
  std::vector<TEntry*> items = Files(t);
  RunExtractionItems(items, t, dest, &host.FileBar, &host.TotalBar);
  EXPECT_EQ(ReadFile(dest + "/A.TXT"), "small\n");
  EXPECT_EQ(ReadFile(dest + "/Z.BIN").size(), 40000u - 20000u + 2048u - 40000u % 2048u);
  EXPECT_EQ(host.Messages, std::vector<std::string>{"The image ends before the data of file " + dest +
                                                    "/Z.BIN; the file is incomplete."});

  // A short file listed before whole ones: the run goes on after it.
  IsoBuilder b = Standard(26, {{25, 5000, 0, "CUT.BIN;1"}, {20, 3, 0, "WHOLE.TXT;1"}});
  std::memcpy(b.At(20), "abc", 3);
  std::memset(b.At(25), 'x', 2048);
  ASSERT_TRUE(Open(tmp.Write("cut.iso", b.Text())));
  host.Messages.clear();
  t = Image().Trees[0];
  items = Files(t);
  RunExtractionItems(items, t, dest, &host.FileBar, &host.TotalBar);
  EXPECT_EQ(ReadFile(dest + "/CUT.BIN"), std::string(2048, 'x'));
  EXPECT_EQ(ReadFile(dest + "/WHOLE.TXT"), "abc");
  EXPECT_EQ(host.Messages.size(), 1u);

  // Thirty files of two sectors, the image cut in the middle of the
  // eleventh: said once, naming the file the end cuts and counting those
  // beyond it, whatever their order in the list.
  std::vector<IsoBuilder::Rec> recs;
  for (int i = 29; i >= 0; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.BIN;1", i);
    recs.push_back({static_cast<uint32_t>(20 + 2 * i), 4096, 0, name});
  }
  IsoBuilder many = Standard(20 + 2 * 30, recs);
  std::memset(many.At(20), 'y', 60 * 2048);
  ASSERT_TRUE(Open(tmp.Write("many.iso", many.Text().substr(0, (20 + 2 * 10 + 1) * 2048))));
  host.Messages.clear();
  t = Image().Trees[0];
  items = Files(t);
  const std::string manyOut = tmp / "many";
  RunExtractionItems(items, t, manyOut, &host.FileBar, &host.TotalBar);
  EXPECT_EQ(ReadFile(manyOut + "/F09.BIN"), std::string(4096, 'y'));
  EXPECT_EQ(ReadFile(manyOut + "/F10.BIN"), std::string(2048, 'y'));
  EXPECT_EQ(host.Messages, std::vector<std::string>{"The image ends before the data of file " + manyOut +
                                                    "/F10.BIN; the file is incomplete. 19 more files lie beyond "
                                                    "its end."});
}

// No false alarms: an empty file system opens with an empty list, a file
// of 0 bytes is never incomplete wherever its extent points (Rock Ridge
// writers record symbolic links so), an empty control file is simply not
// recognised.
TEST_F(IsoFixture, NoFalseAlarms) {
  ASSERT_TRUE(Open(tmp.Write("empty.iso", Standard(24, {}).Text())));
  ASSERT_EQ(Image().Trees.Count(), 1);
  EXPECT_EQ(EntryNames(Image().Trees[0]->Root()), std::vector<std::string>{});
  if (std::system("command -v genisoimage >/dev/null 2>&1") == 0) {
    qlp::CreateDirectory(tmp / "nothing");
    for (const char* options : {"-J", "-J -udf"}) {
      SCOPED_TRACE(options);
      const std::string image = tmp / "made.iso";
      ASSERT_EQ(std::system(("genisoimage -quiet " + std::string(options) + " -o '" + image + "' '" + tmp / "nothing" + "'").c_str()), 0);
      ASSERT_TRUE(Open(image));
      ASSERT_EQ(Image().Trees.Count(), 1);
      EXPECT_EQ(Image().Trees[0]->Root()->Files.Count() + Image().Trees[0]->Root()->Directories.Count(), 0);
    }
  } else {
    std::printf("skipped: genisoimage is not installed\n");
  }
  EXPECT_TRUE(host.Messages.empty());

  ASSERT_TRUE(Open(tmp.Write("links.iso", Standard(24, {{0xFFFFFFF0u, 0, 0, "LINK1.;1"}, {0x7FFFFFFFu, 0, 0, "LINK2;1"},
                                                         {20, 3, 0, "DATA.TXT;1"}})
                                              .Text())));
  const std::string dest = tmp / "out";
  qlp::CreateDirectory(dest);
  std::vector<TEntry*> items;
  for (TFileEntry* f : Image().Trees[0]->Root()->Files) items.push_back(f);
  RunExtractionItems(items, Image().Trees[0], dest, &host.FileBar, &host.TotalBar);
  EXPECT_EQ(EntryNames(Image().Trees[0]->Root()), (std::vector<std::string>{"LINK1", "LINK2", "DATA.TXT"}));
  EXPECT_TRUE(qlp::FileExists(dest + "/LINK1") && ReadFile(dest + "/LINK1").empty());
  EXPECT_TRUE(qlp::FileExists(dest + "/LINK2") && ReadFile(dest + "/LINK2").empty());
  EXPECT_TRUE(host.Messages.empty()) << host.Messages.front();

  EXPECT_FALSE(Open(tmp.Write("empty.ccd", "")));
  EXPECT_EQ(host.Messages, std::vector<std::string>{"Unrecognized image file!"});
}
