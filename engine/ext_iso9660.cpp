// Disc images and their ISO 9660 / Joliet file systems.
//
// Layout. A disc is a run of sectors; the data file stores each one either
// as its 2048 user bytes, as 2336 bytes (8-byte subheader first) or as a raw
// 2352-byte sector (sync, address and mode byte; mode 2 adds an 8-byte
// subheader). A description file (.ccd, .mds, .nrg footer, .cue) says where
// the tracks and sessions lie; without one we probe for the ISO 9660
// identifier "CD001" at sector 16 of each layout. Sector numbers map to file
// offsets through a sector map built from the sessions and their tracks
// (PlaceOf, SectorToOffset): a session's sectors count on from its start,
// each with the size and header of the track that holds it, so a tree that
// lists files of an earlier session of another layout reads them right.
//
// ISO 9660 (ECMA-119) starts with volume descriptors at sector 16: primary
// (1), supplementary (2; Joliet when it carries one of the UCS-2 escape
// sequences, ISO 9660:1999's enhanced descriptor when it is of version 2
// without escape sequences: 8-bit names as recorded, no version), terminator (255). "BEA01" in the sector after the terminator
// announces UDF. Each descriptor holds the root folder's record; a folder's
// extent is a run of sectors of directory records that never cross a sector
// boundary, a zero length byte ending the records of a sector.
//
// Strategy. A tree reads its whole hierarchy when it is made, one sector
// buffer per open folder level. Every record is checked against its sector
// before a field is read; folder loops and folder graphs that would make the
// walk explode are cut off. File data is served one sector's user data per
// ReadBlock through the buffered stream, extent after extent; to a file,
// plain sectors go as runs (NextRun) and raw ones as the user parts of
// runs of sectors (NextSectors).

#include "ext_iso9660.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "ext_bytes.h"
#include "ext_detect.h"
#include "ext_formats.h"
#include "ext_readers.h"
#include "ext_text.h"

