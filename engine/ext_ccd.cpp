// CCD control files.
//
// An INI text. [Disc] gives TocEntries and CDTextLength; [Entry n] (n from 0)
// is one table-of-contents entry with its Session, its Point (0x01 to 0x98
// for tracks, 0xA2 for a session's lead-out, others for other points) and
// its sector PLBA; [TRACK n] (n from 1) gives a track's MODE (0 audio, 1 and
// 2 data); [CDText] holds Entries and the packs as hexadecimal lines.
// Every sector of the .img is a raw 2352-byte sector. A track runs to the
// next track of its session, the last one to its session's lead-out.
//
// The .img holds the sessions one after another without the gaps between
// them: the first starts at sector 0 of the file, each later one right after
// the sectors of the one before (up to that session's lead-out). Tracks and
// sessions are placed in the file by that one rule, so data tracks (through
// the session map) and audio tracks (through their offsets) read the same
// sectors. Tracks with another MODE have no geometry and are passed over.

#include "ext_ccd.h"

#include <algorithm>
#include <cctype>

#include "ext_detect.h"
#include "ext_text.h"

namespace ql {

namespace {

constexpr int64_t kRawSector = 2352;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<int64_t> ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0 || d >= base || v > (int64_t{1} << 40)) return std::nullopt;
    v = v * base + d;
  }
  v = negative ? -v : v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return v;
}

}  // namespace

TIniFile::TIniFile(std::string_view text) {
  std::map<std::string, std::string>* section = nullptr;
  while (!text.empty()) {
    size_t end = text.find_first_of("\r\n");
    std::string_view line = TrimText(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      section = &sections_[qlp::LowerAscii(TrimText(line.substr(1, close == std::string_view::npos ? close : close - 1)))];
      continue;
    }
    size_t eq = line.find('=');
    if (!section || eq == std::string_view::npos) continue;
    section->emplace(qlp::LowerAscii(TrimText(line.substr(0, eq))), std::string(TrimText(line.substr(eq + 1))));
  }
}

std::optional<std::string> TIniFile::ReadValue(const std::string& Section, const std::string& Key) const {
  auto s = sections_.find(qlp::LowerAscii(Section));
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(qlp::LowerAscii(Key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
  return ReadValue(Section, Key).value_or(Default);
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const {
  auto v = ReadValue(Section, Key);
  auto n = v ? ParseInteger(*v) : std::nullopt;
  return n ? static_cast<int32_t>(*n) : Default;
}

int TIniFile::KeyCount(const std::string& Section) const {
  auto s = sections_.find(qlp::LowerAscii(Section));
  return s == sections_.end() ? 0 : static_cast<int>(s->second.size());
}

uint8_t HexPairToByte(std::string_view Text, size_t Position) {
  auto digit = [&](size_t p) {
    int d = p >= 1 && p <= Text.size() ? HexDigit(Text[p - 1]) : -1;
    return d < 0 ? 0 : d;
  };
  return static_cast<uint8_t>(digit(Position) * 16 + digit(Position + 1));
}

std::array<uint8_t, 16> HexLineToPack(std::string_view Line) {
  std::string digits;
  for (char c : Line)
    if (c != ' ' && c != '\t') digits += c;
  std::array<uint8_t, 16> pack{};
  for (size_t k = 0; k < pack.size() && 2 * k + 2 <= digits.size(); ++k) pack[k] = HexPairToByte(digits, 2 * k + 1);
  return pack;
}

bool TCCDDetection::Detect(TStream& Stream) {
  // An empty file describes no disc: it is not recognised, not a read error.
  if (Stream.Size() == 0) return false;
  auto text = ReadWholeText(Stream);
  if (!text) return false;
  const TIniFile ini(*text);
  // Counts cannot exceed what the file holds.
  const int tocEntries = std::min(ini.ReadInteger("Disc", "TocEntries", -1), ini.SectionCount());
  const int cdTextLength = ini.ReadInteger("Disc", "CDTextLength", -1);
  const int cdTextEntries = std::min(ini.ReadInteger("CDText", "Entries", -1), ini.KeyCount("CDText"));

  TFoundTracks found;
  TSessionItem* session = nullptr;
  TSessionItem* placed = nullptr;  // the last session that got a track
  TTrackItem* last = nullptr;      // the current session's last track
  int32_t leadOut = 0, previousLeadOut = 0, previousSession = 0;
  auto offsetOf = [&](int64_t sector) { return session->StartOffset + (sector - session->StartSector) * kRawSector; };

  for (int i = 0; i < tocEntries; ++i) {
    const std::string entry = "Entry " + std::to_string(i);
    const int32_t sessionNumber = ini.ReadInteger(entry, "Session", -1);
    if (i == 0 || sessionNumber != previousSession) {
      Sessions.Add(std::make_unique<TSessionItem>());
      session = Sessions.Last();
      last = nullptr;
    }
    previousSession = sessionNumber;

    const std::string point = ini.ReadString(entry, "Point", "");
    if (point.size() < 4 || HexDigit(point[2]) < 0 || HexDigit(point[3]) < 0) continue;
    const int pointValue = HexPairToByte(point, 3);
    const int32_t plba = ini.ReadInteger(entry, "PLBA", -1);

    if (pointValue > static_cast<int>(found.size()) && pointValue < 0x99) {
      if (last) {
        last->EndOffset = offsetOf(plba);
        last->Size = last->EndOffset - last->StartOffset;
      } else {
        // The session's sectors follow those of the session before it.
        session->StartOffset = placed ? placed->StartOffset + (int64_t{previousLeadOut} - placed->StartSector) * kRawSector
                                      : int64_t{plba} * kRawSector;
        session->StartSector = plba;
        placed = session;
      }
      auto t = std::make_unique<TTrackItem>();
      t->Session = session;
      t->StartSector = plba;
      t->StartOffset = offsetOf(plba);
      t->EndOffset = offsetOf(leadOut);
      t->Size = t->EndOffset - t->StartOffset;
      last = t.get();
      found.push_back(std::move(t));
    } else if (pointValue == 0xA2) {
      previousLeadOut = leadOut;
      leadOut = plba;
    }
  }

  for (size_t n = 1; n <= found.size(); ++n) {
    TTrackItem& t = *found[n - 1];
    t.Mode = ini.ReadInteger("TRACK " + std::to_string(n), "MODE", -1);
    if (t.Mode < 0 || t.Mode > 2) continue;
    t.Audio = t.Mode == 0;
    t.SectorSize = static_cast<int32_t>(kRawSector);
    t.DataSize = t.Audio ? 2352 : 2048;
    t.HeaderSize = t.Mode == 0 ? 0 : t.Mode == 1 ? 16 : 24;
  }

  if (cdTextLength > 0) {
    TCDTextReader cdText(found, false);
    for (int i = 0; i < cdTextEntries; ++i)
      cdText.AddPack(HexLineToPack(ini.ReadString("CDText", "Entry " + std::to_string(i), "")).data());
    cdText.Finish();
  }
  KeepUsableTracks(found, *this);
  return true;
}

}  // namespace ql
