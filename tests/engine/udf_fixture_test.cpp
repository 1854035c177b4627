// UDF trees of real images: the fixtures of tests/fixtures/udf (made by its
// make_fixtures.sh with genisoimage -udf), their raw 2352-byte conversions,
// damaged copies, and the UDF samples of libcdio when they are present.
// Extraction is compared with what 7-Zip extracts from the same images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "ext_api.h"
#include "opened_image.h"
#include "recording_host.h"
#include "temp_dir.h"

using namespace ql;
namespace fs = std::filesystem;

namespace {

const std::string kFixtures = std::string(QL_FIXTURES) + "/udf";
const std::string kSamples = std::string(QL_SHARED_SAMPLES) + "/libcdio";
const char* const kUdf = "ISO-13346 [UDF]";

bool Have(const char* Tool) { return std::system(("command -v " + std::string(Tool) + " >/dev/null 2>&1").c_str()) == 0; }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Every folder and file below Root: "D" for a folder, the bytes for a file.
std::map<std::string, std::string> Snapshot(const fs::path& Root) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    std::string rel = fs::relative(e.path(), Root).string();
    m[rel] = e.is_directory() ? "D" : ReadFile(e.path().string());
  }
  return m;
}

// Differences in a form that reads well in a failure.
std::string Diff(const std::map<std::string, std::string>& A, const std::map<std::string, std::string>& B) {
  std::string out;
  for (const auto& [k, v] : A) {
    auto it = B.find(k);
    if (it == B.end())
      out += "only in ours: " + k + "\n";
    else if (it->second != v)
      out += "differs: " + k + " (" + std::to_string(v.size()) + " vs " + std::to_string(it->second.size()) + ")\n";
  }
  for (const auto& [k, v] : B)
    if (!A.count(k)) out += "only in 7-Zip: " + k + "\n";
  return out;
}

// The UDF tree of a session as qlextract writes it; empty when qlextract
// failed or wrote no such tree.
std::map<std::string, std::string> Extracted(const std::string& Image, const TempDir& Tmp, const std::string& Name,
                                             const std::string& Session = "1") {
  std::string out = Tmp / Name;
  int rc = std::system((Quote(QL_QLEXTRACT) + " " + Quote(Image) + " " + Quote(out) + " 2>/dev/null").c_str());
  if (rc != 0 || !fs::is_directory(fs::path(out) / Session / kUdf)) return {};
  return Snapshot(fs::path(out) / Session / kUdf);
}

std::map<std::string, std::string> SevenZip(const std::string& Image, const TempDir& Tmp, const std::string& Name) {
  std::string out = Tmp / Name;
  int rc = std::system(("7zz x -y " + Quote("-o" + out) + " " + Quote(Image) + " >/dev/null 2>&1").c_str());
  if (rc != 0) return {};
  return Snapshot(out);
}

// The same image in another sector layout: raw 2352-byte sectors of mode 1
// (sync, address, mode, the 2048 user bytes) or of mode 2 (an 8-byte
// subheader before the user bytes), or 2336-byte sectors (subheader, user
// bytes); the error-correction areas stay zero.
enum class Layout { Mode1, Mode2, Sectors2336 };
std::string RawCopy(const std::string& Plain, Layout L, const TempDir& Tmp, const std::string& Name) {
  const std::string in = ReadFile(Plain);
  const size_t size = L == Layout::Sectors2336 ? 2336 : 2352;
  const size_t header = L == Layout::Mode1 ? 16 : L == Layout::Mode2 ? 24 : 8;
  std::string raw;
  raw.reserve(in.size() / 2048 * size);
  auto bcd = [](int v) { return static_cast<char>((v / 10) << 4 | (v % 10)); };
  for (size_t s = 0; s * 2048 < in.size(); ++s) {
    std::string sector(size, '\0');
    if (size == 2352) {
      const int frames = static_cast<int>(s) + 150;
      std::memset(&sector[1], 0xFF, 10);
      sector[12] = bcd(frames / (75 * 60));
      sector[13] = bcd(frames / 75 % 60);
      sector[14] = bcd(frames % 75);
      sector[15] = L == Layout::Mode1 ? 1 : 2;
    }
    in.copy(&sector[header], 2048, s * 2048);
    raw += sector;
  }
  return Tmp.Write(Name, raw);
}

