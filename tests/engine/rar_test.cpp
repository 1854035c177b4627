// RAR archives through the UnRAR library: the folder model, listing,
// extraction from the root and from a folder, hostile names, passwords,
// encrypted headers, volumes, write errors, and qlextract against unrar.
//
// Fixtures (tests/fixtures/rar, see SOURCE.txt there): tree.rar, hostile.rar
// and latin1.rar come from make_fixtures.sh (rar a -ma5); the test_*.rar
// files are libarchive's samples, copied unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

#include "ext_rar.h"
#include "recording_host.h"
#include "temp_dir.h"
#include "write_limit.h"
#include "tree_lookup.h"

using namespace ql;
namespace fs = std::filesystem;

#if QL_HAVE_UNRAR

namespace {

const std::string kFixtures = std::string(QL_FIXTURES) + "/rar/";

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Counts the questions on top of the scripted answers.
class RarHost : public RecordingHost {
 public:
  explicit RarHost(const std::vector<std::string>& Answers = {}) { Passwords.assign(Answers.begin(), Answers.end()); }
  int PasswordAsks = 0;
  std::vector<std::string> VolumeAsks;  // the names the library looked for
  bool AskPassword(std::string& Pw) override {
    ++PasswordAsks;
    return RecordingHost::AskPassword(Pw);
  }
  bool AskNextVolume(std::string& Name) override {
    VolumeAsks.push_back(Name);
    return RecordingHost::AskNextVolume(Name);
  }
};

// An archive opened as the main window opens it, with its list filled.
struct Opened {
  RecordingHost& host;
  std::unique_ptr<TQLApi> api;
  bool ok;
  Opened(RecordingHost& H, const std::string& File) : host(H), api(std::make_unique<TQLApi>(File)) {
    CurrentApi = api.get();
    ok = api->Open();
  }
  ~Opened() { CurrentApi = nullptr; }
  TTree* tree() const { return api->Image && api->Image->Trees.Count() ? api->Image->Trees[0] : nullptr; }
  // Everything the list shows, as the extract command with "all entries".
  void ExtractShown(const std::string& Dest) { host.RunExtraction(host.ShownDir, Dest, false); }
};

// A host with the user's password answers, and the archive opened on it.
struct WithPasswords {
  RarHost host;
  HostScope scope{host};
  TempDir tmp;
  Opened o;
  WithPasswords(const char* Archive, const std::vector<std::string>& Answers)
      : host(Answers), o(host, kFixtures + Archive) {}
};

// Relative paths of the regular files below Dir, sorted.
std::set<std::string> Files(const std::string& Dir) {
  std::set<std::string> r;
  if (!fs::exists(Dir)) return r;
  for (const auto& e : fs::recursive_directory_iterator(Dir))
    if (e.is_regular_file() && !e.is_symlink()) r.insert(fs::relative(e.path(), Dir).string());
  return r;
}

std::string Trace(const char* Archive, const std::vector<std::string>& Passwords) {
  return std::string(Archive) + (Passwords.empty() ? " refused" : " " + Passwords[0]);
}

}  // namespace

TEST(RarFolders, PathsBecomeFoldersBelowTheRootOnly) {
  TDirectoryEntry root;
  TDirectoryEntry* ab = TRARTree::FindOrCreateFolder(&root, "A/B");
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->Name, "B");
  TDirectoryEntry* a = ab->Parent;
  // Deeper than folders may nest: nothing is made.
  std::string deep = "A/B";
  for (int i = 2; i < 1025; ++i) deep += "/x";
  EXPECT_EQ(TRARTree::FindOrCreateFolder(&root, deep), nullptr);
  EXPECT_EQ(FolderIn(ab, "x"), nullptr);
  EXPECT_NE(TRARTree::FindOrCreateFolder(&root, deep.substr(0, deep.size() - 2)), nullptr) << "1024 levels";
  EXPECT_EQ(EntryNames(a), (std::vector<std::string>{"../", "B/"})) << "a new folder gets its up-link first";
  EXPECT_EQ(a->Parent, &root);

  // Empty, "." and ".." components name nothing: never a folder above the root.
  struct Case {
    const char* path;
    TDirectoryEntry* expected;
  } same[] = {{"A/B", ab}, {"./A//./B", ab}, {"../A/../B", ab}, {"..", &root}, {"", &root}, {"../..", &root}};
  for (const Case& c : same) EXPECT_EQ(TRARTree::FindOrCreateFolder(&root, c.path), c.expected) << c.path;

  TDirectoryEntry* upper = TRARTree::FindOrCreateFolder(&root, "Doc");
  TDirectoryEntry* lower = TRARTree::FindOrCreateFolder(&root, "doc");
  EXPECT_NE(upper, lower) << "folder names are compared exactly";
  TDirectoryEntry* back = TRARTree::FindOrCreateFolder(&root, "x\\y");
  EXPECT_EQ(back->Name, "x\\y") << "a backslash is part of a name here";
  EXPECT_EQ(EntryNames(&root), (std::vector<std::string>{"A/", "Doc/", "doc/", "x\\y/"}));
}

