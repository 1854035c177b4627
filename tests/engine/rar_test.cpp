// RAR archives through the UnRAR library: the folder model, listing,
// extraction from the root and from a folder, hostile names, passwords,
// encrypted headers, volumes, write errors, and qlextract against unrar.
//
// Fixtures (tests/fixtures/rar, see SOURCE.txt there): tree.rar, hostile.rar
// and latin1.rar come from make_fixtures.sh (rar a -ma5); the test_*.rar
// files are libarchive's samples, copied unchanged.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

#include "ext_rar.h"
#include "opened_image.h"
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
  OpenedImage api;
  bool ok;
  Opened(RecordingHost& H, const std::string& File) : host(H) { ok = api.Open(File); }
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

// The 100,000 bytes of the link fixtures' target (make_fixtures.sh).
std::string LinkData() {
  std::string data;
  for (int i = 0; i < 16666; ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "%05d\n", i);
    data += b;
  }
  return data + "tail";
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
  // Dated 2009-05-17 14:32:58 UTC, shown in local time to the second.
  std::time_t when = 1242570778;
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", std::localtime(&when));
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
  EXPECT_EQ(st.st_mtime, 1242570778) << "the header's exact time";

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
  // What is said names the output files: "%" stands for the destination.
  struct Case {
    const char* archive;
    std::vector<std::string> passwords;  // the user's answers; none left: the dialog is refused
    std::set<std::string> files;
    std::vector<std::string> messages;
    int asks;
  } cases[] = {
      // b.txt takes "password", d.txt "password2": the wrong one for d.txt
      // asks again, and without another answer d.txt is named.
      {"test_read_format_rar4_encrypted.rar", {"password"}, {"a.txt", "b.txt", "c.txt"},
       {"Incorrect password!", "The password given does not open %/d.txt, which is not extracted."}, 2},
      {"test_read_format_rar5_encrypted.rar", {"password", "password2"}, {"a.txt", "b.txt", "c.txt", "d.txt"},
       {"Incorrect password!"}, 2},
      // A wrong password and no other: the files it does not open are named once, the rest come out.
      {"test_read_format_rar4_encrypted.rar", {"wrong"}, {"a.txt", "c.txt"},
       {"Incorrect password!",
        "The password given does not open %/b.txt, which is not extracted. Nor is 1 more encrypted file."}, 2},
      {"test_read_format_rar5_encrypted.rar", {"wrong"}, {"a.txt", "c.txt"},
       {"Incorrect password!",
        "The password given does not open %/b.txt, which is not extracted. Nor is 1 more encrypted file."}, 2},
      // Refused: no password, no damage; the encrypted files are named once
      // and never asked for again in the pass.
      {"test_read_format_rar4_encrypted.rar", {}, {"a.txt", "c.txt"},
       {"No password was given: the encrypted file %/b.txt is not extracted. Nor is 1 more encrypted file."}, 1},
      {"test_read_format_rar5_encrypted.rar", {}, {"a.txt", "c.txt"},
       {"No password was given: the encrypted file %/b.txt is not extracted. Nor is 1 more encrypted file."}, 1},
      // Solid: every later file needs the first one's data.
      {"test_read_format_rar5_solid_encrypted.rar", {"password"}, {"a.txt", "b.txt", "c.txt", "d.txt"}, {}, 1},
      {"test_read_format_rar4_solid_encrypted.rar", {}, {},
       {"No password was given: the encrypted file %/a.txt is not extracted. Nor are 3 more encrypted files."}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Trace(c.archive, c.passwords));
    WithPasswords w(c.archive, c.passwords);
    ASSERT_TRUE(w.o.ok);
    w.o.ExtractShown(w.tmp.path());
    EXPECT_EQ(Files(w.tmp.path()), c.files);
    std::vector<std::string> said;
    for (std::string m : c.messages) said.push_back(m.find('%') == std::string::npos ? m : m.replace(m.find('%'), 1, w.tmp.path()));
    EXPECT_EQ(w.host.Messages, said);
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
      // Refused: the archive cannot be opened, and the user hears why.
      {"test_read_format_rar5_encrypted_filenames.rar", {}, false,
       {"No password was given: the names in " + kFixtures +
        "test_read_format_rar5_encrypted_filenames.rar are encrypted, and it cannot be opened without one."}},
      {"test_read_format_rar4_encrypted_filenames.rar", {}, false,
       {"No password was given: the names in " + kFixtures +
        "test_read_format_rar4_encrypted_filenames.rar are encrypted, and it cannot be opened without one."}},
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

// case.rar holds A.txt and a.txt; twins.rar holds two headers named same.txt
// of other sizes and dates (make_fixtures.sh). Every header is its own entry.
TEST(RarArchive, NamesOfOtherCaseAndEqualNamesAreEntriesOfTheirOwn) {
  struct Chosen {
    const char* name;
    const char* data;
  } chosen[] = {{"a.txt", "lower-data"}, {"A.txt", "UPPER-DATA"}};
  for (const Chosen& c : chosen) {
    SCOPED_TRACE(c.name);
    WithPasswords w("case.rar", {});
    ASSERT_TRUE(w.o.ok);
    w.host.SelectItems({c.name});
    w.host.RunExtraction(w.host.ShownDir, w.tmp / "out", true);
    EXPECT_EQ(Files(w.tmp / "out"), std::set<std::string>{c.name});
    EXPECT_EQ(ReadFile(w.tmp / ("out/" + std::string(c.name))), c.data);
    EXPECT_TRUE(w.host.ReplaceQuestions.empty()) << "the run met its own file";
    EXPECT_TRUE(w.host.Messages.empty());
  }

  // The second same.txt clashes with the first: the question shows its own
  // size and date, and the file kept has the data and date of its entry.
  struct Answer {
    int code;
    const char* data;
    size_t entry;  // whose date the file has
  } answers[] = {{mrYes, "second one\n", 1}, {mrNo, "first\n", 0}};
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.code);
    WithPasswords w("twins.rar", {});
    RecordingHost& host = w.host;
    const TempDir& tmp = w.tmp;
    ASSERT_TRUE(w.o.ok);
    ASSERT_EQ(host.Items.size(), 2u);
    const TEntry* first = host.Items[0].Entry;
    const TEntry* second = host.Items[1].Entry;
    ASSERT_NE(first->Date, second->Date);
    host.ReplaceAnswers.push_back({a.code, {}});
    w.o.ExtractShown(tmp / "out");
    ASSERT_EQ(host.ReplaceQuestions.size(), 1u);
    const TReplaceQuestion& q = host.ReplaceQuestions[0];
    EXPECT_EQ(q.OldBytes, "6 bytes");
    EXPECT_EQ(q.NewBytes, "11 bytes");
    EXPECT_EQ(q.NewModified, "modified on " + second->Date);
    EXPECT_EQ(ReadFile(tmp / "out/same.txt"), a.data);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "out/same.txt").c_str(), &st), 0);
    std::time_t m = st.st_mtime;
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&m));
    EXPECT_EQ(std::string(when), host.Items[a.entry].Entry->Date);
    EXPECT_TRUE(host.Messages.empty());
  }
}

