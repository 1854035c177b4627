// InstallShield cabinets: header parsing in both descriptor layouts, one tree
// per file group, folders that never lead above the root, block reading of
// stored and compressed files, volume switching, and damaged sets. The sets
// are built byte by byte by cab_builder.h.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "cab_builder.h"
#include "ext_cab.h"
#include "opened_image.h"
#include "recording_host.h"
#include "temp_dir.h"
#include "tree_lookup.h"

using namespace ql;
using namespace ql::cabtest;

namespace {

// The version key is Version >> 12: 0x01005000 gives 0x1005, which is 4101, and 0x01009000 gives
// 0x1009, which is 4105. Header.VersionKey holds this key after opening.
constexpr uint32_t kOldLayout = 0x01005000;  // key 4101
constexpr uint32_t kNewLayout = 0x01009000;  // key 4105

// A set opened as the main window opens it.
struct Opened {
  // Collects the messages, status texts and progress bars that opening and extraction report;
  // tests read host.Messages to see what was said.
  RecordingHost host;
  // Constructed after host and before api. Members are destroyed in reverse order, so api goes
  // first while the scope and host still exist.
  HostScope scope{host};
  OpenedImage api;
  bool ok = false;
  // Open's result is kept rather than asserted, so tests that expect a refusal can still inspect
  // the messages.
  explicit Opened(const std::string& File) { ok = api.Open(File); }
  // Meaningful only after a successful Open; the static_cast assumes the image is a cabinet image.
  TCABImage* image() const { return static_cast<TCABImage*>(api->Image.get()); }
  // Returns zero when no image was built, so a refused set can still be asked for its trees;
  // tree(i) has no such check.
  int trees() const { return api->Image ? api->Image->Trees.Count() : 0; }
  TCABTree* tree(int i) const { return static_cast<TCABTree*>(api->Image->Trees[i]); }
  // Extracts everything below the root of tree i into Dest, as qlextract does.
  void Extract(int i, const std::string& Dest) {
    // Directories come before files, in the order the root lists them; the run itself walks below
    // each folder.
    std::vector<TEntry*> items;
    for (TDirectoryEntry* d : tree(i)->Root()->Directories) items.push_back(d);
    for (TFileEntry* f : tree(i)->Root()->Files) items.push_back(f);
    // Cleared so that an abort left from an earlier run in the same test does not stop this one at
    // once.
    host.AbortFlag = false;
    RunExtractionItems(items, tree(i), Dest, &host.FileBar, &host.TotalBar);
  }
  // The same into a new folder "out" of Tmp; its path.
  std::string ExtractOut(const TempDir& Tmp, int i = 0) {
    const std::string dest = Tmp / "out";
    // The destination must exist before the run: ExtractOut creates it, Extract does not.
    qlp::CreateDirectory(dest);
    Extract(i, dest);
    return dest;
  }
};

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // A fixed seed makes the data repeatable, so a test can rebuild the expected content with the
  // same call instead of keeping a copy.
  std::mt19937 rng(seed);
  // Compressible but not trivially: a few letters at random.
  for (char& c : s) c = static_cast<char>('a' + rng() % 6);
  return s;
}

std::string Noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  // Every byte value occurs, so these data hardly compress.
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Two groups, folders three deep, stored, compressed and empty files, and
// files the header marks as not there.
CabLayout Typical(uint32_t Version) {
  CabLayout layout;
  layout.version = Version;
  CabGroup main{"Program Files", {}, 7};
  main.files.push_back({"App", "readme.txt", "hello\r\n", false});
  // 150,000 bytes in 65,536-byte chunks gives two full chunks and one of 18,928.
  main.files.push_back({"App\\Data\\Deep", "table.bin", Pattern(150000, 1), true, 65536});
  main.files.push_back({"App\\Data\\Deep", "empty.txt", "", false});
  // Each of the last three files carries one field that keeps it out of the listing: flag 0x8, no
  // name, or no data. The expectations below check that none of them appears.
  main.files.push_back({"App\\Data", "gone.txt", "x", false, 32768, false, false, 0x8});
  main.files.push_back({"App", "noname.txt", "x", false, 32768, false, false, 0, true});
  main.files.push_back({"App", "nodata.txt", "x", false, 32768, false, false, 0, false, true});
  CabGroup extra{"Extras", {}, 7};
  // An empty folder name puts the file directly in the group's root.
  extra.files.push_back({"", "root.txt", Pattern(100000, 2), false});
  extra.files.push_back({"Help", "help.htm", Pattern(3000, 3), true, 1024});
  layout.groups = {main, extra};
  return layout;
}

}  // namespace

TEST(CabFolders, PathsBecomeFoldersBelowTheRootOnly) {
  // A bare entry serves as the root, since FindOrCreateFolder builds below whatever folder it is
  // given.
  TDirectoryEntry root;
  // Each backslash-separated part becomes one folder, created on first use and found on later
  // calls.
  TDirectoryEntry* ab = TCABTree::FindOrCreateFolder(&root, "A\\B");
  EXPECT_EQ(ab->Name, "B");
  TDirectoryEntry* a = ab->Parent;
  EXPECT_EQ(EntryNames(a), (std::vector<std::string>{"../", "B/"})) << "a new folder gets its up-link first";
  EXPECT_EQ(a->Parent, &root);

  struct Case {
    const char* path;
    TDirectoryEntry* expected;
  } same[] = {{"A\\B", ab}, {".\\A\\\\.\\B", ab}, {"..\\A\\..\\B", ab}, {"..", &root}, {"", &root}, {"..\\..", &root}};
  for (const Case& c : same) EXPECT_EQ(TCABTree::FindOrCreateFolder(&root, c.path), c.expected) << c.path;

  // Folder names are compared with case, so this creates a second folder beside A.
  EXPECT_NE(TCABTree::FindOrCreateFolder(&root, "a"), a) << "folder names are compared exactly";
  // A slash is an ordinary character, so "x/y" becomes one folder name at the root.
  EXPECT_EQ(TCABTree::FindOrCreateFolder(&root, "x/y")->Name, "x/y") << "only a backslash separates";
  // Folders stay in the order they were created: A, a, x/y.
  EXPECT_EQ(EntryNames(&root), (std::vector<std::string>{"A/", "a/", "x/y/"}));
}

TEST(CabVolumes, NamesCountOnByTheirNumber) {
  struct Case {
    const char* name;
    int from, to;
    const char* expected;
  } cases[] = {
      {"/x/data1.cab", 1, 2, "/x/data2.cab"},
      {"/x/data2.cab", 2, 1, "/x/data1.cab"},
      {"/x/DATA9.CAB", 9, 10, "/x/DATA10.CAB"},
      {"/v1.0/data1.cab", 1, 2, "/v1.0/data2.cab"},  // the folder keeps its name
      {"/x/setup.cab", 1, 2, "/x/setup.cab"},
  };
  // Only the number in the file name changes. DATA9 becomes DATA10 with its case kept, the 1 in
  // folder v1.0 is left alone, and setup.cab, which has no number, comes back unchanged.
  for (const Case& c : cases) EXPECT_EQ(TCABTree::VolumeFileName(c.name, c.from, c.to), c.expected) << c.name;
}