struct Opened {
  RecordingHost host;
  HostScope scope{host};
  OpenedImage api;
  explicit Opened(const std::string& Image, bool ShowAll = false) {
    host.ShowAllStructuresSetting = ShowAll;
    ok = api.Open(Image);
  }
  bool ok = false;
  std::vector<std::string> Captions() const {
    std::vector<std::string> c;
    for (TTree* t : api->Image->Trees) c.push_back(t->Caption);
    return c;
  }
  TTree* Udf() const {
    for (TTree* t : api->Image->Trees)
      if (t->Caption == kUdf) return t;
    return nullptr;
  }
};

void Walk(const TDirectoryEntry* Dir, const std::string& Prefix, std::vector<std::string>& Out) {
  for (TDirectoryEntry* d : Dir->Directories) {
    if (d->IsUpLink()) continue;
    Out.push_back(Prefix + d->Name + "/ " + d->Date);
    Walk(d, Prefix + d->Name + "/", Out);
  }
  for (TFileEntry* f : Dir->Files) Out.push_back(Prefix + f->Name + " " + std::to_string(f->Size) + " " + f->Date);
}

}  // namespace

TEST(UdfFixture, ShowAllStructuresChoosesTheTrees) {
  struct Case {
    const char* image;
    bool showAll;
    std::vector<std::string> trees;
  } cases[] = {
      {"bridge.iso", false, {kUdf}},
      {"bridge.iso", true, {"ISO-9660", "ISO-9660 [Joliet]", kUdf}},
      {"longnames.iso", false, {kUdf}},
      {"longnames.iso", true, {"ISO-9660", kUdf}},
  };
  for (const Case& c : cases) {
    Opened o(kFixtures + "/" + c.image, c.showAll);
    ASSERT_TRUE(o.ok) << c.image;
    EXPECT_EQ(o.Captions(), c.trees) << c.image << (c.showAll ? " with" : " without") << " all structures";
    EXPECT_EQ(o.api->Image->Title, "QL UDF TEST");
    EXPECT_TRUE(o.host.Messages.empty()) << o.host.Messages.front();
  }
}

TEST(UdfFixture, NamesSizesAndDates) {
  Opened o(kFixtures + "/longnames.iso");
  ASSERT_TRUE(o.ok);
  TTree* t = o.Udf();
  ASSERT_NE(t, nullptr);
  std::vector<std::string> got;
  Walk(t->Root(), "", got);
  const std::string when = "2024-03-07 14:05:09";
  std::string longName;
  for (int i = 0; i < 20; ++i) longName += "long_name_";
  longName += "end.txt";
  std::string omega;
  for (int i = 0; i < 100; ++i) omega += "\xCE\xA9";
  omega += ".txt";
  std::vector<std::string> want = {
      "nested/ " + when,
      "nested/deeper/ " + when,
      "nested/deeper/deepest/ " + when,
      "nested/deeper/deepest/leaf.txt 22 " + when,
      "nested/numbers.txt 4393 " + when,
      "nested/" + longName + " 25 " + when,
      "nested/" + omega + " 18 " + when,
      "\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9/ " + when,
      "\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9/caf\xC3\xA9.txt 13 " + when,
      "\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9/za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt 27 " + when,
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/ " + when,
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF.txt 11 " + when,
      "eight.bin 8 " + when,
      "empty.bin 0 " + when,
      "sixteen.bin 16 " + when,
  };
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(t->TotalEntries, 15);
  for (TDirectoryEntry* d : t->Root()->Directories) {
    EXPECT_FALSE(d->IsUpLink()) << "the root has no up-link";
    EXPECT_TRUE(d->Directories.GetItem(0)->IsUpLink());
  }
}

// qlextract against 7-Zip (which takes the UDF side of a bridge image), and
// conversions to the other sector layouts against their plain originals.
TEST(UdfFixture, ExtractsLikeSevenZip) {
  TempDir tmp;
  std::vector<std::string> images = {kFixtures + "/bridge.iso", kFixtures + "/longnames.iso"};
  if (Have("genisoimage")) {
    ASSERT_EQ(std::system((Quote(kFixtures + "/make_fixtures.sh") + " big " + Quote(tmp.path())).c_str()), 0);
    images.push_back(tmp / "big.iso");
  } else {
    std::cout << "genisoimage not found: the multi-megabyte image is not tested\n";
  }
  const bool sevenZip = Have("7zz");
  if (!sevenZip) std::cout << "7zz not found: extraction is not compared with 7-Zip\n";
  int n = 0;
  for (const std::string& image : images) {
    const std::string id = std::to_string(n++);
    auto ours = Extracted(image, tmp, "ql" + id);
    ASSERT_FALSE(ours.empty()) << image;
    if (sevenZip) {
      EXPECT_EQ(Diff(ours, SevenZip(image, tmp, "7z" + id)), "") << image;
    }
    int k = 0;
    for (Layout layout : {Layout::Mode1, Layout::Mode2, Layout::Sectors2336}) {
      const std::string name = "raw" + id + "-" + std::to_string(k++);
      auto raw = Extracted(RawCopy(image, layout, tmp, name + ".iso"), tmp, "ql" + name);
      EXPECT_EQ(Diff(raw, ours), "") << "layout " << k << " of " << image;
    }
  }
  if (!sevenZip) GTEST_SKIP() << "7zz not found";
}