// An archive cut short (a download broken off, the first part of a big
// archive) lists what comes before the cut; the listing and every pass say
// that the archive is incomplete, as unrar's "Unexpected end of archive".
TEST(RarArchive, AnArchiveCutShortSaysSo) {
  const std::string source = kFixtures + "tree.rar";
  const auto size = static_cast<int64_t>(fs::file_size(source));
  struct Cut {
    const char* where;
    int64_t size;
  } cuts[] = {
      {"inside the end block", size - 1},
      {"before the end block", size - 8},
      {"in the middle", size / 2},
      {"after the first file", 80},
      {"in the first file's header", 60},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.where);
    RarHost host;
    HostScope scope(host);
    TempDir tmp;
    fs::copy_file(source, tmp / "cut.rar");
    fs::resize_file(tmp / "cut.rar", static_cast<uintmax_t>(c.size));
    const std::string said = "Unexpected end of archive: " + tmp / "cut.rar" + " is damaged or incomplete.";
    Opened o(host, tmp / "cut.rar");
    EXPECT_EQ(host.Messages, std::vector<std::string>{said});
    EXPECT_EQ(o.ok, c.size > 60) << "a cut before the first whole header leaves nothing to show";
    if (!o.ok) continue;
    host.Messages.clear();
    o.ExtractShown(tmp / "out");
    ASSERT_FALSE(host.Messages.empty());
    EXPECT_EQ(host.Messages.back(), said);
  }
  // The whole archive says nothing.
  RarHost host;
  HostScope scope(host);
  TempDir tmp;
  Opened o(host, source);
  ASSERT_TRUE(o.ok);
  o.ExtractShown(tmp / "out");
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