namespace ql {

namespace {

constexpr int64_t kDescriptorSector = 16;
constexpr size_t kDescriptorBytes = 2048;

// Volume descriptor fields (byte offsets in its sector).
enum : size_t {
  kVdType = 0,          // 1 primary, 2 supplementary, 255 terminator
  kVdIdentifier = 1,    // "CD001" (or "BEA01" and the like of UDF), 5 bytes
  kVdVersion = 6,       // 1; 2 for ISO 9660:1999's enhanced descriptor
  kVdVolumeId = 40,     // the label, 32 bytes
  kVdEscapes = 88,      // escape sequences, 32 bytes: Joliet's "%/@", "%/C", "%/E"
  kVdRootRecord = 156,  // the root folder's directory record, 34 bytes
};
constexpr size_t kVolumeIdBytes = 32;

// Directory record fields (byte offsets in the record); the name follows
// the fixed part.
enum : size_t {
  kDrLength = 0,       // of the whole record; 0 ends the records of a sector
  kDrExtent = 2,       // first sector, little-endian 32 bits (big-endian copy at 6)
  kDrDataLength = 10,  // bytes, little-endian 32 bits (big-endian copy at 14)
  kDrDate = 18,        // years since 1900, month, day, hour, minute, second
  kDrFlags = 25,
  kDrNameLength = 32,
  kRecordFixed = 33,  // where the name starts
};
// An associated file (a resource fork of the file of the same name)
// carries bit 2.
enum : uint8_t { kFlagDirectory = 0x02, kFlagAssociated = 0x04, kFlagMoreExtents = 0x80 };

bool IsCD001(const uint8_t* six) { return std::memcmp(six + kVdIdentifier, "CD001", 5) == 0; }
// The start of a UDF volume recognition sequence (ECMA-167).
bool IsBEA01(const uint8_t* six) { return std::memcmp(six + kVdIdentifier, "BEA01", 5) == 0; }
// Sector 16 of a disc with a file system we read: ISO 9660, or UDF alone.
bool IsVolumeStart(const uint8_t* six) { return IsCD001(six) || IsBEA01(six); }

// The escape sequences of a Joliet supplementary descriptor (UCS-2 levels 1 to 3).
bool HasJolietEscape(const uint8_t* descriptor) {
  const uint8_t* e = descriptor + kVdEscapes;
  return e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

// ISO 9660:1999's enhanced volume descriptor: a supplementary one of
// version 2 whose names follow no character set of an escape sequence.
bool IsEnhanced(const uint8_t* descriptor) {
  static const uint8_t kNoEscapes[32] = {};
  return descriptor[kVdType] == 2 && descriptor[kVdVersion] == 2 &&
         std::memcmp(descriptor + kVdEscapes, kNoEscapes, sizeof kNoEscapes) == 0;
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Sector counts of an extent, rounded up.
int64_t SectorsOf(int64_t Bytes, int64_t DataSize) { return (Bytes + DataSize - 1) / DataSize; }

}  // namespace

// ---------------------------------------------------------------------------
// Names

namespace {

// Code page 852 (the PC's Central European code page) from 0x80 on: what
// the 8-bit bytes of ISO 9660 names stand for.
constexpr uint16_t kCp852High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7,
    0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE, 0x0179, 0x00C4, 0x0106,
    0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D, 0x017E,
    0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A,
    0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE,
    0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,
    0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4,
    0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
};

}  // namespace

std::string DecodeISOName(const uint8_t* Bytes, size_t Length, bool Ucs2, bool Utf8) {
  std::string out;
  if (!Ucs2) {
    if (Utf8) {
      out.assign(reinterpret_cast<const char*>(Bytes), Length);
      out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
      if (qlp::IsValidUtf8(out)) return out;
      out.clear();
    }
    out.reserve(Length);
    for (size_t i = 0; i < Length; ++i) {
      if (Bytes[i] == 0) continue;
      if (Bytes[i] < 0x80)
        out.push_back(static_cast<char>(Bytes[i]));
      else
        qlp::AppendUtf8(out, kCp852High[Bytes[i] - 0x80]);
    }
    return out;
  }
  out.reserve(Length);
  const size_t units = Length / 2;  // an odd last byte is dropped
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = uint32_t{Bytes[2 * i]} << 8 | Bytes[2 * i + 1];
    // Some writers store UTF-16: join a surrogate pair, replace a lone one.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      uint32_t low = uint32_t{Bytes[2 * i + 2]} << 8 | Bytes[2 * i + 3];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    qlp::AppendUtf8(out, c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The image

TISOImage::TISOImage(TStream& S) {
  Stream = &S;
  const std::string name = S.FileName();
  Ext = qlp::ExtractFileExt(name);
  BaseName = name.substr(0, name.size() - Ext.size());

  Build();
  if (AssociatedFiles > 0)
    Host().ShowMessage(std::to_string(AssociatedFiles) +
                       (AssociatedFiles == 1 ? " associated file (a resource fork of the file of its name) is"
                                             : " associated files (resource forks of the files of their names) are") +
                       " not listed.");
}

void TISOImage::Build() {
  for (const TDescriptionFormat& format : DescriptionFormats()) {
    const std::string desc(format.Extension), data(format.DataExtension);
    const bool r = OpenDescriptor(format);
    const std::string ext = qlp::LowerAscii(Ext);
    if (r && ext == "." + desc) return;
    if (!r && !data.empty() && ext == "." + data) return;  // the user declined
  }
  DetectSectorFormat();
  if (SectorFormat != 0) ReadVolumeDescriptors();
}

int64_t TISOImage::StoredSize() const {
  int64_t size = TImage::StoredSize();
  for (const auto& f : dataFiles_) size += f->Size();
  return size;
}

TISOImage::~TISOImage() {
  // Trees read through the streams and tracks below; let them go first.
  Trees.Clear();
}

namespace {

// Why a companion file does not open: one that is not there is not found;
// one that is there but cannot be read says why.
std::string CompanionFailure(const std::string& What, const std::string& Path, int Error) {
  if (Error == 0 || Error == ENOENT) return "Cannot find corresponding " + What + ": " + Path;
  return "Cannot open corresponding " + What + ": " + Path + ": " + qlp::ErrorText(Error);
}

}  // namespace

bool TISOImage::OpenDescriptor(const TDescriptionFormat& Format) {
  const std::string DescExt(Format.Extension), DataExt(Format.DataExtension);
  TQLHost& host = Host();
  bool result = false;
  if (!DataExt.empty() && qlp::LowerAscii(Ext) == "." + DataExt) {
    // The user opened the data file: move to its description.
    const std::string desc = BaseName + "." + DescExt;
    try {
      AdoptStream(OpenCompanion(desc));
      Ext = "." + DescExt;
    } catch (const EFOpenError& e) {
      const std::string text = CompanionFailure(UpperAscii(DescExt) + " file", desc, e.Error) +
                               "\nDo you want to continue opening this file?";
      if (host.MessageBox(text, "Error", TMsgButtons::YesNo, TMsgIcon::None) == mrYes) result = true;
    }
  }
  if (qlp::LowerAscii(Ext) != "." + DescExt) return result;

  Detection = Format.CreateReader();
  const bool detected = Detection->Detect(*Stream);
  if (!Detection->PassedOver.empty()) {
    // Said once, however many there are.
    host.ShowMessage("Not every track of this disc can be read; passed over: " + FirstNames(Detection->PassedOver) +
                     ".");
  }
  if (!detected) {
    Detection.reset();
    return result;
  }
  if (!DataExt.empty() || Format.NamesDataFiles) {
    const bool opened = Format.NamesDataFiles ? OpenCueDataFiles() : OpenDataFile(BaseName + "." + DataExt);
    if (!opened) {
      Detection.reset();
      return result;
    }
  }
  result = true;
  Sessions = std::move(Detection->Sessions);
  ReadRawHeaders();
  BuildSectorMap();
  TStream* data = Stream;
  for (int i = 0; i < Detection->Tracks.Count(); ++i) {
    TTrackItem* t = Detection->Tracks[i];
    Stream = t->Source ? t->Source : data;
    if (t->Audio) {
      AddAudioTrack(*this, t, t->Index);
    } else {
      Track = t;
      SectorFormat = 2;
      ReadVolumeDescriptors();
    }
  }
  Stream = data;
  return result;
}

bool TISOImage::OpenDataFile(const std::string& FileName) {
  try {
    AdoptStream(OpenCompanion(FileName));
    return true;
  } catch (const EFOpenError& e) {
    Host().MessageBox(CompanionFailure("file", FileName, e.Error), "Error", TMsgButtons::OK, TMsgIcon::Error);
    return false;
  }
}

// Every file the sheet's tracks lie in, each opened once however often the
// sheet names it; the first becomes the image's data stream. Nothing moves
// until all of them are open.
bool TISOImage::OpenCueDataFiles() {
  const std::string folder = qlp::ExtractFilePath(BaseName);
  std::vector<std::unique_ptr<TStream>> files;
  std::unordered_map<std::string, TStream*> byName, byPath;
  for (TTrackItem* t : Detection->Tracks) {
    std::string name = folder + (t->FileName.empty() ? Detection->DataFileName() : t->FileName);
    // Sheets written on Windows put "\" between folders.
    if (name.find('\\') != std::string::npos && !qlp::FileExists(qlp::ResolveCaseInsensitive(name)))
      std::replace(name.begin() + static_cast<std::ptrdiff_t>(folder.size()), name.end(), '\\', '/');
    TStream*& named = byName[name];
    if (!named) {
      TStream*& source = byPath[qlp::ResolveCaseInsensitive(name)];
      if (!source) {
        try {
          files.push_back(OpenCompanion(name));
        } catch (const EFOpenError& e) {
          Host().MessageBox(CompanionFailure("file", name, e.Error), "Error", TMsgButtons::OK, TMsgIcon::Error);
          return false;
        }
        source = files.back().get();
      }
      named = source;
    }
    t->Source = named;
    // A cue sheet does not say how long the last track of a file is.
    if (t->ToFileEnd) t->Size = std::max<int64_t>(0, named->Size() - t->StartOffset);
  }
  if (files.empty()) return OpenDataFile(folder + Detection->DataFileName());
  AdoptStream(std::move(files.front()));
  for (size_t i = 1; i < files.size(); ++i) dataFiles_.push_back(std::move(files[i]));
  return true;
}

void TISOImage::DetectSectorFormat() {
  SectorFormat = 0;
  // Sector 16 of each layout: where the first volume descriptor would be.
  constexpr int64_t kPlain = kDescriptorSector * 2048, k2336 = kDescriptorSector * 2336,
                    kRaw = kDescriptorSector * 2352;
  if (!Stream || Stream->Size() <= kPlain) return;

  Sessions = TSessionList();
  TSessionItem* session = Sessions[Sessions.Add(std::make_unique<TSessionItem>())];
  Track = AddOwnTrack(std::make_unique<TTrackItem>());
  Track->Session = session;
  Track->Size = Stream->Size();

  uint8_t id[6];
  auto layout = [&](int32_t sectorSize, int32_t headerSize, int32_t format) {
    Track->SectorSize = sectorSize;
    Track->DataSize = 2048;
    Track->HeaderSize = headerSize;
    SectorFormat = format;
    BuildSectorMap();
  };
  Stream->ReadAt(kPlain, id, 6);
  if (IsVolumeStart(id)) return layout(2048, 0, 2);
  Stream->ReadAt(k2336 + 8, id, 6);
  if (IsVolumeStart(id)) return layout(2336, 8, 2);

  uint8_t header[16];
  Stream->ReadAt(kRaw, header, 16);
  const uint8_t mode = header[15];
  // Any other mode byte would give sectors without a known size.
  if (mode != 1 && mode != 2) return;
  if (mode == 2) Stream->Seek(8, TSeekOrigin::Current);
  Stream->ReadBuffer(id, 6);
  if (IsVolumeStart(id)) layout(2352, mode == 1 ? 16 : 24, 1);
}

void TISOImage::BuildSectorMap() {
  map_.clear();
  std::vector<const TTrackItem*> tracks;
  if (Detection)
    for (TTrackItem* t : Detection->Tracks) tracks.push_back(t);
  else if (Track)
    tracks.push_back(Track);
  if (tracks.empty()) return;
  // A session's sectors count on from its start with the geometry of its
  // first data track; a later data track starts a segment of its own where
  // the description puts it when its geometry differs, or when sectors of
  // another size (audio tracks before data) lie before it in the session.
  // Audio tracks are read by their offsets, not through the map, so they
  // shape it only in a session without data. A session without a track of
  // its own is laid out like the disc's first track. The sectors of a cue
  // sheet's data files count each from its own start: every segment keeps
  // its file.
  std::unordered_map<const TSessionItem*, std::vector<const TTrackItem*>> data, audio;
  for (const TTrackItem* t : tracks) (t->Audio ? audio : data)[t->Session].push_back(t);
  auto byStart = [](const TTrackItem* a, const TTrackItem* b) { return a->StartSector < b->StartSector; };
  for (TSessionItem* s : Sessions) {
    std::vector<const TTrackItem*> own = data.count(s) ? data[s] : audio[s];
    std::stable_sort(own.begin(), own.end(), byStart);
    const TTrackItem* first = own.empty() ? tracks.front() : own.front();
    map_.push_back({s->StartSector, s->StartOffset, first, first->Source});
    for (const TTrackItem* t : own) {
      const TSegment& last = map_.back();
      if (t->StartSector <= last.StartSector) continue;
      const auto before = audio.find(s);
      const bool otherSizeBefore = before != audio.end() && std::any_of(before->second.begin(), before->second.end(), [&](const TTrackItem* a) {
        return a->StartSector >= last.StartSector && a->StartSector < t->StartSector && a->SectorSize != t->SectorSize;
      });
      if (t->SectorSize != last.Track->SectorSize || otherSizeBefore)
        map_.push_back({t->StartSector, t->StartOffset, t, t->Source});
      else if (t->HeaderSize != last.Track->HeaderSize || t->DataSize != last.Track->DataSize)
        map_.push_back(
            {t->StartSector, last.StartOffset + (t->StartSector - last.StartSector) * t->SectorSize, t, t->Source});
    }
  }
  // Sessions stand in ascending order; a damaged description need not. Of
  // segments that start at one sector (cue sheets start every file group
  // at 0), one of a data track is found before one of audio.
  std::stable_sort(map_.begin(), map_.end(), [](const TSegment& a, const TSegment& b) {
    if (a.StartSector != b.StartSector) return a.StartSector < b.StartSector;
    return a.Track->Audio && !b.Track->Audio;
  });
}

TISOImage::TSectorPlace TISOImage::PlaceOf(int64_t Sector, const TStream* In) const {
  ++MapLookups;
  auto holds = [this, In](const TSegment& g) {
    ++MapSteps;
    return !In || !g.File || g.File == In;
  };
  // The last segment of the file that starts at or before the sector holds it.
  auto next = std::upper_bound(map_.begin(), map_.end(), Sector, [this](int64_t s, const TSegment& g) {
    ++MapSteps;
    return s < g.StartSector;
  });
  auto at = next;
  while (at != map_.begin() && !holds(*std::prev(at))) --at;
  // A sector before every session: the description is damaged.
  if (at == map_.begin()) throw EReadError();
  const TSegment& g = *std::prev(at);
  while (next != map_.end() && !holds(*next)) ++next;
  TSectorPlace place;
  if (__builtin_mul_overflow(Sector - g.StartSector, int64_t{g.Track->SectorSize}, &place.Offset) ||
      __builtin_add_overflow(place.Offset, g.StartOffset, &place.Offset) || place.Offset < 0)
    throw EReadError();
  place.Track = g.Track;
  place.Following = next != map_.end() ? next->StartSector - Sector
                                       : std::numeric_limits<int64_t>::max() - std::max<int64_t>(Sector, 0);
  return place;
}

void TISOImage::AddDataColumns(int TreeIndex) { Trees[TreeIndex]->AddFileSystemColumns(); }

std::unique_ptr<TStream> TISOImage::OpenCompanion(const std::string& FileName) {
  return std::make_unique<TFileStream>(qlp::ResolveCaseInsensitive(FileName), TFileStream::fmOpenRead);
}

TTrackItem* TISOImage::AddOwnTrack(std::unique_ptr<TTrackItem> T) { return OwnTracks[OwnTracks.Add(std::move(T))]; }

int64_t TISOImage::FileSystemBase(const TTrackItem& Track, const std::function<bool(int64_t Base)>& FoundAt) {
  const int64_t trackStart = Track.StartSector;
  if ((trackStart == 0 && !Track.DiscSector) || FoundAt(0)) return 0;
  if (trackStart != 0 && FoundAt(trackStart)) return trackStart;
  // Made for the track's place on the disc (a later session of a cue
  // sheet, whose file holds no gap between the sessions).
  if (Track.DiscSector && *Track.DiscSector != trackStart && FoundAt(trackStart - *Track.DiscSector))
    return trackStart - *Track.DiscSector;
  return 0;
}

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

int FromBcd(uint8_t b) { return (b >> 4) <= 9 && (b & 15) <= 9 ? (b >> 4) * 10 + (b & 15) : -1; }

}  // namespace

// A raw sector says itself what it is: sync bytes, its disc address and its
// mode. Where the description says otherwise (a cue type that does not
// match, a Mode 2 disc called Mode 1), the sector's own header is right.
void TISOImage::ReadRawHeaders() {
  for (TTrackItem* t : Detection->Tracks) {
    if (t->Audio || t->SectorSize < kAudioSectorBytes || t->StartOffset < 0) continue;
    TStream* in = t->Source ? t->Source : Stream;
    uint8_t h[16];
    if (t->StartOffset > in->Size() - int64_t{sizeof h}) continue;
    in->ReadAt(t->StartOffset, h, sizeof h);
    if (std::memcmp(h, kSync, sizeof kSync) != 0) continue;
    if (h[15] == 1) {
      t->HeaderSize = 16;
      t->DataSize = 2048;
    } else if (h[15] == 2 && t->HeaderSize != 24) {
      t->HeaderSize = 24;
      if (t->DataSize > 2328) t->DataSize = 2048;
    }
    const int m = FromBcd(h[12]), sec = FromBcd(h[13]), f = FromBcd(h[14]);
    if (m < 0 || sec < 0 || sec >= 60 || f < 0 || f >= 75) continue;
    const int32_t address = (m * 60 + sec) * 75 + f - 150;
    t->DiscSector = address;
  }
}

void TISOImage::ReadVolumeDescriptors() {
  TTrackItem* track = Track;
  if (!track || !Stream) return;
  // A geometry no file system of ours lies in (a damaged description):
  // nothing to read on this track.
  if (track->DataSize < static_cast<int32_t>(kDescriptorBytes) || track->HeaderSize < 0 ||
      track->SectorSize > kMaxRawSectorSize || track->SectorSize < track->HeaderSize + track->DataSize)
    return;

  auto readSector = [&](int64_t sector, uint8_t* buf) {
    Stream->ReadAt(UserDataOffset(sector, Stream), buf, kDescriptorBytes);
  };

  std::vector<uint8_t> buf(kDescriptorBytes);
  int64_t sector = int64_t{track->StartSector} + kDescriptorSector;
  std::optional<int32_t> primary, supplementary;
  bool supplementaryJoliet = false;
  // The root extents of the primary and of an enhanced descriptor: when they
  // are one, the primary tree holds ISO 9660:1999 names too.
  std::optional<uint32_t> primaryRoot, enhancedRoot;
  bool udf = false, terminated = false;
  for (;; ++sector) {
    // The descriptors end at the terminator; a sector that is none (the
    // stream of a Video CD's second track, or the end of the data) ends
    // them too, with what was found so far.
    try {
      readSector(sector, buf.data());
    } catch (const EReadError&) {
      break;
    }
    if (IsBEA01(buf.data())) {
      // A UDF disc without ISO 9660 descriptors (on a bridge disc the
      // recognition sequence follows the terminator).
      udf = true;
      break;
    }
    if (!IsCD001(buf.data())) break;
    const uint8_t type = buf[kVdType];
    if (type == 1) {
      primary = static_cast<int32_t>(sector);
      primaryRoot = GetLE32(buf.data() + kVdRootRecord + kDrExtent);
    }
    if (IsEnhanced(buf.data())) enhancedRoot = GetLE32(buf.data() + kVdRootRecord + kDrExtent);
    if (type == 2) {
      // A later descriptor replaces an earlier one, but never a Joliet one
      // by one that has no UCS-2 names.
      const bool joliet = HasJolietEscape(buf.data());
      if (!supplementary || joliet || !supplementaryJoliet) {
        supplementary = static_cast<int32_t>(sector);
        supplementaryJoliet = joliet;
      }
    }
    if (type == 255) {
      terminated = true;
      break;
    }
  }
  if (!primary && !supplementary && !udf) return;  // no file system on this track
  if (!udf && terminated) {
    try {
      readSector(sector + 1, buf.data());
      udf = IsBEA01(buf.data());
    } catch (const EReadError&) {
      // The data ends with the terminator: no UDF after it.
    }
  }

  TQLHost& host = Host();
  const bool showAll = host.ShowAllStructures();

  // A file system that holds no entry is still one: it is shown, empty.
  auto keep = [&](std::unique_ptr<TTree> tree, const char* caption, bool titleAlways) {
    tree->TreeType = ttData;
    if (titleAlways || !IsBlank(tree->Title)) Title = tree->Title;
    tree->Caption = caption;
    tree->Session = track->Session;
    AddDataColumns(Trees.Add(std::move(tree)));
  };

  std::unique_ptr<TTree> udfTree;
  if (udf) udfTree = CreateUDFTree(*this, *Stream, track, 256);
  // Until a UDF structure can be read, a bridge disc shows its ISO 9660 side.
  const bool udfShown = udfTree != nullptr;
  if (primary && (showAll || (!supplementary && !udfShown)))
    keep(std::make_unique<TISOTree>(this, Stream, track, *primary, enhancedRoot && enhancedRoot == primaryRoot),
         "ISO-9660", true);
  if (supplementary && (showAll || !udfShown)) {
    auto tree = std::make_unique<TISOTree>(this, Stream, track, *supplementary);
    // ISO 9660:1999 is ISO 9660 still; every other supplementary tree is
    // shown as Joliet.
    const char* caption = tree->Iso1999 ? "ISO-9660" : "ISO-9660 [Joliet]";
    keep(std::move(tree), caption, false);
  }
  if (udfTree) keep(std::move(udfTree), "ISO-13346 [UDF]", false);
}

// ---------------------------------------------------------------------------
// Entries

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

std::optional<int64_t> TISOFileEntry::GetInt64Property(std::string_view N) const {
  if (N == "Offset") return static_cast<int64_t>(Offset);
  return TFileEntry::GetInt64Property(N);
}

// ---------------------------------------------------------------------------
// The tree

namespace {

std::string RecordDate(const uint8_t* r) {
  const uint8_t* d = r + kDrDate;
  return FormatEntryDate(1900 + d[0], d[1], d[2], d[3], d[4], d[5]);
}

}  // namespace

TISOTree::TISOTree(TISOImage* Image, TStream* S, TTrackItem* T, int32_t DescriptorSector, bool AIso1999)
    : TTree(Image, S, T), image_(Image) {
  SetRoot(std::make_unique<TISODirectoryEntry>());
  std::vector<uint8_t> d(kDescriptorBytes);
  Stream->ReadAt(image_->UserDataOffset(DescriptorSector, Stream), d.data(), kDescriptorBytes);
  DescriptorType = d[kVdType];
  Joliet = DescriptorType == 2 && HasJolietEscape(d.data());
  Iso1999 = AIso1999 || IsEnhanced(d.data());
  if (DescriptorType == 1) {
    const uint8_t* label = d.data() + kVdVolumeId;
    size_t n = 0;
    while (n < kVolumeIdBytes && label[n] != 0) ++n;
    Title = DecodeISOName(label, n, false, Iso1999);
  } else {
    Title = DecodeName(d.data() + kVdVolumeId, kVolumeIdBytes);
    if (auto nul = Title.find('\0'); nul != std::string::npos) Title.resize(nul);
  }
  // A damaged image may claim any number of folder sectors: never walk more
  // than the data file holds, whatever the records say.
  sectorBudget_ = Stream->Size() / std::max<int32_t>(Track->SectorSize, 1) + 16;
  TISODirectoryEntry* root = ISORoot();
  const uint8_t* rootRecord = d.data() + kVdRootRecord;
  root->StartSector = GetLE32(rootRecord + kDrExtent);
  root->EndSector = ExtentEnd(root->StartSector, GetLE32(rootRecord + kDrDataLength));
  // The root folder tells where the folders and files lie: its first
  // record is "." naming the folder's own extent.
  base_ = TISOImage::FileSystemBase(*Track, [&](int64_t Base) { return IsRootAt(root->StartSector, Base); });
  ReadDirectory(root, 0);
  if (!Unreadable.empty()) {
    for (std::string& f : Unreadable) f = f.empty() ? "/" : f.substr(0, f.size() - 1);
    Host().ShowMessage("The folder records of this image are damaged: the image does not hold all of " +
                       FirstNames(Unreadable) + ".");
  }
}

bool TISOTree::HoldsSector(uint32_t Sector) const {
  try {
    return image_->UserDataOffset(Sector + base_, Stream) <= Stream->Size() - Track->DataSize;
  } catch (const EReadError&) {
    return false;
  }
}

// "A/B/" for a folder below the root, "" for the root.
std::string TISOTree::FolderPath(const TDirectoryEntry* Dir) {
  std::string path;
  for (const TDirectoryEntry* d = Dir; d && d->Parent; d = d->Parent) path = d->Name + "/" + path;
  return path;
}

bool TISOTree::IsRootAt(uint32_t Sector, int64_t Base) const {
  std::vector<uint8_t> buf(static_cast<size_t>(Track->DataSize));
  try {
    Stream->ReadAt(image_->UserDataOffset(Sector + Base, Stream), buf.data(), Track->DataSize);
  } catch (const EReadError&) {
    return false;
  }
  // A folder's first record is "." and names the folder's own extent.
  const uint8_t* r = buf.data();
  return r[kDrLength] > kRecordFixed && r[kDrNameLength] == 1 && r[kRecordFixed] == 0 && GetLE32(r + kDrExtent) == Sector;
}

uint32_t TISOTree::ExtentEnd(uint32_t Start, uint32_t Length) const {
  const int64_t end = int64_t{Start} + SectorsOf(Length, Track->DataSize);
  return static_cast<uint32_t>(std::min<int64_t>(end, std::numeric_limits<uint32_t>::max()));
}

std::string TISOTree::DecodeName(const uint8_t* Bytes, size_t Length) const {
  return DecodeISOName(Bytes, Length, Joliet, Iso1999);
}

std::string TISOTree::FileName(std::string Name) const {
  // ISO 9660:1999 records names without version or syntax.
  if (Iso1999) return Name;
  // Only a version number after the last ";" is cut: a ";" in the name
  // itself (relaxed or untranslated names) stays.
  const size_t semi = Name.rfind(';');
  if (semi != std::string::npos && semi + 1 < Name.size() &&
      Name.find_first_not_of("0123456789", semi + 1) == std::string::npos)
    Name.resize(semi);
  // Joliet names are the user's, a trailing dot included.
  if (Joliet) return Name;
  // The dot between name and extension is syntax, like the version: a
  // name with an empty extension ("README.;1") is README.
  if (Name.size() > 1 && Name.back() == '.') Name.pop_back();
  return Name;
}

namespace {

// Whether Sector starts the extent of Dir or of a folder above it.
bool IsAncestorExtent(const TISODirectoryEntry* Dir, uint32_t Sector) {
  for (const TDirectoryEntry* d = Dir; d; d = d->Parent)
    if (static_cast<const TISODirectoryEntry*>(d)->StartSector == Sector) return true;
  return false;
}

}  // namespace

void TISOTree::ReadDirectory(TISODirectoryEntry* Dir, int Depth) {
  if (Dir->EndSector <= Dir->StartSector) return;  // an empty extent lists nothing
  const size_t dataSize = static_cast<size_t>(Track->DataSize);
  std::vector<uint8_t> buf(dataSize);
  int64_t sector = Dir->StartSector;
  // False when the image does not hold the sector (an extent past its end).
  auto readSector = [&] {
    if (--sectorBudget_ < 0) throw EQLError("The folder records of this image are damaged.");
    try {
      Stream->ReadAt(image_->UserDataOffset(sector + base_, Stream), buf.data(), static_cast<int64_t>(dataSize));
    } catch (const EReadError&) {
      return false;
    }
    ++sector;
    return true;
  };

  // The root must be there: an image without it is no image of ours. A
  // folder below it that the image does not hold is named (and is left out
  // by its parent when its first sector lies past the image's end).
  if (!readSector()) {
    if (Depth == 0) throw EReadError();
    Unreadable.push_back(FolderPath(Dir));
    return;
  }
  size_t p = 0;
  TISOFileEntry* pending = nullptr;  // a file whose further extents follow
  for (;;) {
    const uint8_t* r = buf.data() + p;
    const size_t left = dataSize - p;
    // The end of this sector's records: a zero length byte, too little room,
    // or a record that would not fit the sector (damaged). Never move past
    // the folder's own extent.
    if (left < kRecordFixed || r[kDrLength] < kRecordFixed || r[kDrLength] > left ||
        kRecordFixed + r[kDrNameLength] > r[kDrLength]) {
      if (sector >= Dir->EndSector) break;
      if (!readSector()) {
        // The records up to the image's end are listed; the folder is
        // named as not read whole.
        Unreadable.push_back(FolderPath(Dir));
        break;
      }
      p = 0;
      continue;
    }
    const size_t recordLength = r[kDrLength];
    const size_t nameLength = r[kDrNameLength];
    p += recordLength;
    const uint8_t* nameBytes = r + kRecordFixed;
    // The folder itself and its parent.
    if (nameLength == 0 || (nameLength == 1 && nameBytes[0] <= 1)) continue;

    const uint8_t flags = r[kDrFlags];
    if ((flags & (kFlagAssociated | kFlagDirectory)) == kFlagAssociated) {
      // Never under the name of its file: passed over, and counted.
      ++image_->AssociatedFiles;
      pending = nullptr;
      continue;
    }
    const uint32_t extent = GetLE32(r + kDrExtent);
    const uint32_t length = GetLE32(r + kDrDataLength);
    std::string name = DecodeName(nameBytes, nameLength);

    if (flags & kFlagDirectory) {
      pending = nullptr;
      if (name.empty() || IsAncestorExtent(Dir, extent)) continue;
      if (Depth >= kMaxFolderDepth) {
        ++TooDeep;
        continue;
      }
      if (!HoldsSector(extent)) {
        Unreadable.push_back(FolderPath(Dir) + name + "/");
        continue;
      }
      if (++TotalEntries % 1000 == 0) ShowScanProgress();
      TISODirectoryEntry* d = TISODirectoryEntry::AddDirectory(Dir);
      d->Name = std::move(name);
      d->Size = length;
      d->Date = RecordDate(r);
      d->StartSector = extent;
      d->EndSector = ExtentEnd(extent, length);
      d->AddUpLink<TISODirectoryEntry>();
      ReadDirectory(d, Depth + 1);
      continue;
    }

    name = FileName(std::move(name));
    if (name.empty()) {
      pending = nullptr;
      continue;
    }
    const bool moreExtents = flags & kFlagMoreExtents;
    if (pending && pending->Name == name) {
      // The next extent of a file recorded in several.
      pending->Extents.push_back({extent, length});
      pending->Size += length;
    } else {
      if (++TotalEntries % 5000 == 0) ShowScanProgress();
      TISOFileEntry* f = TISODirectoryEntry::AddFile(Dir);
      f->Name = std::move(name);
      f->Size = length;
      f->Date = RecordDate(r);
      f->StartSector = extent;
      if (moreExtents) f->Extents.push_back({extent, length});
      pending = f;
    }
    if (!moreExtents) pending = nullptr;
  }
}

// A file's bytes are found sector by sector through the image's sector map,
// so an extent may lie in any session, whatever the geometry of the
// tree's own track. Nothing is looked up before a byte is wanted: a file
// of 0 bytes reads nothing, wherever its extent points.
int64_t TISOTree::BeginRead(TEntry* Entry) {
  auto* f = static_cast<TISOFileEntry*>(Entry);
  Buffer.resize(static_cast<size_t>(Track->DataSize));
  extent_ = 0;
  extentSector_ = f->StartSector;
  extentLength_ = f->Extents.empty() ? f->Size : f->Extents.front().Length;
  extentDone_ = 0;
  return 0;
}

bool TISOTree::CurrentExtent(const TISOFileEntry* f) {
  while (extentDone_ >= extentLength_) {
    // On to the next extent of a file recorded in several.
    if (++extent_ >= f->Extents.size()) return false;
    extentSector_ = f->Extents[extent_].StartSector;
    extentLength_ = f->Extents[extent_].Length;
    extentDone_ = 0;
  }
  return true;
}

TISOImage::TSectorPlace TISOTree::NextPlace(int64_t& InSector) const {
  const int64_t block = Track->DataSize;
  InSector = extentDone_ % block;
  return image_->PlaceOf(int64_t{extentSector_} + base_ + extentDone_ / block, Stream);
}

int64_t TISOTree::ReadBlock(TEntry* Entry) {
  auto* f = static_cast<TISOFileEntry*>(Entry);
  if (!CurrentExtent(f)) return 0;
  int64_t at = 0;
  const TISOImage::TSectorPlace place = NextPlace(at);
  const int64_t user = std::min<int64_t>(Track->DataSize, place.Track->DataSize);
  const int64_t want = std::min<int64_t>({extentLength_ - extentDone_, user - at, f->Size - Done});
  if (want <= 0) return 0;
  Stream->Seek(place.Offset + place.Track->HeaderSize + at);
  const int64_t n = Stream->Read(Buffer.data(), want);
  if (n <= 0) return 0;
  extentDone_ += n;
  return n;
}

void TISOTree::EndRead(TEntry*) { Buffer.clear(); }

// Sectors without header or trailer hold nothing but user data, so an
// extent lies in one piece up to where the sector map changes geometry.
bool TISOTree::NextRun(TEntry* Entry, const TFileStream*& Source, int64_t& Offset, int64_t& Length) {
  int64_t at = 0;
  TISOImage::TSectorPlace place;
  if (!RunPlace(Entry, Source, place, at)) return false;
  if (place.Track->HeaderSize != 0 || place.Track->SectorSize != Track->DataSize) return false;
  Offset = place.Offset + at;
  Length = RunLength(Entry, place, at);
  return Length > 0;
}

bool TISOTree::RunPlace(TEntry* Entry, const TFileStream*& Source, TISOImage::TSectorPlace& Place, int64_t& InSector) {
  const auto* file = dynamic_cast<const TFileStream*>(Stream);
  if (!file || !CurrentExtent(static_cast<TISOFileEntry*>(Entry))) return false;
  try {
    Place = NextPlace(InSector);
  } catch (const EReadError&) {
    return false;  // the block path reports it
  }
  Source = file;
  return true;
}

int64_t TISOTree::RunLength(const TEntry* Entry, const TISOImage::TSectorPlace& Place, int64_t InSector) const {
  const int64_t block = Track->DataSize;
  const int64_t following = Place.Following < std::numeric_limits<int64_t>::max() / block
                                ? Place.Following * block - InSector
                                : std::numeric_limits<int64_t>::max();
  return std::min({extentLength_ - extentDone_, Entry->Size - Done, following});
}

// Sectors with a header or a trailer (raw 2352- and 2336-byte sectors)
// hold the user data in the same place of each: up to where the sector map
// changes geometry, an extent's bytes are those parts, one after another.
bool TISOTree::NextSectors(TEntry* Entry, const TFileStream*& Source, int64_t& Offset, int64_t& Length,
                           TSectorLayout& Layout) {
  int64_t at = 0;
  TISOImage::TSectorPlace place;
  if (!RunPlace(Entry, Source, place, at)) return false;
  const TTrackItem& t = *place.Track;
  const int64_t block = Track->DataSize;
  // Plain sectors are NextRun's; a track of other user parts is read block by block.
  if ((t.HeaderSize == 0 && t.SectorSize == block) || t.DataSize != block || t.HeaderSize < 0 ||
      t.SectorSize < t.HeaderSize + t.DataSize || t.SectorSize > kMaxRawSectorSize)
    return false;
  Offset = place.Offset + t.HeaderSize + at;
  Length = RunLength(Entry, place, at);
  Layout = {t.SectorSize, block, at};
  return Length > 0;
}

void TISOTree::SkipRun(int64_t Count) { extentDone_ += Count; }

std::unique_ptr<TImage> CreateISOImage(TStream& Stream) { return std::make_unique<TISOImage>(Stream); }

}  // namespace ql
