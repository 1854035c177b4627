// Cue sheets.
//
// A cue sheet is a text of lines, each starting with a keyword; only three
// matter here:
//   FILE "name" BINARY        a data file; every BINARY file opens a session
//   TRACK nn TYPE             a track; TYPE gives its sector geometry
//   INDEX nn mm:ss:ff         index 1 starts the track, index 0 its pregap
// Times count 75 frames (sectors) a second from the start of the track's
// own data file. A sheet may name one file for the whole disc, one file per
// track (as dumping tools write them), or the same file again before every
// track. A track ends where the next one of its FILE group has its pregap
// (or, without one, starts); the last track of a group ends where the next
// track in the same file begins, and the last track of a file runs to the
// file's end, which the disc image knows once it has opened the file.
// Two comments matter too: REM SESSION n starts a session of its own
// (CD-Extra discs), and REM LEAD-OUT mm:ss:ff ends the session before it.
// The file leaves out what a disc holds between two sessions, so a later
// session's file system, made for its place on the disc, is found through
// the disc address of its tracks (DiscSector). Other keywords (TITLE,
// PERFORMER, other REM lines) are passed over, so tracks of a cue sheet
// carry no CD-Text. A FILE name written with "\" between folders is
// found with "/" as well (the disc image looks for it).
//
// Lines end in CR, LF or CR LF. A TRACK before the first FILE and an INDEX
// before the first TRACK of its file have nothing to belong to and are
// passed over. Tracks of a FILE that is not BINARY (WAVE, MP3, AIFF: no raw
// sectors), of unknown type, without an INDEX 01 line or of negative length
// are dropped and named.

#include "ext_cue.h"

#include <cctype>
#include <deque>
#include <unordered_map>
#include <optional>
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
  std::string File;      // the FILE line of its group
  std::string FileType;  // and that line's type
  bool Started = false;  // it had an INDEX 01 line
  bool Ended = false;
  std::optional<int64_t> Pregap;  // the frame of its INDEX 00 line
};

class TCueReader {
 public:
  explicit TCueReader(TCUEDetection& D) : d_(D) {}

  void Line(std::string_view line) {
    if (StartsWith(line, "FILE")) File(DropWord(line));
    else if (StartsWith(line, "TRACK")) Track(DropWord(DropWord(line)));
    else if (StartsWith(line, "INDEX")) Index(DropWord(line));
    else if (StartsWith(line, "REM ")) Remark(DropWord(line));
  }

