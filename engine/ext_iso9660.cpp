// Disc images: the full reader is being written; these are the pieces other
// units link against.
#include "ext_iso9660.h"

namespace ql {

TISOImage::TISOImage(TStream& S) { Stream = &S; }
TISOImage::~TISOImage() = default;

bool TISOImage::OpenDescriptor(const std::string&, const std::string&) { return false; }
void TISOImage::DetectSectorFormat() { SectorFormat = 0; }

int64_t TISOImage::SectorToOffset(int32_t Sector) const {
  if (!Track) throw EQLError("Sector " + std::to_string(Sector) + " lies in no session");
  return int64_t{Sector} * Track->SectorSize;
}

void TISOImage::ReadVolumeDescriptors() {}

void TISOImage::AddDataColumns(int TreeIndex) { Trees[TreeIndex]->AddFileSystemColumns(); }

std::unique_ptr<TStream> TISOImage::OpenCompanion(const std::string& FileName) {
  return std::make_unique<TFileStream>(qlp::ResolveCaseInsensitive(FileName), TFileStream::fmOpenRead);
}

TTrackItem* TISOImage::AddOwnTrack(std::unique_ptr<TTrackItem> T) { return OwnTracks[OwnTracks.Add(std::move(T))]; }

TISODirectoryEntry* TISODirectoryEntry::AddDirectory(TDirectoryEntry* Parent) {
  return Parent->AddDirectoryOf<TISODirectoryEntry>();
}

TISOFileEntry* TISODirectoryEntry::AddFile(TDirectoryEntry* Parent) {
  TISOFileEntry* f = Parent->AddFileOf<TISOFileEntry>();
  f->Parent = Parent;
  f->Owner = Parent->Owner;
  return f;
}

std::optional<int64_t> TISODirectoryEntry::GetInt64Property(std::string_view N) const {
  if (N == "StartSector") return StartSector;
  if (N == "EndSector") return EndSector;
  if (N == "Offset") return static_cast<int64_t>(Offset);
  return TDirectoryEntry::GetInt64Property(N);
}

std::optional<std::string> TISOFileEntry::GetTextProperty(std::string_view N) const {
  if (N == "Artist") return Artist;
  if (N == "Title") return Title;
  if (N == "Composer") return Composer;
  if (N == "Album") return Album;
  return TFileEntry::GetTextProperty(N);
}

std::optional<int64_t> TISOFileEntry::GetInt64Property(std::string_view N) const {
  if (N == "Offset") return static_cast<int64_t>(Offset);
  return TFileEntry::GetInt64Property(N);
}

TISOTree::TISOTree(TISOImage* Image, TStream* S, TTrackItem* T, int32_t)
    : TTree(Image, S, T), image_(Image) {}
int64_t TISOTree::BeginRead(TEntry*) { return 0; }
int64_t TISOTree::ReadBlock(TEntry*) { return 0; }
void TISOTree::EndRead(TEntry*) {}

std::string DecodeISOName(const uint8_t* Bytes, size_t Length, bool) {
  return qlp::ToDisplayText(std::string_view(reinterpret_cast<const char*>(Bytes), Length));
}

std::unique_ptr<TImage> CreateISOImage(TStream&) { throw EQLError("Disc images are not supported yet."); }

}  // namespace ql