TEST(CabImage, GroupsBecomeTreesWithTheirFolders) {
  // Keys 4000 and 4101 (old layout, 4101 with digests), 4102, 4105 and 8192.
  for (uint32_t version : {0x00FA0000u, kOldLayout, 0x01006000u, kNewLayout, 0x02000000u}) {
    SCOPED_TRACE(version >> 12);
    TempDir tmp;
    const std::string cab = BuildCab(Typical(version)).Write(tmp);
    Opened o(cab);
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(o.host.Messages.empty());
    EXPECT_EQ(o.image()->Header.VersionKey, version >> 12);
    // One tree per file group, so two groups give two trees, each named after its group.
    ASSERT_EQ(o.trees(), 2);
    EXPECT_EQ(o.tree(0)->Caption, "Program Files");
    EXPECT_EQ(o.tree(1)->Caption, "Extras");
    EXPECT_EQ(o.host.Status[0], "") << "cabinets have no volume label";
    // Both groups come from one set, so their trees share one session and one track.
    EXPECT_EQ(o.tree(0)->Session, o.tree(1)->Session);
    EXPECT_EQ(o.tree(0)->Track, o.tree(1)->Track);
    EXPECT_EQ(o.tree(0)->Track->DataSize, 65536);
    std::vector<std::string> captions;
    for (TColumnItem* c : o.tree(0)->Columns) captions.push_back(c->Caption);
    EXPECT_EQ(captions, (std::vector<std::string>{"File Name", "Size", "Type", "Time", "Attributes"}));

    TDirectoryEntry* root = o.tree(0)->Root();
    // gone.txt, noname.txt and nodata.txt are left out; App\Data still appears because Deep below
    // it holds files.
    EXPECT_EQ(EntryNames(root), (std::vector<std::string>{"App/"}))
        << "invalid, unnamed and dataless files are not listed";
    TDirectoryEntry* app = FolderIn(root, "App");
    EXPECT_EQ(EntryNames(app), (std::vector<std::string>{"../", "Data/", "readme.txt"}));
    TDirectoryEntry* deep = FolderIn(FolderIn(app, "Data"), "Deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(EntryNames(deep), (std::vector<std::string>{"../", "table.bin", "empty.txt"}));
    TFileEntry* table = FileIn(deep, "table.bin");
    EXPECT_EQ(table->Size, 150000);
    EXPECT_EQ(table->EntryType, "File");
    EXPECT_EQ(table->Date, "");
    EXPECT_EQ(table->Owner, o.tree(0));
    // IDs are descriptor indices across the set and count unlisted files too. table.bin is
    // descriptor 1, after readme.txt; root.txt is 6 because Program Files has six descriptors, 0
    // to 5.
    EXPECT_EQ(table->ID, 1);
    EXPECT_EQ(EntryNames(o.tree(1)->Root()), (std::vector<std::string>{"Help/", "root.txt"}));
    EXPECT_EQ(FileIn(o.tree(1)->Root(), "root.txt")->ID, 6);
    const auto& digest = o.image()->Header.FileDescriptors[0].MD5;
    const std::string md5(digest.begin(), digest.end());
    // Only key 4000 carries no digest, so its field stays zero. The other layouts hold the MD5 of
    // readme.txt, which is descriptor 0.
    EXPECT_EQ(md5, (version >> 12) == 4000 ? std::string(16, '\0') : Md5("hello\r\n"));
  }
}

TEST(CabImage, TreesFollowSlotAndListOrder) {
  CabLayout layout;
  // Each group holds a single file; slot picks which of the header's slots lists the group.
  auto group = [](const char* name, int slot, const char* file) {
    return CabGroup{name, {CabFile{"", file, "data", false}}, slot};
  };
  layout.groups = {group("late slot", 40, "a"), group("early slot", 3, "b"), group("early, chained", 3, "c"),
                 group("empty range", 5, "d"), group("all invalid", 6, "e")};
  // reversed stores the group's first file index above its last; with a second file added, its
  // range runs backwards.
  layout.groups[3].reversed = true;
  layout.groups[3].files.push_back({"", "d2", "x", false});
  // Flag 0x8 on its only file leaves this group without a valid file.
  layout.groups[4].files[0].extraFlags = 0x8;
  TempDir tmp;
  Opened o(BuildCab(layout).Write(tmp));
  ASSERT_TRUE(o.ok);
  std::vector<std::string> captions;
  for (TTree* t : o.api->Image->Trees) captions.push_back(t->Caption);
  // Lower slots come first, and within a slot the groups follow their chain order. "late slot"
  // sits at slot 40, so it comes last although it is listed first.
  EXPECT_EQ(captions, (std::vector<std::string>{"early slot", "early, chained", "late slot"}))
      << "a group whose first file lies above its last, or without a valid file, gives no tree";
  // The count still includes the two groups that give no tree.
  EXPECT_EQ(o.image()->Header.FileGroupCount, 5);
}

// Folders nest at most 1024 deep: a file below is passed over and said
// once, and a set whose folder name is 30,000 levels deep opens, lists and
// extracts a tree of no more than that depth, which every walk over the
// tree is bounded by.
TEST(CabImage, FoldersDeeperThanTheBoundArePassedOverOnce) {
  // path(3) is "a\a\a": the given number of parts, with one backslash between each pair.
  auto path = [](int levels) {
    std::string p = "a";
    for (int i = 1; i < levels; ++i) p += "\\a";
    return p;
  };
  CabLayout layout;
  CabGroup g{"Deep", {}, 0};
  // 30,000 and 1,025 levels lie beyond the bound and are dropped, while 1,024 is exactly the bound
  // and is kept. The message counts the two dropped files once, during opening.
  g.files.push_back({path(30000), "lost.txt", "lost", false});
  g.files.push_back({path(1025), "lost too.txt", "lost", false});
  g.files.push_back({path(1024), "kept.txt", "kept", false});
  g.files.push_back({"", "top.txt", "top", false});
  layout.groups = {g};
  TempDir tmp;
  Opened o(BuildCab(layout).Write(tmp));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.host.Messages, std::vector<std::string>{"The folders of this image nest deeper than 1024 levels: 2 "
                                                       "entries below that depth are not shown."});
  o.host.Messages.clear();
  TDirectoryEntry* d = o.tree(0)->Root();
  for (int level = 0; level < 1024; ++level) {
    // Each level holds one folder "a". Below the root, every folder also has its "../" up-link,
    // which is subtracted.
    ASSERT_EQ(d->Directories.Count() - (level ? 1 : 0), 1) << level;
    d = FolderIn(d, "a");
  }
  EXPECT_EQ(EntryNames(d), (std::vector<std::string>{"../", "kept.txt"}));
  // 4 bytes from kept.txt plus 3 from top.txt: the dropped files add nothing to the total.
  EXPECT_EQ(CalculateTotal({o.tree(0)->Root()}, o.tree(0)), 4 + 3);
  // Building the display nodes also walks the full depth. It must finish and add no message, which
  // the check after extraction covers.
  o.api->Image->AddTreeNodes(o.tree(0)->Root(), nullptr);
  o.Extract(0, tmp / "out");
  EXPECT_TRUE(o.host.Messages.empty()) << o.host.Messages.front();
  std::string kept = tmp / "out";
  // On disk the kept file sits 1,024 folders named "a" below out.
  for (int level = 0; level < 1024; ++level) kept += "/a";
  EXPECT_EQ(ReadFile(kept + "/kept.txt"), "kept");
  EXPECT_EQ(ReadFile(tmp / "out/top.txt"), "top");
}

