// qlextract: the engine without a window, for benchmarks and end-to-end
// checks. It opens an image as the program would and either lists every
// entry of every tree or extracts every tree of every session.
//
//   qlextract IMAGE DEST            DEST/<session>/<tree caption>/...
//   qlextract --list IMAGE          session, caption, path, size, date
//   --password PW                   password for encrypted archives
//   --all-structures                show every structure, not just the preferred one

#include <cstdio>
#include <cstring>
#include <exception>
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

void ListDir(const TDirectoryEntry* dir, const std::string& prefix, const std::string& head) {
  for (TDirectoryEntry* d : dir->Directories) {
    if (d->IsUpLink()) continue;
    std::printf("%s\t%s%s/\t\t%s\n", head.c_str(), prefix.c_str(), d->Name.c_str(), d->Date.c_str());
    ListDir(d, prefix + d->Name + "/", head);
  }
  for (TFileEntry* f : dir->Files)
    std::printf("%s\t%s%s\t%lld\t%s\n", head.c_str(), prefix.c_str(), f->Name.c_str(),
                static_cast<long long>(f->Size), f->Date.c_str());
}

int Usage() {
  std::fprintf(stderr, "usage: qlextract [--password PW] [--all-structures] IMAGE DEST\n"
                       "       qlextract --list [--password PW] [--all-structures] IMAGE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  ToolHost host;
  host.DefaultReplace = mrYesToAll;
  std::string image, dest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list") {
      list = true;
    } else if (a == "--password" && i + 1 < argc) {
      host.Passwords.push_back(argv[++i]);
    } else if (a == "--all-structures") {
      host.ShowAllStructuresSetting = true;
    } else if (image.empty()) {
      image = a;
    } else if (dest.empty()) {
      dest = a;
    } else {
      return Usage();
    }
  }
  if (image.empty() || (!list && dest.empty())) return Usage();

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
        ListDir(t->Root(), "", head);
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
