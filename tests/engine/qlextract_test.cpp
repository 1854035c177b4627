// qlextract's command line as scripts use it: the usage on request, a
// clear refusal of what it does not know, the three ways a password
// reaches it (argument, standard input, QL_PASSWORD), of which only the
// argument stands in the process list, the entries named on the command
// line, its own output folders, and the escapes in what it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cab_builder.h"
#include "hostile_images.h"
#include "temp_dir.h"

using namespace ql;

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs Command through the shell with standard error on its own file.
ToolRun Shell(const std::string& Command, const TempDir& Tmp) {
  ToolRun r;
  const std::string err = Tmp / "stderr";
  FILE* p = popen((Command + " 2>" + Quote(err)).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out += "\n--- stderr ---\n" + ReadFile(err);
  return r;
}

// The regular files below Dir with their contents, by relative path.
std::map<std::string, std::string> Tree(const std::string& Dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> r;
  if (!fs::exists(Dir)) return r;
  for (const auto& e : fs::recursive_directory_iterator(Dir))
    if (e.is_regular_file()) r[fs::relative(e.path(), Dir).string()] = ReadFile(e.path().string());
  return r;
}

const std::string kFixtures = std::string(QL_FIXTURES) + "/";

}  // namespace

TEST(Qlextract, HelpAndUnknownOptions) {
  TempDir tmp;
  const std::string tool = Quote(QL_QLEXTRACT);
  const ToolRun help = Shell(tool + " --help", tmp);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: qlextract", 0), 0u) << "the usage goes to standard output\n" << help.out;
  EXPECT_NE(help.out.find("QL_PASSWORD"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("IMAGE DEST [ENTRY...]"), std::string::npos) << help.out;

  const ToolRun unknown = Shell(tool + " --lsit image.iso", tmp);
  EXPECT_EQ(unknown.status, 2) << unknown.out;
  EXPECT_NE(unknown.out.find("unknown option --lsit"), std::string::npos) << unknown.out;

  const ToolRun missing = Shell(tool + " --list --password", tmp);
  EXPECT_EQ(missing.status, 2) << missing.out;
}

#if QL_HAVE_UNRAR
// The archive's names are encrypted too: nothing lists without the password.
TEST(Qlextract, PasswordFromArgumentStandardInputOrEnvironment) {
  const std::string archive = Quote(std::string(QL_FIXTURES) + "/rar/test_read_format_rar5_encrypted_filenames.rar");
  const std::string tool = Quote(QL_QLEXTRACT);
  struct Case {
    const char* name;
    std::string command;
    bool lists;
  } cases[] = {
      {"argument", tool + " --list --password password " + archive, true},
      {"standard input", "printf 'password\\n' | " + tool + " --list --password - " + archive, true},
      {"standard input, CR LF", "printf 'password\\r\\n' | " + tool + " --list --password - " + archive, true},
      {"environment", "QL_PASSWORD=password " + tool + " --list " + archive, true},
      {"argument before environment", "QL_PASSWORD=wrong " + tool + " --list --password password " + archive, true},
      {"wrong password", tool + " --list --password wrong " + archive, false},
      {"none", "env -u QL_PASSWORD " + tool + " --list " + archive + " </dev/null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const ToolRun r = Shell(c.command, tmp);
    if (c.lists) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("RAR Archive\td.txt\t18\t"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_EQ(r.out.find("d.txt"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("password\n"), std::string::npos) << "the password was echoed\n" << r.out;
  }

  TempDir tmp;
  const ToolRun empty = Shell(tool + " --list --password - " + archive + " </dev/null", tmp);
  EXPECT_EQ(empty.status, 2) << empty.out;
  EXPECT_NE(empty.out.find("no password on standard input"), std::string::npos) << empty.out;
}
#endif

// Entries named after DEST are extracted as the window extracts a
// selection, and keep their folders below DEST/<session>/<caption>.
TEST(Qlextract, ExtractsTheNamedEntriesOnly) {
  const std::string tool = Quote(QL_QLEXTRACT);
  using Files = std::map<std::string, std::string>;
  const Files wholeTree = {{"A/B/one.txt", "one\n"},     {"A/B/two.txt", "two\n"},     {"A/B/note.txt", "a note\n"},
                           {"Doc/upper.txt", "upper\n"}, {"doc/lower.txt", "lower\n"}, {"ro.txt", "read only\n"}};
  TempDir made;
  cabtest::CabLayout cab;
  cab.groups = {{"Program Files",
                 {{"App", "readme.txt", "read me\r\n", false},
                  {"App\\Data", "table.txt", std::string(70000, 't'), true, 16384},
                  {"", "root.txt", "root\r\n", true}},
                 0}};
  const std::string cabinet = cabtest::BuildCab(cab).Write(made);
  struct Case {
    const char* name;
    std::string image;  // in the fixtures, or a path of its own
    std::vector<std::string> entries;
    std::string tree;  // the caption of the tree's folder
    Files files;
    int status;
    bool namesOnly = false;  // only which files: their bytes are the disc's own
  } cases[] = {
#if QL_HAVE_UNRAR
      {"a name that differs in case from another", "rar/case.rar", {"a.txt"}, "RAR Archive",
       {{"a.txt", "lower-data"}}, 0},
      {"a file in a folder and a folder", "rar/tree.rar", {"A/B/one.txt", "doc"}, "RAR Archive",
       {{"A/B/one.txt", "one\n"}, {"doc/lower.txt", "lower\n"}}, 0},
      {"a folder and a file in it, written once", "rar/tree.rar", {"A", "A/B/two.txt"}, "RAR Archive",
       {{"A/B/one.txt", "one\n"}, {"A/B/two.txt", "two\n"}, {"A/B/note.txt", "a note\n"}}, 0},
      {"the root", "rar/tree.rar", {"/"}, "RAR Archive", wholeTree, 0},
      {"an entry that is not there", "rar/tree.rar", {"ro.txt", "A/none.txt"}, "RAR Archive",
       {{"ro.txt", "read only\n"}}, 1},
      {"names are exact", "rar/tree.rar", {"RO.TXT"}, "RAR Archive", {}, 1},
#endif
      {"a disc image", "iso/joliet.iso", {"//Fotos z wakacji/Zażółć/", "한국어.txt"}, "ISO-9660 [Joliet]",
       {{"Fotos z wakacji/Zażółć/plaża.jpg", std::string()}, {"한국어.txt", std::string()}}, 0, true},
      {"files of a UDF tree", "udf/longnames.iso", {"nested/deeper/deepest/leaf.txt", "Ünïcödé/café.txt"},
       "ISO-13346 [UDF]", {{"nested/deeper/deepest/leaf.txt", "hello from the bottom\n"},
                           {"Ünïcödé/café.txt", "latin-1 name\n"}}, 0},
      {"files of a floppy", "atari/atari_ds.st", {"DOCS/DEEP/DEEPER/NESTED.TXT", "MAKEFILE"}, "ST Image",
       {{"DOCS/DEEP/DEEPER/NESTED.TXT", "three folders down\n"}, {"MAKEFILE", "all:\n\techo floppy\n"}}, 0},
      {"files of a cabinet", cabinet, {"App/Data/table.txt", "root.txt"}, "Program Files",
       {{"App/Data/table.txt", std::string(70000, 't')}, {"root.txt", "root\r\n"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string image = c.image.front() == '/' ? c.image : kFixtures + c.image;
    std::string command = tool + " " + Quote(image) + " " + Quote(tmp / "out");
    for (const std::string& e : c.entries) command += " " + Quote(e);
    const ToolRun r = Shell(command, tmp);
    EXPECT_EQ(r.status, c.status) << r.out;
    Files got = Tree(tmp / ("out/1/" + c.tree));
    if (c.namesOnly)
      for (auto& [path, data] : got) data.clear();
    EXPECT_EQ(got, c.files) << r.out;
    if (c.status) {
      EXPECT_NE(r.out.find("qlextract: not found in " + image + ": " + c.entries.back() + "\n"),
                std::string::npos)
          << r.out;
    }
  }
}

#if QL_HAVE_UNRAR
// DEST is the user's; the folders below it are qlextract's own and are
// never entered through a link that stands in their place.
TEST(Qlextract, MakesItsFoldersBelowDestNeverThroughALink) {
  namespace fs = std::filesystem;
  const std::string tool = Quote(QL_QLEXTRACT);
  for (const char* link : {"out/1", "out/1/RAR Archive"}) {
    SCOPED_TRACE(link);
    TempDir tmp;
    fs::create_directories(tmp / "outside");
    fs::create_directories(fs::path(tmp / link).parent_path());
    fs::create_directory_symlink(tmp / "outside", tmp / link);
    const ToolRun r = Shell(tool + " " + Quote(kFixtures + "rar/tree.rar") + " " + Quote(tmp / "out"), tmp);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(fs::is_empty(tmp / "outside")) << r.out;
    EXPECT_NE(r.out.find("qlextract: cannot create " + tmp / link + ": a symbolic link of that name is in the way"),
              std::string::npos)
        << r.out;
  }
  // A DEST that is a link is followed: the user named it.
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "out");
  const ToolRun r = Shell(tool + " " + Quote(kFixtures + "rar/tree.rar") + " " + Quote(tmp / "out"), tmp);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Tree(tmp / "real/1/RAR Archive").size(), 6u) << r.out;
}

// Names with control characters (ctrl.rar: "esc<ESC>[7mred<LF>.txt" and
// "tab<TAB>.txt") are printed with escapes: one line per entry, one field
// per column, nothing that drives a terminal.
TEST(Qlextract, EscapesControlCharactersInWhatItPrints) {
  const std::string tool = Quote(QL_QLEXTRACT);
  TempDir tmp;
  const ToolRun list = Shell(tool + " --list " + Quote(kFixtures + "rar/ctrl.rar"), tmp);
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_EQ(list.out,
            "1\tRAR Archive\tesc\\x1B[7mred\\n.txt\t4\t2009-05-17 14:32:58\n"
            "1\tRAR Archive\ttab\\t.txt\t4\t2009-05-17 14:32:58\n"
            "\n--- stderr ---\n");
  const ToolRun missing = Shell(tool + " " + Quote(kFixtures + "rar/ctrl.rar") + " " + Quote(tmp / "out") +
                                    " " + Quote("bell\a\\.txt"),
                                tmp);
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_NE(missing.out.find(": bell\\x07\\\\.txt\n"), std::string::npos) << missing.out;
}

// A listing fails when it had something to say, as an extraction does:
// here an archive cut short.
// Whatever was said fails the run, listing or extracting, whether the
// pass said it (an archive cut short) or the opening did (a cue track of a
// WAVE file, passed over).
TEST(Qlextract, ARunThatSaidSomethingFails) {
  namespace fs = std::filesystem;
  const std::string tool = Quote(QL_QLEXTRACT);
  TempDir tmp;
  fs::copy_file(kFixtures + "rar/tree.rar", tmp / "cut.rar");
  fs::resize_file(tmp / "cut.rar", fs::file_size(tmp / "cut.rar") / 2);
  fs::copy_file(kFixtures + "iso/plain.iso", tmp / "data.bin");
  tmp.Write("song.wav", std::string(4096, 'w'));
  tmp.Write("wave.cue",
            "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
            "FILE \"song.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  const struct {
    std::string image, said;
  } cases[] = {
      {tmp / "cut.rar", "qlextract: Unexpected end of archive: " + tmp / "cut.rar" + " is damaged or incomplete.\n"},
      {tmp / "wave.cue", "passed over: track 2"},
  };
  for (const auto& c : cases) {
    for (const std::string& command :
         {tool + " --list " + Quote(c.image), tool + " " + Quote(c.image) + " " + Quote(tmp / "out")}) {
      SCOPED_TRACE(command);
      const ToolRun r = Shell(command, tmp);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    }
  }
  const ToolRun whole = Shell(tool + " --list " + Quote(kFixtures + "rar/tree.rar"), tmp);
  EXPECT_EQ(whole.status, 0) << whole.out;
}
#endif

// DEST is made with the folders above it, as `mkdir -p` makes them; when
// it cannot be, the reason is said.
TEST(Qlextract, MakesDestWithItsParentsOrSaysWhy) {
  const std::string tool = Quote(QL_QLEXTRACT);
  TempDir tmp;
  tmp.Write("file", "a file, not a folder");
  const struct {
    std::string dest, said;
    int status;
  } cases[] = {
      {tmp / "a/b/c", "", 0},
      {tmp / "file/out", "qlextract: cannot create " + tmp / "file/out" + ": Not a directory\n", 1},
      {tmp / "file", "qlextract: cannot create " + tmp / "file" + ": File exists\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    const ToolRun r = Shell(tool + " " + Quote(kFixtures + "iso/plain.iso") + " " + Quote(c.dest), tmp);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 0)
      EXPECT_FALSE(Tree(c.dest + "/1").empty()) << r.out;
    else
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
  }
}

// Bidirectional formatting characters would show a name in another order
// ("evil<U+202E>txt.exe" as "evilexe.txt"): they are escaped like control
// characters. The image is a Joliet tree built byte by byte.
TEST(Qlextract, EscapesBidirectionalFormattingCharacters) {
  using namespace hostile;
  IsoImage iso(24);
  iso.Descriptor(16, 1, 18, 2048);
  iso.Descriptor(17, 2, 19, 2048, "BIDI", true);
  iso.Descriptor(18 + 2, 255);
  iso.Directory(18, 18, {{"A.TXT;1", 21, 1}});
  iso.Directory(19, 19, {{Ucs2(u"evil\u202Etxt.exe"), 21, 1}, {Ucs2(u"\u2066\u200F\u061C."), 21, 1}});
  iso.Text(21, "x");
  TempDir tmp;
  tmp.Write("bidi.iso", iso.Bytes);
  const ToolRun r = Shell(Quote(QL_QLEXTRACT) + " --list " + Quote(tmp / "bidi.iso"), tmp);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\tevil\\u202Etxt.exe\t1\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\t\\u2066\\u200F\\u061C.\t1\t"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\u202E"), std::string::npos) << r.out;
}

// Two trees of one caption in a session (two data tracks with a volume
// each; the enhanced volume of an ISO 9660:1999 image beside its primary
// one) come out in a folder each, the second "<caption> (2)".
TEST(Qlextract, TreesOfOneCaptionGetAFolderEach) {
  const std::string tool = Quote(QL_QLEXTRACT);
  TempDir tmp;
  // Two volumes, one after the other in one data file: the second made
  // for its place on the disc (-C), as a later track's volume is.
  size_t sectors = 0;
  for (const char* v : {"one", "two"}) {
    std::filesystem::create_directory(tmp / v);
    tmp.Write(std::string(v) + "/same.txt", v);
    const std::string place = sectors ? " -C 0," + std::to_string(sectors) : "";
    const ToolRun made = Shell("genisoimage -quiet -J" + place + " -o " + Quote(tmp / (std::string(v) + ".iso")) +
                                   " " + Quote(tmp / v),
                               tmp);
    ASSERT_EQ(made.status, 0) << made.out;
    if (!sectors) sectors = ReadFile(tmp / "one.iso").size() / 2048;
  }
  tmp.Write("two.bin", ReadFile(tmp / "one.iso") + ReadFile(tmp / "two.iso"));
  char index[40];
  std::snprintf(index, sizeof index, "%02zu:%02zu:%02zu", sectors / 4500, sectors / 75 % 60, sectors % 75);
  tmp.Write("two.cue", std::string("FILE \"two.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                   "  TRACK 02 MODE1/2048\n    INDEX 01 ") +
                           index + "\n");
  const struct {
    std::string command, first, second;
  } cases[] = {
      {tool + " " + Quote(tmp / "two.cue") + " " + Quote(tmp / "cue"), tmp / "cue/1/ISO-9660 [Joliet]",
       tmp / "cue/1/ISO-9660 [Joliet] (2)"},
      {tool + " --all-structures " + Quote(kFixtures + "iso/level4.iso") + " " + Quote(tmp / "level4"),
       tmp / "level4/1/ISO-9660", tmp / "level4/1/ISO-9660 (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ToolRun r = Shell(c.command, tmp);
    EXPECT_EQ(r.status, 0) << r.out;
    const auto first = Tree(c.first), second = Tree(c.second);
    EXPECT_FALSE(first.empty()) << r.out;
    EXPECT_FALSE(second.empty()) << r.out;
    if (first.count("same.txt")) {
      EXPECT_EQ(first.at("same.txt"), "one");
      EXPECT_EQ(second.at("same.txt"), "two");
    }
  }
}

// The folders qlextract makes below DEST reach the extraction as
// descriptors, in both modes: one swapped for a link to a folder outside
// while the run is under way receives nothing through the link. strace
// holds qlextract for a while right after it opened the folder (the
// openat that strace counted on a first run), and the swap is made then.
TEST(Qlextract, AFolderSwappedForALinkDuringTheRunLeadsNowhere) {
  TempDir tmp;
  if (Shell("strace -o /dev/null true", tmp).status != 0) GTEST_SKIP() << "strace is missing or cannot trace here";
  const struct {
    const char* mode;
    std::string entries, folder;  // the folder swapped, below DEST
  } cases[] = {
      {"every entry", "", "1/ISO-9660"},
      {"a chosen entry", " DOCS/DATA.BIN", "1/ISO-9660/DOCS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir w;
    std::filesystem::create_directory(w / "outside");
    const std::string name = std::filesystem::path(c.folder).filename().string();
    const std::string run = Quote(QL_QLEXTRACT) + " " + Quote(kFixtures + "iso/plain.iso");
    const std::string script =
        "cd " + Quote(w.path()) + " || exit 9\n" +
        // LeakSanitizer cannot work under a tracer; a sanitized build says so and fails.
        "export ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\"\n" +
        "strace -f -qq -e trace=openat -o t.txt " + run + " probe" + c.entries + " >/dev/null 2>&1\n" +
        "N=$(grep -n 'openat([0-9]*, \"" + name + "\"' t.txt | head -1 | cut -d: -f1)\n" +
        "[ -n \"$N\" ] || { echo 'no openat of the folder'; exit 9; }\n" +
        "strace -f -qq -e trace=openat -e inject=openat:delay_exit=3000000:when=$N -o /dev/null " + run + " d" +
        c.entries + " >/dev/null 2>&1 &\n" +
        "for i in $(seq 600); do [ -d d/" + c.folder + " ] && break; sleep 0.05; done\n" +
        "sleep 1\n" +
        "mv d/" + c.folder + " d/" + c.folder + ".real && ln -s \"$PWD/outside\" d/" + c.folder + "\n" +
        "wait $!\n" + "echo \"status $?\"\n";
    w.Write("swap.sh", script);
    const ToolRun r = Shell("bash " + Quote(w / "swap.sh"), w);
    EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
    EXPECT_TRUE(Tree(w / "outside").empty()) << "written through the link\n" << r.out;
    EXPECT_FALSE(Tree(w / ("d/" + c.folder + ".real")).empty()) << r.out;
  }
}