TEST(CabImage, HostileNamesStayInsideTheDestination) {
  CabLayout layout;
  CabGroup g{"Tricks", {}, 0};
  // Only the last backslash part of a file name is kept, so "..\setup.ini" lands as setup.ini. The
  // folder "..\A" becomes A below the root.
  g.files.push_back({"..\\A", "..\\setup.ini", "ini", false});
  // The folder parts ".." and "." are dropped, giving A\B, and the drive-like name keeps only
  // y.txt.
  g.files.push_back({"..\\..\\A\\.\\B", "C:\\x\\y.txt", "y", false});
  // A name of "..", or one that ends in a backslash, has no usable last part, so neither file is
  // listed in A.
  g.files.push_back({"A", "..", "dots", false});
  g.files.push_back({"A", "b\\", "no name", false});
  // Folder index 9999 lies past the folder table, so the file is listed in the root instead.
  g.files.push_back({"", "out.txt", "out", false, 32768, false, false, 0, false, false, 9999});
  // Single-byte Latin-1 names are listed and written as UTF-8, as "Café" and "naïve.txt".
  g.files.push_back({"Caf\xE9", "na\xEFve.txt", "latin", false});
  layout.groups = {g};
  TempDir tmp;
  Opened o(BuildCab(layout).Write(tmp));
  ASSERT_TRUE(o.ok);
  TDirectoryEntry* root = o.tree(0)->Root();
  EXPECT_EQ(EntryNames(root), (std::vector<std::string>{"A/", "Café/", "out.txt"}))
      << "a folder index out of range lists the file in the root";
  EXPECT_EQ(EntryNames(FolderIn(root, "A")), (std::vector<std::string>{"../", "B/", "setup.ini"}));
  EXPECT_EQ(EntryNames(FolderIn(FolderIn(root, "A"), "B")), (std::vector<std::string>{"../", "y.txt"}));
  EXPECT_EQ(EntryNames(FolderIn(root, "Café")), (std::vector<std::string>{"../", "naïve.txt"}));

  const std::string dest = o.ExtractOut(tmp);
  EXPECT_TRUE(o.host.Messages.empty());
  EXPECT_EQ(ReadFile(dest + "/A/setup.ini"), "ini");
  EXPECT_EQ(ReadFile(dest + "/A/B/y.txt"), "y");
  EXPECT_EQ(ReadFile(dest + "/Café/naïve.txt"), "latin");
  // Nothing reached the temporary folder around out: there is no setup.ini and no A beside it.
  EXPECT_FALSE(qlp::FileExists(tmp / "setup.ini"));
  EXPECT_FALSE(qlp::DirectoryExists(tmp / "A"));
}

TEST(CabImage, HeaderIsFoundBesideTheCabinet) {
  TempDir tmp;
  const CabSet set = BuildCab(Typical(kNewLayout));
  {
    SCOPED_TRACE("upper-case header name");
    // The header is written with the upper-case extension and must still be found from data1.cab.
    const std::string cab = set.Write(tmp, "data", ".HDR");
    Opened o(cab);
    EXPECT_TRUE(o.ok);
  }
  TempDir other;
  // Only the volume is copied into other. With no header beside it, the open fails with two
  // messages, the second being the general refusal.
  other.Write("data1.cab", set.volumes[0]);
  Opened o(other / "data1.cab");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.host.Messages, (std::vector<std::string>{"Unable to open corresponding " + other / "data1.HDR" + " file",
                                                       "Unrecognized image file!"}));
}

