// What the description readers share (ext_detect.h). Which reader reads
// which description is the format table's to say (ext_formats.cpp).
#include "ext_detect.h"

namespace ql {

// Limit is tested before anything is read, so the string below, sized to the whole stream, is
// never larger than Limit bytes.
std::optional<std::string> ReadWholeText(TStream& Stream, int64_t Limit) {
  const int64_t size = Stream.Size();
  if (size > Limit) return std::nullopt;
  if (size == 0) throw EReadError();
  std::string text(static_cast<size_t>(size), '\0');
  Stream.ReadAt(0, text.data(), size);
  // Editors on Windows often put a UTF-8 byte-order mark in front.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

bool HasUsableGeometry(const TTrackItem& T) {
  if (T.SectorSize <= 0 || T.SectorSize > kMaxRawSectorSize) return false;
  if (T.DataSize <= 0 || T.HeaderSize < 0 || T.HeaderSize + T.DataSize > T.SectorSize) return false;
  if (T.StartOffset < 0 || T.Size < 0 || !T.Session) return false;
  // Audio tracks skip the session test. A data track whose StartSector lies before its session's
  // StartSector, say 150 against 11400, is refused.
  return T.Audio || T.StartSector >= T.Session->StartSector;
}

std::string PassedOverTrack(int32_t Index, const std::string& Why) {
  // Index counts from 0 and the text counts from 1. The widening keeps INT32_MAX + 1 from
  // overflowing.
  return "track " + std::to_string(int64_t{Index} + 1) + " (" + Why + ")";
}

std::string TracksBeyondTheDisc(int64_t Count) {
  // Count 3 gives "tracks 100 to 102".
  return (Count == 1 ? "track 100" : "tracks 100 to " + std::to_string(99 + Count)) +
         " (a disc holds at most 99 tracks)";
}

void KeepUsableTracks(TFoundTracks& Found, TDetection& Detection) {
  for (size_t i = 0; i < Found.size(); ++i) {
    // Every track is numbered by its place, usable or not, so the names in PassedOver match the
    // Index values of the kept tracks; Found holds only empty pointers afterwards.
    Found[i]->Index = static_cast<int32_t>(i);
    if (HasUsableGeometry(*Found[i]))
      Detection.Tracks.Add(std::move(Found[i]));
    else
      Detection.PassedOver.push_back(PassedOverTrack(static_cast<int32_t>(i), "a sector layout that cannot be read"));
  }
  Found.clear();
}

TTrackItem* TCDTextReader::TrackAt(int Number) const {
  if (Number < 1 || Number > static_cast<int>(tracks_.size())) return nullptr;
  return tracks_[static_cast<size_t>(Number - 1)].get();
}

void TCDTextReader::AddPack(const uint8_t* Pack) {
  const uint8_t type = Pack[0];
  const int track = Pack[1];
  // The language block is bits 4 to 6 of byte 3.
  const int block = (Pack[3] >> 4) & 7;
  if (block != 0) return;
  // This runs before the type test, so a pack of any type gives its track the album text gathered
  // so far.
  if (keepAlbum_)
    if (TTrackItem* t = TrackAt(track)) t->Album = album_;

  std::string TTrackItem::*field = nullptr;
  switch (type) {
    case 0x80: field = &TTrackItem::Title; break;
    case 0x81: field = &TTrackItem::Artist; break;
    case 0x83: field = &TTrackItem::Composer; break;
    default: return;
  }
  const char* text = reinterpret_cast<const char*>(Pack + 4);
  size_t start = 0;
  // Each NUL ends a piece and moves on to the next track. In a pack of track 2 with text
  // "AB\0CD\0…", "AB" goes to track 2 and "CD" to track 3. A text running past byte 12 sets start
  // to 13 and ends the loop.
  for (int k = 0; start <= 12; ++k) {
    size_t end = start;
    while (end < 12 && text[end] != '\0') ++end;
    std::string piece(text + start, end - start);
    // Track 0 is the disc: only its title is kept, as the album.
    if (track + k == 0) {
      if (type == 0x80 && keepAlbum_) album_ += piece;
    } else if (TTrackItem* t = TrackAt(track + k)) {
      t->*field += piece;
      if (keepAlbum_) t->Album = album_;
    }
    start = end + 1;  // past the NUL; past the end when the text runs on
  }
}

void TCDTextReader::Finish() {
  // A text of one TAB stands for the same text as the track before.
  const TTrackItem* before = nullptr;
  for (auto& t : tracks_) {
    for (std::string TTrackItem::*field : {&TTrackItem::Title, &TTrackItem::Artist, &TTrackItem::Composer})
      if (t.get()->*field == "\t") t.get()->*field = before ? before->*field : std::string();
    before = t.get();
  }
  for (auto& t : tracks_)
    for (std::string* s : {&t->Title, &t->Artist, &t->Composer, &t->Album}) *s = qlp::ToDisplayText(*s);
}

}  // namespace ql
