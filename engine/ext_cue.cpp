// Cue sheets.
//
// A cue sheet is a text of lines, each starting with a keyword; only three
// matter here:
//   FILE "name" BINARY        the data file; every BINARY file opens a session
//   TRACK nn TYPE             a track; TYPE gives its sector geometry
//   INDEX nn mm:ss:ff         index 1 starts the track, index 0 its pregap
// Times count 75 frames (sectors) a second from the start of the data file.
// A track ends where the next one's pregap (or, without one, the next one)
// starts; the last track of the data file gets its size from the disc image,
// which knows the file's length. Other keywords (TITLE, PERFORMER, REM, ...)
// are passed over, so tracks of a cue sheet carry no CD-Text.
//
// Lines end in CR, LF or CR LF. A TRACK before the first BINARY file and an
// INDEX before the first TRACK of its file have nothing to belong to and
// are passed over. Only the tracks of the last named file can be read (the
// image opens that one file), so tracks of earlier files are dropped, as are
// tracks of unknown type, without an INDEX 01 line or of negative length.

#include "ext_cue.h"

#include <cctype>
#include <deque>
#include <unordered_set>

#include "ext_detect.h"
#include "ext_text.h"

namespace ql {

namespace {

struct TTrackGeometry {
  const char* Type;
  int32_t DataSize, SectorSize, HeaderSize;
  bool Audio;
};

constexpr TTrackGeometry kTrackTypes[] = {
    {"MODE1/2048", 2048, 2048, 0, false}, {"MODE1/2352", 2048, 2352, 16, false},
    {"MODE2/2336", 2048, 2336, 8, false}, {"MODE2/2352", 2048, 2352, 24, false},
    {"AUDIO", 2352, 2352, 0, true},
};

// The text after the first blank: the line without its first word.
std::string_view DropWord(std::string_view s) {
  size_t sp = s.find(' ');
  return sp == std::string_view::npos ? std::string_view() : s.substr(sp + 1);
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A decimal number as the sheet writes it; a clear message otherwise.
int32_t ToInteger(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t v = 0;
  if (i == s.size()) throw EQLError("'" + std::string(s) + "' is not a valid integer value");
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i])) || v > 100000000)
      throw EQLError("'" + std::string(s) + "' is not a valid integer value");
    v = v * 10 + (s[i] - '0');
  }
  return static_cast<int32_t>(negative ? -v : v);
}

struct TFoundTrack {
  std::unique_ptr<TTrackItem> Track;
  std::string File;     // the FILE line of its group
  bool Started = false;  // it had an INDEX 01 line
};

class TCueReader {
 public:
  explicit TCueReader(TCUEDetection& D) : d_(D) {}

  void Line(std::string_view line) {
    if (StartsWith(line, "FILE")) File(DropWord(line));
    else if (StartsWith(line, "TRACK")) Track(DropWord(DropWord(line)));
    else if (StartsWith(line, "INDEX")) Index(DropWord(line));
  }

  bool Finish() {
    // Sessions that keep no track are dropped with their tracks.
    std::unordered_set<const TSessionItem*> kept;
    const std::string last = qlp::LowerAscii(d_.FileName);
    int32_t index = 0;
    for (auto& f : tracks_) {
      TTrackItem* t = f.Track.get();
      t->Index = index++;
      std::string why;
      if (qlp::LowerAscii(f.File) != last)
        why = "in \"" + f.File + "\": only the data file of the last FILE line is read";
      else if (!f.Started)
        why = "no INDEX 01 line";
      else if (t->Length < 0 || !HasUsableGeometry(*t))
        why = "a sector layout that cannot be read";
      if (!why.empty()) {
        d_.PassedOver.push_back(PassedOverTrack(t->Index, why));
        continue;
      }
      kept.insert(t->Session);
      d_.Tracks.Add(std::move(f.Track));
    }
    for (auto& s : sessions_)
      if (kept.count(s.get())) d_.Sessions.Add(std::move(s));
    return d_.Tracks.Count() > 0;
  }

 private:
  void File(std::string_view rest) {
    std::string_view name, type;
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      size_t q = rest.find('"');
      name = rest.substr(0, q);
      type = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
      if (!type.empty()) type.remove_prefix(1);
    } else {
      size_t sp = rest.find(' ');
      name = rest.substr(0, sp);
      type = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    }
    d_.FileName = std::string(name);
    if (type == "BINARY") {
      sessions_.push_back(std::make_unique<TSessionItem>());
      session_ = sessions_.back().get();
      current_ = previous_ = nullptr;
    }
  }

  void Track(std::string_view type) {
    previous_ = current_;
    current_ = nullptr;
    if (!session_) return;  // no data file to lie in
    auto t = std::make_unique<TTrackItem>();
    t->Session = session_;
    for (const auto& g : kTrackTypes)
      if (type == g.Type) {
        t->DataSize = g.DataSize;
        t->SectorSize = g.SectorSize;
        t->HeaderSize = g.HeaderSize;
        t->Audio = g.Audio;
      }
    tracks_.push_back({std::move(t), d_.FileName, false});
    current_ = &tracks_.back();
  }

  void Index(std::string_view rest) {
    size_t sp = rest.find(' ');
    int32_t number = ToInteger(rest.substr(0, sp));
    std::string_view time = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    auto field = [&](size_t pos) { return ToInteger(pos < time.size() ? time.substr(pos, 2) : std::string_view()); };
    int64_t frame = int64_t{field(0)} * 4500 + int64_t{field(3)} * 75 + field(6);
    if (!current_) return;
    if (number == 1) {
      TTrackItem* t = current_->Track.get();
      t->StartSector = static_cast<int32_t>(frame);
      t->StartOffset = frame * t->SectorSize;
      current_->Started = true;
      if (previous_ && previous_->Track->EndOffset == 0) End(*previous_->Track, frame);
    } else if (number == 0 && previous_) {
      End(*previous_->Track, frame);
    }
  }

  static void End(TTrackItem& t, int64_t frame) {
    t.Length = static_cast<int32_t>(frame - t.StartSector);
    t.Size = int64_t{t.Length} * t.SectorSize;
    t.EndOffset = frame * t.SectorSize;
  }

  TCUEDetection& d_;
  std::vector<std::unique_ptr<TSessionItem>> sessions_;
  std::deque<TFoundTrack> tracks_;  // stable addresses for current_ and previous_
  TSessionItem* session_ = nullptr;
  TFoundTrack* current_ = nullptr;
  TFoundTrack* previous_ = nullptr;
};

}  // namespace

bool TCUEDetection::Detect(TStream& Stream) {
  auto text = ReadWholeText(Stream);
  if (!text) return false;
  TCueReader reader(*this);
  std::string_view rest(*text);
  while (!rest.empty()) {
    size_t end = rest.find_first_of("\r\n");
    reader.Line(TrimText(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return reader.Finish();
}

}  // namespace ql
