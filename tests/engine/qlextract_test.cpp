// qlextract's command line as scripts use it: the usage on request, a
// clear refusal of what it does not know, and the three ways a password
// reaches it (argument, standard input, QL_PASSWORD), of which only the
// argument stands in the process list.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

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

}  // namespace

TEST(Qlextract, HelpAndUnknownOptions) {
  TempDir tmp;
  const std::string tool = Quote(QL_QLEXTRACT);
  const ToolRun help = Shell(tool + " --help", tmp);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: qlextract", 0), 0u) << "the usage goes to standard output\n" << help.out;
  EXPECT_NE(help.out.find("QL_PASSWORD"), std::string::npos) << help.out;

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
