#include "fuzz_harness.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <vector>

#include "ext_api.h"
#include "ql_platform.h"
#include "recording_host.h"

namespace qlfuzz {

namespace {

struct Workspace {
  std::string root, in, out, sink;
  Workspace() {
    root = qlp::MakeTempFolder("qlfuzz");
    if (root.empty()) {
      std::fprintf(stderr, "fuzz harness: cannot make a temporary folder\n");
      std::abort();
    }
    in = root + "/in";
    out = root + "/out";
    sink = out + "/sink";
    qlp::CreateDirectory(in);
    qlp::CreateDirectory(out);
    qlp::CreateDirectory(sink);
  }
  ~Workspace() { qlp::DeleteTree(root); }
};

Workspace& Space() {
  static Workspace w;
  return w;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> r;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") r.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(r.begin(), r.end());
  return r;
}

// Everything extraction writes must stay inside the sink.
void CheckNothingEscaped() {
  const Workspace& w = Space();
  if (Names(w.out) != std::vector<std::string>{"sink"} || Names(w.root) != std::vector<std::string>{"in", "out"}) {
    std::fprintf(stderr, "fuzz harness: extraction wrote outside its destination folder\n");
    std::abort();
  }
}

void ListTree(ql::TQLApi& api, ql::TTree& tree) {
  std::vector<ql::TDirectoryEntry*> todo{tree.Root()};
  size_t cells = 0;
  while (!todo.empty()) {
    ql::TDirectoryEntry* dir = todo.back();
    todo.pop_back();
    api.ShowDirectory(dir);
    for (ql::TDirectoryEntry* d : dir->Directories) {
      for (ql::TColumnItem* c : tree.Columns) cells += ql::CellText(*d, *c).size();
      if (!d->IsUpLink()) todo.push_back(d);
    }
    for (ql::TFileEntry* f : dir->Files)
      for (ql::TColumnItem* c : tree.Columns) cells += ql::CellText(*f, *c).size();
  }
  (void)cells;
}

void Run(const std::string& FileName, const Options& Opt) {
  ql::RecordingHost host;
  host.DefaultReplace = ql::mrYesToAll;
  host.ShowAllStructuresSetting = Opt.AllStructures;
  ql::HostScope scope(host);
  ql::TQLApi api(FileName);
  ql::CurrentApi = &api;
  struct Reset {
    ~Reset() {
      ql::CurrentApi = nullptr;
      ql::ExtractionList.Clear();
    }
  } reset;
  if (!api.Open()) return;
  ql::TImage& img = *api.Image;

  for (int page = 0; page < host.PageCount(); ++page) host.SetPageIndex(page);
  for (ql::TTree* t : img.Trees) {
    try {
      ListTree(api, *t);
    } catch (const std::exception&) {
    }
  }

  int n = 0;
  for (ql::TTree* t : img.Trees) {
    std::string dest = Space().sink + "/" + std::to_string(n++);
    qlp::CreateDirectory(dest);
    std::vector<ql::TEntry*> items;
    for (ql::TDirectoryEntry* d : t->Root()->Directories) items.push_back(d);
    for (ql::TFileEntry* f : t->Root()->Files) items.push_back(f);
    host.AbortFlag = false;
    try {
      ql::RunExtractionItems(items, t, dest, &host.FileBar, &host.TotalBar);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

const std::string& InputFolder() { return Space().in; }

std::string WriteInput(const std::string& Name, std::string_view Bytes) {
  std::string path = Space().in + "/" + Name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!f) {
    std::fprintf(stderr, "fuzz harness: cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

std::string WriteInput(const std::string& Name, const uint8_t* Data, size_t Size) {
  return WriteInput(Name, std::string_view(reinterpret_cast<const char*>(Data), Size));
}

void OpenListExtract(const std::string& FileName, const Options& Opt) {
  try {
    Run(FileName, Opt);
  } catch (const std::exception&) {
    // A damaged image ends its opening with a message: a normal outcome.
  }
  CheckNothingEscaped();
  Workspace& w = Space();
  qlp::DeleteTree(w.sink);
  qlp::CreateDirectory(w.sink);
}

void ClearInputs(std::initializer_list<std::string_view> Keep) {
  for (const std::string& n : Names(Space().in))
    if (std::find(Keep.begin(), Keep.end(), n) == Keep.end()) qlp::DeleteFile(Space().in + "/" + n);
}

}  // namespace qlfuzz
