// Audio tracks as WAV files.
//
// Every audio track of a description becomes one file of the "Audio tracks"
// tree, named from the user's patterns and the track's CD-Text. Extracting
// it writes a 46-byte WAV header, then the user bytes of each raw sector
// from the track's byte offset in the data file, one sector per block.
// Each entry keeps its own track, so a disc whose tracks differ in sector
// size (sub-channel data after some of them) gives every WAV file its own
// samples and nothing else. Tracks whose sectors cannot be read are not
// listed.

#include "ext_iso9660_audio.h"

#include <algorithm>
#include <cstring>

#include "ext_detect.h"
#include "ext_iso9660.h"
#include "ext_readers.h"

namespace ql {

namespace {

// Replaces Token everywhere in Text, without regard to case; the inserted
// text is not searched again for this token.
void ReplaceToken(std::string& Text, std::string_view Token, const std::string& Value) {
  const std::string lowToken = qlp::LowerAscii(Token);
  std::string out;
  size_t i = 0;
  while (i < Text.size()) {
    if (qlp::LowerAscii(std::string_view(Text).substr(i, Token.size())) == lowToken) {
      out += Value;
      i += Token.size();
    } else {
      out += Text[i++];
    }
  }
  Text = std::move(out);
}

void PutLE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

TISOAudioTree* FindAudioTree(TImage& Image) {
  for (TTree* t : Image.Trees)
    if (t->TreeType == ttAudio)
      if (auto* a = dynamic_cast<TISOAudioTree*>(t)) return a;
  return nullptr;
}

}  // namespace

std::optional<std::string> TAudioTrackEntry::GetTextProperty(std::string_view N) const {
  if (N == "Artist") return Artist;
  if (N == "Title") return Title;
  if (N == "Composer") return Composer;
  if (N == "Album") return Album;
  return TISOFileEntry::GetTextProperty(N);
}

TISOAudioTree::TISOAudioTree(TImage* Image, TStream* Stream, TTrackItem* Track) : TTree(Image, Stream, Track) {
  Caption = "Audio tracks";
  TreeType = ttAudio;
}

std::array<uint8_t, kWavHeaderSize> WavHeader(int64_t SampleBytes) {
  std::array<uint8_t, kWavHeaderSize> h{};
  const uint64_t n = static_cast<uint64_t>(SampleBytes);
  std::memcpy(&h[0], "RIFF", 4);
  PutLE(&h[4], n + 38, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  PutLE(&h[16], 18, 4);
  PutLE(&h[20], 1, 2);       // PCM
  PutLE(&h[22], 2, 2);       // channels
  PutLE(&h[24], 44100, 4);   // samples per second
  PutLE(&h[28], 176400, 4);  // bytes per second
  PutLE(&h[32], 4, 2);       // bytes per sample frame
  PutLE(&h[34], 16, 2);      // bits per sample
  PutLE(&h[36], 0, 2);       // no format extension
  std::memcpy(&h[38], "data", 4);
  PutLE(&h[42], n, 4);
  return h;
}

std::string AudioTrackName(const TTrackItem& T, int Index, const std::string& Pattern,
                           const std::string& CDTextPattern) {
  std::string name;
  const std::string number = std::to_string(Index);
  if (!T.Title.empty()) {
    name = CDTextPattern;
    ReplaceToken(name, "[artist]", T.Artist);
    ReplaceToken(name, "[title]", T.Title);
    ReplaceToken(name, "[track]", number);
    ReplaceToken(name, "[album]", T.Album);
    ReplaceToken(name, "[composer]", T.Composer);
  } else {
    name = Pattern;
    ReplaceToken(name, "[track]", number);
  }
  // A "/" in a title or pattern names no folder.
  return qlp::SafeFileName(name + ".wav");
}

void AddAudioColumns(TImage& Image, int TreeIndex) {
  TTree* t = Image.Trees[TreeIndex];
  const TResourceStrings& rs = ResourceStrings;
  t->AddColumn("Name", tkAString, rs.cpfilename, 0);
  t->AddColumn("Size", tkInt64, rs.cpsize, 1);
  t->AddColumn("Title", tkAString, rs.cptitle, 0);
  t->AddColumn("Artist", tkAString, rs.cpartist, 0);
  t->AddColumn("Composer", tkAString, rs.cpcomposer, 0);
  t->AddColumn("Album", tkAString, rs.cpalbum, 0);
}

void AddAudioTrack(TISOImage& Image, TTrackItem* Track, int Index) {
  if (!Track || !HasUsableGeometry(*Track) || !Image.Stream) return;
  TISOAudioTree* tree = FindAudioTree(Image);
  if (!tree) {
    auto made = std::make_unique<TISOAudioTree>(&Image, Image.Stream, Track);
    tree = made.get();
    AddAudioColumns(Image, Image.Trees.Add(std::move(made)));
  }
  TQLHost& host = Host();
  TAudioTrackEntry* e = tree->Root()->AddFileOf<TAudioTrackEntry>();
  e->EntryType = "File";
  e->Parent = tree->Root();
  e->Owner = tree;
  e->Track = Track;
  e->Offset = static_cast<uint64_t>(Track->StartOffset);
  e->Size = AudioSampleBytes(*Track) + kWavHeaderSize;
  e->Name = AudioTrackName(*Track, Index, host.AudioNamePattern(), host.AudioCDTextNamePattern());
  if (!Track->Title.empty()) {
    e->Title = Track->Title;
    e->Artist = Track->Artist;
    e->Composer = Track->Composer;
    e->Album = Track->Album;
  }
  tree->Session = Track->Session;
}

int64_t AudioSampleBytes(const TTrackItem& T) {
  if (T.SectorSize <= 0 || T.Size <= 0) return 0;
  const int64_t whole = T.Size / T.SectorSize, rest = T.Size % T.SectorSize;
  return whole * T.DataSize + std::clamp<int64_t>(rest - T.HeaderSize, 0, T.DataSize);
}

// A cue sheet may keep every track in a file of its own.
TStream& TISOAudioTree::SourceOf(const TAudioTrackEntry& E) const {
  return E.Track->Source ? *E.Track->Source : *Stream;
}

int64_t TISOAudioTree::BeginRead(TEntry* Entry) {
  const auto* e = static_cast<TAudioTrackEntry*>(Entry);
  Buffer.resize(static_cast<size_t>(std::max<int32_t>(e->Track->DataSize, kWavHeaderSize)));
  SourceOf(*e).Seek(static_cast<int64_t>(e->Offset));
  const auto header = WavHeader(Entry->Size - kWavHeaderSize);
  std::copy(header.begin(), header.end(), Buffer.begin());
  return kWavHeaderSize;
}

int64_t TISOAudioTree::ReadBlock(TEntry* Entry) {
  const auto* e = static_cast<TAudioTrackEntry*>(Entry);
  const TTrackItem& t = *e->Track;
  TStream& in = SourceOf(*e);
  in.Seek(t.HeaderSize, TSeekOrigin::Current);
  const int64_t want = std::min<int64_t>(Entry->Size - Done, t.DataSize);
  const int64_t got = want > 0 ? in.Read(Buffer.data(), want) : 0;
  in.Seek(t.SectorSize - t.DataSize - t.HeaderSize, TSeekOrigin::Current);
  return got;
}

void TISOAudioTree::EndRead(TEntry*) { Buffer.clear(); }

}  // namespace ql
