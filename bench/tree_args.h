// What bench/'s tree makers share: their counts from the command line and
// the names of bench/run.sh's tree (seq -w and split -a 2 -d number them).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qlbench {

// A decimal count of at least Least, or the tool ends with a usage error.
inline long Count(const char* Tool, const char* Text, long Least) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(Text, &end, 10);
  if (errno != 0 || end == Text || *end != '\0' || n < Least || n > 10'000'000) {
    std::fprintf(stderr, "%s: not a count: %s\n", Tool, Text);
    std::exit(2);
  }
  return n;
}

// Stem and N padded with zeros to Width digits.
inline std::string Numbered(const char* Stem, long N, size_t Width) {
  std::string digits = std::to_string(N);
  if (digits.size() < Width) digits.insert(0, Width - digits.size(), '0');
  return Stem + digits;
}

// The digits of the folders' numbers (1 to Folders) and of the files' (00 to Per - 1).
inline size_t FolderWidth(long Folders) { return std::to_string(Folders).size(); }
inline size_t FileWidth(long Per) { return std::max<size_t>(2, std::to_string(Per - 1).size()); }

}  // namespace qlbench
