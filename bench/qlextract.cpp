// qlextract: the engine without a window, for benchmarks and end-to-end
// checks. It opens an image as the program would and either lists every
// entry of every tree or extracts every tree of every session.
//
//   qlextract IMAGE DEST            DEST/<session>/<tree caption>/...
//   qlextract --list IMAGE          session, caption, path, size, date
//   --password PW                   password for encrypted archives; "-" reads
//                                   it from standard input, and without the
//                                   option QL_PASSWORD is used when set
//   --all-structures                show every structure, not just the preferred one
//   --help                          the usage, on standard output

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "recording_host.h"

using namespace ql;

namespace {

// Prints everything the engine says; a message during extraction is a failure.
class ToolHost : public RecordingHost {
 public:
  bool extracting = false;
  int failures = 0;
  void ShowMessage(const std::string& Text) override {
    std::fprintf(stderr, "qlextract: %s\n", Text.c_str());
    if (extracting) ++failures;
    RecordingHost::ShowMessage(Text);
  }
  int MessageBox(const std::string& Text, const std::string& Caption, TMsgButtons Buttons, TMsgIcon Icon) override {
    std::fprintf(stderr, "qlextract: %s: %s\n", Caption.c_str(), Text.c_str());
    if (extracting) ++failures;
    return RecordingHost::MessageBox(Text, Caption, Buttons, Icon);
  }
  void ProcessMessages() override {}
  // Listing and extraction walk the trees themselves: no window to fill.
  void PageChanged() override {}
};

// Prefix is the folder's path, shared by every level (folders nest at most
// kMaxFolderDepth deep), so a deep tree costs no path per level.
void ListDir(const TDirectoryEntry* dir, std::string& prefix, const std::string& head) {
  for (TDirectoryEntry* d : dir->Directories) {
    if (d->IsUpLink()) continue;
    std::printf("%s\t%s%s/\t\t%s\n", head.c_str(), prefix.c_str(), d->Name.c_str(), d->Date.c_str());
    const size_t length = prefix.size();
    prefix += d->Name + "/";
    ListDir(d, prefix, head);
    prefix.resize(length);
  }
  for (TFileEntry* f : dir->Files)
    std::printf("%s\t%s%s\t%lld\t%s\n", head.c_str(), prefix.c_str(), f->Name.c_str(),
                static_cast<long long>(f->Size), f->Date.c_str());
}

const char kUsage[] =
    "usage: qlextract [--password PW|-] [--all-structures] IMAGE DEST\n"
    "       qlextract --list [--password PW|-] [--all-structures] IMAGE\n"
    "\n"
    "Opens IMAGE as the program does and extracts every tree of every session\n"
    "into DEST/<session>/<tree caption>/, or lists every entry (session, tree,\n"
    "path, size, date; tab-separated).\n"
    "\n"
    "  --list             list instead of extracting\n"
    "  --password PW      the password of an encrypted archive; \"-\" reads one\n"
    "                     line from standard input, so that it stands in no\n"
    "                     process list; without this option the environment\n"
    "                     variable QL_PASSWORD is used when it is set\n"
    "  --all-structures   every structure of a disc, not just the preferred one\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 when everything was listed or extracted, 1 when something\n"
    "could not be, 2 on a usage error.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// One line of standard input, without its line end; false at its end.
// A terminal does not echo what is typed.
bool ReadPassword(std::string& Out) {
  const bool tty = isatty(STDIN_FILENO);
  termios old{};
  if (tty && tcgetattr(STDIN_FILENO, &old) == 0) {
    std::fputs("Password: ", stderr);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool got = static_cast<bool>(std::getline(std::cin, Out));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
  }
  if (!Out.empty() && Out.back() == '\r') Out.pop_back();
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  ToolHost host;
  host.DefaultReplace = mrYesToAll;
  std::string image, dest;
  bool passwordGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--list") {
      list = true;
    } else if (a == "--password") {
      if (i + 1 >= argc) return Usage();
      std::string pw = argv[++i];
      if (pw == "-" && !ReadPassword(pw)) {
        std::fprintf(stderr, "qlextract: no password on standard input\n");
        return 2;
      }
      host.Passwords.push_back(pw);
      passwordGiven = true;
    } else if (a == "--all-structures") {
      host.ShowAllStructuresSetting = true;
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "qlextract: unknown option %s\n", a.c_str());
      return Usage();
    } else if (image.empty()) {
      image = a;
    } else if (dest.empty()) {
      dest = a;
    } else {
      return Usage();
    }
  }
  if (image.empty() || (!list && dest.empty())) return Usage();
  if (const char* env = std::getenv("QL_PASSWORD"); env && !passwordGiven) host.Passwords.push_back(env);

  HostScope scope(host);
  try {
    TQLApi api(image);
    CurrentApi = &api;
    if (!api.Open()) {
      CurrentApi = nullptr;
      return 1;
    }
    TImage& img = *api.Image;
    if (!list && !qlp::CreateDirectory(dest)) {
      std::fprintf(stderr, "qlextract: cannot create %s\n", dest.c_str());
      return 1;
    }
    host.extracting = !list;
    for (TTree* t : img.Trees) {
      int session = img.Sessions.IndexOf(t->Session) + 1;
      std::string head = std::to_string(session) + "\t" + t->Caption;
      if (list) {
        std::string prefix;
        ListDir(t->Root(), prefix, head);
        continue;
      }
      std::string out = qlp::JoinPath(dest, std::to_string(session));
      qlp::CreateDirectory(out);
      out = OutputPath(out, t->Caption);
      qlp::CreateDirectory(out);
      std::vector<TEntry*> items;
      for (TDirectoryEntry* d : t->Root()->Directories) items.push_back(d);
      for (TFileEntry* f : t->Root()->Files) items.push_back(f);
      host.AbortFlag = false;
      RunExtractionItems(items, t, out, &host.FileBar, &host.TotalBar);
      if (host.AbortFlag) ++host.failures;
    }
    CurrentApi = nullptr;
    return host.failures ? 1 : 0;
  } catch (const std::exception& e) {
    CurrentApi = nullptr;
    std::fprintf(stderr, "qlextract: %s\n", e.what());
    return 1;
  }
}
