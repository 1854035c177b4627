// The audio tracks of a disc image, shown as WAV files in one tree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ext_iso9660.h"
#include "ext_model.h"

namespace ql {

// An audio track's entry: a WAV file that reads the sectors of its own
// track, with the track's CD-Text texts.
class TAudioTrackEntry : public TISOFileEntry {
 public:
  const TTrackItem* Track = nullptr;
  std::string Artist, Title, Composer, Album;

  std::optional<std::string> GetTextProperty(std::string_view N) const override;
};

class TISOAudioTree : public TTree {
 public:
  // Track is the disc's first audio track; every entry is read with the
  // sector geometry of its own track. Stream is the image's data file.
  TISOAudioTree(TImage* Image, TStream* Stream, TTrackItem* Track);
  const char* ClassName() const override { return "TISOAudioTree"; }

  // The WAV header first, then each sector's samples as they stand.
  int64_t BeginRead(TEntry* Entry) override;
  int64_t ReadBlock(TEntry* Entry) override;
  void EndRead(TEntry* Entry) override;

 private:
  TStream& SourceOf(const TAudioTrackEntry& E) const;
};

// The sample bytes of an audio track: the user bytes of each of its raw
// sectors (2352 of them, whatever sub-channel data follows), of a last
// sector cut short as far as it goes.
int64_t AudioSampleBytes(const TTrackItem& Track);

// Name, Size, Title, Artist, Composer, Album.
void AddAudioColumns(TImage& Image, int TreeIndex);

constexpr int kWavHeaderSize = 46;
// A PCM header (44.1 kHz, 16 bits, two channels) for SampleBytes of samples,
// with the 18-byte format chunk.
std::array<uint8_t, kWavHeaderSize> WavHeader(int64_t SampleBytes);

// The file name of the audio track at Index (its place in the description,
// from 0, data tracks and tracks that cannot be read counted):
// the CD-Text pattern when the track has a title, the plain one otherwise;
// tokens in any case; made safe to be one file name.
std::string AudioTrackName(const TTrackItem& Track, int Index, const std::string& Pattern,
                           const std::string& CDTextPattern);

}  // namespace ql
