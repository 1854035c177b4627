// InstallShield cabinets against unshield: qlextract's listing and output
// beside `unshield l` and `unshield -R x` on the same sets, built by
// cab_builder.h; and unshield's own crafted sets (tests/fixtures/cab, see
// SOURCE.txt there), which qlextract must read safely where unshield refuses
// or crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "cab_builder.h"
#include "row_names.h"
#include "temp_dir.h"

using namespace ql;
using namespace ql::cabtest;
namespace fs = std::filesystem;

namespace {

// Fixture sets are named as kFixtures + "<set>/data1.cab", so the trailing slash belongs to this
// prefix.
const std::string kFixtures = std::string(QL_FIXTURES) + "/cab/";

// Single quotes keep a path with spaces, such as a temporary folder, one shell word; these strings
// are pasted into commands that popen and std::system run through the shell.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs a command; its standard output, and its exit status in Status.
std::string Shell(const std::string& Command, int* Status = nullptr) {
  std::string out;
  // Only standard output comes through the pipe, so callers that also want the tool's messages
  // append 2>&1 to Command.
  FILE* p = popen(Command.c_str(), "r");
  // When popen fails, the result is empty and Status keeps whatever the caller set.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the command to end. A command that did not exit normally, for example one
  // killed by a signal, reports -1 instead of an exit status.
  const int rc = pclose(p);
  if (Status) *Status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// command -v exits 0 only when the shell finds unshield; its output is discarded, so only the
// status returned by std::system decides.
bool HaveUnshield() { return std::system("command -v unshield >/dev/null 2>&1") == 0; }

// Relative path -> content of every regular file below Dir.
std::map<std::string, std::string> Tree(const std::string& Dir) {
  // Keys are paths relative to Dir. Two trees compare equal only when both hold the same paths and
  // every file has the same bytes.
  std::map<std::string, std::string> r;
  // A Dir that was never created gives an empty map. A tool that wrote nothing then fails the
  // comparison instead of throwing from the iterator.
  if (!fs::exists(Dir)) return r;
  for (const auto& e : fs::recursive_directory_iterator(Dir))
    if (e.is_regular_file()) r[fs::relative(e.path(), Dir).string()] = ReadFile(e.path().string());
  return r;
}

// unshield writes each group into a folder named after it, spaces made "_".
std::string UnshieldGroupFolder(std::string Group) {
  // For example "Program Files" becomes "Program_Files"; every other character is kept.
  for (char& c : Group)
    if (c == ' ') c = '_';
  return Group;
}

CabLayout PeerSet(uint32_t Version, int64_t VolumeSize) {
  std::string text, noise;
  // Letters a to w in a fixed repeating order, which compresses well; every call gives the same
  // 120,000 bytes.
  for (int i = 0; i < 120000; ++i) text += static_cast<char>('a' + (i * 7919 % 23));
  // Bytes from a multiplicative hash of the index. They are deterministic but compress poorly, so
  // stored and compressed sizes differ.
  for (int i = 0; i < 90000; ++i) noise += static_cast<char>((i * 2654435761u) >> 13);
  CabLayout layout;
  layout.version = Version;
  layout.volumeSize = VolumeSize;
  CabGroup program{"Program Files", {}, 12};
  program.files.push_back({"App", "readme.txt", "read me\r\n", false});
  program.files.push_back({"App\\Data", "text.dat", text, true, 65536});
  program.files.push_back({"App\\Data", "empty.dat", "", false});
  program.files.push_back({"App\\Data\\Raw", "noise.bin", noise, false});
  program.files.push_back(
      {.folder = "App\\Data", .name = "secret.bin", .data = noise.substr(0, 30000), .compressed = false, .obfuscated = true});
  program.files.push_back(
      {.folder = "App\\Data", .name = "secret.txt", .data = text.substr(0, 70000), .chunk = 16384, .obfuscated = true});
  CabGroup shared{"Shared", {}, 12};
  shared.files.push_back({"Common", "lib.dll", noise.substr(0, 50000), true, 16384});
  shared.files.push_back({"Common", "small.ini", "[a]\r\nb=1\r\n", true});
  CabGroup help{"Help Files", {}, 30};
  help.files.push_back({"Help", "index.htm", text.substr(0, 40000), true, 8192});
  layout.groups = {program, shared, help};
  return layout;
}

// what also becomes the instance's test name through NameBy. A nonzero volumeSize asks the builder
// to split the set into volumes.
struct PeerCase {
  const char* what;
  uint32_t version;
  int64_t volumeSize;
};

class CabPeer : public ::testing::TestWithParam<PeerCase> {};

}  // namespace

TEST_P(CabPeer, ExtractsAndListsLikeUnshield) {
  // The test is skipped rather than failed, so machines without the peer tool still run the rest
  // of the suite.
  if (!HaveUnshield()) GTEST_SKIP() << "unshield is not installed (Debian package unshield)";
  const PeerCase& c = GetParam();
  TempDir tmp;
  const CabSet set = BuildCab(PeerSet(c.version, c.volumeSize));
  // A case that asks for volumes must really produce two or more. Otherwise the multi-volume
  // instances would only repeat the single-volume ones.
  if (c.volumeSize) {
    ASSERT_GE(set.volumes.size(), 2u);
  }
  const std::string cab = set.Write(tmp);

  int status = 0;
  // Both tools read the same set. qlextract writes below ql/1 with one folder per group; unshield,
  // given -R, writes below us.
  Shell(std::string(QL_QLEXTRACT) + " " + Quote(cab) + " " + Quote(tmp / "ql") + " 2>&1", &status);
  EXPECT_EQ(status, 0);
  Shell("unshield -R -d " + Quote(tmp / "us") + " x " + Quote(cab) + " 2>&1", &status);
  EXPECT_EQ(status, 0);
  std::map<std::string, std::string> ours;
  // The first component of qlextract's path is the group name with its spaces. It is renamed the
  // unshield way, so "Program Files/App/readme.txt" becomes "Program_Files/App/readme.txt".
  for (const auto& [path, data] : Tree(tmp / "ql/1")) {
    const size_t slash = path.find('/');
    ours[UnshieldGroupFolder(path.substr(0, slash)) + path.substr(slash)] = data;
  }
  const auto theirs = Tree(tmp / "us");
  // The count must be all nine files of PeerSet, the empty one included; otherwise an equal
  // comparison could hide files that both tools skip.
  EXPECT_EQ(ours.size(), 9u);
  EXPECT_TRUE(ours == theirs) << "qlextract and unshield differ";

  // Listings: "group\folder\file" with its size.
  std::set<std::string> listed, peer;
  // --list prints one tab-separated row per entry: a number, the group, the path with '/' and the
  // size. Folder rows leave the size cell empty.
  std::istringstream ql(Shell(std::string(QL_QLEXTRACT) + " --list " + Quote(cab)));
  for (std::string line; std::getline(ql, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, '\t');) cells.push_back(f);
    if (cells.size() < 4 || cells[3].empty()) continue;  // folders
    std::string path = cells[1] + "/" + cells[2];
    // unshield separates path parts with backslashes. For example, group Shared with path
    // Common/small.ini and size 10 gives "10 Shared\Common\small.ini".
    std::replace(path.begin(), path.end(), '/', '\\');
    listed.insert(cells[3] + " " + path);
  }
  // unshield's rows: spaces, the size, spaces, the path.
  std::istringstream us(Shell("unshield l " + Quote(cab)));
  // A line counts as a file only if its first word is all digits and the rest holds a backslash;
  // every other line of unshield's output fails one of these tests.
  for (std::string line; std::getline(us, line);) {
    std::istringstream row(line);
    std::string size, path;
    if (row >> size >> std::ws && std::getline(row, path) && path.find('\\') != std::string::npos &&
        size.find_first_not_of("0123456789") == std::string::npos)
      peer.insert(size + " " + path);
  }
  // Both listings must hold the nine files with equal sizes; comparing sets ignores the order of
  // rows.
  EXPECT_EQ(listed.size(), 9u);
  EXPECT_EQ(listed, peer);
}
// Case names give the version key, version >> 12: 0x01005000 gives 0x1005, which is 4101, and
// 0x01009000 gives 0x1009, which is 4105.
INSTANTIATE_TEST_SUITE_P(Each, CabPeer,
                         ::testing::Values(PeerCase{"key 4101, one volume", 0x01005000, 0},
                                           PeerCase{"key 4105, one volume", 0x01009000, 0},
                                           PeerCase{"key 4101, two volumes", 0x01005000, 60000},
                                           PeerCase{"key 4102, two volumes", 0x01006000, 60000},
                                           PeerCase{"key 4105, many small volumes", 0x01009000, 20000}),
                         ql::NameBy<&PeerCase::what>());

