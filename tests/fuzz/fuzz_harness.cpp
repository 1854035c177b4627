/*
 * Every target runs through one workspace per process: a root folder holding "in" for the written
 * inputs and "out" with the extraction destination "sink" inside it. Each input is written into
 * "in", opened, listed and extracted through hostile::OpenListExtract into the sink. Afterwards
 * the folder listings must show nothing beyond those three names, or the process aborts. The sink
 * is then deleted and made again, so every input starts from an empty destination. The workspace
 * is built on the first call of Space and its whole tree is deleted when the static is destroyed
 * at exit.
 */
#include "fuzz_harness.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "hostile_run.h"
#include "ql_platform.h"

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

// A function-local static, so the folders exist before the first write or open and are made once
// per process.
Workspace& Space() {
  static Workspace w;
  return w;
}

// The names are sorted so that the comparison with a fixed list does not depend on readdir order.
// A folder that cannot be opened gives an empty list, which fails that comparison.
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
  // Any extra name aborts, such as a file that a path like "../x" placed beside the sink.
  if (Names(w.out) != std::vector<std::string>{"sink"} || Names(w.root) != std::vector<std::string>{"in", "out"}) {
    std::fprintf(stderr, "fuzz harness: extraction wrote outside its destination folder\n");
    std::abort();
  }
}

}  // namespace

const std::string& InputFolder() { return Space().in; }

std::string WriteInput(const std::string& Name, std::string_view Bytes) {
  std::string path = Space().in + "/" + Name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  // Checked after the write, so a failed open or a short write aborts rather than letting the run
  // open a stale file.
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
  // A damaged image ends its opening with a message: a normal outcome.
  hostile::OpenListExtract(FileName, Space().sink, Opt.AllStructures);
  CheckNothingEscaped();
  Workspace& w = Space();
  // Deleting and recreating removes nested folders and files alike, however deep extraction went.
  qlp::DeleteTree(w.sink);
  qlp::CreateDirectory(w.sink);
}

void ClearInputs(std::initializer_list<std::string_view> Keep) {
  for (const std::string& n : Names(Space().in))
    if (std::find(Keep.begin(), Keep.end(), n) == Keep.end()) qlp::DeleteFile(Space().in + "/" + n);
}

}  // namespace qlfuzz
