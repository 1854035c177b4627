// The floor of writing many small files: bench/run.sh's tree (FOLDERS
// folders folder001.., each with PER files file00.. of SIZE bytes, numbered
// as seq -w and split -d number them) made from memory with the least work
// an extractor must do per file: one openat, one write, one futimens and
// one close, beside a mkdirat and an open per folder. Nothing is read, so
// the time is what the file system alone costs.
//
//   treefloor OUT FOLDERS PER SIZE

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tree_args.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "treefloor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: treefloor OUT FOLDERS PER SIZE\n");
    return 2;
  }
  using qlbench::Count, qlbench::Numbered;
  const long folders = Count("treefloor", argv[2], 1), per = Count("treefloor", argv[3], 1),
             size = Count("treefloor", argv[4], 0);
  const size_t folderWidth = qlbench::FolderWidth(folders), fileWidth = qlbench::FileWidth(per);

  // Every file gets bytes of its own, as the split of one random blob does.
  std::vector<unsigned char> blob(static_cast<size_t>(per * size));
  unsigned state = 12345;
  for (auto& b : blob) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 16);

  const int out = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out < 0) Fail(argv[1]);
  const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  for (long d = 1; d <= folders; ++d) {
    const std::string folder = Numbered("folder", d, folderWidth);
    if (mkdirat(out, folder.c_str(), 0755) != 0) Fail(folder);
    const int dir = openat(out, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) Fail(folder);
    for (long f = 0; f < per; ++f) {
      const std::string name = Numbered("file", f, fileWidth);
      const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) Fail(folder + "/" + name);
      if (write(fd, blob.data() + f * size, static_cast<size_t>(size)) != size) Fail(folder + "/" + name);
      if (futimens(fd, times) != 0) Fail(folder + "/" + name);
      if (close(fd) != 0) Fail(folder + "/" + name);
    }
    close(dir);
  }
  close(out);
  return 0;
}
