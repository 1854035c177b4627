// cabtree: bench/run.sh's tree of small files as an InstallShield cabinet
// set (data1.hdr, data1.cab in OUT), made by the tests' cabinet writer:
// FOLDERS folders folder001.., each with PER files file00.. of SIZE bytes
// of noise, every file compressed, in one file group. The header file holds
// every file's descriptor, which is what a listing reads.
//
//   cabtree OUT FOLDERS PER SIZE

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "cab_builder.h"
#include "tree_args.h"

namespace {

void Save(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cabtree: %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: cabtree OUT FOLDERS PER SIZE\n");
    return 2;
  }
  const std::string out = argv[1];
  using qlbench::Count, qlbench::Numbered;
  const long folders = Count("cabtree", argv[2], 1), per = Count("cabtree", argv[3], 1),
             size = Count("cabtree", argv[4], 0);
  const size_t folderWidth = qlbench::FolderWidth(folders), fileWidth = qlbench::FileWidth(per);

  using namespace ql::cabtest;
  CabLayout layout;
  CabGroup group{"Program Files", {}};
  unsigned state = 12345;
  for (long d = 1; d <= folders; ++d)
    for (long f = 0; f < per; ++f) {
      std::string data(static_cast<size_t>(size), '\0');
      for (char& c : data) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
      group.files.push_back({Numbered("folder", d, folderWidth), Numbered("file", f, fileWidth), std::move(data)});
    }
  layout.groups.push_back(std::move(group));
  try {
    const CabSet set = BuildCab(layout);
    Save(out + "/data1.hdr", set.header);
    for (size_t v = 0; v < set.volumes.size(); ++v) Save(out + "/data" + std::to_string(v + 1) + ".cab", set.volumes[v]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cabtree: %s\n", e.what());
    return 1;
  }
  return 0;
}