TEST(RarArchive, ListsFoldersFilesAndColumns) {
  RarHost host;
  HostScope scope(host);
  Opened o(host, kFixtures + "tree.rar");
  ASSERT_TRUE(o.ok);
  TTree* t = o.tree();
  EXPECT_EQ(t->Caption, "RAR Archive");
  EXPECT_EQ(t->Track->DataSize, 256);
  EXPECT_EQ(host.Status[0], "") << "archives have no volume label";
  EXPECT_TRUE(host.Messages.empty());
  std::vector<std::string> captions;
  for (TColumnItem* c : t->Columns) captions.push_back(c->Caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"File Name", "Size", "Type", "Time", "Attributes"}));

  TDirectoryEntry* root = t->Root();
  EXPECT_EQ(EntryNames(root), (std::vector<std::string>{"A/", "Doc/", "doc/", "only/", "ro.txt"}));
  EXPECT_EQ(EntryNames(FolderIn(root, "only")), (std::vector<std::string>{"../"}))
      << "the header of only/X alone makes only, not X";
  TDirectoryEntry* b = FolderIn(FolderIn(root, "A"), "B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(EntryNames(b), (std::vector<std::string>{"../", "one.txt", "two.txt", "note.txt"}));

  TFileEntry* note = b->Files[2];
  EXPECT_EQ(note->Path, "A/B/note.txt");
  EXPECT_EQ(note->Size, 7);
  EXPECT_EQ(note->EntryType, "File");
  EXPECT_EQ(note->Attributes, "");
  EXPECT_EQ(root->Files[0]->Attributes, "R") << "a file without write permission is read-only";
  // Dated 2009-05-17 14:32:58 UTC; the library gives local time, to the minute.
  std::time_t when = 1242570778;
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", std::localtime(&when));
  EXPECT_EQ(note->Date, expected);
}

TEST(RarArchive, NamesAreDisplayText) {
  struct Case {
    const char* archive;
    const char* folder;  // "" for the root
    const char* name;
    const char* attributes;
  } cases[] = {
      {"latin1.rar", "", "caf\xc3\xa9.txt", ""},  // an 8-bit name read as Windows-1252
      {"test_read_format_rar_unicode.rar", "", "abcdefghijklmnopqrs\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88.txt", ""},
      {"test_read_format_rar_unicode.rar", "\xe8\xa1\xa8\xe3\x81\xa0\xe3\x82\x88", "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab", ""},
      {"test_read_format_rar5_unicode.rar", "", "\xf0\x9f\x91\x8b\xf0\x9f\x8c\x8e.txt", "A"},
      {"test_read_format_rar4_encrypted.rar", "", "a.txt", "A"},
  };
  for (const Case& c : cases) {
    RarHost host;
    HostScope scope(host);
    Opened o(host, kFixtures + c.archive);
    ASSERT_TRUE(o.ok) << c.archive;
    TDirectoryEntry* dir = *c.folder ? FolderIn(o.tree()->Root(), c.folder) : o.tree()->Root();
    ASSERT_NE(dir, nullptr) << c.archive;
    TFileEntry* file = nullptr;
    for (TFileEntry* f : dir->Files)
      if (f->Name == c.name) file = f;
    ASSERT_NE(file, nullptr) << c.archive << ": " << c.name;
    EXPECT_EQ(file->Attributes, c.attributes) << c.archive;
  }
}