  bool Finish() {
    EndAtTheNextTrackOfTheFile();
    // Sessions that keep no track are dropped with their tracks.
    std::unordered_set<const TSessionItem*> kept;
    int32_t index = 0;
    for (auto& f : tracks_) {
      TTrackItem* t = f.Track.get();
      t->Index = index++;
      std::string why;
      if (f.FileType != "BINARY")
        why = "\"" + f.File + "\" " + (f.FileType.empty() ? "has no file type" : "is of type " + f.FileType) +
              ", not raw sectors";
      else if (!f.Started)
        why = "no INDEX 01 line";
      else if (t->Length < 0 || !HasUsableGeometry(*t))
        why = "a sector layout that cannot be read";
      if (!why.empty()) {
        d_.PassedOver.push_back(PassedOverTrack(t->Index, why));
        continue;
      }
      t->FileName = f.File;
      t->ToFileEnd = !f.Ended;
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
    fileType_ = std::string(type);
    haveFile_ = true;
    if (type == "BINARY") {
      sessions_.push_back(std::make_unique<TSessionItem>());
      session_ = sessions_.back().get();
    }
    // Times count from the start of each file: a track of another file
    // never ends one of this file.
    current_ = previous_ = nullptr;
    // Where a file lies on the disc the sheet does not say.
    shift_.reset();
    leadOut_.reset();
    sessionOpen_ = false;
  }

  // A comment that is not what we read, or does not read as a number or a
  // time, is passed over like any other.
  void Remark(std::string_view rest) {
    try {
      if (StartsWith(rest, "SESSION ")) Session(DropWord(rest));
      else if (StartsWith(rest, "LEAD-OUT ")) LeadOut(DropWord(rest));
    } catch (const EQLError&) {
    }
  }

  // REM SESSION n (CD-Extra, multi-session dumps): the tracks after it lie
  // in a session of their own. A FILE line opens one anyway; within one
  // file the session starts with its first track.
  void Session(std::string_view number) {
    const int32_t n = ToInteger(TrimText(number));
    if (n <= sessionNumber_) return;
    sessionNumber_ = n;
    if (!haveFile_) return;
    sessions_.push_back(std::make_unique<TSessionItem>());
    session_ = sessions_.back().get();
    sessionOpen_ = true;
  }

  // REM LEAD-OUT mm:ss:ff: where the session before the next one ends.
  void LeadOut(std::string_view time) {
    leadOut_ = Frame(time);
    if (current_ && current_->Started && !current_->Ended && *leadOut_ >= current_->Track->StartSector)
      End(*current_, *leadOut_);
  }

  static int64_t Frame(std::string_view time) {
    auto field = [&](size_t pos) { return ToInteger(pos < time.size() ? time.substr(pos, 2) : std::string_view()); };
    return int64_t{field(0)} * 4500 + int64_t{field(3)} * 75 + field(6);
  }

  void Track(std::string_view type) {
    previous_ = current_;
    current_ = nullptr;
    if (!haveFile_) return;  // no data file to lie in
    auto t = std::make_unique<TTrackItem>();
    t->Session = session_;
    for (const auto& g : kTrackTypes)
      if (type == g.Type) {
        t->DataSize = g.DataSize;
        t->SectorSize = g.SectorSize;
        t->HeaderSize = g.HeaderSize;
        t->Audio = g.Audio;
      }
    tracks_.push_back({std::move(t), d_.FileName, fileType_, false, false, std::nullopt});
    current_ = &tracks_.back();
  }

  // A group's last track ends where the next track of the same data file
  // begins (at its pregap, if the file holds one); without one it runs to
  // the end of its file.
  void EndAtTheNextTrackOfTheFile() {
    // From the last track back: where the next track of each file begins.
    std::unordered_map<std::string, int64_t> nextBegin;
    for (auto t = tracks_.rbegin(); t != tracks_.rend(); ++t) {
      ++d_.TracksLookedAt;
      const std::string file = qlp::LowerAscii(t->File);
      if (!t->Ended && t->Started)
        if (auto n = nextBegin.find(file); n != nextBegin.end()) End(*t, n->second);
      if (t->Pregap || t->Started) nextBegin[file] = t->Pregap ? *t->Pregap : t->Track->StartSector;
    }
  }

  void Index(std::string_view rest) {
    size_t sp = rest.find(' ');
    int32_t number = ToInteger(rest.substr(0, sp));
    std::string_view time = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    const int64_t frame = Frame(time);
    if (!current_) return;
    if (number == 1) {
      TTrackItem* t = current_->Track.get();
      t->StartSector = static_cast<int32_t>(frame);
      t->StartOffset = frame * t->SectorSize;
      current_->Started = true;
      if (previous_ && !previous_->Ended) End(*previous_, frame);
      if (sessionOpen_) StartSession(*t, frame);
      if (shift_) t->DiscSector = static_cast<int32_t>(frame + *shift_);
    } else if (number == 0) {
      if (!current_->Pregap) current_->Pregap = frame;
      if (previous_) End(*previous_, frame);
    }
  }

  // The first track of a session that REM SESSION opened in the middle of
  // a file. The file does not hold what a disc has between two sessions
  // (the lead-out, the next lead-in and the pregap: 11,400 sectors after
  // the first session, 6,900 after a later one), but its file system was
  // made for its place on the disc.
  void StartSession(const TTrackItem& t, int64_t frame) {
    sessionOpen_ = false;
    session_->StartSector = t.StartSector;
    session_->StartOffset = t.StartOffset;
    const int64_t end = leadOut_ ? *leadOut_ : frame;
    const int64_t gap = sessionNumber_ == 2 ? 11400 : 6900;
    shift_ = end + (shift_ ? *shift_ : 0) + gap - frame;
    leadOut_.reset();
  }

  static void End(TFoundTrack& f, int64_t frame) {
    TTrackItem& t = *f.Track;
    t.Length = static_cast<int32_t>(frame - t.StartSector);
    t.Size = int64_t{t.Length} * t.SectorSize;
    t.EndOffset = frame * t.SectorSize;
    f.Ended = true;
  }

  TCUEDetection& d_;
  std::vector<std::unique_ptr<TSessionItem>> sessions_;
  std::deque<TFoundTrack> tracks_;  // stable addresses for current_ and previous_
  TSessionItem* session_ = nullptr;
  std::string fileType_;
  bool haveFile_ = false;
  TFoundTrack* current_ = nullptr;
  TFoundTrack* previous_ = nullptr;
  // Sessions of REM SESSION lines: the number of the last one, whether it
  // waits for its first track, and what turns a frame of the current file
  // into a disc address (once a session moved it), with the REM LEAD-OUT
  // frame of the session before.
  int32_t sessionNumber_ = 1;
  bool sessionOpen_ = false;
  std::optional<int64_t> shift_, leadOut_;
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
