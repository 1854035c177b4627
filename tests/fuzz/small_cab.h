// A small sound cabinet set for the cabinet fuzz targets' fixed files and
// seeds: two groups, a folder, stored, compressed and obfuscated files.
#pragma once

#include "cab_builder.h"

namespace qlfuzz {

inline ql::cabtest::CabSet SmallSet() {
  ql::cabtest::CabLayout layout;
  ql::cabtest::CabGroup a{"Program", {}, 0, false}, b{"Data", {}, 1, false};
  a.files.push_back({"", "readme.txt", "hello\n", false});
  a.files.push_back({"docs", "note.txt", std::string(3000, 'n'), true, 1024});
  b.files.push_back({"", "data.bin", std::string(200, '\x5a'), true});
  b.files.push_back({.name = "key.bin", .data = std::string(900, 'k'), .chunk = 512, .obfuscated = true});
  layout.groups = {a, b};
  return ql::cabtest::BuildCab(layout);
}

}  // namespace qlfuzz
