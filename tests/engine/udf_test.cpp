// The UDF reader on small images built byte by byte: names, the volume
// descriptors, folder reading, allocation kinds, extents and damage.
#include <gtest/gtest.h>

#include <cstring>

#include "ext_iso9660.h"
#include "ext_isoudf.h"
#include "ext_readers.h"
#include "recording_host.h"
#include "tree_lookup.h"

using namespace ql;

namespace {

constexpr uint32_t kPart = 270;  // partition start of the built images

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

std::string CS8(const std::string& s) { return "\x08" + s; }

struct FileEntry {
  uint64_t Length = 0;
  int Allocation = 3;     // ICB flags: 0 short, 1 long, 2 extended, 3 embedded
  std::string Data;       // allocation descriptors, or the embedded data
  uint16_t Tag = 261;     // 266: extended file entry
  uint32_t ExtendedAttributes = 0;
  int Year = 2021, Month = 6, Day = 5, Hour = 4, Minute = 3, Second = 2;
};

struct Fid {
  std::string Name;  // CS0 bytes, compression ID first; empty for the parent link
  uint8_t Characteristics = 0;
  uint32_t Block = 0;
  uint16_t UseLength = 0;
};

std::string ShortAD(uint32_t Length, uint32_t Block, int Type = 0) {
  std::string s(8, '\0');
  Put32(reinterpret_cast<uint8_t*>(s.data()), Length | static_cast<uint32_t>(Type) << 30);
  Put32(reinterpret_cast<uint8_t*>(s.data()) + 4, Block);
  return s;
}
std::string LongAD(uint32_t Length, uint32_t Block) {
  std::string s(16, '\0');
  Put32(reinterpret_cast<uint8_t*>(s.data()), Length);
  Put32(reinterpret_cast<uint8_t*>(s.data()) + 4, Block);
  return s;
}

std::string Fids(const std::vector<Fid>& List) {
  std::string out;
  for (const Fid& f : List) {
    std::string b(38, '\0');
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    Put16(p, 257);
    Put16(p + 16, 1);
    p[18] = f.Characteristics;
    p[19] = static_cast<uint8_t>(f.Name.size());
    Put32(p + 20, 2048);
    Put32(p + 24, f.Block);
    Put16(p + 36, f.UseLength);
    b += std::string(f.UseLength, 'u') + f.Name;
    b.resize((b.size() + 3) & ~size_t{3}, '\0');
    out += b;
  }
  return out;
}

// A UDF volume in memory: anchor at 256, descriptors from 257, the
// partition from sector 270 with the file set descriptor in block 0 and the
// root folder's file entry in block 1.
struct Volume {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(400 * 2048);
  std::string Label = CS8("MYDISC");

  uint8_t* Sector(uint32_t n) {
    if ((n + 1) * 2048 > Bytes.size()) Bytes.resize((n + 1) * 2048);
    return &Bytes[n * 2048];
  }
  uint8_t* Block(uint32_t b) { return Sector(kPart + b); }

  void Descriptors(bool Partition = true, bool Logical = true, uint32_t BlockSize = 2048) {
    uint8_t* a = Sector(256);
    Put16(a, 2);
    Put32(a + 16, 4 * 2048);
    Put32(a + 20, 257);
    uint8_t* pvd = Sector(257);
    Put16(pvd, 1);
    std::memcpy(pvd + 24, Label.data(), std::min<size_t>(Label.size(), 31));
    pvd[55] = static_cast<uint8_t>(Label.size());
    if (Partition) {
      Put16(Sector(258), 5);
      Put32(Sector(258) + 188, kPart);
    }
    if (Logical) {
      uint8_t* lvd = Sector(259);
      Put16(lvd, 6);
      Put32(lvd + 212, BlockSize);
      Put32(lvd + 248, 2048);
      Put32(lvd + 252, 0);
    }
    Put16(Sector(260), 8);
    uint8_t* fsd = Block(0);
    Put16(fsd, 256);
    Put32(fsd + 400, 2048);
    Put32(fsd + 404, 1);
  }

