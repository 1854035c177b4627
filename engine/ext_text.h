// Text helpers shared by the readers of text descriptions (cue sheets,
// control files) and of fixed-width name fields (FAT directory entries).
#pragma once

#include <string_view>

namespace ql {

// Blanks, tabs, line ends and the other control bytes: everything up to 32.
inline bool IsBlankByte(char c) { return static_cast<unsigned char>(c) <= 32; }

inline std::string_view TrimRightText(std::string_view s) {
  while (!s.empty() && IsBlankByte(s.back())) s.remove_suffix(1);
  return s;
}

inline std::string_view TrimText(std::string_view s) {
  while (!s.empty() && IsBlankByte(s.front())) s.remove_prefix(1);
  return TrimRightText(s);
}

}  // namespace ql