TEST(CabSamples, CraftedSetsReadSafely) {
  // The traversal set: one valid file whose name climbs out of every folder.
  TempDir tmp;
  // Only the parent of dest is created, so qlextract must make the output folder itself, and the
  // climbing name must still land below it.
  const std::string dest = tmp / "deep/out";
  qlp::CreateDirectory(tmp / "deep");
  int status = 0;
  const std::string out =
      Shell(std::string(QL_QLEXTRACT) + " " + Quote(kFixtures + "cve-2015-1386/data1.cab") + " " + Quote(dest) + " 2>&1",
          &status);
  EXPECT_EQ(status, 0) << out;
  // Tree walks all of tmp, not just dest, so a file written outside dest would show up as an extra
  // key. The climbing parts of the name are dropped and only moo remains.
  EXPECT_EQ(Tree(tmp.path()), (std::map<std::string, std::string>{{"deep/out/1/Bovine Files/moo", "moo\n"}}));
  // This is the exact listing row, trailing tab included; it names the same single file that the
  // extraction wrote.
  EXPECT_EQ(Shell(std::string(QL_QLEXTRACT) + " --list " + Quote(kFixtures + "cve-2015-1386/data1.cab")),
            "1\tBovine Files\tmoo\t4\t\n");

  // A version outside the table, and a header without groups.
  for (const char* set : {"debian-776238", "debian-776239"}) {
    // Each set must be refused with exit status 1 and this one message, which 2>&1 merges into the
    // captured output, and nothing may be listed.
    SCOPED_TRACE(set);
    const std::string said =
        Shell(std::string(QL_QLEXTRACT) + " --list " + Quote(kFixtures + set + "/data1.cab") + " 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "qlextract: Unrecognized image file!\n");
  }
}
