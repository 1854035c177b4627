// End to end: qlextract extracts disc images to the same files, folders,
// sizes, contents and modification times that 7-Zip and bsdtar extract from
// the same images. Where our reading differs on purpose, the table names it:
// - Rock Ridge is not read, so such images show their ISO 9660 names (we
//   compare with bsdtar told to ignore Rock Ridge);
// - folder times are not set (only files carry their dates);
// - a record's offset from Greenwich is not applied: the file gets the
//   local time the record shows (the peers convert it).
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "temp_dir.h"

namespace fs = std::filesystem;
using ql::ReadFile;
using ql::TempDir;

namespace {

const std::string kFixtures = std::string(QL_FIXTURES) + "/iso/";
const std::string kSamples = QL_SHARED_SAMPLES;

bool Have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

int Shell(const std::string& cmd) { return std::system(("{ " + cmd + "; } >/dev/null 2>&1").c_str()); }

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A folder's contents: relative path -> "D" for folders, or size, mtime and
// the bytes for files.
using Tree = std::map<std::string, std::string>;

Tree Snapshot(const std::string& root, const std::map<std::string, std::string>& renames = {},
              bool times = true) {
  Tree out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    for (const auto& [from, to] : renames)
      if (rel == from || rel.rfind(from + "/", 0) == 0) rel = to + rel.substr(from.size());
    if (e.is_directory()) {
      out[rel] = "D";
    } else {
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      out[rel] = std::to_string(e.file_size()) + " @" + (times ? std::to_string(st.st_mtime) : "") + " " +
                 ReadFile(e.path());
    }
  }
  return out;
}

// The differences of two snapshots, for the failure message.
std::string Diff(const Tree& ours, const Tree& peer) {
  std::ostringstream s;
  for (const auto& [k, v] : ours) {
    auto it = peer.find(k);
    if (it == peer.end())
      s << "only ours: " << k << "\n";
    else if (it->second != v)
      s << "differs: " << k << " (" << v.substr(0, v.find(' ', v.find('@'))) << " vs "
        << it->second.substr(0, it->second.find(' ', it->second.find('@'))) << ")\n";
  }
  for (const auto& [k, v] : peer)
    if (!ours.count(k)) s << "only the peer's: " << k << "\n";
  return s.str();
}

// Extracts Image with qlextract; returns the folder of its one tree.
std::string Ours(const std::string& image, const TempDir& tmp, const std::string& id) {
  std::string dest = tmp / ("ql-" + id);
  int rc = Shell(std::string(QL_QLEXTRACT) + " " + Quote(image) + " " + Quote(dest));
  EXPECT_EQ(rc, 0) << "qlextract failed on " << image;
  std::vector<std::string> trees;
  if (fs::exists(dest + "/1"))
    for (const auto& e : fs::directory_iterator(dest + "/1")) trees.push_back(e.path().string());
  EXPECT_EQ(trees.size(), 1u) << image;
  return trees.empty() ? dest : trees[0];
}

struct PeerCase {
  const char* what;
  std::string image;
  const char* peer;  // "7zz" or "bsdtar"
  std::string options;
  std::map<std::string, std::string> renames;  // our name -> the peer's, where we differ on purpose
  bool zoned = false;  // dates recorded away from Greenwich: times not compared
};

std::string PeerExtract(const PeerCase& c, const TempDir& tmp, const std::string& id) {
  std::string dest = tmp / ("peer-" + id);
  fs::create_directories(dest);
  std::string cmd = std::string(c.peer) == "7zz"
                        ? "7zz x -y " + c.options + " -o" + Quote(dest) + " " + Quote(c.image)
                        : "bsdtar " + c.options + " -xf " + Quote(c.image) + " -C " + Quote(dest);
  EXPECT_EQ(Shell(cmd), 0) << cmd;
  // bsdtar writes ISO files without write permission; let the folder go.
  Shell("chmod -R u+w " + Quote(dest));
  return dest;
}