TEST(RarArchive, AFullDiskAsksOnceAndNamesAndKeepsTheFileThatFailed) {
  TempDir tmp;
  const std::string disk = tmp / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{disk};
  RarHost host;  // the Write error question is answered Cancel
  HostScope scope(host);
  Opened o(host, kFixtures + "forty.rar");  // f00.txt .. f39.txt, 3,000 bytes each
  ASSERT_TRUE(o.ok);
  o.ExtractShown(disk + "/out");
  EXPECT_TRUE(host.AbortFlag);
  const std::string prefix = "Write error: Cannot write to file " + disk + "/out/";
  std::vector<std::string> asked;
  for (const std::string& m : host.Messages)
    if (m.rfind("Write error: ", 0) == 0) asked.push_back(m);
  ASSERT_EQ(asked.size(), 1u) << "Cancel is the answer for the whole run";
  ASSERT_EQ(asked[0].rfind(prefix, 0), 0u) << asked[0];
  const std::string named = asked[0].substr(prefix.size(), 7);
  // Every file before the one named is whole, the one named is kept as
  // far as it came, and nothing after it is left.
  const std::set<std::string> got = Files(disk + "/out");
  ASSERT_TRUE(got.count(named)) << named << " is gone";
  for (const std::string& f : got) {
    SCOPED_TRACE(f);
    const std::string bytes = ReadFile(disk + "/out/" + f);
    if (f == named) {
      EXPECT_LT(bytes.size(), 3000u) << "the file named is whole";
    } else {
      EXPECT_LT(f, named);
      EXPECT_EQ(bytes.size(), 3000u);
      EXPECT_EQ(bytes.substr(0, 8), "file " + f.substr(1, 2) + " ");
    }
  }
  EXPECT_EQ(got.size(), static_cast<size_t>(std::stoi(named.substr(1, 2))) + 1);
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
  const std::string expected = LinkData();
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

TEST(RarArchive, ALinkPutInPlaceOfATargetIsNotReadForItsCopies) {
  // Whatever holds the target's data by name in the destination (the
  // target itself, or a file the pass keeps it in) becomes a link to an
  // outside file while the pass asks about dst/hard.bin: the link and the
  // file copy still get the target's bytes.
  struct SwappingHost : RarHost {
    std::string dest, outside;
    int AskReplace(TReplaceQuestion& Q) override {
      for (const auto& e : fs::recursive_directory_iterator(dest)) {
        const std::string name = e.path().filename().string();
        if (name == "orig.bin" || name.rfind(".quillarium", 0) == 0) {
          fs::remove(e.path());
          fs::create_symlink(outside, e.path());
        }
      }
      return RarHost::AskReplace(Q);
    }
  };
  for (const char* chosen : {"all", "dst"}) {
    SCOPED_TRACE(chosen);
    SwappingHost host;
    HostScope scope(host);
    TempDir tmp;
    host.dest = tmp / "out";
    host.outside = tmp.Write("outside.txt", "not for the archive");
    fs::create_directories(tmp / "out/dst");
    tmp.Write("out/dst/hard.bin", "old");
    Opened o(host, kFixtures + "links.rar");
    ASSERT_TRUE(o.ok);
    if (std::string(chosen) == "dst") host.SelectItems({"dst"});
    host.RunExtraction(host.ShownDir, host.dest, std::string(chosen) == "dst");
    ASSERT_EQ(host.ReplaceQuestions.size(), 1u);
    for (const char* f : {"dst/hard.bin", "dst/copy.bin"}) {
      const std::string bytes = ReadFile(host.dest + "/" + f);
      EXPECT_EQ(bytes.size(), 100000u) << f;
      EXPECT_EQ(bytes.substr(0, 12), "00000\n00001\n") << f;
    }
    EXPECT_EQ(ReadFile(host.outside), "not for the archive");
  }
}

TEST(RarArchive, AWrongPasswordIsAskedAgainForItsFileAndLeavesNoFolder) {
  // locked.rar: plain.txt, then sub/secret.txt encrypted with "secret".
  WithPasswords w("locked.rar", {"wrong"});
  ASSERT_TRUE(w.o.ok);
  w.o.ExtractShown(w.tmp / "first");
  EXPECT_EQ(Files(w.tmp / "first"), (std::set<std::string>{"plain.txt"}));
  EXPECT_FALSE(fs::exists(w.tmp / "first/sub")) << "the folder of the failed file is gone again";
  EXPECT_EQ(w.host.Messages,
            (std::vector<std::string>{"Incorrect password!", "The password given does not open " + w.tmp /
                                                                 "first/sub/secret.txt, which is not extracted."}));
  EXPECT_EQ(w.host.PasswordAsks, 2);
  // The next extraction starts from the password given, and asks again for the file it does not open.
  w.host.Messages.clear();
  w.host.Passwords.push_back("secret");
  w.o.ExtractShown(w.tmp / "second");
  EXPECT_EQ(w.host.PasswordAsks, 3);
  EXPECT_EQ(ReadFile(w.tmp / "second/sub/secret.txt"), "secret\n");
  EXPECT_EQ(w.host.Messages, std::vector<std::string>{"Incorrect password!"});
}

// mixed.rar: a.txt under the password "one", b.txt "two", c.txt none,
// d.txt "one" (make_fixtures.sh).
TEST(RarArchive, FilesOfOtherPasswordsAskForTheirOwn) {
  struct Case {
    std::vector<std::string> passwords;
    std::set<std::string> files;
    std::vector<std::string> messages;  // "%" stands for the destination
    int asks;
  } cases[] = {
      {{"one", "two", "one"}, {"a.txt", "b.txt", "c.txt", "d.txt"}, {"Incorrect password!", "Incorrect password!"}, 3},
      // As qlextract --password one: the same answer again is no other one.
      {{"one", "one"}, {"a.txt", "c.txt", "d.txt"},
       {"Incorrect password!", "The password given does not open %/b.txt, which is not extracted."}, 2},
      {{}, {"c.txt"},
       {"No password was given: the encrypted file %/a.txt is not extracted. Nor are 2 more encrypted files."}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Trace("mixed.rar", c.passwords));
    WithPasswords w("mixed.rar", c.passwords);
    ASSERT_TRUE(w.o.ok);
    w.o.ExtractShown(w.tmp / "out");
    EXPECT_EQ(Files(w.tmp / "out"), c.files);
    for (const std::string& f : c.files) EXPECT_EQ(ReadFile(w.tmp / ("out/" + f)), "this is " + f.substr(0, 1) + "\n");
    std::vector<std::string> said;
    for (std::string m : c.messages) said.push_back(m.find('%') == std::string::npos ? m : m.replace(m.find('%'), 1, w.tmp / "out"));
    EXPECT_EQ(w.host.Messages, said);
    EXPECT_EQ(w.host.PasswordAsks, c.asks);
  }
}

TEST(RarArchive, AFileAfterOneThatFailedInAFolderJustMadeComesOutThere) {
  // lockfirst.rar: d/a.txt encrypted, then d/b.txt. No password is given:
  // d/ is made for a.txt and removed with it, then made again for b.txt.
  WithPasswords w("lockfirst.rar", {});
  ASSERT_TRUE(w.o.ok);
  w.o.ExtractShown(w.tmp / "out");
  EXPECT_EQ(Files(w.tmp / "out"), (std::set<std::string>{"d/b.txt"}));
  EXPECT_EQ(ReadFile(w.tmp / "out/d/b.txt"), "plain\n");
  for (const std::string& m : w.host.Messages) EXPECT_EQ(m.find("Cannot create"), std::string::npos) << m;
}

// chain.rar: A/orig.bin is a hard link to B/hard.bin, itself a file copy
// of B/copy.bin (make_fixtures.sh). However the entries are chosen, the
// link takes the data its chain ends in.
TEST(RarArchive, ALinkTakesTheDataItsChainEndsIn) {
  const std::string expected = LinkData();
  struct Pass {
    const char* folder;  // the folder shown; none for the root
    std::vector<std::string> chosen;
  };
  struct Case {
    const char* what;
    std::vector<Pass> passes;
    std::set<std::string> files;
  } cases[] = {
      {"the folder A", {{nullptr, {"A"}}}, {"A/orig.bin"}},
      {"the link alone", {{"A", {"orig.bin"}}}, {"orig.bin"}},
      {"each folder's files in a pass of their own", {{"B", {"copy.bin", "hard.bin"}}, {"A", {"orig.bin"}}},
       {"copy.bin", "hard.bin", "orig.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WithPasswords w("chain.rar", {});
    ASSERT_TRUE(w.o.ok);
    for (const Pass& p : c.passes) {
      if (p.folder) w.host.ClickNode(w.host.FindNode(p.folder));
      w.host.SelectItems(p.chosen);
      w.host.RunExtraction(w.host.ShownDir, w.tmp / "out", true);
    }
    EXPECT_EQ(Files(w.tmp / "out"), c.files);
    for (const std::string& f : c.files) EXPECT_EQ(ReadFile(w.tmp / ("out/" + f)), expected) << f;
    EXPECT_TRUE(w.host.Messages.empty()) << w.host.Messages[0];
  }
}

// merge.rar, made on Unix: x:y and x/y, back\slash.txt and back/slash.txt,
// the Latin-1 caf\xe9.txt and the UTF-8 café.txt (make_fixtures.sh).
TEST(RarArchive, NamesThatShowAlikeStayApartAndAreSaid) {
  WithPasswords w("merge.rar", {});
  ASSERT_TRUE(w.o.ok);
  TDirectoryEntry* root = w.o.tree()->Root();
  EXPECT_EQ(EntryNames(root), (std::vector<std::string>{"x/", "back/", "x:y", "back\\slash.txt", "caf\xc3\xa9.txt",
                                                        "caf\xc3\xa9 (2).txt"}))
      << "only \"/\" separates folders in an archive made on Unix";
  w.o.ExtractShown(w.tmp / "out");
  const std::pair<const char*, const char*> files[] = {
      {"x/y", "slash"},
      {"x:y", "colon"},
      {"back/slash.txt", "slash name"},
      {"back\\slash.txt", "backslash name"},
      {"caf\xc3\xa9.txt", "utf-8"},
      {"caf\xc3\xa9 (2).txt", "latin-1"},
  };
  EXPECT_EQ(Files(w.tmp / "out").size(), std::size(files));
  for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(w.tmp / ("out/" + std::string(name))), data) << name;
  EXPECT_EQ(w.host.Messages, (std::vector<std::string>{
                                 "1 entry has the name of another entry of its folder and was extracted under a name "
                                 "of its own: " + w.tmp / "out/caf\xc3\xa9.txt as caf\xc3\xa9 (2).txt."}));
}

// modes.rar, made on Unix: run.sh 0755, private.txt 0600, readonly.txt
// 0444, setid.sh 6755, sticky.txt 1666 (make_fixtures.sh).
TEST(RarArchive, FilesMadeOnUnixKeepTheirPermissionsWithinTheUmask) {
  struct Case {
    mode_t umask;
    std::vector<std::pair<std::string, mode_t>> modes;
  } cases[] = {
      {022, {{"run.sh", 0755}, {"private.txt", 0600}, {"readonly.txt", 0444}, {"setid.sh", 0755}, {"sticky.txt", 0644}}},
      {077, {{"run.sh", 0700}, {"private.txt", 0600}, {"readonly.txt", 0400}, {"setid.sh", 0700}, {"sticky.txt", 0600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    const mode_t before = ::umask(c.umask);
    WithPasswords w("modes.rar", {});
    ASSERT_TRUE(w.o.ok);
    w.o.ExtractShown(w.tmp / "all");
    // One file alone goes through the header loop, not the run ahead.
    w.host.SelectItems({"private.txt"});
    w.host.RunExtraction(w.host.ShownDir, w.tmp / "one", true);
    ::umask(before);
    for (const auto& [name, mode] : c.modes) {
      struct stat st {};
      ASSERT_EQ(::stat((w.tmp / ("all/" + name)).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
    struct stat st {};
    ASSERT_EQ(::stat((w.tmp / "one/private.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(w.host.Messages.empty());
  }
  // An archive made on Windows carries no modes: its files get the default.
  const mode_t before = ::umask(022);
  WithPasswords w("test_read_format_rar4_encrypted.rar", {"password"});
  ASSERT_TRUE(w.o.ok);
  w.o.ExtractShown(w.tmp / "win");
  ::umask(before);
  struct stat st {};
  ASSERT_EQ(::stat((w.tmp / "win/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// dates.rar: 1970-01-01 00:00:01, 1975-06-15 12:00:00 and 2021-10-31
// 01:30:00 UTC, the second 02:30 of that night in Berlin (make_fixtures.sh).
TEST(RarArchive, DatesAreTheHeadersExactTime) {
  struct Zone {
    std::string before;
    bool had;
    Zone() : had(std::getenv("TZ") != nullptr) {
      if (had) before = std::getenv("TZ");
      setenv("TZ", "Europe/Berlin", 1);
      tzset();
    }
    ~Zone() {
      if (had) setenv("TZ", before.c_str(), 1);
      else unsetenv("TZ");
      tzset();
    }
  } zone;
  if (!fs::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no zone data for Europe/Berlin";
  WithPasswords w("dates.rar", {});
  ASSERT_TRUE(w.o.ok);
  const std::pair<const char*, const char*> shown[] = {
      {"epoch.txt", "1970-01-01 01:00:01"}, {"1975.txt", "1975-06-15 13:00:00"}, {"dst.txt", "2021-10-31 02:30:00"}};
  for (const auto& [name, date] : shown) {
    const TFileEntry* f = nullptr;
    for (const TFileEntry* e : w.o.tree()->Root()->Files)
      if (e->Name == name) f = e;
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->Date, date) << name;
  }
  w.o.ExtractShown(w.tmp / "out");
  const std::pair<const char*, time_t> set[] = {{"epoch.txt", 1}, {"1975.txt", 172065600}, {"dst.txt", 1635643800}};
  for (const auto& [name, when] : set) {
    struct stat st {};
    ASSERT_EQ(::stat((w.tmp / ("out/" + std::string(name))).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mtime, when) << name;
  }
  EXPECT_TRUE(w.host.Messages.empty());
}

// longname.rar: d.../name-a and d.../name-b, 1,106 characters each, which
// differ only after the first 1,023 (make_fixtures.sh).
TEST(RarArchive, NamesLongerThanTheLibrarysFieldAreReadWhole) {
  WithPasswords w("longname.rar", {});
  ASSERT_TRUE(w.o.ok);
  std::string folder;
  for (int i = 0; i < 11; ++i) folder += (i ? "/" : "") + std::string(99, 'd');
  w.o.ExtractShown(w.tmp / "out");
  EXPECT_EQ(Files(w.tmp / "out"),
            (std::set<std::string>{"short.txt", folder + "/name-a", folder + "/name-b"}));
  EXPECT_EQ(ReadFile(w.tmp / ("out/" + folder + "/name-a")), "one\n");
  EXPECT_EQ(ReadFile(w.tmp / ("out/" + folder + "/name-b")), "two\n");
  EXPECT_TRUE(w.host.Messages.empty());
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
  EXPECT_EQ(host.Messages, (std::vector<std::string>{"The volume " + tmp / "set.part1.rar" +
                                                     " of this archive is missing: the files from " + tmp /
                                                     "set.part3.rar on are shown, and those that begin before it are not."}))
      << "the third volume holds no file of its own";
}

// gap.vol1..4.rar: first.txt in the first volume, big.bin from the first
// to the third, last.txt in the third and fourth (make_fixtures.sh). With
// the second volume gone, the set is read from a later volume on.
TEST(RarArchive, AMissingMiddleVolumeLeavesTheFilesOfTheVolumesAfterIt) {
  WithPasswords w("gap.vol1.rar", {});
  for (int i : {1, 3, 4}) {
    const std::string name = "gap.vol" + std::to_string(i) + ".rar";
    fs::copy_file(kFixtures + name, w.tmp / name);
  }
  Opened o(w.host, w.tmp / "gap.vol3.rar");
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(w.host.Messages, (std::vector<std::string>{"The volume " + w.tmp / "gap.vol2.rar" +
                                                       " of this archive is missing: the files from " + w.tmp /
                                                       "gap.vol3.rar on are shown, and those that begin before it are not."}));
  EXPECT_EQ(EntryNames(o.tree()->Root()), std::vector<std::string>{"last.txt"});
  w.host.Messages.clear();
  o.ExtractShown(w.tmp / "out");
  EXPECT_EQ(Files(w.tmp / "out"), std::set<std::string>{"last.txt"});
  std::string last;
  for (int i = 0; i < 1200; ++i) last += "last line\n";
  EXPECT_EQ(ReadFile(w.tmp / "out/last.txt"), last);
  EXPECT_TRUE(w.host.Messages.empty());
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
  const std::string& cut = host.Messages.back();
  EXPECT_EQ(cut.rfind("Unexpected end of archive: " + tmp / "elsewhere.rar" + " is damaged or incomplete. ", 0), 0u)
      << cut;
  EXPECT_NE(cut.find("ro.txt."), std::string::npos) << "the files it no longer holds are named\n" << cut;

  // Another archive in its place: every header is checked against the
  // listing, nothing comes out under the listed names, and they are named.
  host.Messages.clear();
  fs::copy_file(kFixtures + "locked.rar", tmp / "elsewhere.rar", fs::copy_options::overwrite_existing);
  o.ExtractShown(tmp / "replaced");
  EXPECT_TRUE(Files(tmp / "replaced").empty());
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_EQ(host.Messages[0].rfind("The archive has changed since it was opened: 6 chosen files are not in it: ", 0), 0u)
      << host.Messages[0];
  for (const char* f : {"A/B/one.txt", "A/B/two.txt", "A/B/note.txt", "Doc/upper.txt", "doc/lower.txt", "ro.txt"})
    EXPECT_NE(host.Messages[0].find(f), std::string::npos) << f;
}

TEST(RarHelper, ACrashOfTheLibraryEndsOnlyThatArchive) {
  // The library reads through a null pointer on this archive.
  const std::string known = std::string(QL_FIXTURES) + "/../fuzz/known/unrar-null-read.rar";
  {
    RarHost host;
    HostScope scope(host);
    Opened o(host, known);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(host.Messages, (std::vector<std::string>{kRARHelperLostText}));
  }
  TempDir tmp;
  const std::string log = tmp / "log";
  const int rc = std::system((Quote(QL_QLEXTRACT) + " " + Quote(known) + " " + Quote(tmp / "out") + " >" +
                              Quote(log) + " 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  // A sanitizer build of the helper reports the fault first.
  const std::string said = ReadFile(log), expected = "qlextract: " + std::string(kRARHelperLostText) + "\n";
  EXPECT_TRUE(said.size() >= expected.size() && said.compare(said.size() - expected.size(), expected.size(), expected) == 0)
      << said;
}

TEST(RarHelper, OnceStartedTheHelperCreatesNoFileAndGainsNoRights) {
  // The helper's own check: it gives up its rights as it does at every
  // start, then tries to make a file.
  TempDir tmp;
  const std::string helper = (fs::path(QL_QLEXTRACT).parent_path() / kRARHelperName).string();
  const int rc = std::system((Quote(helper) + " --try-create " + Quote(tmp / "made") + " >/dev/null").c_str());
  if (WEXITSTATUS(rc) == 3) GTEST_SKIP() << "this kernel offers no Landlock";
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  EXPECT_FALSE(fs::exists(tmp / "made"));

  // A helper serving an archive: no new rights for anything it might run,
  // and it still reads the archive and writes where the program tells it.
  RarHost host;
  HostScope scope(host);
  Opened o(host, kFixtures + "tree.rar");
  ASSERT_TRUE(o.ok);
  auto* image = dynamic_cast<TRARImage*>(o.api->Image.get());
  ASSERT_NE(image, nullptr);
  const std::string status = ReadFile("/proc/" + std::to_string(image->Archive()->ProcessId()) + "/status");
  EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
  o.ExtractShown(tmp / "out");
  EXPECT_EQ(Files(tmp / "out").size(), 6u);
  EXPECT_TRUE(host.Messages.empty());
}

#ifdef QL_HELPER_PROBE
// Code run inside the helper (the probe, preloaded as an exploit of the
// library would run) finds nothing of the program's but the socket it was
// given, and can reach nothing outside: no socket, no port, no signal, no
// other program.
TEST(RarHelper, CodeRunInsideTheHelperReachesNothingOutsideIt) {
  if (ReadFile("/proc/self/status").find("Seccomp:") == std::string::npos)
    GTEST_SKIP() << "this kernel filters no system calls";
  TempDir tmp;
  // What it might reach, all listening: a named and an abstract socket, a
  // TCP port, and a descriptor left open without close-on-exec.
  const auto listening = [](int Family, const void* Address, socklen_t Length) {
    const int s = socket(Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(s, static_cast<const sockaddr*>(Address), Length), 0) << std::strerror(errno);
    EXPECT_EQ(listen(s, 8), 0);
    return s;
  };
  sockaddr_un named{};
  named.sun_family = AF_UNIX;
  const std::string path = tmp / "outside.sock";
  std::strncpy(named.sun_path, path.c_str(), sizeof named.sun_path - 1);
  const int namedSocket = listening(AF_UNIX, &named, sizeof named);
  const std::string abstractName = "quillarium-probe-" + std::to_string(getpid());
  sockaddr_un abstract{};
  abstract.sun_family = AF_UNIX;
  std::memcpy(abstract.sun_path + 1, abstractName.data(), abstractName.size());
  const int abstractSocket =
      listening(AF_UNIX, &abstract, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size()));
  sockaddr_in tcp{};
  tcp.sin_family = AF_INET;
  tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int tcpSocket = listening(AF_INET, &tcp, sizeof tcp);
  socklen_t tcpLength = sizeof tcp;
  getsockname(tcpSocket, reinterpret_cast<sockaddr*>(&tcp), &tcpLength);
  const int planted = open((tmp / "planted").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(planted, 0);

  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string env = "LD_PRELOAD=" + Quote(QL_HELPER_PROBE) + " QL_PASSWORD=secret QL_PROBE_FD=" +
                          std::to_string(planted) + " QL_PROBE_UNIX=" + Quote(path) + " QL_PROBE_ABSTRACT=" +
                          abstractName + " QL_PROBE_TCP=" + std::to_string(ntohs(tcp.sin_port)) +
                          // The probe comes before a sanitizer's runtime.
                          " ASAN_OPTIONS=" + Quote(std::string(asan ? asan : "") + ":verify_asan_link_order=0");
  const std::string log = tmp / "log";
  const int rc = std::system((env + " " + Quote(QL_QLEXTRACT) + " " + Quote(kFixtures + "tree.rar") + " " +
                              Quote(tmp / "out") + " >" + Quote(log) + " 2>&1").c_str());
  for (const int fd : {namedSocket, abstractSocket, tcpSocket, planted}) close(fd);
  const std::string said = ReadFile(log);
  EXPECT_EQ(WEXITSTATUS(rc), 0) << said;
  EXPECT_EQ(Files(tmp / "out").size(), 6u) << "the helper still does its work";
  ASSERT_NE(said.find("PROBE done"), std::string::npos) << said;
  int tried = 0;
  std::string allowed;
  for (size_t at = said.find("PROBE "); at != std::string::npos; at = said.find("PROBE ", at + 1)) {
    const std::string line = said.substr(at, said.find('\n', at) - at);
    if (line.ends_with(": denied")) ++tried;
    if (line.ends_with(": allowed")) allowed += line + "\n", ++tried;
  }
  EXPECT_EQ(tried, 10);
  EXPECT_TRUE(allowed.empty()) << allowed;
}
#endif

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

// An archive opened on a fake decoder T in place of the library.
template <class T>
struct WithFakeDecoder {
  struct Factory {
    Factory() {
      SetRARArchiveFactory([](TRARCallbacks& C) -> std::unique_ptr<TRARArchive> { return std::make_unique<T>(C); });
    }
    ~Factory() { SetRARArchiveFactory(nullptr); }
  } factory;
  RarHost host;
  HostScope scope{host};
  TempDir tmp;
  std::string file = tmp.Write("fake.rar", "not read: the decoder is a fake");
  Opened o{host, file};
};

TEST(RarArchive, ADecoderThatDiesPassingOverAFileEndsThePassWithAWord) {
  WithFakeDecoder<DyingArchive> w;
  RarHost& host = w.host;
  TempDir& tmp = w.tmp;
  Opened& o = w.o;
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(host.Items.size(), 3u);
  host.Items[0].Selected = host.Items[2].Selected = true;  // a.txt and c.txt; b.txt is passed over
  host.RunExtraction(host.ShownDir, tmp / "out", true);
  EXPECT_EQ(host.Messages, (std::vector<std::string>{kRARHelperLostText}));
  EXPECT_EQ(Files(tmp / "out"), (std::set<std::string>{"a.txt"}));
}

// A decoder that claims to have written more than any file holds.
class BoastingArchive : public TRARArchive {
 public:
  explicit BoastingArchive(TRARCallbacks& C) : cb_(C) {}
  int Open(const std::string&, bool, uint32_t& Flags) override {
    Flags = 0;
    read_ = false;
    return kRarSuccess;
  }
  int ReadHeader(TRARHeader& H) override {
    if (read_) return kRarEndArchive;
    read_ = true;
    H = TRARHeader{};
    H.Name = "big.bin";
    H.UnpSize = 4096;
    return kRarSuccess;
  }
  int Process(int Output) override {
    if (Output >= 0 && (!cb_.Written(INT64_MAX) || !cb_.Written(1000) || !cb_.Written(-5))) return kRarUnknown;
    return kRarSuccess;
  }
  void Close() override {}

 private:
  TRARCallbacks& cb_;
  bool read_ = false;
};

TEST(RarArchive, ByteCountsTheDecoderReportsAreBounded) {
  WithFakeDecoder<BoastingArchive> w;
  RarHost& host = w.host;
  TempDir& tmp = w.tmp;
  Opened& o = w.o;
  ASSERT_TRUE(o.ok);
  o.ExtractShown(tmp / "out");
  EXPECT_TRUE(host.Messages.empty());
  // The sums stop at their bound instead of wrapping round to below zero.
  EXPECT_GT(host.FileBar.Position, 0);
  EXPECT_GT(host.TotalBar.Position, 0);
  EXPECT_EQ(host.FileBar.Position, host.TotalBar.Position);
}

// The clock the program measures the helper's silence on, in these tests:
// it stands still while the helper is at work, moves 10 s with every word
// of life the fake helper says it sends, and 10 s with every look at it
// once the helper has gone silent for good (the fake says so in its mark
// file; a real helper is stopped). Silence is then a fact, not a guess
// about how busy the machine is.
namespace silence {
std::string gMark;    // the fake helper's mark file
pid_t gStopped = 0;   // a real helper the test stopped
bool gHungLooks = true;
int gLooks = 0;       // looks at the clock since the helper went silent

bool Stopped(pid_t Pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
}

std::chrono::steady_clock::time_point Clock() {
  const std::string mark = gMark.empty() ? std::string() : ReadFile(gMark);
  const auto beats = std::count(mark.begin(), mark.end(), 'b');
  const bool hung = mark.find('h') != std::string::npos || (gStopped > 0 && Stopped(gStopped));
  if (hung && gHungLooks) ++gLooks;
  return std::chrono::steady_clock::time_point{} + std::chrono::seconds(10 * (beats + gLooks));
}

// Puts the clock in place for a scope, with a fresh mark.
struct Scope {
  explicit Scope(const std::string& Mark) {
    gMark = Mark;
    gStopped = 0;
    gHungLooks = true;
    gLooks = 0;
    std::remove(Mark.c_str());
    setenv("QL_FAKE_HELPER_MARK", Mark.c_str(), 1);
    SetRARClockForTesting(Clock);
  }
  ~Scope() {
    SetRARClockForTesting(nullptr);
    unsetenv("QL_FAKE_HELPER_MARK");
    gMark.clear();
    gStopped = 0;
  }
};
}  // namespace silence

TEST(RarHelper, AHelperKilledOrStoppedDuringAPassEndsItAndTheNextPassWorks) {
  // Kills or stops the helper (as SIGSTOP, or a debugger, would) when the
  // second file's overwrite question comes. A stopped one is waited for
  // until it has said nothing for the silence limit.
  for (const int sig : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(sig);
    TempDir tmp;
    silence::Scope clock(tmp / "mark");
    struct SignallingHost : RarHost {
      TRARImage* image = nullptr;
      int sig = 0;
      int AskReplace(TReplaceQuestion& Q) override {
        if (image && Q.FileName == "two.txt") {
          silence::gStopped = image->Archive()->ProcessId();
          kill(silence::gStopped, sig);
        }
        return RarHost::AskReplace(Q);
      }
    } host;
    host.sig = sig;
    HostScope scope(host);
    Opened o(host, kFixtures + "tree.rar");
    ASSERT_TRUE(o.ok);
    auto* image = dynamic_cast<TRARImage*>(o.api->Image.get());
    ASSERT_NE(image, nullptr);
    const int first = image->Archive()->ProcessId();
    ASSERT_GT(first, 0) << "the library runs in a helper";
    fs::create_directories(tmp / "out/A/B");
    tmp.Write("out/A/B/two.txt", "old");
    host.image = image;
    o.ExtractShown(tmp / "out");
    host.image = nullptr;
    if (sig == SIGSTOP) {
      EXPECT_GT(silence::gLooks, 2) << "the program waited for the silence limit";
    }
    // The file being written when the helper went was to replace one: the
    // old file stays, and that is all that is said of it.
    const std::string cut = tmp / "out/A/B/two.txt";
    EXPECT_EQ(host.Messages, (std::vector<std::string>{kRARHelperLostText, "The new data of " + cut +
                                                           " did not come out whole: the file was not replaced and "
                                                           "keeps its old data."}));
    EXPECT_EQ(Files(tmp / "out"), (std::set<std::string>{"A/B/one.txt", "A/B/two.txt"}));
    EXPECT_EQ(ReadFile(cut), "old");
    EXPECT_NE(image->Archive()->ProcessId(), first) << "a new helper for the next pass";
    o.ExtractShown(tmp / "again");
    EXPECT_EQ(Files(tmp / "again").size(), 6u);
    EXPECT_EQ(host.Messages.size(), 2u);
  }
}

#ifdef QL_FAKE_RARHELPER
// A helper that stops answering at one step of its work, or says what it
// should not: the program waits for it with the host alive, gives up once
// it has said nothing for the silence limit, and says the helper stopped
// answering; one that keeps saying it is alive is waited for, however long
// it takes. An abort ends the wait at once.
TEST(RarHelper, AHelperThatStopsAnsweringIsStoppedAndSaidSo) {
  struct Restore {
    ~Restore() {
      SetRARHelperPathForTesting("");
      unsetenv("QL_FAKE_HELPER_HANG");
    }
  } restore;
  SetRARHelperPathForTesting(QL_FAKE_RARHELPER);
  const std::string lost = kRARHelperLostText;
  struct Case {
    const char* hang;
    bool opens;
    std::vector<std::string> atOpen, afterPass;  // messages; {out} is the destination
    std::set<std::string> files;
  } cases[] = {
      {"exit", false, {lost}, {}, {}},  // a helper that does not even start its work
      {"open", false, {lost}, {}, {}},
      {"garbage", false, {lost}, {}, {}},
      {"flood", false, {lost}, {}, {}},  // questions without end, and it reads no answer
      {"list", false, {lost}, {}, {}},
      {"read", true, {}, {lost}, {}},
      // Silent inside the file's data: what came out stays, named.
      {"process", true, {}, {lost, "The file {out}/a.txt is incomplete."}, {"a.txt"}},
      // Closing the listing and the pass: the file comes out all the same.
      {"close", true, {lost}, {lost, lost}, {"a.txt"}},
      // Alive for 100 s of the clock in one file: nothing to say.
      {"slow", true, {}, {}, {"a.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hang);
    setenv("QL_FAKE_HELPER_HANG", c.hang, 1);
    RarHost host;
    HostScope scope(host);
    TempDir tmp;
    silence::Scope clock(tmp / "mark");
    const std::string archive = tmp.Write("a.rar", "not read: the helper is a fake");
    Opened o(host, archive);
    EXPECT_EQ(o.ok, c.opens);
    EXPECT_EQ(host.Messages, c.atOpen);
    if (!o.ok) continue;
    o.ExtractShown(tmp / "out");
    std::vector<std::string> said = c.afterPass;
    for (std::string& m : said)
      if (const size_t at = m.find("{out}"); at != std::string::npos) m.replace(at, 5, tmp / "out");
    EXPECT_EQ(host.Messages, said);
    EXPECT_EQ(Files(tmp / "out"), c.files);
    if (!said.empty()) {
      EXPECT_GT(host.ProcessCount, 2) << "the host was kept alive while the helper said nothing";
    }
  }
  // A clock that stands still: Abort, not the limit, ends a pass that
  // waits for a header. Should the abort not act, the clock moves on after
  // many looks and the limit's message shows it.
  setenv("QL_FAKE_HELPER_HANG", "read", 1);
  RarHost host;
  HostScope scope(host);
  TempDir tmp;
  silence::Scope clock(tmp / "mark");
  silence::gHungLooks = false;
  Opened o(host, tmp.Write("a.rar", "not read"));
  ASSERT_TRUE(o.ok);
  int idle = 0;
  host.OnProcess = [&] {
    if (ReadFile(tmp / "mark").find('h') == std::string::npos) return;
    if (++idle == 2) host.Abort();
    if (idle == 1000) silence::gHungLooks = true;
  };
  o.ExtractShown(tmp / "out");
  EXPECT_LT(idle, 1000) << "the abort ended the wait";
  EXPECT_TRUE(host.Messages.empty()) << host.Messages[0];
  EXPECT_TRUE(Files(tmp / "out").empty());
}
#endif

#else  // built without the UnRAR library

TEST(RarArchive, SaysThisBuildCannotReadThem) {
  RecordingHost host;
  HostScope scope(host);
  OpenedImage api;
  try {
    api.Open("any.rar");
    ADD_FAILURE() << "a RAR archive opened without the library";
  } catch (const EQLError& e) {
    EXPECT_STREQ(e.what(), "RAR archives are not supported in this build.");
  }
}

#endif
