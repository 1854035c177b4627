// Atari ST floppy images: the committed disks against mtools, the MSA
// decoder, and the FAT12 reader on small disks built byte by byte.
//
// The fixtures under tests/fixtures/atari come from make_fixtures.sh there:
//   atari_ds.st   mformat -a -t 80 -h 2 -s 9 -c 2 -r 7 -v "ATARI DISK", filled with mmd
//                 and mcopy, Atari boot bytes written over the PC ones
//   atari_ds.msa  hmsa atari_ds.st
//   atari_hd.st   mformat -a -t 80 -h 2 -s 18 -c 1 -r 14 -v "HD DISK", a 1,200,000-byte file
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "ext_atari.h"
#include "opened_image.h"
#include "recording_host.h"
#include "temp_dir.h"
#include "tree_lookup.h"

using namespace ql;
namespace fs = std::filesystem;

namespace {

const std::string kFixtures = std::string(QL_FIXTURES) + "/atari/";

constexpr uint16_t kDate = 29 << 9 | 1 << 5 | 1;     // 2009-01-01
constexpr uint16_t kTime = 11 << 11 | 35 << 5 | 14;  // 11:35:28

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put16BE(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A FAT12 floppy built byte by byte; by default 64 sectors of 512 bytes,
// 1 sector per cluster, 2 FATs of 1 sector, 16 root entries (one sector),
// so cluster n starts at 2048 + (n - 2) * 512.
struct Floppy {
  uint16_t bps = 512;
  uint8_t spc, fats = 2;
  uint16_t spf, rootEntries;
  std::vector<uint8_t> b;

  explicit Floppy(size_t sectors = 64, uint8_t Spc = 1, uint16_t Spf = 1, uint16_t RootEntries = 16)
      : spc(Spc), spf(Spf), rootEntries(RootEntries), b(sectors * 512, 0) {
    b[0] = 0xE9;
    Put16(b, 11, bps);
    b[13] = spc;
    Put16(b, 14, 1);
    b[16] = fats;
    Put16(b, 17, rootEntries);
    Put16(b, 19, static_cast<uint16_t>(sectors));
    b[21] = 0xF9;
    Put16(b, 22, spf);
    Fat(0, 0xFF9);
    Fat(1, 0xFFF);
  }
  size_t Root() const { return bps + static_cast<size_t>(fats) * spf * bps; }
  size_t Cluster(int n) const { return Root() + rootEntries * 32u + static_cast<size_t>(n - 2) * spc * bps; }
  size_t ClusterSize() const { return static_cast<size_t>(spc) * bps; }
  // Entry n of the first FAT, the one the reader follows.
  void Fat(int n, uint16_t v) {
    size_t at = bps + static_cast<size_t>(n) * 3 / 2;
    uint16_t w = static_cast<uint16_t>(b[at] | b[at + 1] << 8);
    w = (n & 1) ? static_cast<uint16_t>((w & 0x000F) | (v << 4)) : static_cast<uint16_t>((w & 0xF000) | (v & 0xFFF));
    Put16(b, at, w);
  }
  // Links the clusters in order; the last one ends the chain with End.
  void Link(const std::vector<int>& chain, uint16_t End = 0xFFF) {
    for (size_t i = 0; i + 1 < chain.size(); ++i) Fat(chain[i], static_cast<uint16_t>(chain[i + 1]));
    Fat(chain.back(), End);
  }
  // A 32-byte entry at a byte offset; Name11 is the 8 + 3 name field as stored.
  void Entry(size_t at, std::string_view Name11, uint8_t attr, uint16_t cluster, uint32_t size,
             uint16_t date = kDate, uint16_t time = kTime) {
    std::string n(Name11);
    n.resize(11, ' ');
    std::copy(n.begin(), n.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    b[at + 11] = attr;
    Put16(b, at + 22, time);
    Put16(b, at + 24, date);
    Put16(b, at + 26, cluster);
    Put16(b, at + 28, static_cast<uint16_t>(size));
    Put16(b, at + 30, static_cast<uint16_t>(size >> 16));
  }
  void RootEntry(int slot, std::string_view Name11, uint8_t attr, uint16_t cluster, uint32_t size,
                 uint16_t date = kDate, uint16_t time = kTime) {
    Entry(Root() + static_cast<size_t>(slot) * 32, Name11, attr, cluster, size, date, time);
  }
  // Fills a file's clusters with its letter, cluster by cluster ('a', 'b', ...).
  void Data(const std::vector<int>& clusters) {
    char c = 'a';
    for (int n : clusters) std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(Cluster(n)), ClusterSize(), c++);
  }
};

// An MSA file of Disk: sectors per track and sides as given, each track side
// stored as it is or run-length coded (runs of 4 and more, and every 0xE5).
std::vector<uint8_t> Msa(const std::vector<uint8_t>& Disk, int Spt, int Sides, bool Coded) {
  const size_t side = static_cast<size_t>(Spt) * 512;
  const size_t sides = (Disk.size() + side - 1) / side;
  const size_t tracks = (sides + static_cast<size_t>(Sides) - 1) / static_cast<size_t>(Sides);
  std::vector<uint8_t> m(10, 0);
  Put16BE(m, 0, 0x0E0F);
  Put16BE(m, 2, static_cast<uint16_t>(Spt));
  Put16BE(m, 4, static_cast<uint16_t>(Sides - 1));
  Put16BE(m, 8, static_cast<uint16_t>(tracks - 1));
  for (size_t s = 0; s < tracks * static_cast<size_t>(Sides); ++s) {
    std::vector<uint8_t> raw(side, 0);
    for (size_t i = 0; i < side && s * side + i < Disk.size(); ++i) raw[i] = Disk[s * side + i];
    std::vector<uint8_t> rec;
    if (!Coded) {
      rec = raw;
    } else {
      for (size_t i = 0; i < side;) {
        size_t run = 1;
        while (i + run < side && raw[i + run] == raw[i]) ++run;
        if (run >= 4 || raw[i] == 0xE5) {
          rec.insert(rec.end(), {0xE5, raw[i], static_cast<uint8_t>(run >> 8), static_cast<uint8_t>(run)});
          i += run;
        } else {
          rec.push_back(raw[i++]);
        }
      }
    }
    size_t at = m.size();
    m.resize(at + 2);
    Put16BE(m, at, static_cast<uint16_t>(rec.size()));
    m.insert(m.end(), rec.begin(), rec.end());
  }
  return m;
}

// Byte offset just past MSA record number K (0 = the first track side).
size_t MsaRecordEnd(const std::vector<uint8_t>& m, int K) {
  size_t pos = 10;
  for (int i = 0; i <= K; ++i) pos += 2 + static_cast<size_t>(m[pos] << 8 | m[pos + 1]);
  return pos;
}

struct Atari : ::testing::Test {
  RecordingHost host;
  HostScope scope{host};
  TempDir tmp;

  std::unique_ptr<TImage> Open(const std::vector<uint8_t>& Disk, bool IsMsa = false) {
    TMemoryStream s(Disk);
    return CreateSTImage(s, IsMsa);
  }
  static TFAT12Tree& Tree(TImage& Image) { return dynamic_cast<TFAT12Tree&>(*Image.Trees.GetItem(0)); }
  // Extracts every entry of the root of the image's tree into Dest.
  void ExtractAll(TImage& Image, const std::string& Dest) {
    TTree* t = Image.Trees.GetItem(0);
    std::vector<TEntry*> items;
    for (TDirectoryEntry* d : t->Root()->Directories) items.push_back(d);
    for (TFileEntry* f : t->Root()->Files) items.push_back(f);
    RunExtractionItems(items, t, Dest, &host.FileBar, &host.TotalBar);
  }
};

// Every file and folder below Root: relative path -> contents ("/" for a folder)
// and the file's modification time.
struct Snapshot {
  std::map<std::string, std::string> contents;
  std::map<std::string, fs::file_time_type> times;
};
Snapshot Take(const fs::path& Root) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    std::string rel = fs::relative(e.path(), Root).string();
    if (e.is_directory()) {
      s.contents[rel] = "/";
    } else {
      s.contents[rel] = ReadFile(e.path().string());
      s.times[rel] = e.last_write_time();
    }
  }
  return s;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// ---------------------------------------------------------------------------
// The fixtures

TEST(AtariFixtures, ExtractTheSameFilesAsMcopy) {
  if (std::system("command -v mcopy >/dev/null 2>&1") != 0) GTEST_SKIP() << "mtools (mcopy) is not installed";
  struct Case {
    const char* image;  // what the program opens
    const char* raw;    // the raw disk mcopy reads
    const char* caption;
  } cases[] = {
      {"atari_ds.st", "atari_ds.st", "ST Image"},
      {"atari_ds.msa", "atari_ds.st", "MSA Image"},
      {"atari_hd.st", "atari_hd.st", "ST Image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    TempDir tmp;
    std::string ours = tmp / "ours", theirs = tmp / "mcopy";
    // Both tools read the directory times as UTC here, so the file times can be compared.
    ASSERT_EQ(std::system(("TZ=UTC " + Quote(QL_QLEXTRACT) + " " + Quote(kFixtures + c.image) + " " + Quote(ours)).c_str()),
              0);
    ASSERT_TRUE(qlp::CreateDirectory(theirs));
    std::string mcopy = "TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null mcopy -s -n -m -i " + Quote(kFixtures + c.raw) +
                        " '::*' " + Quote(theirs + "/");
    ASSERT_EQ(std::system(mcopy.c_str()), 0);
    Snapshot a = Take(fs::path(ours) / "1" / c.caption), b = Take(theirs);
    EXPECT_EQ(a.contents, b.contents);
    EXPECT_EQ(a.times, b.times) << "mcopy -m stamps the files with their directory times, as we do";
    EXPECT_GE(a.contents.size(), 3u);
  }
}

TEST_F(Atari, RawDiskOpensAsOneTreeWithLabelColumnsAndNestedFolders) {
  std::string path = kFixtures + "atari_ds.st";
  OpenedImage api;
  ASSERT_TRUE(api.Open(path));
  TImage& img = *api->Image;
  ASSERT_EQ(img.Trees.Count(), 1);
  ASSERT_EQ(img.Sessions.Count(), 1);
  TFAT12Tree& t = Tree(img);
  EXPECT_EQ(img.Title, "ATARI DISK ") << "the label is not trimmed";
  EXPECT_EQ(t.Title, img.Title);
  EXPECT_EQ(t.Caption, "ST Image");
  EXPECT_STREQ(t.ClassName(), "TFAT12Tree");
  EXPECT_EQ(t.TreeType, ttData);
  EXPECT_EQ(t.Session, img.Sessions.GetItem(0));
  ASSERT_NE(t.Track, nullptr);
  EXPECT_EQ(t.Track->DataSize, 1024) << "the unit of the progress bars is the block, one cluster";
  EXPECT_EQ(t.Track->SectorSize, 512);
  EXPECT_EQ(t.RootOffset, 3584) << "2 FATs of 3 sectors after the boot sector";
  std::vector<std::string> props, captions;
  for (TColumnItem* c : t.Columns) {
    props.push_back(c->PropertyName);
    captions.push_back(c->Caption);
  }
  EXPECT_EQ(props, (std::vector<std::string>{"Name", "Size", "EntryType", "Date", "Attributes"}));
  EXPECT_EQ(captions, (std::vector<std::string>{"File Name", "Size", "Type", "Time", "Attributes"}));
  EXPECT_EQ(t.Columns.GetItem(1)->Alignment, 1);

  TDirectoryEntry* root = t.Root();
  EXPECT_EQ(EntryNames(root), (std::vector<std::string>{"AUTO/", "DOCS/", "README.TXT", "MAKEFILE", "EMPTY.DAT",
                                                   "BIG.BIN", "KEEP.TXT"}));
  TFileEntry* readme = FileIn(root, "README.TXT");
  EXPECT_EQ(readme->Size, 63);
  EXPECT_EQ(readme->Date, "2009-01-01 11:35:28");
  EXPECT_EQ(readme->Attributes, "A");
  EXPECT_EQ(readme->EntryType, "File");
  EXPECT_EQ(FileIn(root, "EMPTY.DAT")->Size, 0);
  TDirectoryEntry* docs = FolderIn(root, "DOCS");
  EXPECT_EQ(docs->EntryType, "Folder");
  EXPECT_EQ(EntryNames(docs), (std::vector<std::string>{"../", "DEEP/", "README.TXT"}));
  TDirectoryEntry* up = docs->Directories.GetItem(0);
  EXPECT_EQ(up->Date, "") << "a folder's up-link has no date";
  EXPECT_EQ(up->Parent->Parent, root);
  EXPECT_EQ(EntryNames(FolderIn(FolderIn(docs, "DEEP"), "DEEPER")), (std::vector<std::string>{"../", "NESTED.TXT"}));

  // BIG.BIN fills the gap a deleted file left, then jumps past KEEP.TXT.
  auto* big = dynamic_cast<TFAT12FileEntry*>(FileIn(root, "BIG.BIN"));
  std::vector<uint16_t> chain = t.Chain(big->FirstCluster);
  ASSERT_EQ(chain.size(), 49u);
  bool contiguous = true;
  for (size_t i = 1; i < chain.size(); ++i) contiguous = contiguous && chain[i] == chain[i - 1] + 1;
  EXPECT_FALSE(contiguous);

  ExtractAll(img, tmp.path());
  EXPECT_TRUE(host.Messages.empty());
  EXPECT_GT(host.TotalBar.Max, 0);
  EXPECT_GE(host.TotalBar.Position, host.TotalBar.Max) << "the total bar fills";
}

TEST_F(Atari, MsaFixtureDecodesToTheRawDiskAndHighDensityDiskIsReadWhole) {
  TFileStream msa(kFixtures + "atari_ds.msa", TFileStream::fmOpenRead);
  auto img = CreateSTImage(msa, true);
  auto& m = dynamic_cast<TMSAImage&>(*img);
  EXPECT_EQ(m.SectorsPerTrack, 9);
  EXPECT_EQ(m.Sides, 2);
  EXPECT_EQ(m.StartTrack, 0);
  EXPECT_EQ(m.EndTrack, 79);
  EXPECT_EQ(Tree(m).Caption, "MSA Image");
  EXPECT_EQ(m.Title, "ATARI DISK ");
  auto* disk = dynamic_cast<TMemoryStream*>(m.Stream);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->Data(), Bytes(ReadFile(kFixtures + "atari_ds.st")));
  EXPECT_TRUE(host.Messages.empty());

  // 1.44 MB: LARGE.BIN ends near byte 1,240,000 of the disk and TAIL.TXT after it.
  TFileStream hd(kFixtures + "atari_hd.st", TFileStream::fmOpenRead);
  auto image = CreateSTImage(hd, false);
  EXPECT_EQ(image->Stream->Size(), 1474560);
  EXPECT_EQ(EntryNames(Tree(*image).Root()), (std::vector<std::string>{"SMALL.TXT", "LARGE.BIN", "TAIL.TXT"}));
  ExtractAll(*image, tmp.path());
  EXPECT_TRUE(host.Messages.empty());
  std::string large = ReadFile(tmp / "LARGE.BIN");
  ASSERT_EQ(large.size(), 1200000u);
  EXPECT_EQ(large.substr(1199900, 21), "LARGE.BIN line 11999 ");
  EXPECT_EQ(ReadFile(tmp / "TAIL.TXT"), "stored after the large file\n");
}

// ---------------------------------------------------------------------------
// MSA files

TEST_F(Atari, MsaRecordsStoredOrRunLengthCodedGiveTheSameDisk) {
  Floppy f(63);  // 7 single-sided tracks of 9 sectors
  f.RootEntry(0, "README  TXT", 0x20, 2, 5);
  f.Link({2});
  std::fill_n(f.b.begin() + static_cast<std::ptrdiff_t>(f.Cluster(2)), 5, 0xE5);  // the escape byte as data
  for (bool coded : {false, true}) {
    SCOPED_TRACE(coded ? "coded" : "stored");
    std::vector<uint8_t> m = Msa(f.b, 9, 1, coded);
    if (coded) {
      // An empty track side is one run: 0xE5, value 0, count 4608.
      size_t last = MsaRecordEnd(m, 5);
      EXPECT_EQ(std::vector<uint8_t>(m.begin() + static_cast<std::ptrdiff_t>(last), m.end()),
                (std::vector<uint8_t>{0x00, 0x04, 0xE5, 0x00, 0x12, 0x00}));
    }
    auto img = Open(m, true);
    EXPECT_EQ(dynamic_cast<TMemoryStream&>(*img->Stream).Data(), f.b);
    EXPECT_EQ(EntryNames(Tree(*img).Root()), (std::vector<std::string>{"README.TXT"}));
  }
  EXPECT_TRUE(host.Messages.empty());
}

TEST_F(Atari, HostileMsaHeadersAreRefusedWithAClearMessage) {
  Floppy f(18);
  f.RootEntry(0, "A       TXT", 0, 0, 0);
  const std::vector<uint8_t> good = Msa(f.b, 9, 1, false);
  struct Case {
    const char* what;
    size_t field;  // header word to set
    uint16_t value;
  } cases[] = {
      {"3 sides", 4, 2},      {"0 sectors per track", 2, 0}, {"65535 sectors per track", 2, 0xFFFF},
      {"last < first", 6, 1}, {"track 65535", 8, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> m = good;
    if (c.field == 6) Put16BE(m, 8, 0);
    Put16BE(m, c.field, c.value);
    try {
      Open(m, true);
      ADD_FAILURE() << "opened";
    } catch (const EQLError& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid MSA header"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(Open(std::vector<uint8_t>(good.begin(), good.begin() + 9), true), EReadError);
}

TEST_F(Atari, DamagedMsaOpensWithWhatWasDecodedAndSaysSo) {
  // EARLY.TXT lies in track 0; LATE.BIN in clusters 12..14, bytes 7168..8703 of track 1.
  Floppy f(63);
  f.RootEntry(0, "EARLY   TXT", 0x20, 2, 10);
  f.RootEntry(1, "LATE    BIN", 0x20, 12, 3 * 512);
  f.Link({2});
  f.Link({12, 13, 14});
  f.Data({2});
  f.Data({12, 13, 14});
  const std::vector<uint8_t> m = Msa(f.b, 9, 1, true);
  const auto track1 = m.begin() + static_cast<std::ptrdiff_t>(MsaRecordEnd(m, 0));
  // Track 1 as coded: 2560 zeros, 512 'a', 512 'b', 512 'c', 512 zeros.
  ASSERT_EQ(std::vector<uint8_t>(track1, track1 + 14),
            (std::vector<uint8_t>{0x00, 0x14, 0xE5, 0x00, 0x0A, 0x00, 0xE5, 0x61, 0x02, 0x00, 0xE5, 0x62, 0x02, 0x00}));

  std::vector<uint8_t> cut(m.begin(), track1 + 12);  // ends inside the run of 'b'
  std::vector<uint8_t> spill(m.begin(), track1 + 10);
  spill[spill.size() - 10 + 1] = 0x0C;
  spill.insert(spill.end(), {0xE5, 0x62, 0xFF, 0xFF});  // a run longer than the track side
  std::vector<uint8_t> hole(m.begin(), track1 + 10);
  hole.insert(hole.end(), {0xE5});  // an escape without its value and count
  struct Case {
    const char* what;
    const std::vector<uint8_t>& bytes;
  } cases[] = {{"file cut inside a record", cut}, {"run past the track side", spill}, {"escape at the end", hole}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.Messages.clear();
    auto img = Open(c.bytes, true);
    EXPECT_EQ(img->Stream->Size(), 4608 + 3072) << "track 0 and what track 1 gave before the damage";
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_NE(host.Messages[0].find("The MSA image is damaged: only 1 of its 7 track sides"), std::string::npos)
        << host.Messages[0];
    ASSERT_EQ(img->Trees.Count(), 1);
    TempDir out;
    host.Messages.clear();
    ExtractAll(*img, out.path());
    EXPECT_EQ(ReadFile(out / "EARLY.TXT"), std::string(10, 'a'));
    EXPECT_EQ(ReadFile(out / "LATE.BIN"), std::string(512, 'a')) << "the file stored across the damage is short";
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_NE(host.Messages[0].find("LATE.BIN"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Geometry

TEST_F(Atari, GeometryComesFromTheBootSectorAndImpossibleOnesAreRefused) {
  // 0 or 300 bytes per sector are read as 512.
  for (uint16_t bps : {uint16_t(0), uint16_t(300)}) {
    Floppy f;
    f.RootEntry(0, "A       TXT", 0, 0, 0);
    Put16(f.b, 11, bps);
    auto img = Open(f.b);
    auto& st = dynamic_cast<TSTImage&>(*img);
    EXPECT_EQ(st.BytesPerSector(), 512);
    EXPECT_EQ(st.ClusterSize, 512);
    EXPECT_EQ(EntryNames(Tree(st).Root()), (std::vector<std::string>{"A.TXT"}));
  }
  // With 2 FATs of 3 sectors the root is at 3584; with 0 FATs at 512 in a raw
  // image and at 3584 in an MSA image, which reads 0 FATs as 2.
  {
    Floppy f(63, 1, 3);
    EXPECT_EQ(f.Root(), 3584u);
    f.RootEntry(0, "TWO     TXT", 0, 0, 0);
    EXPECT_EQ(Tree(*Open(f.b)).RootOffset, 3584);
    f.b[16] = 0;
    Floppy flat = f;
    flat.fats = 0;
    flat.RootEntry(0, "ZERO    TXT", 0, 0, 0);
    EXPECT_EQ(Tree(*Open(flat.b)).RootOffset, 512);
    auto msa = Open(Msa(f.b, 9, 1, false), true);
    EXPECT_EQ(Tree(*msa).RootOffset, 3584);
    EXPECT_EQ(EntryNames(Tree(*msa).Root()), (std::vector<std::string>{"TWO.TXT"}));
  }
  struct Bad {
    const char* what;
    size_t at;
    uint16_t value;
    const char* message;
  } bad[] = {
      {"0 sectors per cluster", 13, 0, "0 sectors per cluster"},
      {"FATs past the image", 22, 4000, "past the end of the 32768-byte image"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.what);
    Floppy f;
    f.RootEntry(0, "A       TXT", 0, 0, 0);
    if (c.at == 13)
      f.b[13] = static_cast<uint8_t>(c.value);
    else
      Put16(f.b, c.at, c.value);
    try {
      Open(f.b);
      ADD_FAILURE() << "opened";
    } catch (const EQLError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(Open(std::vector<uint8_t>(29, 0)), EReadError);
  // A formatted disk without entries (a label at most) opens as an empty
  // list; on a boot sector that is only usable, it opens no tree, so the
  // engine calls the file unrecognised.
  Floppy label;
  label.RootEntry(0, "JUSTLABEL  ", 0x08, 0, 0);
  auto empty = Open(label.b);
  ASSERT_EQ(empty->Trees.Count(), 1);
  EXPECT_EQ(EntryNames(Tree(*empty).Root()), std::vector<std::string>{});
  EXPECT_EQ(empty->Title, "JUSTLABEL  ");
  for (size_t at : {size_t{11}, size_t{16}}) {
    Floppy odd = label;
    odd.b[at] = 3;  // 3 bytes per sector (read as 512), or three FATs
    EXPECT_EQ(Open(odd.b)->Trees.Count(), 0) << "byte " << at;
  }
}

// ---------------------------------------------------------------------------
// Directories

TEST_F(Atari, FatEntriesAreTwelveBitsAndClusterFF0IsTheLastDataCluster) {
  Floppy f;
  f.RootEntry(0, "A       TXT", 0, 2, 1500);
  const uint8_t fat[] = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00};
  std::copy(std::begin(fat), std::end(fat), f.b.begin() + 512);
  auto img = Open(f.b);
  TFAT12Tree& t = Tree(*img);
  EXPECT_EQ(t.NextCluster(0), 0xFF0);
  EXPECT_EQ(t.NextCluster(1), 0xFFF);
  EXPECT_EQ(t.NextCluster(2), 3);
  EXPECT_EQ(t.NextCluster(3), 4);
  EXPECT_EQ(t.Chain(2), (std::vector<uint16_t>{2, 3, 4}));

  // A FAT of 12 sectors holds 4096 entries: 0xFF0 is followed, 0xFF1 ends a chain.
  Floppy big(4200, 1, 12);
  big.RootEntry(0, "B       TXT", 0, 0xFEF, 1024);
  big.Link({0xFEF, 0xFF0});
  big.Fat(0xFF0, 0xFF1);
  auto large = Open(big.b);
  TFAT12Tree& lt = Tree(*large);
  EXPECT_TRUE(lt.IsDataCluster(0xFF0));
  EXPECT_FALSE(lt.IsDataCluster(0xFF1));
  EXPECT_EQ(lt.Chain(0xFEF), (std::vector<uint16_t>{0xFEF, 0xFF0}));
}

TEST_F(Atari, EntryNamesDatesAttributesAndLabels) {
  struct Case {
    std::string name11;
    uint8_t attr;
    uint16_t date, time;
    std::string name, attributes, dateText;
  } cases[] = {
      {"README  TXT", 0x20, kDate, kTime, "README.TXT", "A", "2009-01-01 11:35:28"},
      {"MAKEFILE   ", 0x27, kDate, 0, "MAKEFILE", "RHSA", "2009-01-01 00:00:00"},
      {"NODATE  DAT", 0x00, 0, 0, "NODATE.DAT", "", "\?\?\?\?-\?\?-\?\? 00:00:00"},
      {"BADTIME DAT", 0x01, kDate, 11 << 11 | 60 << 5, "BADTIME.DAT", "R", "2009-01-01 \?\?:\?\?:\?\?"},
      {"BADMON  DAT", 0x02, 29 << 9 | 13 << 5 | 1, 23 << 11 | 59 << 5 | 29, "BADMON.DAT", "H",
       "\?\?\?\?-\?\?-\?\? 23:59:58"},
      {"SECONDS DAT", 0x04, kDate, 30, "SECONDS.DAT", "S", "2009-01-01 \?\?:\?\?:\?\?"},
      {"HOUR    DAT", 0x00, kDate, 24 << 11, "HOUR.DAT", "", "2009-01-01 \?\?:\?\?:\?\?"},
      {"CAF\xC9    TXT", 0x00, kDate, kTime, "CAF\xC3\x89.TXT", "", "2009-01-01 11:35:28"},  // Windows-1252
      {"SUBDIR     ", 0x10, kDate, kTime, "SUBDIR", "", "2009-01-01 11:35:28"},
  };
  Floppy f;
  f.RootEntry(0, "MYDISK     ", 0x08, 0, 0);
  f.RootEntry(1, "Blong      ", 0x0F, 0, 0);  // a long-name slot is not a label
  f.RootEntry(2, "\xE5OLDLBL    ", 0x08, 0, 0);  // nor is a deleted label
  int slot = 3;
  for (const Case& c : cases) f.RootEntry(slot++, c.name11, c.attr, 0, 7, c.date, c.time);
  auto img = Open(f.b);
  TFAT12Tree& t = Tree(*img);
  EXPECT_EQ(t.Title, "MYDISK     ");
  EXPECT_EQ(img->Title, "MYDISK     ");
  TDirectoryEntry* root = t.Root();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEntry* e = c.attr & 0x10 ? static_cast<TEntry*>(FolderIn(root, c.name)) : FileIn(root, c.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Attributes, c.attributes);
    EXPECT_EQ(e->Date, c.dateText);
  }
}

TEST_F(Atari, ListingRulesForDeletedEmptyInvalidAndEndEntries) {
  Floppy f;
  f.RootEntry(0, "FIRST   TXT", 0x20, 2, 10);
  f.RootEntry(1, "\xE5" "ELETED TXT", 0x20, 3, 10);
  f.RootEntry(2, "EMPTY   DAT", 0x20, 0, 1234);  // no cluster: an empty file, whatever its size says
  f.RootEntry(3, "SUB        ", 0x10, 4, 0);
  f.RootEntry(4, "BARE       ", 0x10, 5, 0);
  f.RootEntry(5, "AFTER   TXT", 0x20, 2, 10);
  f.RootEntry(6, "BEYOND  TXT", 0x20, 0xFF1, 10);  // ends the folder
  f.RootEntry(7, "LOST    TXT", 0x20, 2, 10);
  f.Link({2});
  f.Link({4});
  f.Link({5});
  f.Entry(f.Cluster(4), ".          ", 0x10, 4, 0);
  f.Entry(f.Cluster(4) + 32, "..         ", 0x11, 0, 0, kDate, kTime);
  f.Entry(f.Cluster(4) + 64, "INNER   TXT", 0x20, 0, 0);
  f.Entry(f.Cluster(5), "ONLY    TXT", 0x20, 0, 0);
  f.Entry(f.Cluster(5) + 64, "PASTEND TXT", 0x20, 0, 0);  // after the zero entry
  auto img = Open(f.b);
  TDirectoryEntry* root = Tree(*img).Root();
  EXPECT_EQ(EntryNames(root), (std::vector<std::string>{"SUB/", "BARE/", "FIRST.TXT", "EMPTY.DAT", "AFTER.TXT"}));
  EXPECT_EQ(FileIn(root, "EMPTY.DAT")->Size, 0);

  TDirectoryEntry* sub = FolderIn(root, "SUB");
  EXPECT_EQ(EntryNames(sub), (std::vector<std::string>{"../", "INNER.TXT"}));
  auto* up = dynamic_cast<TFAT12DirectoryEntry*>(sub->Directories.GetItem(0));
  EXPECT_EQ(up->Attributes, "R") << "the on-disk up-link gives its fields";
  EXPECT_EQ(up->Date, "");
  TDirectoryEntry* bare = FolderIn(root, "BARE");
  EXPECT_EQ(EntryNames(bare), (std::vector<std::string>{"../", "ONLY.TXT"}));
  EXPECT_EQ(bare->Directories.GetItem(0)->Attributes, "");

  TempDir out;
  ExtractAll(*img, out.path());
  EXPECT_TRUE(host.Messages.empty());
  EXPECT_TRUE(qlp::FileExists(out / "EMPTY.DAT"));
  EXPECT_EQ(ReadFile(out / "EMPTY.DAT"), "");
  EXPECT_TRUE(qlp::FileExists(out / "SUB/INNER.TXT"));
}

TEST_F(Atari, RootStopsAfterItsEntriesAndSubFoldersFollowTheirChain) {
  Floppy f;
  for (int i = 0; i < 15; ++i) f.RootEntry(i, "ROOT" + std::to_string(10 + i) + "  TXT", 0, 0, 0);
  f.RootEntry(15, "LONG       ", 0x10, 3, 0);
  f.Entry(f.Cluster(2), "NOTROOT TXT", 0, 0, 0);  // the slot after the root's last one
  // LONG spans clusters 3 and 7; cluster 4, next to 3 on the disk, holds a decoy.
  f.Link({3, 7});
  for (int i = 0; i < 16; ++i) f.Entry(f.Cluster(3) + 32u * i, "IN" + std::to_string(10 + i) + "    TXT", 0, 0, 0);
  f.Entry(f.Cluster(4), "DECOY   TXT", 0, 0, 0);
  f.Entry(f.Cluster(7), "SECOND  TXT", 0, 0, 0);
  auto img = Open(f.b);
  TDirectoryEntry* root = Tree(*img).Root();
  EXPECT_EQ(root->Files.Count(), 15);
  EXPECT_EQ(FileIn(root, "NOTROOT.TXT"), nullptr);
  TDirectoryEntry* longDir = FolderIn(root, "LONG");
  ASSERT_NE(longDir, nullptr);
  EXPECT_EQ(longDir->Files.Count(), 17);
  EXPECT_NE(FileIn(longDir, "SECOND.TXT"), nullptr);
  EXPECT_EQ(FileIn(longDir, "DECOY.TXT"), nullptr);
}

TEST_F(Atari, FolderLoopsAreNotEnteredAgain) {
  Floppy f;
  f.RootEntry(0, "A          ", 0x10, 2, 0);
  f.RootEntry(1, "CROSS      ", 0x10, 3, 0);  // shares B's cluster
  f.RootEntry(2, "NOCLUST    ", 0x10, 0, 0);
  f.Link({2});
  f.Link({3});
  f.Entry(f.Cluster(2), "B          ", 0x10, 3, 0);
  f.Entry(f.Cluster(3), "BACK       ", 0x10, 2, 0);  // leads back to A
  f.Entry(f.Cluster(3) + 32, "SELF       ", 0x10, 3, 0);
  f.Entry(f.Cluster(3) + 64, "LEAF    TXT", 0, 0, 0);
  auto img = Open(f.b);
  TDirectoryEntry* root = Tree(*img).Root();
  TDirectoryEntry* b = FolderIn(FolderIn(root, "A"), "B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(EntryNames(b), (std::vector<std::string>{"../", "BACK/", "SELF/", "LEAF.TXT"}));
  EXPECT_EQ(EntryNames(FolderIn(b, "BACK")), (std::vector<std::string>{"../"}));
  EXPECT_EQ(EntryNames(FolderIn(b, "SELF")), (std::vector<std::string>{"../"}));
  EXPECT_EQ(EntryNames(FolderIn(root, "CROSS")), (std::vector<std::string>{"../"}));
  EXPECT_EQ(EntryNames(FolderIn(root, "NOCLUST")), (std::vector<std::string>{"../"}));
  TempDir out;
  ExtractAll(*img, out.path());
  EXPECT_TRUE(qlp::FileExists(out / "A/B/LEAF.TXT"));
}

// ---------------------------------------------------------------------------
// File data

TEST_F(Atari, BrokenChainsEndTheFileAndTheUserIsTold) {
  // 64 sectors: clusters 2..61 lie on the disk; the FAT of one sector holds 341 entries.
  struct Case {
    const char* name11;
    const char* file;
    std::vector<int> fat;  // the chain as linked; its last cluster links to `last`
    uint16_t last;
    size_t expected;  // bytes that come out
    const char* why;  // what the message says
  } cases[] = {
      {"WHOLE   BIN", "WHOLE.BIN", {2, 3, 5}, 0xFFF, 3 * 512, ""},
      {"LOOP    BIN", "LOOP.BIN", {6, 7}, 6, 2 * 512, "chain of this file is damaged"},
      {"OUTSIDE BIN", "OUTSIDE.BIN", {8}, 0x200, 512, "chain of this file is damaged"},  // past the FAT's 341 entries
      {"OFFDISK BIN", "OFFDISK.BIN", {9}, 62, 512, "image ends"},  // in the FAT, past the disk's end
      {"FREE    BIN", "FREE.BIN", {10}, 0, 512, "chain of this file is damaged"},      // into a free cluster
      {"EARLY   BIN", "EARLY.BIN", {11}, 0xFF8, 512, "chain of this file is damaged"},  // end mark too early
  };
  Floppy f;
  int slot = 0;
  for (const Case& c : cases) {
    f.Link(c.fat, c.last);
    f.Data(c.fat);
    f.RootEntry(slot++, c.name11, 0x20, static_cast<uint16_t>(c.fat[0]), 3 * 512);
  }
  f.RootEntry(slot++, "A/B     TXT", 0x20, 12, 4);  // a name that holds a separator
  f.Link({12});
  f.Data({12});
  auto img = Open(f.b);
  TempDir out;
  ExtractAll(*img, out.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string data = ReadFile(out / c.file);
    EXPECT_EQ(data.size(), c.expected);
    EXPECT_EQ(data.substr(0, 512), std::string(512, 'a'));
    int told = 0;
    for (const std::string& m : host.Messages)
      if (m.find(out / c.file) != std::string::npos && m.find("incomplete") != std::string::npos &&
          m.find(c.why) != std::string::npos)
        ++told;
    EXPECT_EQ(told, c.expected < 3 * 512 ? 1 : 0);
  }
  EXPECT_EQ(ReadFile(out / "WHOLE.BIN"), std::string(512, 'a') + std::string(512, 'b') + std::string(512, 'c'));
  EXPECT_EQ(ReadFile(out / "A_B.TXT"), "aaaa") << "the name stays inside the destination";
}

TEST_F(Atari, FileCutByTheEndOfTheImageComesOutShort) {
  Floppy f;
  f.RootEntry(0, "SMALL   TXT", 0x20, 2, 100);
  f.RootEntry(1, "TAIL    BIN", 0x20, 60, 3 * 512);  // clusters 60 and 61 are the disk's last
  f.Link({2});
  f.Link({60, 61, 3});
  f.Data({2});
  f.Data({60, 61});
  f.b.resize(f.b.size() - 200);  // a truncated image: cluster 61 is cut
  auto img = Open(f.b);
  TempDir out;
  ExtractAll(*img, out.path());
  EXPECT_EQ(ReadFile(out / "SMALL.TXT"), std::string(100, 'a')) << "a file smaller than a cluster is one block";
  EXPECT_EQ(ReadFile(out / "TAIL.BIN"), std::string(512, 'a') + std::string(312, 'b'));
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_NE(host.Messages[0].find("TAIL.BIN"), std::string::npos);
}
