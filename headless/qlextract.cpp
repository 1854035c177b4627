// qlextract: the engine without a window, for benchmarks and end-to-end
// checks. It opens an image as the program would and either lists every
// entry of every tree, extracts every tree of every session, or extracts
// the entries named on the command line as the window extracts a selection.
//
//   qlextract IMAGE DEST            DEST/<session>/<tree caption>/... (a second
//                                   tree of that caption: "<caption> (2)")
//   qlextract IMAGE DEST ENTRY...   only those entries of the first tree
//   qlextract --list IMAGE          session, caption, path, size, date
//   --password PW                   password for encrypted archives; "-" reads
//                                   it from standard input, and without the
//                                   option QL_PASSWORD is used when set
//   --all-structures                show every structure, not just the preferred one
//   --help                          the usage, on standard output

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "headless_host.h"

using namespace ql;

namespace {

// Prefix is the folder's path, shared by every level (folders nest at most
// kMaxFolderDepth deep), so a deep tree costs no path per level.
void ListDir(const TDirectoryEntry* dir, std::string& prefix, const std::string& head) {
  for (TDirectoryEntry* d : dir->Directories) {
    if (d->IsUpLink()) continue;
    std::printf("%s\t%s%s/\t\t%s\n", head.c_str(), prefix.c_str(), Printable(d->Name).c_str(),
                Printable(d->Date).c_str());
    const size_t length = prefix.size();
    prefix += Printable(d->Name) + "/";
    ListDir(d, prefix, head);
    prefix.resize(length);
  }
  for (TFileEntry* f : dir->Files)
    std::printf("%s\t%s%s\t%lld\t%s\n", head.c_str(), prefix.c_str(), Printable(f->Name).c_str(),
                static_cast<long long>(f->Size), Printable(f->Date).c_str());
}

const char kUsage[] =
    "usage: qlextract [--password PW|-] [--all-structures] IMAGE DEST [ENTRY...]\n"
    "       qlextract --list [--password PW|-] [--all-structures] IMAGE\n"
    "\n"
    "Opens IMAGE as the program does and extracts every tree of every session\n"
    "into DEST/<session>/<tree caption>/ (a second tree of the same caption in\n"
    "a session into \"<tree caption> (2)\"), or lists every entry (session,\n"
    "tree, path, size, date; tab-separated; control characters, bidirectional\n"
    "formatting characters and backslashes in names are written as escapes\n"
    "such as \\n, \\t, \\x1B, \\u202E and \\\\). DEST and the folders above it\n"
    "are made when missing.\n"
    "\n"
    "With ENTRY arguments only those entries of the first tree are extracted,\n"
    "as the window extracts a selection: each ENTRY is a path inside the tree\n"
    "as the listing shows it, with \"/\" between folders, and a folder comes\n"
    "with everything in it. They keep their folders below\n"
    "DEST/<session>/<tree caption>/. An ENTRY that is not found is said, the\n"
    "others are extracted, and the exit status is 1.\n"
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
    "could not be or a message was shown (the opening's included), 2 on a\n"
    "usage error.\n";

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

// A folder of the output, made below Parent's descriptor and never through
// a link that stands in its place; Path is for messages.
struct OutputFolder {
  std::string Path;
  qlp::FileHandle Fd;
};

bool MakeFolder(const OutputFolder& Parent, const std::string& Name, OutputFolder& Out) {
  const std::string safe = qlp::SafeFileName(Name);
  Out.Path = qlp::JoinPath(Parent.Path, safe);
  int error = 0;
  Out.Fd = qlp::MakeFolderAt(Parent.Fd.fd(), safe, error);
  if (Out.Fd.valid()) return true;
  std::fprintf(stderr, "qlextract: cannot create %s: %s\n", Printable(Out.Path).c_str(),
               qlp::ErrorText(error).c_str());
  return false;
}

// The entries at Path ("/"-separated, as the listing shows it) in the tree
// below Root: every entry of that name, for formats that hold several.
std::vector<TEntry*> FindEntries(TDirectoryEntry* Root, std::string_view Path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= Path.size();) {
    const size_t cut = std::min(Path.find('/', at), Path.size());
    if (cut > at) parts.emplace_back(Path.substr(at, cut - at));
    at = cut + 1;
  }
  if (parts.empty()) return {Root};
  std::vector<TDirectoryEntry*> dirs{Root};
  std::vector<TEntry*> found;
  for (size_t i = 0; i < parts.size() && !dirs.empty(); ++i) {
    const bool last = i + 1 == parts.size();
    std::vector<TDirectoryEntry*> next;
    for (TDirectoryEntry* dir : dirs) {
      for (TDirectoryEntry* d : dir->Directories)
        if (!d->IsUpLink() && d->Name == parts[i]) {
          next.push_back(d);
          if (last) found.push_back(d);
        }
      if (last)
        for (TFileEntry* f : dir->Files)
          if (f->Name == parts[i]) found.push_back(f);
    }
    dirs = std::move(next);
  }
  return found;
}

