// Extraction above the readers: overwrite answers, rename, cancel, abort,
// write errors, short files, file times and hostile names, on a tree built
// in memory (tests/support/fake_tree.h). Every case runs twice: with the
// data served block by block, and as runs copied file to file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "ext_api.h"
#include "ext_extract.h"
#include "fake_tree.h"
#include "recording_host.h"
#include "temp_dir.h"
#include "unprivileged.h"
#include "write_limit.h"

using namespace ql;

namespace {

std::string Expected(const TEntry& e) {
  std::string s(static_cast<size_t>(e.Size), '\0');
  for (int64_t i = 0; i < e.Size; ++i) s[static_cast<size_t>(i)] = static_cast<char>((i + e.ID) & 0xFF);
  return s;
}

struct ExtractFixture : ::testing::TestWithParam<bool> {
  RecordingHost host;
  HostScope scope{host};
  TempDir tmp;
  FakeImage image;
  FakeTree* tree = image.AddTree("Fake");
  std::string dest = tmp / "out";
  std::unique_ptr<TFileStream> runSource;

  void SetUp() override {
    qlp::CreateDirectory(dest);
    if (!GetParam()) return;
    std::string bytes(1 << 20, '\0');
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k & 0xFF);
    runSource = std::make_unique<TFileStream>(tmp.Write("source.img", bytes), TFileStream::fmOpenRead);
    tree->RunSource = runSource.get();
  }

  std::vector<TEntry*> RootItems() const {
    std::vector<TEntry*> items;
    for (TDirectoryEntry* d : tree->Root()->Directories) items.push_back(d);
    for (TFileEntry* f : tree->Root()->Files) items.push_back(f);
    return items;
  }
  void Run() {
    host.AbortFlag = false;
    RunExtractionItems(RootItems(), tree, dest, &host.FileBar, &host.TotalBar);
  }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Data, ExtractFixture, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Runs" : "Blocks"; });

TEST_P(ExtractFixture, WritesFoldersFilesAndProgress) {
  TDirectoryEntry* sub = tree->Folder(tree->Root(), "sub");
  TFileEntry* a = tree->File(sub, "a.bin", 5000);
  TFileEntry* empty = tree->File(tree->Root(), "empty", 0);
  TFileEntry* b = tree->File(tree->Root(), "b.bin", 4096);
  Run();
  EXPECT_EQ(ReadFile(dest + "/sub/a.bin"), Expected(*a));
  EXPECT_EQ(ReadFile(dest + "/b.bin"), Expected(*b));
  EXPECT_TRUE(qlp::FileExists(dest + "/empty")) << "a file of size 0 comes out empty";
  EXPECT_EQ(ReadFile(dest + "/empty"), Expected(*empty));
  EXPECT_TRUE(host.Messages.empty());
  // The total bar counts blocks in the tree's unit and reaches its maximum.
  EXPECT_EQ(host.TotalBar.Max, (5000 + 4096) / 2048);
  EXPECT_GE(host.TotalBar.Position, host.TotalBar.Max);
  EXPECT_EQ(ExtractionList.Count(), 3);
}

TEST_P(ExtractFixture, OverwriteAnswers) {
  struct Case {
    const char* what;
    std::vector<RecordingHost::ReplaceAnswer> answers;
    std::vector<std::string> expectNew;  // files that must hold the new data afterwards
    std::vector<std::string> expectOld;  // files that must keep "old"
    size_t questions;
  } cases[] = {
      {"yes, no", {{mrYes, ""}, {mrNo, ""}}, {"one"}, {"two"}, 2},
      {"yes to all", {{mrYesToAll, ""}}, {"one", "two"}, {}, 1},
      {"no to all", {{mrNoToAll, ""}}, {}, {"one", "two"}, 1},
      {"rename free, no", {{mrRetry, "one-new"}, {mrNo, ""}}, {"one-new"}, {"one", "two"}, 2},
      {"rename to a taken name asks again", {{mrRetry, "two"}, {mrYes, ""}, {mrYes, ""}}, {"two"}, {"one"}, 3},
      {"cancel", {{mrCancel, ""}}, {}, {"one", "two"}, 1},
  };
  TFileEntry* one = tree->File(tree->Root(), "one", 3000, "2020-01-02 03:04:05");
  TFileEntry* two = tree->File(tree->Root(), "two", 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qlp::DeleteTree(dest);
    qlp::CreateDirectory(dest);
    tmp.Write("out/one", "old");
    tmp.Write("out/two", "old");
    host.ReplaceQuestions.clear();
    host.ReplaceAnswers.assign(c.answers.begin(), c.answers.end());
    host.DefaultReplace = mrNo;
    Run();
    EXPECT_EQ(host.ReplaceQuestions.size(), c.questions);
    for (const auto& n : c.expectNew) EXPECT_EQ(ReadFile(dest + "/" + n), Expected(n[1] == 'w' ? *two : *one)) << n;
    for (const auto& n : c.expectOld) EXPECT_EQ(ReadFile(dest + "/" + n), "old") << n;
  }
  // What the first question showed.
  host.ReplaceQuestions.clear();
  host.ReplaceAnswers = {{mrNo, ""}, {mrNo, ""}};
  Run();
  ASSERT_FALSE(host.ReplaceQuestions.empty());
  const TReplaceQuestion& q = host.ReplaceQuestions[0];
  EXPECT_EQ(q.FileName, "one");
  EXPECT_EQ(q.OldBytes, "3 bytes");
  EXPECT_EQ(q.NewBytes, "3000 bytes");
  EXPECT_EQ(q.NewModified, "modified on 2020-01-02 03:04:05");
  EXPECT_EQ(q.OldModified.rfind("modified on 20", 0), 0u) << q.OldModified;
}

namespace {

// A file that did not get all its bytes keeps them, but not the entry's
// date, and the run names it.
bool Undated(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 && st.st_mtime > time(nullptr) - 3600;
}

// The names in Dir, hidden ones included.
std::set<std::string> NamesIn(const std::string& Dir) {
  std::set<std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) r.insert(e.path().filename().string());
  return r;
}

}  // namespace