TEST(RarArchive, ExtractsFromTheRootAndFromAFolderAgainAndAgain) {
  RarHost host;
  HostScope scope(host);
  TempDir tmp;
  Opened o(host, kFixtures + "tree.rar");
  ASSERT_TRUE(o.ok);

  // An aborted pass first: the next one must start at the first header again.
  host.AbortAfterProcess = host.ProcessCount + 2;
  o.ExtractShown(tmp / "aborted");
  EXPECT_TRUE(host.AbortFlag);
  EXPECT_LT(Files(tmp / "aborted").size(), 6u);
  // The helper reports the progress of a small file with its result, so
  // the abort mostly falls between files; a file it cuts short is named.
  ASSERT_LE(host.Messages.size(), 1u);
  if (!host.Messages.empty()) {
    EXPECT_EQ(host.Messages[0].rfind("The extraction was stopped; " + tmp / "aborted/", 0), 0u) << host.Messages[0];
  }
  host.Messages.clear();
  host.AbortAfterProcess = -1;

  o.ExtractShown(tmp / "all");
  EXPECT_EQ(Files(tmp / "all"), (std::set<std::string>{"A/B/one.txt", "A/B/two.txt", "A/B/note.txt", "Doc/upper.txt",
                                                       "doc/lower.txt", "ro.txt"}));
  EXPECT_EQ(ReadFile(tmp / "all/A/B/note.txt"), "a note\n");
  EXPECT_EQ(host.TotalBar.Position, 0) << "the total bar counts whole 256-byte units (these are 37 bytes)";
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "all/A/B/note.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime % 60, 0) << "RAR dates carry no seconds";
  std::time_t m = st.st_mtime;
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", std::localtime(&m));
  EXPECT_EQ(std::string(when), o.tree()->Root()->Files[0]->Date);

  host.ClickNode(host.FindNode("A"));
  o.ExtractShown(tmp / "fromA");
  EXPECT_EQ(Files(tmp / "fromA"), (std::set<std::string>{"B/one.txt", "B/two.txt", "B/note.txt"}));
  EXPECT_TRUE(host.Messages.empty());
}

TEST(RarArchive, HostileNamesStayInTheDestination) {
  RarHost host;
  HostScope scope(host);
  TempDir tmp;
  Opened o(host, kFixtures + "hostile.rar");  // ../note.txt and .././/deep.txt
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(EntryNames(o.tree()->Root()), (std::vector<std::string>{"note.txt", "deep.txt"}));
  qlp::CreateDirectory(tmp / "inner");
  o.ExtractShown(tmp / "inner");
  EXPECT_EQ(Files(tmp.path()), (std::set<std::string>{"inner/note.txt", "inner/deep.txt"}));
  EXPECT_EQ(ReadFile(tmp / "inner/note.txt"), "hostile\n");
}