TEST(UdfFixture, DamagedCopies) {
  TempDir tmp;
  const std::string image = ReadFile(kFixtures + "/longnames.iso");

  // Cut off before the file entries: the opening fails with the read error.
  {
    RecordingHost host;
    HostScope scope(host);
    const std::string cutImage = tmp.Write("cut.iso", image.substr(0, 260 * 2048));
    OpenedImage cut;
    try {
      cut.Open(cutImage);
      ADD_FAILURE() << "a cut-off image opened";
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), "Stream read error");
    }
  }

  // Cut off inside the file data: the tree opens, the files after the cut
  // extract incomplete and qlextract says so.
  const size_t data = image.find("1\n2\n3\n4\n5\n");
  ASSERT_NE(data, std::string::npos);
  const std::string partial = tmp.Write("partial.iso", image.substr(0, data + 3000));
  std::string cmd = Quote(QL_QLEXTRACT) + " " + Quote(partial) + " " + Quote(tmp / "partial") + " 2>" +
                    Quote(tmp / "partial.txt");
  EXPECT_NE(std::system(cmd.c_str()), 0);
  EXPECT_NE(ReadFile(tmp / "partial.txt").find("numbers.txt; the file is incomplete"), std::string::npos)
      << ReadFile(tmp / "partial.txt");

  // A folder whose identifier leads back to the root: not entered again.
  std::string loop = image;
  const size_t name = loop.find("\x08" "deeper");
  ASSERT_NE(name, std::string::npos);
  size_t fid = name - 38;
  while (fid > 0 && !(loop[fid] == 1 && loop[fid + 1] == 1 && static_cast<uint8_t>(loop[fid + 19]) == 7)) fid -= 4;
  ASSERT_EQ(fid + 38 + static_cast<uint8_t>(loop[fid + 36]), name);
  const size_t parentLink = name / 2048 * 2048;  // the first identifier of "nested" leads to the root
  ASSERT_EQ(static_cast<uint8_t>(loop[parentLink + 18]) & 8, 8);
  loop.replace(fid + 20, 16, loop, parentLink + 20, 16);
  Opened o(tmp.Write("loop.iso", loop));
  ASSERT_TRUE(o.ok);
  std::vector<std::string> got;
  Walk(o.Udf()->Root(), "", got);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& s) { return s.find("deeper") != s.npos; }), 0);
  EXPECT_EQ(got.size(), 12u);
  ASSERT_EQ(o.host.Messages.size(), 1u);
  EXPECT_EQ(o.host.Messages[0], "The UDF file system of this image is damaged: 1 entry could not be read.");
}

TEST(UdfSamples, BridgeImage) {
  const std::string image = kSamples + "/test-udf1.iso";
  if (!fs::exists(image)) GTEST_SKIP() << "the libcdio samples are not present";
  {
    Opened o(image, true);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.Captions(), (std::vector<std::string>{"ISO-9660", "ISO-9660 [Joliet]", kUdf}));
    std::vector<std::string> got;
    Walk(o.Udf()->Root(), "", got);
    EXPECT_EQ(got, (std::vector<std::string>{"COPYING 35147 2012-01-23 21:15:36", "README 3843 2012-01-23 21:15:36"}));
  }
  TempDir tmp;
  auto ours = Extracted(image, tmp, "ql");
  EXPECT_EQ(ours.size(), 2u);
  if (!Have("7zz")) GTEST_SKIP() << "7zz not found";
  EXPECT_EQ(Diff(ours, SevenZip(image, tmp, "7z")), "");
}

