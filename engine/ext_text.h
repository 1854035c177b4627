// Text helpers shared by the readers of text descriptions (cue sheets,
// control files) and of fixed-width name fields (FAT directory entries),
// and the naming of many things in one message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// "a, b, c and N more": the first Named of Names, then how many were left out.
inline std::string FirstNames(const std::vector<std::string>& Names, size_t Named = 10) {
  std::string text;
  for (size_t i = 0; i < Names.size() && i < Named; ++i) text += (i ? ", " : "") + Names[i];
  if (Names.size() > Named) text += " and " + std::to_string(Names.size() - Named) + " more";
  return text;
}

}  // namespace ql