// A file that replaces another is written beside it and takes its place
// only once whole: a replace that does not come out leaves the old file as
// it was and says so; nothing temporary stays behind either way.
TEST_P(ExtractFixture, AReplaceThatFailsKeepsTheOldFile) {
  TFileEntry* one = tree->File(tree->Root(), "one", 300000, "2001-02-03 04:05:06");
  struct Case {
    const char* what;
    int64_t truncateAt;  // the image ends there; -1: it does not
    rlim_t writeLimit;   // writes past it fail as on a full disk; 0: none
    bool replaced;
    std::vector<std::string> said;
  } cases[] = {
      {"whole", -1, 0, true, {}},
      {"the disk fills",
       -1,
       100000,
       false,
       {"Write error: Cannot write to file " + dest + "/one: File too large",
        "The extraction was stopped; " + dest + "/one was not replaced and keeps its old data."}},
      {"the image ends",
       4096,
       0,
       false,
       {"The image ends before the data of file " + dest + "/one; the file is incomplete.",
        "The new data of " + dest + "/one did not come out whole: the file was not replaced and keeps its old data."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qlp::DeleteTree(dest);
    qlp::CreateDirectory(dest);
    const std::string old(150000, 'o');
    tmp.Write("out/one", old);
    host.Messages.clear();
    host.DefaultReplace = mrYes;
    host.BoxAnswers = {mrCancel};
    tree->TruncateAt = c.truncateAt;
    {
      std::optional<WriteLimit> limit;
      if (c.writeLimit) limit.emplace(c.writeLimit);
      Run();
    }
    EXPECT_EQ(host.Messages, c.said);
    EXPECT_EQ(ReadFile(dest + "/one"), c.replaced ? Expected(*one) : old);
    EXPECT_EQ(NamesIn(dest), std::set<std::string>{"one"}) << "nothing temporary is left";
    if (!c.replaced) continue;
    // The new file is dated and open to whom a new file would be.
    EXPECT_FALSE(Undated(dest + "/one"));
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat((dest + "/one").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
  tree->TruncateAt = -1;
}

// Entries that share their data write at most kSharedDataBound times the
// image's size: the file that reaches the bound is cut there and named,
// the rest are not begun, and it is said once. Sharing below the bound,
// and trees that decompress, come out whole.
TEST_P(ExtractFixture, SharedDataIsBoundedByAMultipleOfTheImage) {
  TMemoryStream stored(std::vector<uint8_t>(10000));
  image.Stream = &stored;
  struct Case {
    const char* what;
    int files;
    bool decompresses;
    int whole;  // files that come out whole; -1: all
  } cases[] = {
      {"below the bound", 16, false, -1},
      {"past it", 40, false, 17},
      {"a tree that decompresses", 40, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qlp::DeleteTree(dest);
    qlp::CreateDirectory(dest);
    host.Messages.clear();
    tree->Root()->Files.Clear();
    tree->Stored = !c.decompresses;
    std::vector<TFileEntry*> files;
    for (int i = 0; i < c.files; ++i) files.push_back(tree->File(tree->Root(), "f" + std::to_string(i), 4500));
    tree->File(tree->Root(), "empty", 0);
    Run();
    size_t complete = 0;
    int64_t written = 0;
    for (TFileEntry* f : files) {
      const std::string got = ReadFile(dest + "/" + f->Name);
      written += static_cast<int64_t>(got.size());
      if (got == Expected(*f)) ++complete;
    }
    EXPECT_TRUE(qlp::FileExists(dest + "/empty")) << "an empty file costs nothing";
    if (c.whole < 0) {
      EXPECT_EQ(complete, files.size());
      EXPECT_TRUE(host.Messages.empty());
      continue;
    }
    EXPECT_EQ(complete, static_cast<size_t>(c.whole));
    EXPECT_LE(written, kSharedDataBound * 10000 + 2048);
    const std::string cut = dest + "/f" + std::to_string(c.whole);
    EXPECT_GT(ReadFile(cut).size(), 0u);
    EXPECT_TRUE(Undated(cut));
    EXPECT_FALSE(qlp::FileExists(dest + "/f" + std::to_string(c.whole + 1)));
    EXPECT_EQ(host.Messages, std::vector<std::string>{"The entries of this image share their data: the extraction "
                                                      "stops at 8 times the image's size, and the file " +
                                                      cut + " is incomplete. 22 more files are not extracted."});
  }
  image.Stream = nullptr;
}

TEST_P(ExtractFixture, CancelInANestedFolderStopsTheWholeRun) {
  TDirectoryEntry* a = tree->Folder(tree->Root(), "a");
  TDirectoryEntry* inner = tree->Folder(a, "inner");
  tree->File(inner, "clash", 10);
  tree->File(inner, "after", 10);
  tree->File(a, "later", 10);
  tree->File(tree->Root(), "last", 10);
  qlp::CreateDirectory(dest + "/a");
  qlp::CreateDirectory(dest + "/a/inner");
  tmp.Write("out/a/inner/clash", "old");
  host.ReplaceAnswers = {{mrCancel, ""}};
  Run();
  EXPECT_TRUE(host.ReplaceFlags().Cancelled);
  for (const char* p : {"/a/inner/after", "/a/later", "/last"}) EXPECT_FALSE(qlp::FileExists(dest + p)) << p;
  EXPECT_EQ(ReadFile(dest + "/a/inner/clash"), "old");
}

TEST_P(ExtractFixture, AbortKeepsWhatWasWrittenUndatedAndNamesIt) {
  TFileEntry* big = tree->File(tree->Root(), "big", 2048 * 100, "2001-02-03 04:05:06");
  tree->File(tree->Root(), "next", 10);
  host.AbortAfterProcess = 20;
  RunExtractionItems(RootItems(), tree, dest, &host.FileBar, &host.TotalBar);
  std::string got = ReadFile(dest + "/big");
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), static_cast<size_t>(big->Size));
  EXPECT_EQ(got, Expected(*big).substr(0, got.size()));
  EXPECT_TRUE(Undated(dest + "/big"));
  EXPECT_EQ(host.Messages, std::vector<std::string>{"The extraction was stopped; " + dest + "/big is incomplete."});
  EXPECT_FALSE(qlp::FileExists(dest + "/next"));
}

TEST_P(ExtractFixture, ShortImageEndsTheFileUndatedAndTheRunGoesOn) {
  TFileEntry* cut = tree->File(tree->Root(), "cut", 10000, "2001-02-03 04:05:06");
  tree->File(tree->Root(), "later", 10, "2001-02-03 04:05:06");
  tree->TruncateAt = 4096;
  Run();
  EXPECT_EQ(ReadFile(dest + "/cut"), Expected(*cut).substr(0, 4096));
  EXPECT_TRUE(Undated(dest + "/cut"));
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_NE(host.Messages[0].find(dest + "/cut"), std::string::npos) << host.Messages[0];
  EXPECT_FALSE(Undated(dest + "/later")) << "whole files are dated";
}

TEST_P(ExtractFixture, AHoleOfNoBytesEndsTheFileInsteadOfLoopingForever) {
  tree->File(tree->Root(), "hole", 5000, "2001-02-03 04:05:06");
  tree->File(tree->Root(), "later", 0, "2001-02-03 04:05:06");
  tree->EmptyHoles = true;
  Run();
  EXPECT_EQ(ReadFile(dest + "/hole"), "");
  EXPECT_TRUE(Undated(dest + "/hole"));
  EXPECT_EQ(host.Messages,
            std::vector<std::string>{"The image ends before the data of file " + dest + "/hole; the file is incomplete."});
  EXPECT_TRUE(qlp::FileExists(dest + "/later"));
  EXPECT_FALSE(Undated(dest + "/later")) << "the run goes on";
}

TEST_P(ExtractFixture, AnImageThatShrinksWhileReadEndsEarlyWithoutAWriteQuestion) {
  if (!GetParam()) GTEST_SKIP() << "only runs read the image file itself";
  TFileEntry* f = tree->File(tree->Root(), "f", 9000, "2001-02-03 04:05:06");
  tree->RunLength = 1 << 20;
  ASSERT_EQ(truncate((tmp / "source.img").c_str(), 5000), 0);
  Run();
  EXPECT_EQ(ReadFile(dest + "/f"), Expected(*f).substr(0, 5000 - static_cast<size_t>(f->ID)));
  EXPECT_TRUE(Undated(dest + "/f"));
  EXPECT_EQ(host.Messages,
            std::vector<std::string>{"The image ends before the data of file " + dest + "/f; the file is incomplete."});
}

TEST_P(ExtractFixture, WriteErrorsAskWithTheReasonAndCancelAborts) {
  tree->File(tree->Root(), "full", 300000, "2001-02-03 04:05:06");
  tree->File(tree->Root(), "next", 10);
  host.BoxAnswers = {mrRetry, mrCancel};
  {
    // No file may grow past 100,000 bytes: writes fail as on a full disk.
    WriteLimit limit(100000);
    Run();
  }
  const std::string question = "Write error: Cannot write to file " + dest + "/full: File too large";
  EXPECT_EQ(host.Messages, (std::vector<std::string>{question, question,
                                                     "The extraction was stopped; " + dest + "/full is incomplete."}));
  EXPECT_TRUE(host.AbortFlag) << "Cancel aborts the run";
  EXPECT_EQ(ReadFile(dest + "/full").size(), 100000u) << "the bytes written stay";
  EXPECT_TRUE(Undated(dest + "/full"));
  EXPECT_FALSE(qlp::FileExists(dest + "/next"));
}

TEST_P(ExtractFixture, CreationErrorsNameTheirReason) {
  const std::string longName(300, 'n'), longFolderName(300, 'm');
  tree->File(tree->Root(), longName, 10);
  TDirectoryEntry* longFolder = tree->Folder(tree->Root(), longFolderName);
  tree->File(tree->Folder(longFolder, "inner"), "a", 10);
  tree->File(longFolder, "b", 10);
  tree->File(tree->Root(), "fine", 10);
  Run();
  EXPECT_EQ(host.Messages,
            (std::vector<std::string>{"Cannot create folder " + dest + "/" + longFolderName +
                                          ": File name too long; the 2 files in it are not extracted.",
                                      "Cannot create file " + dest + "/" + longName + ": File name too long"}));
  EXPECT_TRUE(qlp::FileExists(dest + "/fine"));
}

TEST_P(ExtractFixture, ModificationTimesComeFromTheDates) {
  tree->File(tree->Root(), "secs", 1, "2009-03-07 14:05:09");
  tree->File(tree->Root(), "mins", 1, "2009-03-07 14:05");
  tree->File(tree->Root(), "broken", 1, "\?\?\?\?-\?\?-\?\? 14:05:09");
  time_t before = time(nullptr);
  Run();
  auto when = [&](const char* n) { return qlp::FileModified(dest + "/" + n).value(); };
  qlp::DateTime s = when("secs"), m = when("mins");
  EXPECT_EQ(s.Year, 2009);
  EXPECT_EQ(s.Month, 3);
  EXPECT_EQ(s.Day, 7);
  EXPECT_EQ(s.Hour, 14);
  EXPECT_EQ(s.Minute, 5);
  EXPECT_EQ(s.Second, 9) << "the exact second, not the two-second step";
  EXPECT_EQ(m.Minute, 5);
  EXPECT_EQ(m.Second, 0);
  struct stat st {};
  ASSERT_EQ(stat((dest + "/broken").c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before - 5) << "an unreadable date keeps the time of writing";
}

TEST_P(ExtractFixture, HostileNamesStayInsideTheDestination) {
  for (const char* n : {"..", ".", "", "../escape", "a/b", "/abs"}) tree->File(tree->Root(), n, 4);
  std::string nul("nul\0byte", 8);
  tree->File(tree->Root(), nul, 4);
  TDirectoryEntry* up = tree->Folder(tree->Root(), "..");
  tree->File(up, "inside", 4);
  Run();
  EXPECT_FALSE(qlp::FileExists(tmp / "escape"));
  EXPECT_FALSE(qlp::FileExists(tmp / "inside"));
  EXPECT_FALSE(qlp::FileExists(tmp / "b"));
  // The file ".." clashes with the folder ".." (both become "__"): the folder wins.
  for (const char* n : {"_", ".._escape", "a_b", "_abs", "nul_byte", "__/inside"})
    EXPECT_TRUE(qlp::FileExists(dest + "/" + n)) << n;
}

namespace {

struct Snapshot {
  std::string bytes;
  time_t modified = 0;
  bool operator==(const Snapshot&) const = default;
};

// Everything below Dir, links not followed: what must stay byte-identical.
std::map<std::string, Snapshot> SnapshotOf(const std::string& Dir) {
  std::map<std::string, Snapshot> r;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Dir)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    r[e.path().string()] = {e.is_regular_file() && !e.is_symlink() ? ReadFile(e.path()) : std::string(), st.st_mtime};
  }
  return r;
}

bool IsLink(const std::string& Path) {
  struct stat st {};
  return lstat(Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

TEST_P(ExtractFixture, LinksInTheDestinationAreNeverFollowed) {
  // The destination holds links to a file and a folder outside it, a
  // dangling link, and a folder where a file goes.
  const std::string outside = tmp / "outside";
  qlp::CreateDirectory(outside);
  qlp::CreateDirectory(outside + "/dir");
  tmp.Write("outside/target.txt", "outside data");
  TFileEntry* linked = tree->File(tree->Root(), "a.txt", 3000, "2001-02-03 04:05:06");
  TFileEntry* dangling = tree->File(tree->Root(), "gone", 20, "2001-02-03 04:05:06");
  tree->File(tree->Root(), "folder.txt", 10);
  tree->File(tree->Folder(tree->Root(), "sub"), "into-link", 10);
  struct Case {
    const char* what;
    int answer;
    bool replaced;  // a.txt and gone are new regular files; otherwise they stay links
    size_t questions;
  } cases[] = {
      {"yes", mrYes, true, 2},       {"yes to all", mrYesToAll, true, 1}, {"no", mrNo, false, 2},
      {"no to all", mrNoToAll, false, 1}, {"cancel", mrCancel, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qlp::DeleteTree(dest);
    qlp::CreateDirectory(dest);
    ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (dest + "/a.txt").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/never").c_str(), (dest + "/gone").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/dir").c_str(), (dest + "/sub").c_str()), 0);
    qlp::CreateDirectory(dest + "/folder.txt");
    const auto before = SnapshotOf(outside);
    host.Messages.clear();
    host.ReplaceQuestions.clear();
    host.ReplaceAnswers.clear();
    host.DefaultReplace = c.answer;
    Run();
    EXPECT_EQ(SnapshotOf(outside), before) << "the outside stays byte-identical";
    EXPECT_FALSE(qlp::PathExists(outside + "/never"));
    EXPECT_EQ(host.ReplaceQuestions.size(), c.questions);
    if (c.replaced) {
      EXPECT_FALSE(IsLink(dest + "/a.txt"));
      EXPECT_EQ(ReadFile(dest + "/a.txt"), Expected(*linked));
      EXPECT_FALSE(IsLink(dest + "/gone"));
      EXPECT_EQ(ReadFile(dest + "/gone"), Expected(*dangling));
    } else {
      EXPECT_TRUE(IsLink(dest + "/a.txt"));
      EXPECT_TRUE(IsLink(dest + "/gone"));
    }
    EXPECT_TRUE(IsLink(dest + "/sub"));
    if (c.answer == mrCancel) continue;
    // A folder of a file's name is no file to replace, and a link of a
    // folder's name is not entered: both are said, without a question.
    EXPECT_EQ(host.Messages,
              (std::vector<std::string>{"Cannot create folder " + dest +
                                            "/sub: a symbolic link of that name is in the way; the 1 files in it "
                                            "are not extracted.",
                                        "Cannot create file " + dest + "/folder.txt: a folder of that name exists"}));
  }
  // Rename writes beside the link.
  qlp::DeleteTree(dest);
  qlp::CreateDirectory(dest);
  ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (dest + "/a.txt").c_str()), 0);
  const auto before = SnapshotOf(outside);
  host.ReplaceAnswers = {{mrRetry, "b.txt"}};
  host.DefaultReplace = mrNo;
  Run();
  EXPECT_EQ(SnapshotOf(outside), before);
  EXPECT_TRUE(IsLink(dest + "/a.txt"));
  EXPECT_EQ(ReadFile(dest + "/b.txt"), Expected(*linked));
}

TEST_P(ExtractFixture, PathsLongerThanTheSystemsLimitAreExtracted) {
  // 30 folders of 200 characters: 6,000 characters, past PATH_MAX.
  TDirectoryEntry* d = tree->Root();
  for (int i = 0; i < 30; ++i) d = tree->Folder(d, std::string(199, 'd') + static_cast<char>('a' + i % 26));
  TFileEntry* deep = tree->File(d, "deep.bin", 5000);
  Run();
  EXPECT_TRUE(host.Messages.empty()) << host.Messages[0];
  // Walk down by descriptors, as a path this long cannot be opened at once.
  int fd = open(dest.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 30 && fd >= 0; ++i) {
    int next = openat(fd, (std::string(199, 'd') + static_cast<char>('a' + i % 26)).c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  int file = openat(fd, "deep.bin", O_RDONLY);
  close(fd);
  ASSERT_GE(file, 0);
  std::string got(6000, '\0');
  got.resize(static_cast<size_t>(read(file, got.data(), got.size())));
  close(file);
  EXPECT_EQ(got, Expected(*deep));
  qlp::DeleteTree(dest);  // remove_all copes with the depth; the temp folder's own cleanup runs after
}

TEST(ExtractToAFullDisk, TheShortFileIsUndatedAndNamed) {
  // A real 1 MB file system; mounting needs root, so elsewhere this skips.
  TempDir tmp;
  const std::string mnt = tmp / "small-disk";
  qlp::CreateDirectory(mnt);
  if (geteuid() != 0 || std::system(("mount -t tmpfs -o size=1m tmpfs " + mnt + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a 1 MB tmpfs here (needs root)";
  struct Unmount {
    std::string m;
    ~Unmount() { (void)std::system(("umount " + m).c_str()); }
  } unmount{mnt};
  // Served block by block, then as runs copied from an image file on another file system.
  std::string bytes(4 << 20, '\0');
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k & 0xFF);
  TFileStream source(tmp.Write("source.img", bytes), TFileStream::fmOpenRead);
  for (const bool runs : {false, true}) {
    SCOPED_TRACE(runs ? "runs" : "blocks");
    RecordingHost host;
    HostScope scope(host);
    FakeImage image;
    FakeTree* tree = image.AddTree("Fake");
    if (runs) {
      tree->RunSource = &source;
      tree->RunLength = 4 << 20;
    }
    TFileEntry* big = tree->File(tree->Root(), "big.bin", 3 << 20, "2001-02-03 04:05:06");
    tree->File(tree->Root(), "next", 10);
    host.BoxAnswers = {mrCancel};
    std::vector<TEntry*> items;
    for (TFileEntry* f : tree->Root()->Files) items.push_back(f);
    RunExtractionItems(items, tree, mnt, &host.FileBar, &host.TotalBar);
    const std::string path = mnt + "/big.bin";
    EXPECT_EQ(host.Messages, (std::vector<std::string>{"Write error: Cannot write to file " + path +
                                                           ": No space left on device",
                                                       "The extraction was stopped; " + path + " is incomplete."}));
    const std::string got = ReadFile(path);
    EXPECT_GT(got.size(), 0u);
    EXPECT_EQ(got, Expected(*big).substr(0, got.size()));
    EXPECT_TRUE(Undated(path));
    EXPECT_FALSE(qlp::FileExists(mnt + "/next"));
    ::unlink(path.c_str());
  }
}

// A folder that cannot be made or written stops every file in it for the
// same reason: said once, with the number of files it stopped, and with
// the first reason (not a later "No such file or directory").
TEST(ExtractPermissions, OneCauseIsSaidOnceWithItsCount) {
  TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const std::string locked = tmp / "locked";
  qlp::CreateDirectory(locked);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  struct Case {
    const char* what;
    std::string dest;
    std::vector<std::string> said;
  } cases[] = {
      {"a destination that cannot be made", locked + "/a/b",
       {"Cannot create folder " + locked + "/a/b: Permission denied; the 6 files chosen are not extracted."}},
      {"a destination that cannot be written", locked,
       {"Cannot create folder " + locked + "/s1: Permission denied; the 2 files in it are not extracted. 1 more file "
        "in other folders of " + locked + " is not extracted for the same reason.",
        "Cannot create file " + locked + "/f1: Permission denied; 2 more files in " + locked +
            " are not created for the same reason."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string said = RunUnprivileged([&] {
      RecordingHost host;
      HostScope scope(host);
      FakeImage image;
      FakeTree* tree = image.AddTree("Fake");
      tree->File(tree->Folder(tree->Root(), "s1"), "a", 10);
      tree->File(tree->Root()->Directories[0], "b", 10);
      tree->File(tree->Folder(tree->Root(), "s2"), "c", 10);
      for (const char* name : {"f1", "f2", "f3"}) tree->File(tree->Root(), name, 10);
      std::vector<TEntry*> items;
      for (TDirectoryEntry* d : tree->Root()->Directories) items.push_back(d);
      for (TFileEntry* f : tree->Root()->Files) items.push_back(f);
      RunExtractionItems(items, tree, c.dest, &host.FileBar, &host.TotalBar);
      std::string out;
      for (const std::string& m : host.Messages) out += m + "\n";
      return out;
    });
    std::string expected;
    for (const std::string& m : c.said) expected += m + "\n";
    EXPECT_EQ(said, expected);
  }
}

// Entries of one name in one folder each get a name of their own, however
// many: the numbers go on past "X (99999)", where the plain name would
// have replaced the first. (In a folder that could not be made, so that no
// hundred thousand folders need to be.)
TEST(ExtractNames, NumbersGoOnPastTheHundredThousandth) {
  RecordingHost host;
  HostScope scope(host);
  TempDir tmp;
  TOutputRun run(tmp.path());
  TOutputFolder unmade;
  unmade.Path = tmp / "unmade";
  unmade.Error = ENOENT;
  unmade.Id = int64_t{1} << 40;
  constexpr int kEntries = 100003;
  std::set<std::string> paths;
  for (int i = 0; i < kEntries; ++i) paths.insert(run.SubFolderFor(unmade, "X").Path);
  EXPECT_EQ(paths.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(paths.count(tmp / "unmade/X (100003)"), 1u);
}