// A UDF disc without ISO 9660 descriptors: the recognition sequence starts
// at sector 16. The fixture loses its ISO 9660 side; libcdio's sample is one.
void CheckUdfOnly(const std::string& Path, const TempDir& Tmp) {
  Opened o(Path, true);
  ASSERT_TRUE(o.ok) << Path;
  EXPECT_EQ(o.Captions(), std::vector<std::string>{kUdf}) << Path;
  auto ours = Extracted(Path, Tmp, "ql");
  EXPECT_FALSE(ours.empty()) << Path;
  if (!Have("7zz")) GTEST_SKIP() << "7zz not found: the extraction is not compared with 7-Zip's";
  EXPECT_EQ(Diff(ours, SevenZip(Path, Tmp, "7z")), "") << Path;
}

TEST(UdfFixture, UdfOnlyImage) {
  TempDir tmp;
  std::string image = ReadFile(kFixtures + "/longnames.iso");
  const std::string vrs = image.substr(18 * 2048, 3 * 2048);
  image.replace(16 * 2048, 5 * 2048, vrs + std::string(2 * 2048, '\0'));
  CheckUdfOnly(tmp.Write("udfonly.iso", image), tmp);
}

// Cue sheets whose data tracks do not start at sector 0 of their file, or
// that name several files: a bridge and a UDF-only image as raw Mode 1
// sectors after the 150 sectors of pregap a drive reads before track 1,
// made as if the track began at sector 0 (INDEX 01 at 00:02:00); and a
// plain UDF-only track in one file followed by a data track of raw sectors
// in another. Each UDF tree extracts what 7-Zip extracts from the plain
// image (or, without 7-Zip, what we extract from it).
TEST(UdfFixture, TracksThatDoNotStartTheirFile) {
  TempDir tmp;
  std::string udfOnly = ReadFile(kFixtures + "/longnames.iso");
  udfOnly.replace(16 * 2048, 5 * 2048, udfOnly.substr(18 * 2048, 3 * 2048) + std::string(2 * 2048, '\0'));
  const std::string udfOnlyIso = tmp.Write("udfonly.iso", udfOnly);
  const std::string bridgeIso = kFixtures + "/bridge.iso";
  auto withPregap = [&](const std::string& Plain, const std::string& Name) {
    // RawCopy numbers its sectors from 00:02:00 on, as track 1 after the pregap.
    const std::string raw = ReadFile(RawCopy(Plain, Layout::Mode1, tmp, Name + ".raw"));
    tmp.Write(Name + ".bin", std::string(150 * 2352, '\0') + raw);
    return tmp.Write(Name + ".cue", "FILE \"" + Name + ".bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                                    "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
  };
  RawCopy(bridgeIso, Layout::Mode1, tmp, "second.bin");
  const std::string twoFiles = tmp.Write(
      "twofiles.cue",
      "FILE \"udfonly.iso\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n"
      "FILE \"second.bin\" BINARY\r\n  TRACK 02 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
  struct Tree {
    std::string session, plain;
  };
  struct Case {
    std::string cue;
    std::vector<std::string> trees;  // with every structure shown
    std::vector<Tree> udf;
  } cases[] = {
      {withPregap(bridgeIso, "bridge"), {"ISO-9660", "ISO-9660 [Joliet]", kUdf}, {{"1", bridgeIso}}},
      {withPregap(udfOnlyIso, "udfonly"), {kUdf}, {{"1", udfOnlyIso}}},
      {twoFiles, {kUdf, "ISO-9660", "ISO-9660 [Joliet]", kUdf}, {{"1", udfOnlyIso}, {"2", bridgeIso}}},
  };
  const bool sevenZip = Have("7zz");
  if (!sevenZip) std::cout << "7zz not found: compared with what we extract from the plain images\n";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cue);
    {
      Opened o(c.cue, true);
      ASSERT_TRUE(o.ok);
      EXPECT_EQ(o.Captions(), c.trees);
      EXPECT_TRUE(o.host.Messages.empty()) << o.host.Messages.front();
    }
    for (const Tree& t : c.udf) {
      const std::string id = std::to_string(n++);
      auto ours = Extracted(c.cue, tmp, "ql" + id, t.session);
      ASSERT_FALSE(ours.empty()) << "no UDF tree in session " << t.session;
      auto want = sevenZip ? SevenZip(t.plain, tmp, "7z" + id) : Extracted(t.plain, tmp, "plain" + id);
      ASSERT_FALSE(want.empty()) << t.plain;
      EXPECT_EQ(Diff(ours, want), "") << "session " << t.session;
    }
  }
}

TEST(UdfSamples, UdfOnlyImage) {
  const std::string sample = kSamples + "/udf102.iso";
  if (!fs::exists(sample)) GTEST_SKIP() << "the libcdio samples are not present: " << sample;
  TempDir tmp;
  CheckUdfOnly(sample, tmp);
}
