// A reader of GNU gettext message catalogues (MO files).
//
// Layout: a header of 32-bit words (magic 0x950412de in the byte order the
// file was written in, revision, string count N, offset of the table of
// original strings, offset of the table of translations, hash-table size
// and offset), then two tables of N (length, offset) pairs that point at
// NUL-terminated strings. An original may carry a context ("ctx\4id") or a
// plural ("id\0plural"); a translation of a plural holds its forms
// separated by NUL bytes. The entry with the empty original is the
// catalogue's header ("Content-Type: text/plain; charset=UTF-8" ...).
//
// The whole file is read and every entry is checked against its size, then
// the pairs go into a hash map; the file's own hash table is not used.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ql {

// A file that cannot be read, or that is not a usable catalogue.
class ECatalogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMOFile {
 public:
  // Far beyond any catalogue of a program; a larger file is not read.
  static constexpr size_t MaxSize = 64u << 20;

  // Parses a catalogue held in memory; throws ECatalogError. Name only
  // goes into messages.
  static TMOFile Parse(std::string_view Bytes, const std::string& Name);

  // The translation of Id (its first form for a plural), or the empty
  // text when the catalogue has none.
  std::string Translate(std::string_view Id) const;
  size_t Count() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::string> entries_;
};

}  // namespace ql