  void Entry(uint32_t B, const FileEntry& E) {
    uint8_t* p = Block(B);
    std::memset(p, 0, 2048);
    const bool extended = E.Tag == 266;
    Put16(p, E.Tag);
    Put16(p + 34, static_cast<uint32_t>(E.Allocation));
    Put64(p + 56, E.Length);
    uint8_t* t = p + (extended ? 92 : 84);
    Put16(t + 2, static_cast<uint32_t>(E.Year));
    t[4] = static_cast<uint8_t>(E.Month);
    t[5] = static_cast<uint8_t>(E.Day);
    t[6] = static_cast<uint8_t>(E.Hour);
    t[7] = static_cast<uint8_t>(E.Minute);
    t[8] = static_cast<uint8_t>(E.Second);
    const size_t fixed = extended ? 216 : 176;
    Put32(p + fixed - 8, E.ExtendedAttributes);
    Put32(p + fixed - 4, static_cast<uint32_t>(E.Data.size()));
    std::memcpy(p + fixed + E.ExtendedAttributes, E.Data.data(), E.Data.size());
  }
  // A folder whose identifiers are embedded in its file entry.
  void EmbeddedFolder(uint32_t B, const std::vector<Fid>& List) {
    std::string d = Fids(List);
    Entry(B, {d.size(), 3, d});
  }
  // Bytes written from block B on, over as many blocks as they need.
  void Data(uint32_t B, const std::string& D) {
    for (size_t i = 0; i < D.size(); i += 2048)
      std::memcpy(Block(B + static_cast<uint32_t>(i / 2048)), D.data() + i, std::min<size_t>(2048, D.size() - i));
  }
};

// A disc image object whose one session and 2048-byte track map sectors
// plainly; the UDF tree reads its own memory stream through it.
struct Disc {
  TMemoryStream tiny{std::vector<uint8_t>(16)};
  TISOImage image{tiny};
  TTrackItem* track = nullptr;
  Disc() {
    image.Sessions.Add(std::make_unique<TSessionItem>());
    auto t = std::make_unique<TTrackItem>();
    t->DataSize = t->SectorSize = 2048;
    t->Session = image.Sessions.GetItem(0);
    track = image.AddOwnTrack(std::move(t));
    image.Track = track;
    image.BuildSectorMap();
  }
};

struct UdfTest : ::testing::Test {
  RecordingHost host;
  HostScope scope{host};
  Disc disc;
  Volume vol;
  std::unique_ptr<TMemoryStream> stream;

  std::unique_ptr<TTree> Open() {
    stream = std::make_unique<TMemoryStream>(vol.Bytes);
    return CreateUDFTree(disc.image, *stream, disc.track, 256);
  }
  TUDFTree& OpenTree() {
    tree_ = Open();
    if (!tree_) throw std::runtime_error("no UDF tree");
    return static_cast<TUDFTree&>(*tree_);
  }
  std::string Extract(TTree& Tree, TEntry* E) {
    TMemoryStream out;
    Tree.ExtractFileData(E, out, nullptr, nullptr);
    return std::string(out.Data().begin(), out.Data().end());
  }
  std::unique_ptr<TTree> tree_;
};

}  // namespace

TEST(DecodeCS0Name, CompressionIds) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"\x08", ""},
      {"\x08MYDISC", "MYDISC"},
      {"\x08" "caf\xE9", "caf\xC3\xA9"},                       // one byte per character, Latin-1
      {std::string("\x10\x00M\x00Y\x03\xA9", 7), "MY\xCE\xA9"},  // UCS-2 big-endian
      {std::string("\x10\x00M\x00", 4), "M"},                    // a trailing odd byte is ignored
      {std::string("\x10\xD8\x3D\xDE\x00", 5), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {std::string("\x10\xD8\x3D\x00" "A", 5), "\xEF\xBF\xBD" "A"},  // a lone surrogate
      {"\xFE" "ab", "ab"},
      {"\x07" "a\xFF", "a\xC3\xBF"},  // unknown ID: still text
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeCS0Name(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.text)
        << "bytes of length " << c.bytes.size();
}

TEST_F(UdfTest, VolumeLabelAndMissingDescriptors) {
  vol.Descriptors();
  vol.EmbeddedFolder(1, {{"", 10, 1}, {CS8("a"), 0, 2}});
  vol.Entry(2, {});
  EXPECT_EQ(OpenTree().Title, "MYDISC");
  EXPECT_EQ(static_cast<TUDFTree&>(*tree_).PartitionStart, kPart);

  vol.Label = std::string("\x10\x00Q\x04\x1B", 5);
  vol.Descriptors();
  EXPECT_EQ(OpenTree().Title, "Q\xD0\x9B");

  struct Case {
    const char* what;
    bool partition, logical;
    uint32_t blockSize;
  } missing[] = {{"no partition", false, true, 2048},
                 {"no logical volume", true, false, 2048},
                 {"512-byte blocks", true, true, 512}};
  for (const Case& c : missing) {
    Volume v;
    v.Descriptors(c.partition, c.logical, c.blockSize);
    vol = v;
    EXPECT_EQ(Open(), nullptr) << c.what;
  }
  vol = Volume{};
  vol.Descriptors();
  std::memset(vol.Sector(256), 0, 16);  // no anchor
  EXPECT_EQ(Open(), nullptr);
  EXPECT_TRUE(host.Messages.empty());
}

