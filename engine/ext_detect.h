// What the four description readers (cue sheets, CCD control files,
// media-descriptor files, NRG footers) share: the whole-file
// read of a text description, the test of a track's sector geometry and the
// decoding of CD-Text packs.
//
// Every reader first gathers its tracks in a TFoundTracks list, so that
// CD-Text packs can address them by their place on the disc; at the end
// only the tracks that can be read are handed to the detection's list,
// numbered by their place. A track without usable geometry is passed over,
// named for the user, and the rest of the disc still opens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ext_bytes.h"
#include "ext_model.h"

namespace ql {

// Raw CD sectors are 2352 bytes, 2448 with their sub-channel data; no
// description may give a larger one.
constexpr int32_t kAudioSectorBytes = 2352;
constexpr int32_t kMaxRawSectorSize = 2448;
// Text descriptions (cue sheets, control files) larger than this are not
// descriptions at all: they are refused instead of being read into memory.
constexpr int64_t kMaxTextDescription = 4 << 20;

// The whole stream from its start, without a UTF-8 byte-order mark. An
// empty stream raises EReadError; none when it holds more than Limit bytes.
std::optional<std::string> ReadWholeText(TStream& Stream, int64_t Limit = kMaxTextDescription);

// True when a track's sectors can be read: a raw size within a CD sector,
// user bytes that fit in it after the header, no negative offset or size,
// and a data track that does not start before its session.
bool HasUsableGeometry(const TTrackItem& Track);

using TFoundTracks = std::vector<std::unique_ptr<TTrackItem>>;

// Numbers the tracks of Found by their place and appends the usable ones
// to the detection's Tracks, in order; the others are dropped and named in
// its PassedOver.
void KeepUsableTracks(TFoundTracks& Found, TDetection& Detection);
// "track N (Why)" for the track at Index.
std::string PassedOverTrack(int32_t Index, const std::string& Why);

// A disc holds at most 99 tracks: a description that lists more (the same
// sectors again and again) is read up to there.
constexpr size_t kMaxDiscTracks = 99;
// What is said of the Count tracks after the 99th.
std::string TracksBeyondTheDisc(int64_t Count);

// Reads CD-Text packs (their first 16 bytes: type, track, sequence, block
// and character position, 12 text bytes) into the titles, performers and
// composers of the tracks. Texts stand one after another, each ended by a
// NUL; a pack holds the end of one and the starts of the next ones, so the
// k-th text of a pack of track t belongs to track t + k. Only the first
// language block is read: further blocks repeat the texts in other
// languages. Track t is the t-th of Tracks, counted from 1.
class TCDTextReader {
 public:
  // With KeepAlbum the title of track 0 becomes every named track's album.
  TCDTextReader(TFoundTracks& Tracks, bool KeepAlbum) : tracks_(Tracks), keepAlbum_(KeepAlbum) {}
  void AddPack(const uint8_t* Pack);
  // The texts as display text (CD-Text is 8-bit Latin-1 unless it is UTF-8).
  void Finish();

 private:
  TTrackItem* TrackAt(int Number) const;

  TFoundTracks& tracks_;
  bool keepAlbum_;
  std::string album_;
};

}  // namespace ql
