/*
 * Parses a gettext message catalogue held in memory into a map from original text to translation,
 * and answers lookups from that map. Parse checks the size, finds the byte order by trying the
 * signature both ways, and checks the revision and that both tables fit in the file. It then reads
 * each (length, offset) pair through TWords, checking each string's bounds before taking it. The
 * header entry only has its charset checked. Every other entry is cut at its first NUL, and
 * Translate then only consults the map.
 */
#include "ql_mofile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace ql {

namespace {

constexpr uint32_t MoMagic = 0x950412de;
class TWords {
 public:
  TWords(std::string_view Bytes, bool BigEndian) : bytes_(Bytes), big_(BigEndian) {}
  // The 32-bit word at Offset; the caller has checked that it lies in the file.
  uint32_t At(uint64_t Offset) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + Offset);
    // Byte 0 is most significant when big-endian and least when little-endian: bytes 01 02 03 04
    // read as 0x01020304 or 0x04030201.
    return big_ ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }

 private:
  std::string_view bytes_;
  bool big_;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The charset the header names; catalogues without one are taken as UTF-8.
std::string HeaderCharset(std::string_view Header) {
  const std::string lower = Lower(Header);
  const size_t at = lower.find("charset=");
  if (at == std::string::npos) return "utf-8";
  // The header is lowered first, so the charset test ignores case. The name ends at whitespace, a
  // semicolon or the end. For "...; charset=UTF-8\n", 8 skips "charset=" and the loop stops at the
  // newline, giving "utf-8".
  size_t end = at + 8;
  while (end < lower.size() && !std::isspace(static_cast<unsigned char>(lower[end])) && lower[end] != ';') ++end;
  return lower.substr(at + 8, end - at - 8);
}

}  // namespace

TMOFile TMOFile::Parse(std::string_view Bytes, const std::string& Name) {
  auto bad = [&Name](const char* Why) {
    return ECatalogError("\"" + Name + "\" is not a message catalogue (" + Why + ").");
  };
  const uint64_t size = Bytes.size();
  if (size > MaxSize) throw bad("too large");
  // 28 bytes hold the seven header words, so every At below the table checks stays inside the
  // file.
  if (size < 28) throw bad("too short");
  bool big = false;
  if (TWords(Bytes, false).At(0) != MoMagic) {
    if (TWords(Bytes, true).At(0) != MoMagic) throw bad("no catalogue signature");
    big = true;
  }
  const TWords w(Bytes, big);
  // Major revisions 0 and 1 share this layout; 1 only adds system-dependent
  // strings, which programs of ours never need.
  if ((w.At(4) >> 16) > 1) throw bad("unknown revision");
  const uint64_t count = w.At(8), originals = w.At(12), translations = w.At(16);
  // The words are 32-bit and the sums are 64-bit, so nothing overflows. Each pair is 8 bytes: with
  // count 3 and the originals at 28, the table ends at 52, which must not pass size.
  if (originals + count * 8 > size || translations + count * 8 > size) throw bad("tables outside the file");

  auto text = [&](uint64_t Table, uint64_t Index) {
    const uint64_t length = w.At(Table + Index * 8), offset = w.At(Table + Index * 8 + 4);
    if (offset + length > size) throw bad("a string outside the file");
    return Bytes.substr(offset, length);
  };

  TMOFile file;
  // The table check bounds count by size / 8, so this reserve cannot exceed what the file could
  // hold.
  file.entries_.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view id = text(originals, i);
    std::string_view translation = text(translations, i);
    if (id.empty()) {
      const std::string charset = HeaderCharset(translation);
      // A header reading "charset=CHARSET" lowers to "charset" and is accepted like UTF-8.
      if (charset != "utf-8" && charset != "ascii" && charset != "us-ascii" && charset != "charset")
        throw bad("not in UTF-8");
      continue;
    }
    // A plural is looked up by its singular and gives its first form.
    id = id.substr(0, id.find('\0'));
    translation = translation.substr(0, translation.find('\0'));
    // When an original repeats, emplace keeps the first translation. A context prefix stays part
    // of the key.
    file.entries_.emplace(std::string(id), std::string(translation));
  }
  return file;
}

std::string TMOFile::Translate(std::string_view Id) const {
  const auto it = entries_.find(std::string(Id));
  // A stored empty translation and a missing one give the same result.
  return it == entries_.end() ? std::string() : it->second;
}

}  // namespace ql