TEST_F(UdfTest, FoldersFilesAndAllocationKinds) {
  vol.Descriptors();
  vol.EmbeddedFolder(1, {
                            {"", 8 | 2, 1},                     // parent link
                            {CS8("docs"), 2, 2},
                            {CS8("eight.bin"), 0, 10},
                            {CS8("sixteen.bin"), 0, 11},
                            {CS8("gone.txt"), 4, 12},           // deleted
                            {CS8("hidden.txt"), 1, 12},
                            {"\x07odd", 0, 12},                 // unknown compression ID
                            {CS8("pieces.bin"), 0, 14},
                            {CS8("extended.bin"), 0, 15},
                            {CS8("empty"), 0, 13},
                        });
  // docs: three sectors of identifiers; one crosses from the first sector
  // into the second, the rest of the second is fill, the third holds one more.
  std::vector<Fid> docs{{"", 8 | 2, 1}};
  for (int i = 0; i < 45; ++i) docs.push_back({CS8("file_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt"), 0, 13});
  std::string docsData = Fids(docs);
  ASSERT_GT(docsData.size(), 2048u);
  docsData.resize(4096, '\0');
  docsData += Fids({{CS8("late.txt"), 0, 12}});
  vol.Data(20, docsData);
  vol.Entry(2, {docsData.size(), 0, ShortAD(static_cast<uint32_t>(docsData.size()), 20), 261, 0, 1999, 12, 31, 23, 59,
                58});

  vol.Entry(10, {8, 3, "ABCDEFGH"});                       // eight bytes embedded
  vol.Entry(11, {16, 1, LongAD(16, 40)});                  // sixteen bytes in an extent
  vol.Data(40, "0123456789abcdef");
  vol.Entry(12, {3, 3, "xyz", 261, 24});                   // embedded after extended attributes
  vol.Entry(13, {0, 0, ""});
  // Recorded, allocated-only, recorded: 2048 + 2048 + 1000 bytes.
  vol.Entry(14, {5096, 0, ShortAD(2048, 41) + ShortAD(2048, 0, 1) + ShortAD(1000, 43)});
  vol.Data(41, std::string(2048, 'a'));
  vol.Data(43, std::string(1000, 'c'));
  vol.Entry(15, {4, 3, "EFE!", 266});

  TUDFTree& tree = OpenTree();
  TDirectoryEntry* root = tree.Root();
  EXPECT_EQ(EntryNames(root), (std::vector<std::string>{"docs/", "eight.bin", "sixteen.bin", "hidden.txt", "odd",
                                                   "pieces.bin", "extended.bin", "empty"}));
  TDirectoryEntry* d = root->Directories.GetItem(0);
  ASSERT_EQ(d->Directories.Count(), 1);
  EXPECT_TRUE(d->Directories.GetItem(0)->IsUpLink()) << "a sub-folder starts with its up-link";
  EXPECT_EQ(d->Directories.GetItem(0)->Parent->Parent, root);
  EXPECT_EQ(d->Date, "1999-12-31 23:59:58");
  EXPECT_EQ(d->Files.Count(), 46);
  EXPECT_EQ(d->Files.GetItem(44)->Name, "file_44.txt");
  EXPECT_EQ(d->Files.GetItem(45)->Name, "late.txt") << "the scan goes on in the next sector";
  EXPECT_EQ(static_cast<TUDFDirectoryEntry*>(d)->StartSector, kPart + 2);
  EXPECT_EQ(tree.TotalEntries, 1 + 7 + 46);

  struct Want {
    const char* name;
    std::string data;
  } want[] = {{"eight.bin", "ABCDEFGH"},
              {"sixteen.bin", "0123456789abcdef"},
              {"hidden.txt", "xyz"},
              {"odd", "xyz"},
              {"pieces.bin", std::string(2048, 'a') + std::string(2048, '\0') + std::string(1000, 'c')},
              {"extended.bin", "EFE!"},
              {"empty", ""}};
  for (const Want& w : want) {
    TFileEntry* f = FileIn(root, w.name);
    ASSERT_NE(f, nullptr) << w.name;
    EXPECT_EQ(f->Size, static_cast<int64_t>(w.data.size())) << w.name;
    EXPECT_EQ(f->Owner, &tree);
    EXPECT_EQ(Extract(tree, f), w.data) << w.name;
  }
  EXPECT_EQ(FileIn(root, "eight.bin")->Date, "2021-06-05 04:03:02");
  EXPECT_EQ(FileIn(root, "sixteen.bin")->GetInt64Property("StartSector"), kPart + 40);
  EXPECT_TRUE(host.Messages.empty()) << host.Messages.front();
}

