// CCD control files: the table of contents of a raw .img data file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ext_model.h"

namespace ql {

// An INI text as the tools that write control files produce it: sections
// in any order, lines ending in CR LF or LF, blanks around names, "=" and
// values, ";" comments. Section and key names are compared without regard
// to case; of a key given twice the first value counts.
class TIniFile {
 public:
  explicit TIniFile(std::string_view Text);
  std::optional<std::string> ReadValue(const std::string& Section, const std::string& Key) const;
  std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const;
  // Decimal, or hexadecimal after "0x" or "$"; Default when missing or not a number.
  int32_t ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const;
  int SectionCount() const { return static_cast<int>(sections_.size()); }
  int KeyCount(const std::string& Section) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> sections_;  // lower-case names
};

// The value of the two hexadecimal digits at Position and Position + 1 of
// Text (from 1); a character that is no digit counts as 0.
uint8_t HexPairToByte(std::string_view Text, size_t Position);
// One CD-Text pack from a line of hexadecimal byte pairs (blanks allowed);
// bytes the line does not give are 0.
std::array<uint8_t, 16> HexLineToPack(std::string_view Line);

class TCCDDetection : public TDetection {
 public:
  bool Detect(TStream& Stream) override;
};

}  // namespace ql