TEST(RarArchive, PasswordsAreAskedOnceAndJudged) {
  struct Case {
    const char* archive;
    std::vector<std::string> passwords;  // the user's answers; none: the dialog is refused
    std::set<std::string> files;
    std::vector<std::string> messages;
    int asks;
  } cases[] = {
      // b.txt takes "password", d.txt "password2": one question, the wrong
      // one for d.txt ends the pass (it is the last file anyway).
      {"test_read_format_rar4_encrypted.rar", {"password"}, {"a.txt", "b.txt", "c.txt"}, {"Incorrect password!"}, 1},
      {"test_read_format_rar5_encrypted.rar", {"password"}, {"a.txt", "b.txt", "c.txt"}, {"Incorrect password!"}, 1},
      // A wrong password ends the pass after b.txt.
      {"test_read_format_rar4_encrypted.rar", {"wrong"}, {"a.txt"}, {"Incorrect password!"}, 1},
      {"test_read_format_rar5_encrypted.rar", {"wrong"}, {"a.txt"}, {"Incorrect password!"}, 1},
      // Refused: that file fails, the pass goes on and the next one asks again.
      {"test_read_format_rar4_encrypted.rar", {}, {"a.txt", "c.txt"},
       {"CRC error in file: b.txt", "CRC error in file: d.txt"}, 2},
      {"test_read_format_rar5_encrypted.rar", {}, {"a.txt", "c.txt"},
       {"CRC error in file: b.txt", "CRC error in file: d.txt"}, 2},
      // Solid: every later file needs the first one's data.
      {"test_read_format_rar5_solid_encrypted.rar", {"password"}, {"a.txt", "b.txt", "c.txt", "d.txt"}, {}, 1},
      {"test_read_format_rar4_solid_encrypted.rar", {}, {}, {"CRC error in file: a.txt"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Trace(c.archive, c.passwords));
    WithPasswords w(c.archive, c.passwords);
    ASSERT_TRUE(w.o.ok);
    w.o.ExtractShown(w.tmp.path());
    EXPECT_EQ(Files(w.tmp.path()), c.files);
    EXPECT_EQ(w.host.Messages, c.messages);
    EXPECT_EQ(w.host.PasswordAsks, c.asks);
    if (c.files.count("b.txt")) {
      EXPECT_EQ(ReadFile(w.tmp / "b.txt"), "This is from b.txt");
    }
  }
}

TEST(RarArchive, EncryptedHeadersWantThePasswordToList) {
  struct Case {
    const char* archive;
    std::vector<std::string> passwords;
    bool opens;
    std::vector<std::string> messages;
  } cases[] = {
      {"test_read_format_rar4_encrypted_filenames.rar", {"password"}, true, {}},
      {"test_read_format_rar5_encrypted_filenames.rar", {"password"}, true, {}},
      {"test_read_format_rar4_encrypted_filenames.rar", {"wrong"}, false, {"Incorrect password!"}},
      {"test_read_format_rar5_encrypted_filenames.rar", {"wrong"}, false, {"Incorrect password!"}},
      {"test_read_format_rar5_encrypted_filenames.rar", {}, false, {}},  // refused: nothing to say
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Trace(c.archive, c.passwords));
    WithPasswords w(c.archive, c.passwords);
    EXPECT_EQ(w.o.ok, c.opens);
    EXPECT_EQ(w.host.Messages, c.messages);
    if (!w.o.ok) continue;
    EXPECT_EQ(EntryNames(w.o.tree()->Root()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
    w.o.ExtractShown(w.tmp.path());
    EXPECT_EQ(ReadFile(w.tmp / "d.txt"), "This is from d.txt");
    EXPECT_EQ(w.host.PasswordAsks, 1) << "the reopened archive takes the password given";
  }
}

TEST(RarArchive, VolumesFollowAndAMissingOneIsAskedFor) {
  const std::string part = kFixtures + "test_rar_multivolume_single_file.part";
  {
    RarHost host;
    HostScope scope(host);
    TempDir tmp;
    Opened o(host, part + "1.rar");
    ASSERT_TRUE(o.ok);
    o.ExtractShown(tmp.path());
    EXPECT_EQ(fs::file_size(tmp / "LibarchiveAddingTest.html"), 20111u);
    EXPECT_TRUE(host.VolumeAsks.empty()) << "volumes beside the first one are found without a question";
  }
  RarHost host;
  HostScope scope(host);
  TempDir tmp;
  fs::copy_file(part + "1.rar", tmp / "set.part1.rar");
  fs::copy_file(part + "2.rar", tmp / "set.part2.rar");
  // The listing passes over the file's data into the missing third volume.
  host.Volumes = {part + "3.rar", part + "3.rar"};
  {
    Opened o(host, tmp / "set.part1.rar");
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(host.VolumeAsks.size(), 1u);
    EXPECT_EQ(host.VolumeAsks[0], tmp / "set.part3.rar");
    o.ExtractShown(tmp / "out");
    EXPECT_EQ(fs::file_size(tmp / "out/LibarchiveAddingTest.html"), 20111u);
    EXPECT_EQ(host.VolumeAsks.size(), 2u);
    EXPECT_TRUE(host.Messages.empty());
  }
  // Refused: the listing keeps what it read, the extraction says the file is incomplete.
  host.VolumeAsks.clear();
  Opened o(host, tmp / "set.part1.rar");
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(EntryNames(o.tree()->Root()), (std::vector<std::string>{"LibarchiveAddingTest.html"}));
  o.ExtractShown(tmp / "refused");
  EXPECT_EQ(host.VolumeAsks.size(), 2u);
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_NE(host.Messages[0].find("is incomplete"), std::string::npos) << host.Messages[0];
}

TEST(RarArchive, AFolderLinkInTheDestinationIsNotEntered) {
  RarHost host;
  HostScope scope(host);
  TempDir tmp;
  Opened o(host, kFixtures + "tree.rar");
  ASSERT_TRUE(o.ok);
  fs::create_directories(tmp / "outside");
  fs::create_directories(tmp / "out");
  fs::create_directory_symlink(tmp / "outside", tmp / "out/A");
  o.ExtractShown(tmp / "out");
  EXPECT_TRUE(fs::is_empty(tmp / "outside")) << "nothing is made through the link, not even a folder";
  EXPECT_TRUE(fs::is_symlink(tmp / "out/A"));
  ASSERT_FALSE(host.Messages.empty());
  EXPECT_NE(host.Messages[0].find("a symbolic link of that name is in the way"), std::string::npos) << host.Messages[0];
  EXPECT_TRUE(Files(tmp / "out").count("ro.txt")) << "the files elsewhere come out";
}

TEST(RarArchive, AClashIsAskedInItsTurnWithTheFilesBeforeItWhole) {
  // The pass makes files ahead of the helper; a file in the way waits
  // until everything before it is written and dated.
  struct LookingHost : RarHost {
    std::string dir;
    std::vector<std::string> seen;
    int AskReplace(TReplaceQuestion& Q) override {
      for (const char* f : {"one.txt", "two.txt"}) {
        struct stat st {};
        const std::string path = dir + "/" + f;
        const bool dated = ::stat(path.c_str(), &st) == 0 && st.st_mtime < 1300000000;
        seen.push_back(std::string(f) + "=" + (fs::exists(path) ? ReadFile(path) : "none") + (dated ? "dated" : ""));
      }
      return RarHost::AskReplace(Q);
    }
  } host;
  HostScope scope(host);
  TempDir tmp;
  Opened o(host, kFixtures + "tree.rar");
  ASSERT_TRUE(o.ok);
  host.dir = tmp / "out/A/B";
  fs::create_directories(host.dir);
  tmp.Write("out/A/B/note.txt", "old");
  o.ExtractShown(tmp / "out");
  EXPECT_EQ(host.seen, (std::vector<std::string>{"one.txt=one\ndated", "two.txt=two\ndated"}));
  EXPECT_EQ(ReadFile(tmp / "out/A/B/note.txt"), "a note\n");
  EXPECT_EQ(Files(tmp / "out").size(), 6u);
  EXPECT_TRUE(host.Messages.empty());
}

TEST(RarArchive, AFailedWriteAsksAndCancelEndsThePass) {
  RarHost host;
  HostScope scope(host);
  TempDir tmp;
  // No file may grow past 2 bytes, in this process and in the helper that
  // it starts: the first file fails as on a full disk.
  {
    WriteLimit limit(2);
    Opened o(host, kFixtures + "tree.rar");
    ASSERT_TRUE(o.ok);
    o.ExtractShown(tmp.path());
  }
  ASSERT_FALSE(host.Messages.empty());
  EXPECT_EQ(host.Messages[0], "Write error: Cannot write to file " + tmp / "A/B/one.txt" + ": File too large");
  EXPECT_TRUE(host.AbortFlag) << "Cancel aborts the run";
  EXPECT_EQ(Files(tmp.path()), std::set<std::string>{"A/B/one.txt"}) << "nothing after the failed file is written";
}

TEST(RarArchive, QlextractMatchesUnrarAndNeverPrintsThePassword) {
  if (std::system("command -v unrar >/dev/null 2>&1") != 0) GTEST_SKIP() << "unrar is not installed";
  struct Case {
    std::string archive;
    const char* password;
  } cases[] = {
      {kFixtures + "tree.rar", nullptr},
      {kFixtures + "test_read_format_rar.rar", nullptr},
      {kFixtures + "test_read_format_rar_unicode.rar", nullptr},
      {kFixtures + "test_read_format_rar5_unicode.rar", nullptr},
      {kFixtures + "test_read_format_rar5_solid.rar", nullptr},
      {kFixtures + "test_read_format_rar5_stored.rar", nullptr},
      {kFixtures + "test_read_format_rar4_solid_encrypted.rar", "password"},
      {kFixtures + "test_read_format_rar5_encrypted_filenames.rar", "password"},
      {kFixtures + "test_rar_multivolume_single_file.part1.rar", nullptr},
      {kFixtures + "rar5set.vol01.rar", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir tmp;
    const std::string pw = c.password ? c.password : "";
    const std::string log = tmp / "qlextract.log";
    int rc = std::system((Quote(QL_QLEXTRACT) + (c.password ? " --password " + Quote(pw) : "") + " " +
                          Quote(c.archive) + " " + Quote(tmp / "ours") + " >" + Quote(log) + " 2>&1")
                             .c_str());
    // Symbolic links are left out, and the run says so: qlextract fails on any message.
    const bool linksLeftOut = ReadFile(log).find("qlextract: Symbolic links are not extracted: ") != std::string::npos;
    EXPECT_EQ(WEXITSTATUS(rc), linksLeftOut ? 1 : 0) << ReadFile(log);
    if (c.password) {
      EXPECT_EQ(ReadFile(log).find(pw), std::string::npos) << "the password was printed";
    }
    ASSERT_EQ(std::system(("unrar x -idq -o+ -p" + (c.password ? Quote(pw) : std::string("-")) + " " +
                           Quote(c.archive) + " " + Quote(tmp / "theirs") + "/ >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string ours = tmp / "ours/1/RAR Archive", theirs = tmp / "theirs";
    // unrar makes symbolic links, which this program leaves out.
    std::set<std::string> expected;
    for (const auto& e : fs::recursive_directory_iterator(theirs))
      if (e.is_regular_file() && !e.is_symlink()) expected.insert(fs::relative(e.path(), theirs).string());
    std::set<std::string> got = Files(ours);
    for (const std::string& f : expected) {
      ASSERT_TRUE(got.count(f)) << f;
      EXPECT_EQ(ReadFile(ours + "/" + f), ReadFile(theirs + "/" + f)) << f;
    }
  }
}

TEST(RarArchive, LinksAndFileCopiesTakeTheirTargetsData) {
  // links.rar: src/orig.bin, and in dst/ a hard link and a file copy of it
  // and a symbolic link to it (make_fixtures.sh).
  std::string expected;
  for (int i = 0; i < 16666; ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "%05d\n", i);
    expected += b;
  }
  expected += "tail";
  struct Case {
    const char* chosen;  // a folder of the root, or everything
    std::set<std::string> files;
  } cases[] = {
      {nullptr, {"src/orig.bin", "dst/hard.bin", "dst/copy.bin"}},
      // The target is not chosen: it is read from the archive all the same.
      {"dst", {"dst/hard.bin", "dst/copy.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen ? c.chosen : "all");
    RarHost host;
    HostScope scope(host);
    TempDir tmp;
    Opened o(host, kFixtures + "links.rar");
    ASSERT_TRUE(o.ok);
    if (c.chosen) host.SelectItems({c.chosen});
    host.RunExtraction(host.ShownDir, tmp.path(), c.chosen != nullptr);
    EXPECT_EQ(Files(tmp.path()), c.files) << "no file of the pass's own is left behind";
    for (const std::string& f : c.files) EXPECT_EQ(ReadFile(tmp / f), expected) << f;
    EXPECT_FALSE(fs::exists(tmp / "dst/sym.bin")) << "symbolic links are not made";
    EXPECT_EQ(host.Messages, (std::vector<std::string>{"Symbolic links are not extracted: dst/sym.bin"}));
    EXPECT_EQ(host.FileBar.Position, 100000 / 256) << "the file bar moves for a copy too";
    EXPECT_EQ(host.ProgressName, "") << "the name label keeps its text during the pass";
  }
}

TEST(RarArchive, AWrongPasswordIsAskedAgainAndLeavesNoFolder) {
  // locked.rar: plain.txt, then sub/secret.txt encrypted with "secret".
  WithPasswords w("locked.rar", {"wrong", "secret"});
  ASSERT_TRUE(w.o.ok);
  w.o.ExtractShown(w.tmp / "first");
  EXPECT_EQ(Files(w.tmp / "first"), (std::set<std::string>{"plain.txt"}));
  EXPECT_FALSE(fs::exists(w.tmp / "first/sub")) << "the folder of the failed file is gone again";
  EXPECT_EQ(w.host.Messages, (std::vector<std::string>{"Incorrect password!"}));
  w.o.ExtractShown(w.tmp / "second");
  EXPECT_EQ(w.host.PasswordAsks, 2) << "the next extraction asks again";
  EXPECT_EQ(ReadFile(w.tmp / "second/sub/secret.txt"), "secret\n");
  EXPECT_EQ(w.host.Messages.size(), 1u);
}

TEST(RarArchive, ALaterVolumeOpensItsSet) {
  const std::string part = kFixtures + "test_rar_multivolume_single_file.part";
  RarHost host;
  HostScope scope(host);
  TempDir tmp;
  for (int i : {1, 2, 3}) fs::copy_file(part + std::to_string(i) + ".rar", tmp / ("set.part" + std::to_string(i) + ".rar"));
  {
    Opened o(host, tmp / "set.part2.rar");
    ASSERT_TRUE(o.ok);
    o.ExtractShown(tmp / "out");
    EXPECT_EQ(fs::file_size(tmp / "out/LibarchiveAddingTest.html"), 20111u) << "the whole file, from the first volume on";
    EXPECT_TRUE(host.Messages.empty());
    EXPECT_TRUE(host.VolumeAsks.empty());
  }
  // The library would block for good opening a FIFO that bears a volume's name.
  fs::remove(tmp / "set.part2.rar");
  ASSERT_EQ(mkfifo((tmp / "set.part2.rar").c_str(), 0600), 0);
  {
    Opened o(host, tmp / "set.part1.rar");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(host.Messages,
              (std::vector<std::string>{"Cannot open the volume " + tmp / "set.part2.rar" + ": not a regular file."}));
  }
  host.Messages.clear();
  fs::remove(tmp / "set.part1.rar");
  Opened o(host, tmp / "set.part3.rar");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(host.Messages, (std::vector<std::string>{"The first volume of this archive is missing: " + tmp / "set.part1.rar"}));
}

TEST(RarArchive, APassThatCannotStartOrBreaksOffSaysSo) {
  RarHost host;
  HostScope scope(host);
  TempDir tmp;
  fs::copy_file(kFixtures + "tree.rar", tmp / "moved.rar");
  {
    Opened o(host, tmp / "moved.rar");
    ASSERT_TRUE(o.ok);
    fs::rename(tmp / "moved.rar", tmp / "elsewhere.rar");
    o.ExtractShown(tmp / "out");
    EXPECT_EQ(host.Messages, (std::vector<std::string>{"Unable to open file \"" + tmp / "moved.rar" + "\""}));
    EXPECT_TRUE(Files(tmp / "out").empty());
  }
  // The archive is cut short after it was listed: the pass ends with a word.
  host.Messages.clear();
  Opened o(host, tmp / "elsewhere.rar");
  ASSERT_TRUE(o.ok);
  fs::resize_file(tmp / "elsewhere.rar", fs::file_size(tmp / "elsewhere.rar") / 2);
  o.ExtractShown(tmp / "cut");
  ASSERT_FALSE(host.Messages.empty());
  EXPECT_EQ(host.Messages.back(), "Broken archive!");

  // Another archive in its place: every header is checked against the
  // listing, and nothing comes out under the listed names.
  host.Messages.clear();
  fs::copy_file(kFixtures + "locked.rar", tmp / "elsewhere.rar", fs::copy_options::overwrite_existing);
  o.ExtractShown(tmp / "replaced");
  EXPECT_TRUE(Files(tmp / "replaced").empty());
  EXPECT_EQ(host.Messages, (std::vector<std::string>{"Broken archive!"}));
}

TEST(RarHelper, ACrashOfTheLibraryEndsOnlyThatArchive) {
  // The library reads through a null pointer on this archive.
  const std::string known = std::string(QL_FIXTURES) + "/../fuzz/known/unrar-null-read.rar";
  {
    RarHost host;
    HostScope scope(host);
    Opened o(host, known);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(host.Messages, (std::vector<std::string>{"Broken archive!"}));
  }
  TempDir tmp;
  const std::string log = tmp / "log";
  const int rc = std::system((Quote(QL_QLEXTRACT) + " " + Quote(known) + " " + Quote(tmp / "out") + " >" +
                              Quote(log) + " 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  // A sanitizer build of the helper reports the fault first.
  const std::string said = ReadFile(log), expected = "qlextract: Broken archive!\n";
  EXPECT_TRUE(said.size() >= expected.size() && said.compare(said.size() - expected.size(), expected.size(), expected) == 0)
      << said;
}

// A decoder that dies on the second header of a pass, one the user did not
// choose: the pass ends with a word, and what came out before stays.
class DyingArchive : public TRARArchive {
 public:
  explicit DyingArchive(TRARCallbacks&) {}
  int Open(const std::string&, bool Extract, uint32_t& Flags) override {
    Flags = 0;
    next_ = 0;
    extracting_ = Extract;
    return lost_ ? kRarBadArchive : kRarSuccess;
  }
  int ReadHeader(TRARHeader& H) override {
    if (lost_) return kRarBadArchive;
    if (next_ >= 3) return kRarEndArchive;
    H = TRARHeader{};
    H.Name = std::string(1, static_cast<char>('a' + next_++)) + ".txt";
    return kRarSuccess;
  }
  int Process(int) override { return lost_ ? kRarBadArchive : kRarSuccess; }
  void Close() override {}
  bool Queue(const std::string& Expected, int Output, int64_t Modified) override {
    if (extracting_ && ++queued_ == 2) lost_ = true;
    return TRARArchive::Queue(Expected, Output, Modified);
  }
  bool Lost() const override { return lost_; }

 private:
  int next_ = 0, queued_ = 0;
  bool extracting_ = false, lost_ = false;
};

TEST(RarArchive, ADecoderThatDiesPassingOverAFileEndsThePassWithAWord) {
  SetRARArchiveFactory([](TRARCallbacks& C) -> std::unique_ptr<TRARArchive> {
    return std::make_unique<DyingArchive>(C);
  });
  struct Restore {
    ~Restore() { SetRARArchiveFactory(nullptr); }
  } restore;
  RarHost host;
  HostScope scope(host);
  TempDir tmp;
  tmp.Write("dying.rar", "not read: the decoder is a fake");
  Opened o(host, tmp / "dying.rar");
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(host.Items.size(), 3u);
  host.Items[0].Selected = host.Items[2].Selected = true;  // a.txt and c.txt; b.txt is passed over
  host.RunExtraction(host.ShownDir, tmp / "out", true);
  EXPECT_EQ(host.Messages, (std::vector<std::string>{"Broken archive!"}));
  EXPECT_EQ(Files(tmp / "out"), (std::set<std::string>{"a.txt"}));
}

TEST(RarHelper, AHelperKilledDuringAPassEndsItAndTheNextPassWorks) {
  // Kills the helper when the second file's overwrite question comes.
  struct KillingHost : RarHost {
    TRARImage* image = nullptr;
    int AskReplace(TReplaceQuestion& Q) override {
      if (image && Q.FileName == "two.txt") kill(image->Archive()->ProcessId(), SIGKILL);
      return RarHost::AskReplace(Q);
    }
  } host;
  HostScope scope(host);
  TempDir tmp;
  Opened o(host, kFixtures + "tree.rar");
  ASSERT_TRUE(o.ok);
  auto* image = dynamic_cast<TRARImage*>(o.api->Image.get());
  ASSERT_NE(image, nullptr);
  const int first = image->Archive()->ProcessId();
  ASSERT_GT(first, 0) << "the library runs in a helper";
  fs::create_directories(tmp / "killed/A/B");
  tmp.Write("killed/A/B/two.txt", "old");
  host.image = image;
  o.ExtractShown(tmp / "killed");
  host.image = nullptr;
  // The file being written when the helper died stays, named as incomplete.
  const std::string cut = tmp / "killed/A/B/two.txt";
  EXPECT_EQ(host.Messages, (std::vector<std::string>{"Broken archive!", "The file " + cut + " is incomplete."}));
  EXPECT_EQ(Files(tmp / "killed"), (std::set<std::string>{"A/B/one.txt", "A/B/two.txt"}));
  EXPECT_NE(image->Archive()->ProcessId(), first) << "a new helper for the next pass";
  o.ExtractShown(tmp / "again");
  EXPECT_EQ(Files(tmp / "again").size(), 6u);
  EXPECT_EQ(host.Messages.size(), 2u);
}

#else  // built without the UnRAR library

TEST(RarArchive, SaysThisBuildCannotReadThem) {
  RecordingHost host;
  HostScope scope(host);
  TQLApi api("any.rar");
  CurrentApi = &api;
  try {
    api.Open();
    ADD_FAILURE() << "a RAR archive opened without the library";
  } catch (const EQLError& e) {
    EXPECT_STREQ(e.what(), "RAR archives are not supported in this build.");
  }
  CurrentApi = nullptr;
}

#endif
