// Names for the rows of a parameterised table, from the words that
// describe each row: "cue: index past the end" runs as
// .../CueIndexPastTheEnd, so that each row is a test of its own by a name
// that says what failed.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace ql {

// Words in camel case, with everything but letters and digits dropped
// (GoogleTest takes nothing else in a name); "2^32" is "2_32", so that
// numbers stay apart.
inline std::string RowName(std::string_view Words) {
  std::string out;
  bool upper = true;
  for (char ch : Words) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c)) {
      if (upper && std::isdigit(c) && !out.empty() && std::isdigit(static_cast<unsigned char>(out.back())))
        out += '_';
      out += upper ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
      upper = false;
    } else if (ch != '\'') {  // "cabinet's" is one word
      upper = true;
    }
  }
  return out.empty() ? "Row" : out;
}

// The name generator for INSTANTIATE_TEST_SUITE_P: each row is named by
// its member Words, e.g. NameBy<&Case::what>().
template <auto Words>
struct NameBy {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& Info) const {
    return RowName(Info.param.*Words);
  }
};

}  // namespace ql