struct IsoPeers : ::testing::Test {
  TempDir tmp;
  void SetUp() override {
    // Dates are compared as the records give them.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  int n = 0;  // numbers the output folders of a test
  // A case whose peer is not installed is not compared, and the test then
  // ends as skipped, naming them, once the other cases have run.
  void Compare(const std::vector<PeerCase>& cases) {
    std::string missing;
    for (const PeerCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " / " + c.peer);
      if (!Have(c.peer)) {
        missing += std::string(missing.empty() ? "" : "; ") + c.what + " (" + c.peer + " is not installed)";
        continue;
      }
      std::string id = std::to_string(++n);
      Tree ours = Snapshot(Ours(c.image, tmp, id), c.renames, !c.zoned);
      Tree peer = Snapshot(PeerExtract(c, tmp, id), {}, !c.zoned);
      EXPECT_FALSE(ours.empty());
      // Peers set folder times; we set file times only.
      EXPECT_EQ(Diff(ours, peer), "");
    }
    if (!missing.empty()) GTEST_SKIP() << "not compared: " << missing;
  }
};

}  // namespace

TEST_F(IsoPeers, FixturesExtractLikeThePeers) {
  const std::string f = kFixtures;
  Compare({
      {"ISO 9660 level 1", f + "plain.iso", "7zz", "", {}},
      {"ISO 9660 level 1", f + "plain.iso", "bsdtar", "", {}},
      {"names with ;", f + "semicolon.iso", "7zz", "", {}},
      {"names with ;", f + "semicolon.iso", "bsdtar", "", {}},
      {"Joliet", f + "joliet.iso", "7zz", "", {}},
      {"Joliet", f + "joliet.iso", "bsdtar", "", {}},
      {"Rock Ridge is not read", f + "rockridge.iso", "bsdtar", "--options '!rockridge'", {}},
      // ISO 9660:1999 records names without version or syntax: the peers
      // still cut a ";1" and a trailing dot off, we keep the names made.
      {"ISO 9660:1999", f + "level4.iso", "7zz", "", {{"ver;1", "ver"}, {"a;b.dir/dot.", "a;b.dir/dot"}}},
      {"ISO 9660:1999", f + "level4.iso", "bsdtar", "", {{"ver;1", "ver"}, {"a;b.dir/dot.", "a;b.dir/dot"}}},
      // 7-Zip drops a Joliet name's trailing dot, so two files would be one.
      {"Joliet names with a trailing dot", f + "jolietdots.iso", "bsdtar", "", {}},
  });
}