TEST(CabImage, ForeignAndUnknownHeadersAreRefused) {
  std::string base = BuildCab(Typical(kNewLayout)).header;
  // Each copy breaks one thing: the signature (two different ways), the version, the length (cut
  // to 12 bytes), or the value at byte 12, which is pointed past the end.
  std::string mscf = base, other = base, unknown = base, cut = base.substr(0, 12);
  std::memcpy(mscf.data(), "MSCF", 4);
  std::memcpy(other.data(), "PK\0\0", 4);
  // 0x0100D000 >> 12 is 0x100D, key 4109, which the version table does not hold.
  Put32(unknown, 4, 0x0100D000);  // key 4109
  std::string far = base;
  Put32(far, 12, 0x28000);
  struct Case {
    const char* what;
    std::string header;
    std::vector<std::string> messages;
  } cases[] = {
      {"Microsoft cabinet", mscf,
       {"This is Microsoft Cabinet file. At this moment only Installshield cabinet are supported.",
        "Unrecognized image file!"}},
      {"other signature", other, {"Unrecognized image file!"}},
      {"version outside the table", unknown, {"Unrecognized image file!"}},
      {"cut common header", cut, {"", "Unrecognized image file!"}},
      {"descriptor past the end", far, {"", "Unrecognized image file!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    tmp.Write("data1.hdr", c.header);
    // The volume's bytes play no part, since every case is refused on the header alone.
    tmp.Write("data1.cab", std::string(600, '\0'));
    Opened o(tmp / "data1.cab");
    EXPECT_FALSE(o.ok);
    ASSERT_EQ(o.host.Messages.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
      // An empty expected message accepts any text after the fixed "is damaged: " prefix, because
      // the rest depends on the damage.
      if (c.messages[i].empty())
        EXPECT_EQ(o.host.Messages[i].rfind("The header file " + tmp / "data1.HDR" + " is damaged: ", 0), 0u)
            << o.host.Messages[i];
      else
        EXPECT_EQ(o.host.Messages[i], c.messages[i]);
    }
  }
}

// New-layout sizes and data offsets are 64 bits wide; sizes beyond any real
// set are cut, never negative.
TEST(CabImage, NewLayoutReadsSixtyFourBitSizes) {
  CabLayout layout;
  layout.groups = {{"G", {CabFile{"", "big.txt", "12345", false}, CabFile{"", "huge.txt", "678", false}}, 0}};
  CabSet set = BuildCab(layout);
  // Writes 1 into the upper half of big.txt's 64-bit expanded size, so it is listed as 2^32 + 5
  // bytes while only 5 are stored.
  Put32(set.header, NewDescriptorAt(set.header, 0) + kDescExpanded + 4, 1);
  // huge.txt claims the largest unsigned size; it must come out positive and above 4 GiB.
  Put64(set.header, NewDescriptorAt(set.header, 1) + kDescExpanded, UINT64_MAX);
  TempDir tmp;
  Opened o(set.Write(tmp));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(FileIn(o.tree(0)->Root(), "big.txt")->Size, (int64_t{1} << 32) + 5);
  EXPECT_GT(FileIn(o.tree(0)->Root(), "huge.txt")->Size, int64_t{1} << 32);
  // Extraction writes the 5 bytes that exist and reports each file whose stored data end early,
  // which gives two messages.
  const std::string dest = o.ExtractOut(tmp);
  EXPECT_EQ(ReadFile(dest + "/big.txt"), "12345");
  ASSERT_EQ(o.host.Messages.size(), 2u);
  for (const std::string& m : o.host.Messages)
    EXPECT_EQ(m.rfind("The stored data of the file end after ", 0), 0u) << m;
}

// Reads a file through the tree's block operations as the block loop does;
// the sizes of the blocks.
std::vector<int64_t> Blocks(TTree* Tree, TEntry* Entry, std::string* Data = nullptr) {
  std::vector<int64_t> sizes;
  // The read is BeginRead, then ReadBlock until Done reaches the size, then EndRead. ReadBlock
  // fills Buffer and returns its byte count; the caller, not ReadBlock, advances Done.
  Tree->BeginRead(Entry);
  while (Tree->Done < Entry->Size) {
    const int64_t n = Tree->ReadBlock(Entry);
    // Zero or less means the data ended or failed. The loop stops, and EndRead still runs.
    if (n <= 0) break;
    if (Data) Data->append(reinterpret_cast<const char*>(Tree->Buffer.data()), static_cast<size_t>(n));
    sizes.push_back(n);
    Tree->Done += n;
  }
  Tree->EndRead(Entry);
  return sizes;
}

TEST(CabData, BlocksAreChunksOrSixtyFourKiB) {
  CabLayout layout;
  const std::string chunky = Pattern(3 * 40000 - 5000, 4);
  layout.groups = {{"G",
                  {CabFile{"", "stored.bin", Noise(100000, 5), false}, CabFile{"", "chunks.bin", chunky, true, 40000},
                   CabFile{"", "empty", "", true}},
                  0}};
  TempDir tmp;
  Opened o(BuildCab(layout).Write(tmp));
  ASSERT_TRUE(o.ok);
  TTree* t = o.tree(0);
  std::string data;
  // Stored data come in 65,536-byte blocks: 100,000 = 65,536 + 34,464.
  EXPECT_EQ(Blocks(t, FileIn(t->Root(), "stored.bin"), &data), (std::vector<int64_t>{65536, 34464}));
  EXPECT_EQ(data, Noise(100000, 5));
  data.clear();
  // Compressed data come as one chunk per block: 115,000 bytes in 40,000-byte chunks gives 40,000,
  // 40,000 and 35,000.
  EXPECT_EQ(Blocks(t, FileIn(t->Root(), "chunks.bin"), &data), (std::vector<int64_t>{40000, 40000, 35000}));
  EXPECT_EQ(data, chunky);
  // An empty file's size is 0 before the first ReadBlock, so it gives no block at all.
  EXPECT_TRUE(Blocks(t, FileIn(t->Root(), "empty")).empty());
}

TEST(CabData, ExtractsEveryKindOfFile) {
  for (uint32_t version : {kOldLayout, kNewLayout}) {
    SCOPED_TRACE(version >> 12);
    CabLayout layout = Typical(version);
    // Chunks without a final block (a sync flush) read as well.
    layout.groups[1].files.push_back({"Help", "flushed.txt", Pattern(70000, 6), true, 65536, true});
    TempDir tmp;
    Opened o(BuildCab(layout).Write(tmp));
    ASSERT_TRUE(o.ok);
    // Both trees extract into the same folder; their files have different paths and do not
    // collide.
    for (int i = 0; i < 2; ++i) o.Extract(i, tmp.path());
    EXPECT_TRUE(o.host.Messages.empty()) << o.host.Messages.front();
    EXPECT_EQ(ReadFile(tmp / "App/readme.txt"), "hello\r\n");
    EXPECT_EQ(ReadFile(tmp / "App/Data/Deep/table.bin"), Pattern(150000, 1));
    EXPECT_TRUE(qlp::FileExists(tmp / "App/Data/Deep/empty.txt"));
    EXPECT_EQ(ReadFile(tmp / "App/Data/Deep/empty.txt"), "");
    EXPECT_EQ(ReadFile(tmp / "root.txt"), Pattern(100000, 2));
    EXPECT_EQ(ReadFile(tmp / "Help/help.htm"), Pattern(3000, 3));
    EXPECT_EQ(ReadFile(tmp / "Help/flushed.txt"), Pattern(70000, 6));
    // TotalBar counts the last run's bytes in 64 KiB units, rounded down. root.txt, help.htm and
    // flushed.txt total 173,000 bytes, and 173,000 / 65,536 is 2.
    EXPECT_EQ(o.host.TotalBar.Max, (100000 + 3000 + 70000) / 65536) << "the last run counts in 64 KiB units";
  }
}

TEST(CabData, FilesContinueInTheNextVolume) {
  CabLayout layout;
  // 70,000-byte volumes give four; the asserts below pin down the placement that the reads rely
  // on.
  layout.volumeSize = 70000;
  CabGroup one{"One", {}, 0};
  one.files.push_back({"", "first.bin", Noise(30000, 7), false});
  one.files.push_back({"", "split.bin", Noise(60000, 8), true, 20000});  // chunks cross the end of data1.cab
  one.files.push_back({"", "after.txt", "in volume 2", false});
  CabGroup two{"Two", {}, 1};
  two.files.push_back({"", "stored.bin", Noise(80000, 9), false});
  // late.txt ends up in volume 4, as asserted below, after stored.bin has filled volumes 2 and 3.
  two.files.push_back({"", "late.txt", "volume 4", false, 32768, false, true});
  layout.groups = {one, two};
  const CabSet set = BuildCab(layout);
  ASSERT_EQ(set.volumes.size(), 4u);
  ASSERT_TRUE(set.placed[1].split());
  ASSERT_EQ(set.placed[2].volume(), 2);
  ASSERT_EQ(set.placed[3].pieces.size(), 2u);
  ASSERT_EQ(set.placed[3].pieces[1].volume, 3);
  ASSERT_EQ(set.placed[4].volume(), 4);
  TempDir tmp;
  Opened o(set.Write(tmp));
  ASSERT_TRUE(o.ok);
  TStream* engineStream = o.api->Stream.get();
  TCABTree* t1 = o.tree(0);
  TCABTree* t2 = o.tree(1);
  // Each tree starts on the engine's own stream, which is data1.cab.
  EXPECT_EQ(t1->Stream, engineStream);

  std::string data;
  Blocks(t1, FileIn(t1->Root(), "split.bin"), &data);
  EXPECT_EQ(data, Noise(60000, 8));
  // split.bin ends in volume 2, so the tree now reads from a second stream of its own.
  EXPECT_EQ(t1->CurrentVolume, 2);
  TStream* second = t1->Stream;
  EXPECT_NE(second, engineStream);
  data.clear();
  Blocks(t1, FileIn(t1->Root(), "after.txt"), &data);
  EXPECT_EQ(data, "in volume 2");
  EXPECT_EQ(t1->Stream, second) << "the next file of the same volume is read without reopening";

  // The second tree has not moved, because each tree keeps its own current volume and stream.
  EXPECT_EQ(t2->CurrentVolume, 1) << "trees switch volumes on their own";
  data.clear();
  Blocks(t2, FileIn(t2->Root(), "late.txt"), &data);
  EXPECT_EQ(data, "volume 4");
  EXPECT_EQ(t2->CurrentVolume, 4);
  data.clear();
  Blocks(t2, FileIn(t2->Root(), "stored.bin"), &data);
  EXPECT_EQ(data, Noise(80000, 9));
  // stored.bin starts in volume 2 and ends in 3, so the tree goes back from 4 and stops on 3.
  EXPECT_EQ(t2->CurrentVolume, 3);

  data.clear();
  Blocks(t1, FileIn(t1->Root(), "first.bin"), &data);
  EXPECT_EQ(data, Noise(30000, 7)) << "a file in volume 1 opens data1.cab again";
  EXPECT_EQ(t1->CurrentVolume, 1);
  // Returning to volume 1 opens data1.cab again instead of borrowing the engine's stream, which
  // must stay as it is.
  EXPECT_NE(t1->Stream, engineStream);
  EXPECT_EQ(o.api->Stream.get(), engineStream);
  EXPECT_EQ(o.image()->Stream, engineStream);
  // The engine's stream still reports the full size of data1.cab, so the tree neither closed nor
  // replaced it.
  EXPECT_EQ(engineStream->Size(), static_cast<int64_t>(set.volumes[0].size())) << "the engine's stream stays open";

  // The same through the extraction, tree after tree.
  for (int i = 0; i < 2; ++i) o.Extract(i, tmp.path());
  // Each tree starts on the volume it last used, yet the extraction must still reach every file.
  EXPECT_TRUE(o.host.Messages.empty());
  EXPECT_EQ(ReadFile(tmp / "split.bin"), Noise(60000, 8));
  EXPECT_EQ(ReadFile(tmp / "stored.bin"), Noise(80000, 9));
  EXPECT_EQ(ReadFile(tmp / "late.txt"), "volume 4");
}

// Old-layout descriptors name no volume: the volume files' own headers say
// which files they hold.
TEST(CabData, OldLayoutFilesAreFoundInTheirVolume) {
  // In the old layout, descriptors carry no volume number; the headers of the volume files say
  // which files each one holds.
  CabLayout layout = Typical(kOldLayout);
  layout.volumeSize = 40000;
  const CabSet set = BuildCab(layout);
  // 40,000-byte volumes give five; the asserts record where the files landed.
  ASSERT_EQ(set.volumes.size(), 5u);
  ASSERT_TRUE(set.placed[1].split());    // table.bin, on to volume 2
  ASSERT_EQ(set.placed[6].volume(), 2);  // root.txt, on to volume 5
  ASSERT_EQ(set.placed[7].volume(), 5);  // help.htm
  TempDir tmp;
  Opened o(set.Write(tmp));
  ASSERT_TRUE(o.ok);
  // The second tree is extracted before the first, so the reads jump back to earlier volumes.
  o.Extract(1, tmp.path());
  o.Extract(0, tmp.path());
  EXPECT_TRUE(o.host.Messages.empty());
  EXPECT_EQ(ReadFile(tmp / "root.txt"), Pattern(100000, 2));
  EXPECT_EQ(ReadFile(tmp / "Help/help.htm"), Pattern(3000, 3));
  EXPECT_EQ(ReadFile(tmp / "App/Data/Deep/table.bin"), Pattern(150000, 1));
  EXPECT_EQ(o.tree(0)->CurrentVolume, 1);
}

TEST(CabData, DamagedDataEndTheFileWithAMessage) {
  CabLayout layout;
  layout.volumeSize = 40000;
  layout.groups = {{"G",
                  {CabFile{"", "next.txt", "next", false}, CabFile{"", "packed.bin", Pattern(100000, 10), true, 30000},
                   CabFile{"", "stored.bin", Noise(30000, 11), false}},
                  0}};
  const CabSet good = BuildCab(layout);
  // Two volumes: packed.bin crosses from the first into the second, where stored.bin lies whole.
  ASSERT_EQ(good.volumes.size(), 2u);
  // packed.offset() is where packed.bin's first chunk begins: two length bytes, then the deflate
  // stream. The first case sets that stream's first byte to 0x07, the final bit plus block type 3.
  const PlacedFile& packed = good.placed[1];
  const PlacedFile& stored = good.placed[2];
  ASSERT_TRUE(packed.split());
  ASSERT_EQ(stored.volume(), 2);
  struct Case {
    const char* what;
    std::function<void(CabSet&)> damage;
    std::string file;     // the file the message is about
    std::string message;  // its start
    std::string intact;   // a file that comes out whole all the same
  } cases[] = {
      {"chunk that does not inflate",
       // The first block of the first chunk has the reserved type 3.
       [&](CabSet& s) { s.volumes[0][packed.offset() + 2] = 0x07; }, "packed.bin",
       "The compressed chunk at byte " + std::to_string(packed.offset()) + " of data1.cab does not decompress. The file ",
       "stored.bin"},
      {"last volume cut short", [&](CabSet& s) { s.volumes[1].resize(stored.offset() + 1000); }, "stored.bin",
       "The image ends before the data of file ", "packed.bin"},
      {"data offset past the end",
       [&](CabSet& s) {
         // Adding the values read at D+0x0C and D+0x2C to D gives where the descriptors begin, 87
         // bytes apart. This writes 0x7FFFFFFF into descriptor 2, stored.bin, which the case name
         // calls its data offset.
         const uint32_t D = 0x200, T = Get32(s.header, D + 0x0C), T2 = Get32(s.header, D + 0x2C);
         Put32(s.header, D + T + T2 + 87 * 2 + 18, 0x7FFFFFFF);
       },
       "stored.bin", "The image ends before the data of file ", "packed.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy of the good set.
    CabSet set = good;
    c.damage(set);
    TempDir tmp;
    Opened o(set.Write(tmp));
    ASSERT_TRUE(o.ok);
    const std::string dest = o.ExtractOut(tmp);
    // There must be exactly one message, naming the damaged file by its destination path; next.txt
    // and the file named as intact come out whole.
    ASSERT_EQ(o.host.Messages.size(), 1u);
    EXPECT_EQ(o.host.Messages[0].rfind(c.message, 0), 0u) << o.host.Messages[0];
    EXPECT_NE(o.host.Messages[0].find(dest + "/" + c.file), std::string::npos) << o.host.Messages[0];
    EXPECT_EQ(ReadFile(dest + "/next.txt"), "next");
    // The intact file is packed.bin (100,000 bytes) when stored.bin is damaged, and stored.bin
    // (30,000 bytes) otherwise.
    EXPECT_EQ(ReadFile(dest + "/" + c.intact).size(), c.intact == "stored.bin" ? 30000u : 100000u)
        << "the run goes on with the next file";
  }

  // A volume that cannot be opened, or one shorter than its own header
  // says, ends the file whose data run into it (it keeps what was read and
  // is named); the run goes on, and the tree keeps a usable stream.
  struct Missing {
    const char* what;
    std::function<void(CabSet&)> damage;
    std::string message;
  } missing[] = {
      {"second volume missing", [](CabSet& s) { s.volumes.pop_back(); }, "Unable to open file \"<dir>/data2.cab\""},
      {"first volume cut short", [&](CabSet& s) { s.volumes[0].resize(packed.offset() + 5000); },
       "data1.cab is cut short: it ends at byte " + std::to_string(packed.offset() + 5000)},
      {"last volume cut short in the split file", [&](CabSet& s) { s.volumes[1].resize(600); },
       "data2.cab is cut short: it ends at byte 600"},
  };
  for (const Missing& m : missing) {
    SCOPED_TRACE(m.what);
    CabSet set = good;
    m.damage(set);
    TempDir tmp;
    Opened o(set.Write(tmp));
    ASSERT_TRUE(o.ok);
    std::string message = m.message;
    // Temporary paths are known only at run time, so the placeholder is filled in here.
    if (message.find("<dir>") != std::string::npos) message.replace(message.find("<dir>"), 5, tmp.path());
    o.Extract(0, tmp.path());
    ASSERT_FALSE(o.host.Messages.empty());
    const std::string& what = o.host.Messages[0];
    EXPECT_EQ(what.rfind(message, 0), 0u) << what;
    // In every case packed.bin's data run into the missing or cut part, so it is the file named as
    // incomplete.
    EXPECT_NE(what.find("; the file " + tmp / "packed.bin" + " is incomplete."), std::string::npos) << what;
    // The set has two volumes, so no third may be tried.
    EXPECT_EQ(what.find("data3"), std::string::npos) << "the set has no third volume";
    EXPECT_GT(ReadFile(tmp / "packed.bin").size(), 0u) << "the partial file keeps what was read";
    EXPECT_LT(ReadFile(tmp / "packed.bin").size(), 100000u);
    TCABTree* t = o.tree(0);
    EXPECT_EQ(ReadFile(tmp / "next.txt"), "next");
    std::string data;
    // After the failed switch, the tree can still read next.txt from volume 1.
    Blocks(t, FileIn(t->Root(), "next.txt"), &data);
    EXPECT_EQ(data, "next") << "the tree's stream stays usable";
  }
}

// Obfuscated files (flag 0x2) come out as they were before the scrambling,
// stored or compressed, in one volume or across several.
TEST(CabData, ObfuscatedFilesAreUnscrambled) {
  for (uint32_t version : {kOldLayout, kNewLayout}) {
    SCOPED_TRACE(version >> 12);
    CabLayout layout;
    layout.version = version;
    layout.volumeSize = 40000;
    layout.groups = {{"G",
                      {CabFile{.name = "small.txt", .data = "obfuscated\r\n", .compressed = false, .obfuscated = true},
                       CabFile{.name = "stored.bin", .data = Noise(50000, 61), .compressed = false, .obfuscated = true},
                       CabFile{.name = "packed.bin", .data = Pattern(100000, 62), .chunk = 16384, .obfuscated = true},
                       CabFile{.name = "plain.txt", .data = "plain", .compressed = false}},
                      0}};
    const CabSet set = BuildCab(layout);
    ASSERT_TRUE(set.placed[1].split());
    ASSERT_TRUE(set.placed[2].split());
    TempDir tmp;
    Opened o(set.Write(tmp));
    ASSERT_TRUE(o.ok);
    const std::string dest = o.ExtractOut(tmp);
    EXPECT_TRUE(o.host.Messages.empty()) << o.host.Messages.front();
    EXPECT_EQ(ReadFile(dest + "/small.txt"), "obfuscated\r\n");
    EXPECT_EQ(ReadFile(dest + "/stored.bin"), Noise(50000, 61));
    EXPECT_EQ(ReadFile(dest + "/packed.bin"), Pattern(100000, 62));
    EXPECT_EQ(ReadFile(dest + "/plain.txt"), "plain");
  }
}

// Data that go on past the size the descriptor lists: the file keeps its
// listed bytes, is named as damaged, and the run goes on.
TEST(CabData, DataLongerThanTheListedSizeAreDamage) {
  struct Case {
    const char* what;
    CabFile file;
    int64_t listed;
  } cases[] = {
      {"one chunk that inflates to more", CabFile{"", "one.txt", Pattern(600, 51), true}, 500},
      {"chunks after the listed size", CabFile{"", "many.txt", Pattern(100000, 52), true, 16384}, 40000},
      {"a last chunk of more than a block", CabFile{"", "block.txt", Pattern(100000, 53), true, 100000}, 65536},
      {"stored data", CabFile{"", "stored.bin", Noise(3000, 54), false}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CabLayout layout;
    layout.groups = {{"G", {c.file, CabFile{"", "next.txt", "next", true}}, 0}};
    CabSet set = BuildCab(layout);
    // Overwrites the low 32 bits of the first file's expanded size with the shorter listed size,
    // while the data stay as built.
    Put32(set.header, NewDescriptorAt(set.header, 0) + kDescExpanded, static_cast<uint32_t>(c.listed));
    TempDir tmp;
    Opened o(set.Write(tmp));
    ASSERT_TRUE(o.ok);
    const std::string dest = o.ExtractOut(tmp);
    // The file keeps exactly its listed bytes, and next.txt still comes out after it.
    EXPECT_EQ(ReadFile(dest + "/" + c.file.name), c.file.data.substr(0, static_cast<size_t>(c.listed)));
    EXPECT_EQ(ReadFile(dest + "/next.txt"), "next");
    const std::string listed = std::to_string(c.listed);
    EXPECT_EQ(o.host.Messages, (std::vector<std::string>{"The stored data of the file " + dest + "/" + c.file.name +
                                                        " run on past its " + listed +
                                                        " bytes: the cabinet's header is damaged. The file holds "
                                                        "its first " + listed + " bytes."}));
  }

  // A last chunk that holds only an empty final block is no more data.
  CabLayout layout;
  // 30,000 bytes in 16,384-byte chunks, plus one more chunk appended by hand.
  layout.groups = {{"G", {CabFile{"", "tail.txt", Pattern(30000, 55), true, 16384}}, 0}};
  CabSet set = BuildCab(layout);
  // A chunk is a 16-bit length followed by deflate data; here the data are a single empty final
  // block.
  const std::string empty = Deflate("");
  std::string length(2, '\0');
  Put16(length, 0, static_cast<uint32_t>(empty.size()));
  set.volumes[0] += length + empty;
  // The stored size grows by the two length bytes and the appended data, so the extra chunk is
  // read as part of the file.
  Put32(set.header, NewDescriptorAt(set.header, 0) + kDescStored,
        set.placed[0].stored + static_cast<uint32_t>(length.size() + empty.size()));
  TempDir tmp;
  Opened o(set.Write(tmp));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(ReadFile(o.ExtractOut(tmp) + "/tail.txt"), Pattern(30000, 55));
  EXPECT_TRUE(o.host.Messages.empty()) << o.host.Messages.front();
}

namespace {

// Takes what an extraction writes, keeping only its size and its runs of
// bytes that are not zero, with their places.
class MarkSink : public TStream {
 public:
  // Holds the start and bytes of each run of nonzero bytes, in writing order; a run that continues
  // in a later Write call extends the same entry.
  std::vector<std::pair<int64_t, std::string>> marks;
  // Nothing is ever read back.
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Data, int64_t Count) override {
    // A whole 64 KiB window of zeros is skipped with one memcmp, which keeps a 4 GiB write of
    // mostly zeros quick.
    static const std::string zeros(65536, '\0');
    const auto* p = static_cast<const char*>(Data);
    for (int64_t at = 0; at < Count; at += static_cast<int64_t>(zeros.size())) {
      const auto n = static_cast<size_t>(std::min<int64_t>(Count - at, static_cast<int64_t>(zeros.size())));
      if (std::memcmp(p + at, zeros.data(), n) == 0) continue;
      // Recording stops once 100 runs exist, but the position still advances by Count.
      for (size_t i = 0; i < n && marks.size() < 100; ++i) {
        if (!p[at + i]) continue;
        const int64_t place = pos_ + at + static_cast<int64_t>(i);
        // A byte joins the last run when it directly follows it; otherwise a new run starts at its
        // place.
        if (marks.empty() || marks.back().first + static_cast<int64_t>(marks.back().second.size()) != place)
          marks.emplace_back(place, std::string());
        marks.back().second += p[at + i];
      }
    }
    pos_ += Count;
    // size_ is the furthest byte written, as in a file; a Seek past it does not grow it until a
    // Write.
    size_ = std::max(size_, pos_);
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // Begin and Current are handled, and every other origin counts from size_.
    pos_ = Origin == TSeekOrigin::Begin ? Offset : Origin == TSeekOrigin::Current ? pos_ + Offset : size_ + Offset;
    return pos_;
  }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return size_; }

 private:
  int64_t pos_ = 0, size_ = 0;
};

}  // namespace

// A stored file of more than 4 GiB, its sizes and the offset of the file
// after it in 64 bits: listed and read whole from a sparse volume.
TEST(CabData, AFileOfMoreThanFourGiBIsReadWhole) {
  // 4 GiB + 100 bytes does not fit any 32-bit size field.
  const int64_t size = (int64_t{4} << 30) + 100;
  CabLayout layout;
  layout.groups = {{"G", {CabFile{"", "license.txt", "HEADMARK", false}, CabFile{"", "after.txt", "after", false}}, 0}};
  CabSet set = BuildCab(layout);
  const int64_t start = set.placed[0].offset();
  // Both sizes of license.txt become 64-bit values, and after.txt's offset moves past the end of
  // the big file.
  for (size_t field : {kDescExpanded, kDescStored})
    Put64(set.header, NewDescriptorAt(set.header, 0) + field, static_cast<uint64_t>(size));
  Put64(set.header, NewDescriptorAt(set.header, 1) + kDescOffset, static_cast<uint64_t>(start + size));
  TempDir tmp;
  const std::string cab = set.Write(tmp);
  {
    std::fstream f(cab, std::ios::in | std::ios::out | std::ios::binary);
    // HEADMARK is the 8 bytes license.txt was built with. The 5 bytes after it held after.txt and
    // are zeroed here, so the big file reads as zeros past its mark.
    f.seekp(start + 8);
    f.write("\0\0\0\0\0", 5);  // after.txt moves behind the big file
    // Writing past the end leaves a hole that most file systems keep sparse. TAILMARK becomes
    // license.txt's last 8 bytes, and "after" starts at after.txt's new offset.
    f.seekp(start + size - 8);
    f << "TAILMARKafter";
  }
  Opened o(cab);
  ASSERT_TRUE(o.ok);
  TTree* t = o.tree(0);
  TEntry* big = FileIn(t->Root(), "license.txt");
  ASSERT_EQ(big->Size, size);
  MarkSink sink;
  // No progress bars are passed; the data go straight into the sink.
  EXPECT_EQ(t->ExtractFileData(big, sink, nullptr, nullptr), TTree::deComplete);
  EXPECT_EQ(sink.Size(), size);
  // Only the two marks are nonzero, so the whole file was read and every byte landed at its own
  // offset.
  EXPECT_EQ(sink.marks, (std::vector<std::pair<int64_t, std::string>>{{0, "HEADMARK"}, {size - 8, "TAILMARK"}}));
  std::string data;
  Blocks(t, FileIn(t->Root(), "after.txt"), &data);
  EXPECT_EQ(data, "after");
  EXPECT_TRUE(o.host.Messages.empty()) << o.host.Messages.front();
}

// Damaged copies of a set: cut headers and volumes, and bytes changed at
// random. None may crash, hang or read outside a buffer (the ASan build
// watches the last); each either opens or says why not.
TEST(CabHostile, DamagedSetsNeverCrash) {
  CabLayout layout = Typical(kNewLayout);
  layout.volumeSize = 90000;
  const CabSet good = BuildCab(layout);
  std::vector<CabSet> sets;
  // The header is cut every 37 bytes, starting from empty.
  for (size_t cut = 0; cut < good.header.size(); cut += 37) {
    CabSet s = good;
    s.header.resize(cut);
    sets.push_back(s);
  }
  // The first volume is cut at four lengths, the first of them zero.
  for (size_t cut : {size_t{0}, size_t{100}, size_t{600}, size_t{20000}}) {
    CabSet s = good;
    s.volumes[0].resize(cut);
    sets.push_back(s);
  }
  // A fixed seed makes every run build the same damaged sets, and SCOPED_TRACE names the index of
  // any set that fails.
  std::mt19937 rng(13);
  for (int i = 0; i < 120; ++i) {
    CabSet s = good;
    // Two cases in three damage the header and the rest a random volume. Header writes start at
    // 0x200, so the bytes before it keep the values the builder wrote.
    const bool header = i % 3 != 0;
    std::string& b = header ? s.header : s.volumes[rng() % s.volumes.size()];
    // One to four 32-bit writes, each an edge value or a random one; a write that would pass the
    // end is skipped.
    for (int k = 0; k < 1 + i % 4; ++k) {
      const size_t at = header ? 0x200 + rng() % (b.size() - 0x200) : rng() % b.size();
      const uint32_t values[] = {0, 0xFFFFFFFF, 0x7FFFFFFF, static_cast<uint32_t>(rng()), 0x200, 1};
      if (at + 4 <= b.size()) Put32(b, at, values[rng() % 6]);
    }
    sets.push_back(s);
  }
  for (size_t i = 0; i < sets.size(); ++i) {
    SCOPED_TRACE(i);
    TempDir tmp;
    Opened o(sets[i].Write(tmp));
    // A refused set must say why it was refused.
    if (!o.ok) {
      EXPECT_FALSE(o.host.Messages.empty());
      continue;
    }
    for (int t = 0; t < o.trees(); ++t) {
      const std::string dest = tmp / ("out" + std::to_string(t));
      qlp::CreateDirectory(dest);
      // Each tree extracts into its own folder, and an EQLError ends only that tree's run.
      try {
        o.Extract(t, dest);
      } catch (const EQLError&) {
        // A volume that cannot be opened ends the run with its message.
      }
    }
  }
}

TEST(CabHostile, GroupListsThatLoopEnd) {
  CabLayout layout;
  layout.groups = {{"A", {CabFile{"", "a", "a", false}}, 0}, {"B", {CabFile{"", "b", "b", false}}, 0}};
  CabSet set = BuildCab(layout);
  // The second node's next offset leads back to the first node; a second
  // slot names the first node again.
  const uint32_t D = 0x200, first = Get32(set.header, D + 0x3E);
  const uint32_t second = Get32(set.header, D + first + 8);
  // second now leads back to first, which closes a loop.
  Put32(set.header, D + second + 8, first);
  // Slot 9 also points at second, so the chain is reached twice.
  Put32(set.header, D + 0x3E + 4 * 9, second);
  TempDir tmp;
  Opened o(set.Write(tmp));
  ASSERT_TRUE(o.ok);
  // Opening must end, and each group must still give one tree.
  EXPECT_EQ(o.trees(), 2);
}

// A file is listed once, in the first group that names it, however many
// groups name it and however their ranges overlap; the damage is said once.
TEST(CabGroups, OverlappingGroupsListEachFileOnce) {
  CabLayout layout;
  std::vector<CabFile> first, second, third;
  for (int i = 0; i < 4; ++i) first.push_back(CabFile{"", "f" + std::to_string(i), "data " + std::to_string(i), false});
  for (int i = 4; i < 6; ++i) second.push_back(CabFile{"", "f" + std::to_string(i), "data " + std::to_string(i), false});
  third.push_back(CabFile{"", "f6", "data 6", false});
  layout.groups = {{"A", first, 0}, {"B", second, 0}, {"C", third, 0}};
  CabSet set = BuildCab(layout);
  // B becomes files 2 to 5, C files 0 to 5.
  const uint32_t D = 0x200;
  std::vector<uint32_t> descriptors;
  // Walks every slot and its chain, collecting each group's descriptor in order: A, B, C.
  for (int slot = 0; slot < 71; ++slot)
    for (uint32_t node = Get32(set.header, D + 0x3E + 4 * slot); node; node = Get32(set.header, D + node + 8))
      descriptors.push_back(Get32(set.header, D + node + 4));
  ASSERT_EQ(descriptors.size(), 3u);
  // As the comment above says, these writes move B's first file to 2 and give C the range 0 to 5.
  Put32(set.header, D + descriptors[1] + 0x16, 2);
  Put32(set.header, D + descriptors[2] + 0x16, 0);
  Put32(set.header, D + descriptors[2] + 0x1A, 5);
  TempDir tmp;
  Opened o(set.Write(tmp));
  ASSERT_TRUE(o.ok);
  // f2 and f3 stay with A and B keeps f4 and f5. C names only files that A or B already list, so
  // f6 lies in no listed range and C gives no tree.
  ASSERT_EQ(o.trees(), 2) << "C names no file of its own";
  EXPECT_EQ(EntryNames(o.tree(0)->Root()), (std::vector<std::string>{"f0", "f1", "f2", "f3"}));
  EXPECT_EQ(EntryNames(o.tree(1)->Root()), (std::vector<std::string>{"f4", "f5"}));
  // 8 files are named again: 2 from B (f2, f3) and 6 from C (f0 to f5).
  EXPECT_EQ(o.host.Messages, (std::vector<std::string>{"The header file " + o.image()->HeaderName +
                                                      " is damaged: its file groups name 8 files that an earlier "
                                                      "group lists; each file is listed once."}));
  qlp::CreateDirectory(tmp / "B");
  o.host.Messages.clear();
  // Extracting B is unaffected by the overlap and adds no message.
  o.Extract(1, tmp / "B");
  EXPECT_EQ(ReadFile(tmp / "B/f5"), "data 5");
  EXPECT_TRUE(o.host.Messages.empty());
}

// A thousand groups over the same thousand files list a thousand files,
// at the cost of the header, not of a million entries: each file is looked
// at once, so that every range after the first counts as named again.
TEST(CabHostile, GroupsNamingOneRangeOverAndOverCostTheHeaderOnly) {
  CabLayout layout;
  CabGroup g{"A", {}, 0};
  for (int i = 0; i < 1000; ++i) g.files.push_back(CabFile{"", "f" + std::to_string(i), "x", false});
  layout.groups = {g};
  CabSet set = BuildCab(layout);
  // 999 more nodes in slot 1, each naming the descriptor of group A.
  const uint32_t D = 0x200, node = Get32(set.header, D + 0x3E), desc = Get32(set.header, D + node + 4);
  uint32_t previous = 0;
  for (int i = 0; i < 999; ++i) {
    // Each new 12-byte node goes at the end of the header, with its offset counted from D.
    const uint32_t at = static_cast<uint32_t>(set.header.size() - D);
    set.header.append(12, '\0');
    Put32(set.header, D + at + 4, desc);
    // The first new node hangs from slot 1, and each later one from the previous node's next
    // field.
    if (previous)
      Put32(set.header, D + previous + 8, at);
    else
      Put32(set.header, D + 0x3E + 4, at);
    previous = at;
  }
  TempDir tmp;
  Opened o(set.Write(tmp));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.image()->Header.FileGroupCount, 1000);
  ASSERT_EQ(o.trees(), 1);
  EXPECT_EQ(o.tree(0)->Root()->Files.Count(), 1000);
  // 999 extra groups each name the same 1,000 files, so 999 × 1,000 = 999,000 names repeat, each
  // counted once and none turned into an entry.
  EXPECT_EQ(o.host.Messages, (std::vector<std::string>{"The header file " + o.image()->HeaderName +
                                                      " is damaged: its file groups name 999000 files that an "
                                                      "earlier group lists; each file is listed once."}));
}

// What a set can make the program write is bounded by what its volumes
// hold: a file takes its own stored bytes only (a chunk inflates to 65,536
// bytes at most, stored data 1:1), and data that a listed file claims is
// no other file's.
TEST(CabBounds, NoFileTakesMoreThanItsOwnStoredData) {
  const std::string text = Pattern(40000, 31), noise = Noise(5000, 32), tail = Pattern(30000, 33);
  CabLayout layout;
  layout.groups = {{"G",
                    {CabFile{"", "claims.bin", text, true, 65536}, CabFile{"", "stored.bin", noise, false},
                     CabFile{"", "copy.bin", "copy", false}, CabFile{"", "next.bin", tail, true, 8192}},
                    0}};
  CabSet set = BuildCab(layout);
  const uint32_t D = 0x200, T = Get32(set.header, D + 0x0C), T2 = Get32(set.header, D + 0x2C);
  // Descriptor i lies 87 bytes after descriptor i - 1.
  const auto descriptor = [&](int i) { return D + T + T2 + 87 * static_cast<uint32_t>(i); };
  // Both claim ten million bytes; the copy names the data of claims.bin.
  Put32(set.header, descriptor(0) + 2, 10000000);
  Put32(set.header, descriptor(1) + 2, 10000000);
  // copy.bin takes every byte of claims.bin's descriptor except bytes 58 to 61, so it names the
  // same stored data and is left out of the listing.
  for (int k = 0; k < 87; ++k)
    if (k < 58 || k >= 62) set.header[descriptor(2) + k] = set.header[descriptor(0) + k];
  TempDir tmp;
  Opened o(set.Write(tmp));
  ASSERT_TRUE(o.ok);
  // copy.bin is dropped, while claims.bin keeps the data its descriptor names.
  EXPECT_EQ(EntryNames(o.tree(0)->Root()), (std::vector<std::string>{"claims.bin", "stored.bin", "next.bin"}));
  ASSERT_EQ(o.host.Messages,
            (std::vector<std::string>{"The header file " + o.image()->HeaderName +
                                      " is damaged: 1 file claims stored data that another file holds and is not "
                                      "listed."}));
  o.host.Messages.clear();
  const std::string dest = o.ExtractOut(tmp);
  // Each file writes only its own stored bytes, 40,000 and 5,000, and is reported as incomplete
  // against the claimed ten million.
  EXPECT_EQ(ReadFile(dest + "/claims.bin"), text);
  EXPECT_EQ(ReadFile(dest + "/stored.bin"), noise);
  EXPECT_EQ(ReadFile(dest + "/next.bin"), tail);
  EXPECT_EQ(o.host.Messages,
            (std::vector<std::string>{
                "The stored data of the file end after 40000 of its 10000000 bytes: the cabinet's header is damaged. "
                "The file " + dest + "/claims.bin is incomplete.",
                "The stored data of the file end after 5000 of its 10000000 bytes: the cabinet's header is damaged. "
                "The file " + dest + "/stored.bin is incomplete."}));
}

// A chunk inflates to 65,536 bytes at most: one that gives more is damage,
// and the file keeps only its own first bytes.
TEST(CabData, AChunkThatInflatesPastABlockIsDamage) {
  const std::string text = Pattern(100000, 34);
  CabLayout layout;
  // One chunk holds all 100,000 bytes, more than the 65,536 a chunk may inflate to.
  layout.groups = {{"G", {CabFile{"", "long.bin", text, true, 100000}, CabFile{"", "next.txt", "next", true}}, 0}};
  const CabSet set = BuildCab(layout);
  TempDir tmp;
  Opened o(set.Write(tmp));
  ASSERT_TRUE(o.ok);
  const std::string dest = o.ExtractOut(tmp);
  // Only the first 65,536 bytes are kept, the run goes on to next.txt, and a single message names
  // the chunk's offset in data1.cab.
  EXPECT_EQ(ReadFile(dest + "/long.bin"), text.substr(0, 65536));
  EXPECT_EQ(ReadFile(dest + "/next.txt"), "next");
  EXPECT_EQ(o.host.Messages, (std::vector<std::string>{"The compressed chunk at byte " +
                                                      std::to_string(set.placed[0].offset()) +
                                                      " of data1.cab inflates to more than 65,536 bytes: the cabinet "
                                                      "is damaged. The file " + dest + "/long.bin is incomplete."}));
}

// Without the last volume of a set, every file the other volumes hold
// comes out whole; the one cut where its data go on is named, and the
// files whose data lie in the missing volume are counted in the same words.
TEST(CabVolumes, AMissingLastVolumeStopsOnlyTheFilesInIt) {
  CabLayout layout;
  // 50,000-byte volumes give three. big.bin crosses from volume 2 into 3, the Late files lie in 3,
  // and volume 3 is then removed.
  layout.volumeSize = 50000;
  layout.groups = {{"G",
                    {CabFile{"", "first.bin", Noise(30000, 41), false},
                     CabFile{"", "second.bin", Noise(40000, 42), false, 32768, false, true},
                     CabFile{"", "big.bin", Noise(30000, 43), false}, CabFile{"Late", "late.txt", "volume 3", false},
                     CabFile{"Late", "later.txt", "volume 3 too", false}},
                    0}};
  CabSet set = BuildCab(layout);
  ASSERT_EQ(set.volumes.size(), 3u);
  ASSERT_TRUE(set.placed[2].split());
  ASSERT_EQ(set.placed[3].volume(), 3);
  set.volumes.pop_back();
  TempDir tmp;
  Opened o(set.Write(tmp));
  ASSERT_TRUE(o.ok);
  const std::string dest = o.ExtractOut(tmp);  // the folder Late comes first
  EXPECT_EQ(ReadFile(dest + "/first.bin"), Noise(30000, 41));
  EXPECT_EQ(ReadFile(dest + "/second.bin"), Noise(40000, 42));
  // big.bin keeps exactly its first piece, the bytes that lie before the missing volume.
  EXPECT_EQ(ReadFile(dest + "/big.bin"), Noise(30000, 43).substr(0, set.placed[2].pieces[0].size));
  // A single message names the volume that could not be opened and the cut file, and counts
  // late.txt and later.txt as the 2 more files.
  EXPECT_EQ(o.host.Messages, (std::vector<std::string>{"Unable to open file \"" + tmp / "data3.cab" +
                                                      "\"; the file " + dest +
                                                      "/big.bin is incomplete. 2 more files with data in data3.cab "
                                                      "are not extracted whole."}));
}