// Extracts the chosen entries of Tree below Out, the folder of its root: the
// entries of each folder as one selection of the window's list, shown and
// extracted the way the window does it, into that folder's place below Out.
void ExtractChosen(TQLApi& Api, HeadlessHost& Host, TTree* Tree, const std::vector<TEntry*>& Chosen,
                   const OutputFolder& Out) {
  std::unordered_set<const TEntry*> chosen(Chosen.begin(), Chosen.end());
  // An entry inside a chosen folder comes with it.
  const auto inChosenFolder = [&](const TEntry* E) {
    for (const TDirectoryEntry* d = E->Parent; d; d = d->Parent)
      if (chosen.count(d)) return true;
    return false;
  };
  std::vector<TDirectoryEntry*> folders;
  std::unordered_set<const TDirectoryEntry*> seen;
  for (TEntry* e : Chosen) {
    if (e == Tree->Root()) {
      folders.assign(1, Tree->Root());
      break;
    }
    if (!inChosenFolder(e) && e->Parent && seen.insert(e->Parent).second) folders.push_back(e->Parent);
  }
  for (TDirectoryEntry* dir : folders) {
    // The folder's place below Out, made folder by folder.
    std::vector<const TDirectoryEntry*> above;
    for (const TDirectoryEntry* d = dir; d && d->Parent; d = d->Parent) above.push_back(d);
    OutputFolder at{Out.Path, qlp::FileHandle(::dup(Out.Fd.fd()))};
    bool made = at.Fd.valid();
    for (auto it = above.rbegin(); made && it != above.rend(); ++it) {
      OutputFolder sub;
      made = MakeFolder(at, (*it)->Name, sub);
      at = std::move(sub);
    }
    if (!made) {
      ++Host.Failures;
      continue;
    }
    Tree->CurrentDir = dir;
    Api.FillList(dir, nullptr);
    // The root stands for everything in it.
    const bool all = chosen.count(dir) > 0;
    for (auto& item : Host.Items) item.Selected = !item.Entry->IsUpLink() && (all || chosen.count(item.Entry));
    // Into the folder just made, by its descriptor: never by its path again.
    Host.RunExtractionInto(dir, at.Fd.fd(), at.Path, true);
    if (Host.AbortFlag) ++Host.Failures;
    if (Host.ReplaceFlags().Cancelled) break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  // The host prints every message the engine shows and counts it: any
  // message fails the run, the opening's included (a passed-over track or
  // a damaged header is as much a reason for exit 1 as a file left short).
  HeadlessHost host("qlextract");
  host.DefaultReplace = mrYesToAll;
  std::string image, dest;
  std::vector<std::string> entries;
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
      std::fprintf(stderr, "qlextract: unknown option %s\n", Printable(a).c_str());
      return Usage();
    } else if (image.empty()) {
      image = a;
    } else if (dest.empty()) {
      dest = a;
    } else {
      entries.push_back(a);
    }
  }
  if (image.empty() || (!list && dest.empty()) || (list && (!dest.empty() || !entries.empty()))) return Usage();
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
    if (list) {
      for (TTree* t : img.Trees) {
        const int session = img.Sessions.IndexOf(t->Session) + 1;
        std::string prefix;
        ListDir(t->Root(), prefix, std::to_string(session) + "\t" + Printable(t->Caption));
      }
      CurrentApi = nullptr;
      return host.Failures ? 1 : 0;
    }
    // DEST is the user's: made when missing (with the folders above it),
    // and followed. Everything below it is made here, relative to its
    // descriptor, and handed to the extraction as a descriptor.
    OutputFolder out{dest, {}};
    int error = 0;
    if (qlp::CreateFolderPath(dest, &error)) out.Fd = qlp::OpenFolder(dest, error);
    if (!out.Fd.valid()) {
      std::fprintf(stderr, "qlextract: cannot create %s: %s\n", Printable(dest).c_str(),
                   qlp::ErrorText(error ? error : EIO).c_str());
      CurrentApi = nullptr;
      return 1;
    }
    std::vector<TEntry*> chosen;
    if (!entries.empty()) {
      TTree* first = img.Trees.Count() ? img.Trees[0] : nullptr;
      for (const std::string& e : entries) {
        const std::vector<TEntry*> found = first ? FindEntries(first->Root(), e) : std::vector<TEntry*>{};
        if (found.empty()) {
          std::fprintf(stderr, "qlextract: not found in %s: %s\n", Printable(image).c_str(), Printable(e).c_str());
          ++host.Failures;
        }
        chosen.insert(chosen.end(), found.begin(), found.end());
      }
    }
    // Trees of one caption in one session (two data tracks with a volume
    // each) get a folder each: the second "<caption> (2)", and so on.
    std::set<std::pair<int, std::string>> treeFolders;
    for (TTree* t : img.Trees) {
      if (!entries.empty() && (t != img.Trees[0] || chosen.empty())) break;
      const int session = img.Sessions.IndexOf(t->Session) + 1;
      std::string caption = t->Caption;
      for (int n = 2; !treeFolders.emplace(session, qlp::SafeFileName(caption)).second; ++n)
        caption = t->Caption + " (" + std::to_string(n) + ")";
      OutputFolder sessionFolder, treeFolder;
      if (!MakeFolder(out, std::to_string(session), sessionFolder) ||
          !MakeFolder(sessionFolder, caption, treeFolder)) {
        ++host.Failures;
        continue;
      }
      if (!entries.empty()) {
        ExtractChosen(api, host, t, chosen, treeFolder);
        break;
      }
      std::vector<TEntry*> items;
      for (TDirectoryEntry* d : t->Root()->Directories) items.push_back(d);
      for (TFileEntry* f : t->Root()->Files) items.push_back(f);
      host.AbortFlag = false;
      RunExtractionItems(items, t, treeFolder.Fd.fd(), treeFolder.Path, &host.FileBar, &host.TotalBar);
      if (host.AbortFlag) ++host.Failures;
    }
    CurrentApi = nullptr;
    return host.Failures ? 1 : 0;
  } catch (const std::exception& e) {
    CurrentApi = nullptr;
    std::fprintf(stderr, "qlextract: %s\n", Printable(e.what()).c_str());
    return 1;
  }
}