TEST_F(UdfTest, LoopsAndDamagedEntriesArePassedOverAndReported) {
  vol.Descriptors();
  vol.EmbeddedFolder(1, {{"", 10, 1}, {CS8("a"), 2, 2}, {CS8("ok.txt"), 0, 5}, {CS8("nothing"), 0, 6}});
  vol.EmbeddedFolder(2, {{"", 10, 1}, {CS8("up"), 2, 1}, {CS8("self"), 2, 2}, {CS8("b"), 2, 3}});
  vol.EmbeddedFolder(3, {{"", 10, 2}, {CS8("again"), 2, 2}});
  vol.Entry(5, {2, 3, "ok"});
  // Block 6 holds no file entry.
  TUDFTree& tree = OpenTree();
  EXPECT_EQ(EntryNames(tree.Root()), (std::vector<std::string>{"a/", "ok.txt"}));
  TDirectoryEntry* a = tree.Root()->Directories.GetItem(0);
  EXPECT_EQ(EntryNames(a), (std::vector<std::string>{"../", "b/"}));
  EXPECT_EQ(EntryNames(a->Directories.GetItem(1)), (std::vector<std::string>{"../"}));
  EXPECT_EQ(tree.DamagedEntries, 4);
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_EQ(host.Messages[0], "The UDF file system of this image is damaged: 4 entries could not be read.");
}

TEST_F(UdfTest, BoundsOfDamagedStructures) {
  vol.Descriptors();
  // An identifier whose name runs past the folder's data ends the folder.
  std::string d = Fids({{CS8("ok.txt"), 0, 5}, {CS8("cut-off-name"), 0, 5}});
  d.resize(d.size() - 12);
  vol.Entry(1, {d.size(), 3, d});
  vol.Entry(5, {2, 3, "ok"});
  EXPECT_EQ(EntryNames(OpenTree().Root()), (std::vector<std::string>{"ok.txt"}));
  EXPECT_EQ(static_cast<TUDFTree&>(*tree_).DamagedEntries, 1);

  // A folder claiming a gigabyte of unrecorded extents reads no further than
  // the image; a chain of continuation extents that loops is damage.
  vol.Entry(1, {uint64_t{1} << 40, 0, ShortAD(0x3FFFF800, 0, 1) + ShortAD(0x3FFFF800, 0, 1)});
  EXPECT_TRUE(EntryNames(OpenTree().Root()).empty());
  vol.EmbeddedFolder(1, {{CS8("chain"), 0, 7}});
  vol.Entry(7, {4096, 0, ShortAD(2048, 8, 3)});
  Put16(vol.Block(8), 258);
  Put32(vol.Block(8) + 20, 8);
  std::memcpy(vol.Block(8) + 24, ShortAD(2048, 8, 3).data(), 8);
  EXPECT_TRUE(EntryNames(OpenTree().Root()).empty());
  EXPECT_EQ(static_cast<TUDFTree&>(*tree_).DamagedEntries, 1);

  // An image that ends before the root's file entry fails to open.
  vol.Bytes.resize((kPart + 1) * 2048 + 100);
  EXPECT_THROW(Open(), EReadError);
}

TEST_F(UdfTest, ContinuedExtentsAndShortImages) {
  vol.Descriptors();
  vol.EmbeddedFolder(1, {{CS8("long.bin"), 0, 7}, {CS8("short.bin"), 0, 9}});
  // Two extents here, two more in an allocation extent descriptor.
  vol.Entry(7, {8192, 0, ShortAD(2048, 30) + ShortAD(2048, 31) + ShortAD(2048, 8, 3)});
  uint8_t* aed = vol.Block(8);
  Put16(aed, 258);
  Put32(aed + 20, 16);
  std::memcpy(aed + 24, (ShortAD(2048, 32) + ShortAD(2048, 33)).data(), 16);
  std::string data;
  for (char c : std::string("wxyz")) data += std::string(2048, c);
  vol.Data(30, data);
  // A file whose extent lies past the end of the image.
  vol.Entry(9, {4096, 0, ShortAD(4096, 500)});
  TUDFTree& tree = OpenTree();
  EXPECT_EQ(Extract(tree, FileIn(tree.Root(), "long.bin")), data);
  EXPECT_TRUE(host.Messages.empty());
  EXPECT_EQ(Extract(tree, FileIn(tree.Root(), "short.bin")), "");
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_NE(host.Messages[0].find("the file is incomplete"), std::string::npos);
}

TEST_F(UdfTest, ScanningProgressEveryFiveThousandEntries) {
  vol.Descriptors();
  std::vector<Fid> many;
  for (int i = 0; i < 5001; ++i) many.push_back({CS8(std::to_string(i)), 0, 5});
  std::string d = Fids(many);
  vol.Data(100, d);
  vol.Entry(1, {d.size(), 1, LongAD(static_cast<uint32_t>(d.size()), 100)});
  vol.Entry(5, {0, 0, ""});
  TUDFTree& tree = OpenTree();
  EXPECT_EQ(tree.Root()->Files.Count(), 5001);
  EXPECT_EQ(host.Status[0], "Scanning 5000");
}