TEST_F(IsoPeers, RawSectorImagesExtractLikeTheirPlainImage) {
  // The peers read only 2048-byte images: the raw conversions must give
  // what 7-Zip gives for the image they were made from.
  if (!Have("7zz")) GTEST_SKIP() << "7zz is not installed";
  PeerCase plain{"plain", kFixtures + "joliet.iso", "7zz", "", {}};
  Tree peer = Snapshot(PeerExtract(plain, tmp, "ref"));
  for (const char* raw : {"joliet-mode1.iso", "joliet-mode2.iso", "joliet-2336.iso"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(Diff(Snapshot(Ours(kFixtures + raw, tmp, raw)), peer), "");
  }
}

TEST_F(IsoPeers, ImagesMadeByXorrisoAtTestTime) {
  if (!Have("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  // Joliet with Rock Ridge beside it: we read Joliet, as 7-Zip does.
  std::string src = tmp / "src";
  fs::create_directories(src + "/Ünïcode folder/sub");
  tmp.Write("src/Ünïcode folder/sub/x.txt", "x");
  tmp.Write("src/Ünïcode folder/ěščř.txt", std::string(5000, 'e'));
  tmp.Write("src/zero", "");
  Shell("touch -d '2011-05-06 07:08:09' " + Quote(src) + "/* " + Quote(src) + "/*/* " + Quote(src) + "/*/*/*");
  std::string image = tmp / "xorriso.iso";
  ASSERT_EQ(Shell("xorriso -no_rc -as mkisofs -R -J -o " + Quote(image) + " " + Quote(src)), 0);
  // A second session appended to an image file: its descriptors at sector
  // 16 lead to the tree of both sessions.
  std::string grown = tmp / "grown.iso";
  fs::create_directories(src + "2");
  tmp.Write("src2/later.txt", "added in session 2");
  ASSERT_EQ(Shell("xorriso -no_rc -dev " + Quote(grown) + " -joliet on -map " + Quote(src) + " /first -commit"), 0);
  ASSERT_EQ(Shell("xorriso -no_rc -dev " + Quote(grown) + " -joliet on -map " + Quote(src + "2") + " /second -commit"),
            0);
  Compare({{"xorriso Joliet", image, "7zz", "", {}},
           {"xorriso Joliet", image, "bsdtar", "--options '!rockridge'", {}},
           {"two sessions in one file", grown, "7zz", "", {}}});
}

// libarchive's image of one file in several extents (tests/fixtures/iso/libarchive).
TEST_F(IsoPeers, MultiExtentImage) {
  std::string unpacked = tmp / "multi_extent.iso";
  const std::string z = kFixtures + "libarchive/test_read_format_iso_multi_extent.iso.Z";
  ASSERT_EQ(Shell("gzip -dc " + Quote(z) + " > " + Quote(unpacked)), 0);
  // Recorded at UTC+9.
  Compare({{"libarchive's multi-extent image", unpacked, "7zz", "", {}, true}});
}

TEST_F(IsoPeers, MultiExtentSample) {
  const std::string eight = kSamples + "/libcdio/multi_extent_8k.iso";
  if (!fs::exists(eight)) GTEST_SKIP() << "the libcdio samples are not present: " << eight;
  Compare({
      // Seven extents of one file; made with Rock Ridge, so bsdtar reads the ISO names.
      {"7 extents", eight, "7zz", "", {{"MULTI_EXTENT_FILE", "multi_extent_file"}}},
      {"7 extents", eight, "bsdtar", "--options '!rockridge'", {}},
  });
}

// Two of libarchive's test images (tests/fixtures/iso/libarchive): names
// recorded with an empty extension ("B.;1"), and Rock Ridge symbolic links
// recorded as 0-byte files whose extents lie outside the image, which
// extract as empty files without a word (qlextract ends with status 0).
TEST_F(IsoPeers, LibarchiveSamples) {
  std::vector<PeerCase> cases;
  for (const char* name : {"test_read_format_iso_2", "test_read_format_iso_rockridge_ce"}) {
    const std::string unpacked = tmp / (std::string(name) + ".iso");
    ASSERT_EQ(Shell("gzip -dc " + Quote(kFixtures + "libarchive/" + name + ".iso.Z") + " > " + Quote(unpacked)), 0);
    cases.push_back({name, unpacked, "bsdtar", "--options '!rockridge'", {}, true});  // recorded away from UTC
  }
  cases.push_back({"empty extensions", cases[0].image, "7zz", "", {}, true});
  Compare(cases);
}

TEST_F(IsoPeers, AFileOfMoreThanFourGiB) {
  if (!Have("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  const int64_t size = (int64_t{4} << 30) + 3 * 2048 + 123;
  struct statvfs vfs {};
  if (statvfs(tmp.path().c_str(), &vfs) != 0 ||
      static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize) < 3 * size + (int64_t{1} << 30))
    GTEST_SKIP() << "not enough free disk for a 4 GiB image and its extraction";
  // A sparse source with marks at the start, around the first extent's end and at the end.
  std::string src = tmp / "src";
  fs::create_directories(src);
  {
    std::fstream f(src + "/big.bin", std::ios::out | std::ios::binary);
    auto mark = [&](int64_t at, const std::string& text) {
      f.seekp(at);
      f << text;
    };
    mark(0, "start");
    mark((int64_t{4} << 30) - 4096, "before the first extent ends");
    mark((int64_t{4} << 30) + 10, "in the second extent");
    mark(size - 3, "end");
  }
  std::string image = tmp / "big.iso";
  ASSERT_EQ(Shell("xorriso -no_rc -as mkisofs -iso-level 3 -o " + Quote(image) + " " + Quote(src)), 0);
  std::string out = Ours(image, tmp, "big");
  fs::remove(image);
  ASSERT_TRUE(fs::exists(out + "/BIG.BIN"));
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(out + "/BIG.BIN")), size);
  EXPECT_EQ(Shell("cmp " + Quote(out + "/BIG.BIN") + " " + Quote(src + "/big.bin")), 0) << "contents differ";
}
