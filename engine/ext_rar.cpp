// RAR archives, read through the UnRAR library.
//
// Layout. The library reads the format (RAR 1.5 to 5, solid or not,
// encrypted data or headers, sets of volumes); we see an archive as a
// sequence of headers, each a name inside the archive ("/"-separated here),
// sizes, a time, attributes and flags, followed by the packed data.
// Directories have headers of their own, but a file's folders need not.
// RAR 5 headers may redirect: links and file copies name an earlier header
// whose data they stand for.
//
// Strategy. The library runs in a helper program (ext_rar_remote.cpp), so
// that a fault of the library ends only that archive. Opening lists every
// header once, in list mode, and builds the folders from the names; the
// archive is then opened again in extract mode and the handle stays before
// the first header. Extraction never seeks: one pass reads header after
// header, skips those not chosen and decompresses the chosen ones in test
// mode into the output file that ExtractFile created (the helper writes
// into its descriptor). File copies and hard links are written from the
// data of the file their chain of links ends in, kept from earlier in the
// pass. Each pass is an object of its own (TRARPass) that holds what lasts
// exactly that long; whatever ends it, the archive is reopened before its
// first header.
//
// Names: "/" separates folders in archives made on Unix, where "\" and ":"
// are characters of a name; elsewhere all three do. Names the library's
// field cuts are read whole from the archive's RAR 5 headers, and files
// whose names show alike in a folder (other bytes, other separators) get
// names of their own. Files made on Unix get their permission bits.
//
// The library's questions (passwords, next volumes, failed writes) come
// back to the image, which answers them through the host. A wrong password
// asks again for its file, which then goes again from a reopened archive;
// a refused one makes the pass pass over the encrypted files. Nothing read
// from the archive is trusted: empty, "." and ".." folder components are
// passed over, and files are named safely when they are written.

#include "ext_rar.h"

#if QL_HAVE_UNRAR

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ext_extract.h"
#include "ext_text.h"

namespace ql {

namespace {

// The progress unit of this tree: both bars count 256-byte steps.
constexpr int64_t kProgressUnit = 256;
// Sizes beyond any real archive are capped, so that totals stay in range.
constexpr int64_t kMaxEntrySize = INT64_MAX >> 16;
// Link targets are copied in pieces of this size, so that the bars move.
constexpr int64_t kCopyPiece = 16 << 20;

constexpr unsigned kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrDirectory = 0x10,
                   kAttrArchive = 0x20;

// Archives made on Unix carry the file mode in FileAttr, not DOS attributes.
bool UnixHost(const TRARHeader& H) { return H.HostOS == 3 || H.HostOS == 5; }

bool IsDirectoryHeader(const TRARHeader& H) {
  if (H.Flags & kRarHdrDirectory) return true;
  return UnixHost(H) ? (H.FileAttr & 0170000) == 0040000 : (H.FileAttr & kAttrDirectory) != 0;
}

bool IsSymbolicLink(uint32_t RedirType) {
  return RedirType == kRarRedirUnixSymlink || RedirType == kRarRedirWinSymlink || RedirType == kRarRedirJunction;
}

bool TakesTargetData(uint32_t RedirType) {
  return RedirType == kRarRedirHardLink || RedirType == kRarRedirFileCopy;
}

std::string AttributeText(const TRARHeader& H) {
  if (UnixHost(H)) return (H.FileAttr & 0222) ? "" : "R";
  std::string s;
  if (H.FileAttr & kAttrReadOnly) s += 'R';
  if (H.FileAttr & kAttrHidden) s += 'H';
  if (H.FileAttr & kAttrSystem) s += 'S';
  if (H.FileAttr & kAttrArchive) s += 'A';
  return s;
}

// "YYYY-MM-DD HH:MM" from an MS-DOS date (high word) and time (low word).
std::string DosTimeText(uint32_t T) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4u-%.2u-%.2u %.2u:%.2u", 1980 + (T >> 25), (T >> 21) & 15, (T >> 16) & 31,
                (T >> 11) & 31, (T >> 5) & 63);
  return b;
}

// The process's umask. The kernel tells it without changing it; where it
// does not, it is set and put back (the engine runs on one thread).
int CurrentUmask() {
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<int>(mask & 0777);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<int>(mask & 0777);
}

// Seconds since the epoch of the header's exact time; -1 when it has none.
int64_t ExactTime(const TRARHeader& H) {
  // 100-nanosecond steps since 1601-01-01 UTC.
  constexpr int64_t kTicks = 10000000, kTo1970 = 11644473600;
  if (H.WinTime == 0) return -1;
  return static_cast<int64_t>(H.WinTime / kTicks) - kTo1970;
}

// "YYYY-MM-DD HH:MM:SS" in local time, as the other trees show dates.
std::string TimeText(int64_t When) {
  const auto d = qlp::ToLocalDateTime(static_cast<time_t>(When));
  if (!d) return {};
  char b[48];
  std::snprintf(b, sizeof b, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", d->Year, d->Month, d->Day, d->Hour, d->Minute,
                d->Second);
  return b;
}

// "name (2).ext", "name (3).ext", ...: the first from Next on that Taken
// does not hold; Next moves past it, so that many entries of one name cost
// a step each.
template <class F>
std::string OwnName(const std::string& Name, int& Next, const F& Taken) {
  size_t dot = Name.rfind('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == Name.size()) dot = Name.size();
  const std::string stem = Name.substr(0, dot), ext = Name.substr(dot);
  for (int n = std::max(Next, 2);; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!Taken(candidate)) {
      Next = n + 1;
      return candidate;
    }
  }
}

bool IsDataError(int Code) { return Code == kRarBadData || Code == kRarBadPassword; }

// A data error of the headers: a wrong password when one was given.
void ReportHeaderError() {
  TQLHost& host = Host();
  host.ShowMessage(host.CurrentPassword().empty() ? "CRC error in archive!" : "Incorrect password!");
}

// Why a header could not be read, for a listing or a pass cut short.
void ReportHeaderFailure(int Code, const std::string& Archive, const TRARArchive* Library) {
  if (IsDataError(Code))
    ReportHeaderError();
  else if (Code == kRarEOpen)
    Host().ShowMessage("The next volume of " + Archive + " cannot be opened.");
  else if (Code != kRarMissingPassword)
    Host().ShowMessage(BrokenArchiveText(Library));
}

// The name of a set's first volume, from the name of a later one: the
// last group of digits of name.partN.rar becomes 1 (same width), an old
// name.rNN or name.sNN becomes name.rar. Empty when the name fits neither.
// The start of the base name and the place of its extension's dot (the
// name's end when it has none).
std::pair<size_t, size_t> BaseAndDot(const std::string& Name) {
  const size_t slash = Name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = Name.rfind('.');
  if (dot == std::string::npos || dot < base) dot = Name.size();
  return {base, dot};
}

// The last group of digits of a base name before its extension: the volume
// number of name.partN.rar. Empty (begin == end) when there is none.
std::pair<size_t, size_t> VolumeDigits(const std::string& Name) {
  const auto [base, dot] = BaseAndDot(Name);
  size_t end = dot;
  while (end > base && !std::isdigit(static_cast<unsigned char>(Name[end - 1]))) --end;
  size_t begin = end;
  while (begin > base && std::isdigit(static_cast<unsigned char>(Name[begin - 1]))) --begin;
  return {begin, end};
}

std::string FirstVolumeName(const std::string& Name, bool NewNumbering) {
  const size_t dot = BaseAndDot(Name).second;
  if (NewNumbering) {
    const auto [begin, end] = VolumeDigits(Name);
    if (begin == end) return {};
    return Name.substr(0, begin) + std::string(end - begin - 1, '0') + "1" + Name.substr(end);
  }
  if (dot == Name.size() || Name.size() - dot != 4) return {};
  return Name.substr(0, dot) + ".rar";
}

// The volume after Name in its set: the last group of digits of
// name.partN.rar counts up (name.part9.rar is followed by name.part10.rar),
// an old name.rar is followed by name.r00, name.r99 by name.s00. Empty past
// the last name the numbering has.
std::string NextVolumeName(const std::string& Name, bool NewNumbering) {
  const size_t dot = BaseAndDot(Name).second;
  if (dot == Name.size()) return {};
  if (NewNumbering) {
    const auto [begin, end] = VolumeDigits(Name);
    if (begin == end) return {};
    std::string next = Name;
    size_t i = end;
    while (i > begin && next[i - 1] == '9') next[--i] = '0';
    if (i == begin) return next.insert(begin, 1, '1');
    ++next[i - 1];
    return next;
  }
  const std::string ext = Name.substr(dot + 1);
  if (ext.size() != 3) return {};
  if (ext == "rar" || ext == "RAR") return Name.substr(0, dot + 1) + (ext == "rar" ? "r00" : "R00");
  if (!std::isdigit(static_cast<unsigned char>(ext[1])) || !std::isdigit(static_cast<unsigned char>(ext[2])))
    return {};
  int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
  char letter = ext[0];
  if (n == 100) {
    if (letter == 'z' || letter == 'Z') return {};
    ++letter;
    n = 0;
  }
  return Name.substr(0, dot + 1) + letter + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
}

// The first volume from First up to Last (a later volume of its set) that
// is not there; empty when all are, or when Last is not met on the way.
std::string MissingVolumeBefore(const std::string& First, const std::string& Last, bool NewNumbering) {
  constexpr int kMaxVolumes = 100000;
  const std::string last = qlp::ResolveCaseInsensitive(Last);
  std::string name = First;
  for (int i = 0; i < kMaxVolumes && !name.empty(); ++i) {
    const std::string found = qlp::ResolveCaseInsensitive(name);
    if (found == last) return {};
    if (!qlp::IsRegularFile(found)) return found;
    name = NextVolumeName(name, NewNumbering);
  }
  return {};
}

// The library opens further volumes itself, and blocks for good on a FIFO
// that bears a volume's name: every volume present must be a regular file.
// The first one that is not, or empty when all are.
std::string IrregularVolume(const std::string& First, bool NewNumbering) {
  constexpr int kMaxVolumes = 100000;
  std::string name = First;
  for (int i = 0; i < kMaxVolumes; ++i) {
    name = NextVolumeName(name, NewNumbering);
    if (name.empty()) break;
    const std::string found = qlp::ResolveCaseInsensitive(name);
    struct stat st {};
    if (::stat(found.c_str(), &st) != 0) break;
    if (!S_ISREG(st.st_mode)) return found;
  }
  return {};
}

// Whether an archive file ends where its blocks say it does. The library
// takes an archive that stops inside a block for one that simply ends, and
// lists what came before without a word. So the chain of blocks is walked
// here: each block is a header, which gives its own size and that of the
// data after it. A block that runs past the end of the file, or a RAR 5
// archive that ends without its end block, is cut short. Archives whose
// headers are encrypted, or that do not begin with the signature (behind a
// self-extracting stub), are not judged: the library reads those alone.
enum class TArchiveEnd { Whole, Cut, Unknown };

// Small reads at growing offsets, through one window.
class TBlockReader {
 public:
  TBlockReader(int Fd, int64_t Size) : fd_(Fd), size_(Size), window_(kWindow) {}
  int64_t Size() const { return size_; }
  // Up to Count bytes at Offset (fewer at the end of the file) into Out.
  size_t Read(int64_t Offset, uint8_t* Out, size_t Count) {
    if (Offset < 0 || Offset >= size_) return 0;
    if (Offset < start_ || Offset + static_cast<int64_t>(Count) > start_ + length_) {
      start_ = Offset;
      length_ = 0;
      for (int64_t n; length_ < static_cast<int64_t>(kWindow); length_ += n) {
        n = ::pread(fd_, window_.data() + length_, kWindow - static_cast<size_t>(length_), start_ + length_);
        if (n <= 0) break;
      }
    }
    const int64_t at = Offset - start_;
    const size_t n = static_cast<size_t>(std::clamp<int64_t>(length_ - at, 0, static_cast<int64_t>(Count)));
    std::memcpy(Out, window_.data() + at, n);
    return n;
  }

 private:
  static constexpr size_t kWindow = 64 * 1024;
  int fd_;
  int64_t size_;
  int64_t start_ = 0, length_ = 0;
  std::vector<uint8_t> window_;
};

// A RAR 5 variable-length number at P (at most 10 bytes) below End; false
// when it does not end there. Values beyond 63 bits read as the largest.
bool ReadVint(const uint8_t*& P, const uint8_t* End, uint64_t& Value) {
  Value = 0;
  for (int shift = 0; P < End && shift < 70; shift += 7) {
    const uint8_t b = *P++;
    if (shift < 63) Value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (shift >= 63 && (b & 0x7F)) Value = INT64_MAX;
    if (!(b & 0x80)) {
      Value = std::min<uint64_t>(Value, INT64_MAX);
      return true;
    }
  }
  return false;
}

TArchiveEnd WalkRar5(TBlockReader& In, int64_t Pos) {
  constexpr uint64_t kMaxHeader = 2 << 20;  // the format's own limit
  constexpr uint64_t kEncryption = 4, kEnd = 5;
  for (;;) {
    if (Pos >= In.Size()) return TArchiveEnd::Cut;  // no end block
    // CRC32, the header's size, then its type, flags, extra and data sizes.
    uint8_t b[4 + 3 + 40];
    const size_t got = In.Read(Pos, b, sizeof b);
    const uint8_t* p = b + 4;
    const uint8_t* end = b + got;
    uint64_t size = 0;
    if (got < 5 || !ReadVint(p, std::min<const uint8_t*>(end, b + 7), size)) return got < 7 ? TArchiveEnd::Cut : TArchiveEnd::Unknown;
    if (size == 0 || size > kMaxHeader) return TArchiveEnd::Unknown;
    const int64_t body = Pos + (p - b);
    if (body + static_cast<int64_t>(size) > In.Size()) return TArchiveEnd::Cut;
    const uint8_t* last = p + std::min<uint64_t>(size, static_cast<uint64_t>(end - p));
    uint64_t type = 0, flags = 0, extra = 0, data = 0;
    if (!ReadVint(p, last, type) || !ReadVint(p, last, flags)) return TArchiveEnd::Unknown;
    if ((flags & 1) && !ReadVint(p, last, extra)) return TArchiveEnd::Unknown;
    if ((flags & 2) && !ReadVint(p, last, data)) return TArchiveEnd::Unknown;
    if (type == kEncryption) return TArchiveEnd::Unknown;
    if (type == kEnd) return TArchiveEnd::Whole;
    const int64_t next = body + static_cast<int64_t>(size);
    if (data > static_cast<uint64_t>(In.Size() - next)) return TArchiveEnd::Cut;
    Pos = next + static_cast<int64_t>(data);
  }
}

// The names of a RAR 5 volume's file headers that are longer than the
// library's name field holds, in their order, into Out; a header that
// continues a file from the volume before is passed over. Names are read
// only from headers in the clear.
void LongNamesRar5(TBlockReader& In, int64_t Pos, std::vector<std::string>& Out) {
  constexpr uint64_t kMaxHeader = 2 << 20;
  constexpr uint64_t kFileHeader = 2, kEncryption = 4, kEnd = 5;
  constexpr uint64_t kExtra = 0x01, kData = 0x02, kFromPrevious = 0x08;
  constexpr uint64_t kHasTime = 0x02, kHasCrc = 0x04;
  constexpr size_t kLong = 1000;  // every name the library cuts is longer
  std::vector<uint8_t> header;
  for (int64_t blocks = 0; Pos < In.Size() && blocks < (int64_t{1} << 32); ++blocks) {
    uint8_t b[4 + 3];
    const size_t got = In.Read(Pos, b, sizeof b);
    const uint8_t* p = b + 4;
    uint64_t size = 0;
    if (got < 5 || !ReadVint(p, b + got, size) || size == 0 || size > kMaxHeader) return;
    const int64_t body = Pos + (p - b);
    header.resize(size);
    if (In.Read(body, header.data(), size) != size) return;
    p = header.data();
    const uint8_t* end = p + size;
    uint64_t type = 0, flags = 0, extra = 0, data = 0;
    if (!ReadVint(p, end, type) || !ReadVint(p, end, flags)) return;
    if ((flags & kExtra) && !ReadVint(p, end, extra)) return;
    if ((flags & kData) && !ReadVint(p, end, data)) return;
    if (type == kEncryption || type == kEnd) return;
    uint64_t fileFlags = 0, v = 0, length = 0;
    if (type == kFileHeader && !(flags & kFromPrevious) && ReadVint(p, end, fileFlags) && ReadVint(p, end, v) &&
        ReadVint(p, end, v)) {
      const size_t skip = ((fileFlags & kHasTime) ? 4 : 0) + ((fileFlags & kHasCrc) ? 4 : 0);
      if (static_cast<size_t>(end - p) > skip && ReadVint(p += skip, end, v) && ReadVint(p, end, v) &&
          ReadVint(p, end, length) && length <= static_cast<uint64_t>(end - p) && length > kLong)
        Out.push_back(qlp::ToDisplayText(std::string_view(reinterpret_cast<const char*>(p), length)));
    }
    const int64_t next = body + static_cast<int64_t>(size);
    if (data > static_cast<uint64_t>(In.Size() - next)) return;
    Pos = next + static_cast<int64_t>(data);
  }
}

TArchiveEnd WalkRar4(TBlockReader& In, int64_t Pos) {
  constexpr uint8_t kMainHeader = 0x73, kFileHeader = 0x74, kSubHeader = 0x7A, kEnd = 0x7B;
  constexpr unsigned kHeadersEncrypted = 0x0080, kLarge = 0x0100, kLongBlock = 0x8000;
  const auto le = [](const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
  };
  for (;;) {
    // Before the end block existed, archives simply ended after a block.
    if (Pos == In.Size()) return TArchiveEnd::Whole;
    // CRC16, type, flags and size, then the data size and the high half of a file's.
    uint8_t b[36];
    const size_t got = In.Read(Pos, b, sizeof b);
    if (got < 7) return TArchiveEnd::Cut;
    const uint8_t type = b[2];
    const auto flags = static_cast<unsigned>(le(b + 3, 2));
    const auto size = static_cast<int64_t>(le(b + 5, 2));
    if (size < 7) return TArchiveEnd::Unknown;
    if (type == kMainHeader && (flags & kHeadersEncrypted)) return TArchiveEnd::Unknown;
    if (type == kEnd) return TArchiveEnd::Whole;
    if (Pos + size > In.Size()) return TArchiveEnd::Cut;
    uint64_t data = 0;
    if (flags & kLongBlock) {
      if (size < 11) return TArchiveEnd::Unknown;
      data = le(b + 7, 4);
      if ((type == kFileHeader || type == kSubHeader) && (flags & kLarge)) {
        if (size < 36) return TArchiveEnd::Unknown;
        data |= le(b + 32, 4) << 32;
      }
    }
    if (data > static_cast<uint64_t>(In.Size() - Pos - size)) return TArchiveEnd::Cut;
    Pos += size + static_cast<int64_t>(data);
  }
}

TArchiveEnd ArchiveEnd(const std::string& Volume) {
  qlp::FileHandle fd = qlp::OpenForRead(Volume);
  if (!fd.valid()) return TArchiveEnd::Unknown;
  TBlockReader in(fd.fd(), qlp::SizeOf(fd.fd()));
  static const uint8_t kRar5[] = {'R', 'a', 'r', '!', 0x1A, 7, 1, 0}, kRar4[] = {'R', 'a', 'r', '!', 0x1A, 7, 0};
  uint8_t sig[8] = {};
  const size_t got = in.Read(0, sig, sizeof sig);
  if (got == sizeof kRar5 && std::memcmp(sig, kRar5, sizeof kRar5) == 0) return WalkRar5(in, sizeof kRar5);
  if (got >= sizeof kRar4 && std::memcmp(sig, kRar4, sizeof kRar4) == 0) return WalkRar4(in, sizeof kRar4);
  return TArchiveEnd::Unknown;
}

// The long names of the archive (or set) from First on, as LongNamesRar5.
std::vector<std::string> LongNames(const std::string& First, uint32_t Flags) {
  constexpr int kMaxVolumes = 100000;
  std::vector<std::string> names;
  std::string name = First;
  for (int i = 0; i < kMaxVolumes && !name.empty(); ++i) {
    qlp::FileHandle fd = qlp::OpenForRead(name);
    if (!fd.valid()) break;
    TBlockReader in(fd.fd(), qlp::SizeOf(fd.fd()));
    static const uint8_t kRar5[] = {'R', 'a', 'r', '!', 0x1A, 7, 1, 0};
    uint8_t sig[8] = {};
    if (in.Read(0, sig, sizeof sig) != sizeof sig || std::memcmp(sig, kRar5, sizeof kRar5) != 0) break;
    LongNamesRar5(in, sizeof kRar5, names);
    if (!(Flags & kRarArcVolume)) break;
    name = NextVolumeName(name, (Flags & kRarArcNewNumbering) != 0);
    if (!name.empty()) name = qlp::ResolveCaseInsensitive(name);
    if (!qlp::IsRegularFile(name)) break;
  }
  return names;
}

// The first volume of the archive (or set) that is cut short; empty when
// none is, as far as can be told.
std::string CutVolume(const std::string& First, uint32_t Flags) {
  constexpr int kMaxVolumes = 100000;
  std::string name = First;
  for (int i = 0; i < kMaxVolumes && !name.empty(); ++i) {
    if (ArchiveEnd(name) == TArchiveEnd::Cut) return name;
    if (!(Flags & kRarArcVolume)) break;
    name = NextVolumeName(name, (Flags & kRarArcNewNumbering) != 0);
    if (!name.empty()) name = qlp::ResolveCaseInsensitive(name);
    if (!qlp::IsRegularFile(name)) break;
  }
  return {};
}

std::string CutText(const std::string& Volume) {
  return "Unexpected end of archive: " + Volume + " is damaged or incomplete.";
}

}  // namespace

// ---------------------------------------------------------------------------
// The pass (its methods follow the tree's)

// One extraction pass over the archive, from its first header to where it
// ends. It holds what lasts exactly that long: the chosen entries not met
// yet, the bars and their counts, the data that links and file copies take
// from earlier headers, the entry of the current header, and the requests
// the run ahead has in flight. While it lasts, the tree's ProcessArchiveFile and the
// library's callbacks (data written, a failed write) come to it.
class TRARPass {
 public:
  // Run: the run's output; none for a file extracted on its own.
  TRARPass(TRARTree& Tree, TOutputRun* Run, TProgressBar* FileBar, TProgressBar* TotalBar);
  ~TRARPass();
  TRARPass(const TRARPass&) = delete;
  TRARPass& operator=(const TRARPass&) = delete;

  // Extracts the headers chosen in ExtractionList.
  void Run();
  // Decompresses the current file into Out, the output ExtractFile made
  // (none when that is no file stream); the library's result code.
  int ProcessFile(TFileStream* Out);
  // The library wrote Count more bytes of the current file: both bars
  // advance. False stops the library (aborted).
  bool ReceiveData(int64_t Count);
  // A write into the current file failed: the user is asked, the file named.
  bool WriteFailed(int Error) const;
  // The library wants a password: true when the pass gives one itself.
  bool GivePassword(std::string& Password) const;
  // The user gave none for the current file.
  void PasswordRefused() {
    refusedNow_ = true;
    refused_ = true;
  }
  bool Refused() const { return refused_; }
  // Files the kept password does not open are named once, not each told.
  bool TellsWrongPasswords() const { return !keepPassword_.empty(); }

 private:
  // What the pass does after a file's data ended.
  enum class TNext { GoOn, End, PassOverDone };
  // A header the run ahead read but left to the header loop: its read result and fields.
  struct THandedOver {
    int Read = 0;
    TRARHeader Header;
  };
  // A header the run ahead sent to the helper: its chosen entry and the
  // output made for it (neither for a header passed over), the folders made
  // for that, and whether the bars are its yet.
  struct TQueuedHeader {
    TEntry* Entry = nullptr;
    TOutputFolderRef Folder;  // held while Out is
    TArchiveOutput Out;
    TMadeFolders Made;
    bool Started = false;
  };

  // Takes the chosen entries from ExtractionList; true when none is a link,
  // a file copy or encrypted, so that the run ahead can take them all.
  bool ChooseEntries();
  // The chosen entry of the header Index (from 0) named Name, or none;
  // TakeChosen marks it met.
  TEntry* FindChosen(const std::string& Name, int64_t Index) const;
  TEntry* TakeChosen(const std::string& Name, int64_t Index);

  // The run ahead.
  bool RunAhead();
  bool CreateAhead(TQueuedHeader& Item);
  bool SendAhead(TQueuedHeader Item, const std::string& Name);
  void StartHead();
  void FinishQueued(TQueuedHeader& Item, int Code);
  bool CompleteOne(bool Wait);
  void Drain();
  void StopAhead();
  void Undo(TQueuedHeader& Item);

  // The header loop.
  void ExtractHeaders();
  bool ExtractChosen(TEntry* Entry, const std::string& Name);
  bool AnotherPassword(const std::vector<std::string>& Tried);
  void NoteWaitingEncrypted();
  std::string OutputPath(const TEntry* Entry) const;
  bool Rewind(const std::string& Name);
  void NotePassword(bool Wrong, const std::string& Path);
  bool PassOverDone();
  void KeepLinkTarget(const std::string& Name);
  int CopyLinkTarget(TFileStream* Out);

  // Both loops.
  TOutputFolderRef FolderOf(const TEntry* Entry, TMadeFolders& Made);
  void RemoveFolders(const TMadeFolders& Made);
  void StartFile(const TEntry* Entry);
  void ApplyMode(int Output, const TEntry* Entry);
  void NoteOwnName(const TOutputFolder& Folder, const TEntry* Entry);
  int ArchiveCode(int Code);
  TNext NextAfter(int Result);
  void ReportEndOfPass(bool FewerHeaders) const;

  TRARTree& tree_;
  TRARImage& image_;
  TRARArchive* archive_;
  TOutputRun* run_;
  TProgressBar* fileBar_;
  TProgressBar* totalBar_;
  int64_t fileBytes_ = 0;
  int64_t totalBytes_ = 0;
  bool counting_ = true;          // data of the current file moves the bars
  // The output folder of the last entry's parent folder, kept for the next
  // entries of that folder.
  const TDirectoryEntry* lastParent_ = nullptr;
  TOutputFolderRef lastFolder_;
  bool missingPassword_ = false;  // the last file failed for want of a password
  bool refusedNow_ = false;       // the user gave no password for the current file
  bool refused_ = false;          // nor for an earlier one of this pass: none is asked again
  // The password kept for the files after one that needed another, which
  // the user did not give; wiped when the pass ends.
  std::string keepPassword_;
  int umask_ = -1;                // the process's, read at the first mode applied

  // The chosen entries, each met by one header: by the listing's entry at
  // that header's place while the archive is as it was listed, else by the
  // first entry of that exact name not met yet. Names that differ in case,
  // and entries of one name, stay apart.
  std::unordered_set<const TEntry*> waiting_;
  std::unordered_map<std::string, std::vector<TEntry*>> byName_;
  int64_t headersRead_ = 0;
  std::optional<THandedOver> handed_;  // from the run ahead to the header loop

  const TRARFileEntry* current_ = nullptr;  // the chosen entry of the current header
  bool keepData_ = false;                   // the current file is a target: its descriptor goes to kept_
  qlp::FileHandle kept_;
  std::vector<std::string> symbolicLinks_;  // chosen, and passed over

  // Data of earlier headers that links and file copies of this pass take.
  // Each is read back through a descriptor held since it was written, so
  // nothing put in place of its file meanwhile is read instead.
  std::unordered_map<std::string, qlp::FileHandle> written_;  // header name -> its data
  std::unordered_map<std::string, int> wanted_;  // names of targets to keep: the count of files taking them

  // The run ahead's headers in flight, oldest first; the data of those
  // waiting behind the head; whether the pass has ended, and whether a
  // header came otherwise than the listing foretold.
  std::deque<TQueuedHeader> queue_;
  int64_t aheadBytes_ = 0;
  bool ended_ = false;
  bool surprise_ = false;
};

// ---------------------------------------------------------------------------
// The image

TRARImage::TRARImage(const std::string& AFileName) : FileName(AFileName) {
  Host().ClearPassword();  // a newly opened archive asks for its password anew
  archive_ = CreateRARArchive(*this);
  int result = OpenArchive(false);
  if (result == kRarSuccess && (flags_ & kRarArcVolume) && !(flags_ & kRarArcFirstVolume)) {
    // A later volume stands for its whole set, as the set's first one
    // does, when the volumes up to it are all there. Where one is missing,
    // the set is read from this volume on: what lies wholly there still
    // comes out (the library leaves out a file that begins before it).
    const bool newNumbering = (flags_ & kRarArcNewNumbering) != 0;
    const std::string first = FirstVolumeName(FileName, newNumbering);
    const std::string missing = first.empty() ? std::string() : MissingVolumeBefore(first, FileName, newNumbering);
    if (first.empty()) {
      Host().ShowMessage("The first volume of this archive cannot be told from the name " + FileName +
                         ": the files from this volume on are shown.");
    } else if (!missing.empty()) {
      Host().ShowMessage("The volume " + missing + " of this archive is missing: the files from " + FileName +
                         " on are shown, and those that begin before it are not.");
    } else {
      CloseArchive();
      FileName = qlp::ResolveCaseInsensitive(first);
      result = OpenArchive(false);
    }
  }
  if (Handle && (flags_ & kRarArcVolume)) {
    const std::string odd = IrregularVolume(FileName, (flags_ & kRarArcNewNumbering) != 0);
    if (!odd.empty()) {
      CloseArchive();
      Host().ShowMessage("Cannot open the volume " + odd + ": " + qlp::ErrorText(qlp::kErrNotRegular) + ".");
      return;
    }
  }
  if (!Handle) {
    switch (result) {
      case kRarMissingPassword:
        Host().ShowMessage("No password was given: the names in " + FileName +
                           " are encrypted, and it cannot be opened without one.");
        return;
      case kRarEOpen:
        throw EFOpenError(FileName);
      case kRarNoHelper:
        Host().ShowMessage(std::string("RAR archives cannot be read: the helper program ") + kRARHelperName +
                           " does not start (it belongs beside this program).");
        return;
      default:
        if (IsDataError(result))
          ReportHeaderError();
        else
          Host().ShowMessage(BrokenArchiveText(archive_.get()));
        return;
    }
  }

  auto tree = std::make_unique<TRARTree>(this, Handle);
  tree->TreeType = ttData;
  if (tree->Root()->Directories.Count() > 0 || tree->Root()->Files.Count() > 0) {
    tree->Caption = "RAR Archive";
    auto track = std::make_unique<TTrackItem>();
    track->DataSize = kProgressUnit;
    track->SectorSize = kProgressUnit;
    tree->Track = track.get();
    OwnTracks.Add(std::move(track));
    Sessions.Add(std::make_unique<TSessionItem>());
    tree->Session = Sessions.Last();
    tree_ = tree.get();
    Trees.Add(std::move(tree));
  }
  if (!tree_) {
    CloseArchive();
    return;
  }
  Reopen();
  AddColumns(0);
}

TRARImage::~TRARImage() {
  CloseArchive();
  archive_.reset();
}

int TRARImage::OpenArchive(bool ForExtraction) {
  Handle = nullptr;
  uint32_t flags = 0;
  const int r = archive_->Open(FileName, ForExtraction, flags);
  if (r == kRarSuccess) {
    Handle = archive_.get();
    flags_ = flags;
    solid_ = (flags & kRarArcSolid) != 0;
  }
  return r;
}

void TRARImage::CloseArchive() {
  if (Handle) archive_->Close();
  Handle = nullptr;
  if (tree_) tree_->Handle = nullptr;
}

bool TRARImage::Reopen() {
  int result;
  return Reopen(result);
}

bool TRARImage::Reopen(int& Result) {
  // A helper that does not finish closing is stopped; that says something
  // about the archive (or the library), and the user hears it.
  const bool alive = Handle && !archive_->Lost();
  CloseArchive();
  if (alive && archive_->Lost() && !Host().Aborted()) Host().ShowMessage(kRARHelperLostText);
  Result = OpenArchive(true);
  if (tree_) tree_->Handle = Handle;
  return Handle != nullptr;
}

void TRARImage::AddColumns(int TreeIndex) { Trees.GetItem(TreeIndex)->AddArchiveColumns(); }

bool TRARImage::AskPassword(std::string& Password) {
  TQLHost& host = Host();
  TRARPass* pass = tree_ ? tree_->CurrentPass() : nullptr;
  if (pass && pass->GivePassword(Password)) return true;
  if (pass && pass->Refused()) return false;  // the user gave none in this pass: not asked again
  Password = host.CurrentPassword();
  if (Password.empty() && !host.AskPassword(Password)) {
    std::fill(Password.begin(), Password.end(), '\0');
    Password.clear();
  }
  if (Password.empty() && pass) pass->PasswordRefused();
  return !Password.empty();
}

bool TRARImage::AskNextVolume(std::string& Name) { return Host().AskNextVolume(Name); }

bool TRARImage::Written(int64_t Count) {
  if (TRARPass* pass = tree_ ? tree_->CurrentPass() : nullptr) return pass->ReceiveData(Count);
  // Listing: nothing to count, but the host stays alive.
  TQLHost& host = Host();
  host.ProcessMessages();
  return !host.Aborted();
}

bool TRARImage::WriteFailed(int Error) {
  // Only a pass writes: the question names its file.
  if (TRARPass* pass = tree_ ? tree_->CurrentPass() : nullptr) return pass->WriteFailed(Error);
  return AskWriteRetry(std::string(), Error);
}

// ---------------------------------------------------------------------------
// The tree

TRARTree::TRARTree(TRARImage* Image, void* AHandle) : TTree(Image, nullptr, nullptr), image_(Image) {
  Handle = AHandle;
  ReadHeaders(Root());
}

TDirectoryEntry* TRARTree::FindOrCreateFolder(TDirectoryEntry* Dir, std::string_view Path) {
  return ql::FindOrCreateFolder(Dir, Path, '/');
}

void TRARTree::ReadHeaders(TDirectoryEntry* RootDir) {
  if (!Handle) return;
  TRARArchive* archive = image_->Archive();
  // Headers of one folder mostly follow each other: remember the last one.
  std::string lastFolder;
  TDirectoryEntry* lastDir = RootDir;
  // Who holds each name of a folder, so that files of other names in the
  // archive that show under one name here get names of their own.
  struct TNameHolder {
    const TRARFileEntry* Entry;
    std::string Raw;
    bool Cut;
  };
  std::unordered_map<const TDirectoryEntry*, std::unordered_map<std::string, TNameHolder>> names;
  std::map<std::pair<const TDirectoryEntry*, std::string>, int> nextNumber;
  // The latest file of each name so far: where links and file copies lead.
  std::unordered_map<std::string, TRARFileEntry*> byPath;
  // Names the library cut, whole as the archive holds them, in their order.
  std::vector<std::string> longNames;
  size_t nextLong = 0;
  bool longRead = false;
  bool skipFailed = false;
  const int r = archive->List(
      [&](const TRARHeader& h) {
        std::string name = h.Name;
        if (h.NameCut) {
          if (!longRead) longNames = LongNames(image_->FileName, image_->Flags());
          longRead = true;
          // The next long name that begins with the cut one, if any.
          while (nextLong < longNames.size() && longNames[nextLong].compare(0, name.size(), name) != 0) ++nextLong;
          if (nextLong < longNames.size()) name = longNames[nextLong++];
        }
        // Archives made on Unix separate folders by "/" only: "\" and ":"
        // are characters of a name there.
        const size_t cut = name.find_last_of(UnixHost(h) ? "/" : "/\\:");
        std::string folder = cut == std::string::npos ? std::string() : name.substr(0, cut);
        if (!UnixHost(h)) std::replace(folder.begin(), folder.end(), '\\', '/');
        if (folder != lastFolder) {
          lastDir = folder.empty() ? RootDir : FindOrCreateFolder(RootDir, folder);
          lastFolder = folder;
        }
        ++listedHeaders_;
        // A directory header makes its folder part exist, not its own last component.
        if (IsDirectoryHeader(h) || !lastDir) {
          if (!lastDir && !IsDirectoryHeader(h)) ++TooDeep;
          listed_.push_back({nullptr, h.Name});
          return;
        }
        TRARFileEntry* f = lastDir->AddFileOf<TRARFileEntry>();
        listed_.push_back({f, {}});
        f->Encrypted = (h.Flags & kRarHdrEncrypted) != 0;
        f->Parent = lastDir;
        f->Owner = this;
        f->Name = cut == std::string::npos ? name : name.substr(cut + 1);
        f->Path = h.Name;  // the library's name, which the pass meets again
        f->Size = static_cast<int64_t>(std::min<uint64_t>(h.UnpSize, kMaxEntrySize));
        f->Attributes = AttributeText(h);
        f->Modified = ExactTime(h);
        f->Date = f->Modified != -1 ? TimeText(f->Modified) : DosTimeText(h.FileTime);
        if (UnixHost(h)) f->Mode = static_cast<int>(h.FileAttr & 0777);
        f->EntryType = "File";
        f->RedirType = h.RedirType;
        f->RedirName = h.RedirName;
        if (TakesTargetData(h.RedirType)) {
          // A link to a link takes the data its chain ends in.
          const auto t = byPath.find(h.RedirName);
          const TRARFileEntry* target = t == byPath.end() ? nullptr : t->second;
          f->Source = target && TakesTargetData(target->RedirType) ? target->Source : target;
          if (f->Source && IsSymbolicLink(f->Source->RedirType)) f->Source = nullptr;
        }
        byPath.insert_or_assign(h.Name, f);

        auto& held = names[lastDir];
        const auto [at, fresh] = held.try_emplace(f->Name, TNameHolder{f, h.RawName, h.NameCut});
        // The same header name again is a later version of that file, whose
        // clash is the user's question; any other name gets one of its own.
        const TNameHolder& other = at->second;
        if (fresh || (other.Entry->Path == h.Name && other.Raw == h.RawName && !other.Cut && !h.NameCut)) return;
        f->ListedName = f->Name;
        f->Name = OwnName(f->Name, nextNumber[{lastDir, f->Name}], [&](const std::string& n) {
          if (held.count(n)) return true;
          for (const TDirectoryEntry* d : lastDir->Directories)
            if (d->Name == n) return true;
          return false;
        });
        held.try_emplace(f->Name, TNameHolder{f, h.RawName, h.NameCut});
      },
      skipFailed);
  // The end of the archive, or an error that ends the listing.
  if (skipFailed ? archive->Lost() : r != kRarEndArchive && r != kRarEOpen)
    ReportHeaderFailure(skipFailed ? kRarBadArchive : r, image_->FileName, archive);
  else if (const std::string cut = CutVolume(image_->FileName, image_->Flags()); !cut.empty())
    Host().ShowMessage(CutText(cut));
}

void TRARTree::ExtractFiles(TOutputRun& Run, TProgressBar* FileBar, TProgressBar* TotalBar) {
  TQLHost& host = Host();
  // However the pass ends, the archive stands before its first header again.
  struct TReopenAtEnd {
    TRARImage* image;
    ~TReopenAtEnd() { image->Reopen(); }
  } reopenAtEnd{image_};

  // A pass that cannot start says why: the archive moved, or no longer opens.
  int opened = kRarSuccess;
  if (!qlp::FileExists(image_->FileName)) {
    host.ShowMessage(EFOpenError(image_->FileName).what());
    return;
  }
  if (!Handle && !image_->Reopen(opened)) {
    if (opened == kRarEOpen)
      host.ShowMessage(EFOpenError(image_->FileName).what());
    else
      ReportHeaderFailure(opened, image_->FileName, image_->Archive());
    return;
  }
  TRARPass pass(*this, &Run, FileBar, TotalBar);
  pass.Run();
  Run.SayRenamed();
}

std::vector<std::string> TRARTree::TargetFolders(const TEntry* Entry) const {
  // The folders below the one the list shows, or all of them when the
  // entry lies elsewhere; every component is a folder name of this tree.
  std::vector<const TDirectoryEntry*> folders;
  for (const TDirectoryEntry* d = Entry->Parent; d && d->Parent && d != CurrentDir; d = d->Parent)
    folders.push_back(d);
  std::vector<std::string> names;
  names.reserve(folders.size());
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) names.push_back((*it)->Name);
  return names;
}

bool TRARTree::ArchiveLost() const {
  const TRARArchive* archive = image_->Archive();
  return archive && archive->Lost();
}

// A decoder that died mid-file is no verdict on the data written so far:
// the file keeps it, undated, and is named. Bad data and a broken archive
// otherwise remove the file.
TTree::TOutputFate TRARTree::ArchiveOutputFate(int Code) const {
  if (Code == kRarBadArchive && ArchiveLost()) return TOutputFate::KeepUndated;
  if (Code == kRarBadData || Code == kRarBadArchive || Code == kRarMissingPassword) return TOutputFate::Remove;
  return TOutputFate::Keep;
}

int64_t TRARTree::EntryTime(const TEntry& Entry) const {
  const auto* f = dynamic_cast<const TRARFileEntry*>(&Entry);
  return f && f->Modified != -1 ? f->Modified : TTree::EntryTime(Entry);
}

void TRARTree::SayArchiveOutcome(int Code, const std::string& Path, const std::string& Name, bool Replacing) const {
  TQLHost& host = Host();
  if (Code == kRarBadData) {
    // Bad data of an encrypted file is what a wrong password gives.
    if (pass_ && pass_->TellsWrongPasswords()) return;
    host.ShowMessage(host.CurrentPassword().empty() ? "CRC error in file: " + Name : "Incorrect password!");
    return;
  }
  // A file without a password is named by the pass, once.
  if (Code == kRarMissingPassword) return;
  if (Code != kRarBadArchive) return;
  host.ShowMessage(BrokenArchiveText(image_->Archive()));
  // A cut replacement is not left at the path: the run says the old file stayed.
  if (ArchiveLost() && !Replacing) host.ShowMessage("The file " + Path + " is incomplete.");
}

int TRARTree::ProcessArchiveFile(TArchiveOp Op) {
  TRARArchive* archive = image_->Archive();
  if (!Handle || !archive) return kRarEOpen;
  if (Op == aoSkip) return archive->Process(-1);
  auto* out = dynamic_cast<TFileStream*>(OutputStream);
  if (pass_) return pass_->ProcessFile(out);
  // A file extracted on its own, not by ExtractFiles: a pass of its own,
  // without bars or links, that leaves the archive where it stands.
  TRARPass single(*this, nullptr, nullptr, nullptr);
  return single.ProcessFile(out);
}

// ---------------------------------------------------------------------------
// The pass

TRARPass::TRARPass(TRARTree& Tree, TOutputRun* Run, TProgressBar* FileBar, TProgressBar* TotalBar)
    : tree_(Tree),
      image_(*Tree.image_),
      archive_(Tree.image_->Archive()),
      run_(Run),
      fileBar_(FileBar),
      totalBar_(TotalBar) {
  tree_.pass_ = this;
}

TRARPass::~TRARPass() {
  tree_.pass_ = nullptr;
  std::fill(keepPassword_.begin(), keepPassword_.end(), '\0');
}

void TRARPass::Run() {
  // Reading a header asks nothing (no volume to change to, no password for
  // the headers): the pass runs ahead as far as the listing foretells.
  if (ChooseEntries() && !(image_.Flags() & (kRarArcVolume | kRarArcEncryptedHeaders)) && RunAhead()) return;
  ExtractHeaders();
  if (!symbolicLinks_.empty()) {
    std::string list;
    for (const std::string& s : symbolicLinks_) list += (list.empty() ? "" : ", ") + s;
    Host().ShowMessage("Symbolic links are not extracted: " + list);
  }
}

bool TRARPass::ChooseEntries() {
  bool plain = true;
  for (const auto& [path, entry] : ExtractionList.Items()) {
    if (!waiting_.insert(entry).second) continue;
    byName_[path].push_back(entry);
    if (const auto* f = dynamic_cast<const TRARFileEntry*>(entry)) {
      if (TakesTargetData(f->RedirType) && f->Source) ++wanted_[f->Source->Path];
      if (f->RedirType != kRarRedirNone || f->Encrypted) plain = false;
    }
  }
  return plain;
}

TEntry* TRARPass::FindChosen(const std::string& Name, int64_t Index) const {
  const auto& listed = tree_.listed_;
  if (Index >= 0 && Index < static_cast<int64_t>(listed.size())) {
    const auto& l = listed[static_cast<size_t>(Index)];
    if (l.Entry ? l.Entry->Path == Name : l.Name == Name) return l.Entry && waiting_.count(l.Entry) ? l.Entry : nullptr;
  }
  // Out of step with the listing: the archive changed after it.
  const auto it = byName_.find(Name);
  if (it == byName_.end()) return nullptr;
  for (TEntry* e : it->second)
    if (waiting_.count(e)) return e;
  return nullptr;
}

TEntry* TRARPass::TakeChosen(const std::string& Name, int64_t Index) {
  TEntry* e = FindChosen(Name, Index);
  if (e) waiting_.erase(e);
  return e;
}

// The pass while the listing tells which header comes next: the output of
// each chosen file is made (its questions asked) a few files before the
// helper decompresses into it, and its date is set a little after, so that
// neither side waits for the other between small files. Requests and
// outcomes stay in order; at most QueueDepth are in flight, and no more
// than kAheadBytes of data wait behind the file being written, so that a
// question is never asked long before its file's turn. True when the pass
// has ended here; otherwise the header loop goes on where this stopped
// (with the header that did not come as foretold, in handed_).
bool TRARPass::RunAhead() {
  constexpr int64_t kAheadBytes = 8 << 20;
  TQLHost& host = Host();
  const auto& listed = tree_.listed_;
  const int depth = archive_->QueueDepth();
  for (size_t index = 0; index < listed.size(); ++index) {
    // Room in flight: requests and the data waiting behind the head.
    while (!ended_ && !surprise_ && !queue_.empty() &&
           (static_cast<int>(queue_.size()) >= depth || aheadBytes_ >= kAheadBytes) && CompleteOne(true)) {
    }
    if (ended_ || surprise_ || host.Aborted()) break;
    const std::string& name = listed[index].Entry ? listed[index].Entry->Path : listed[index].Name;
    TQueuedHeader item;
    item.Entry = listed[index].Entry ? FindChosen(name, static_cast<int64_t>(index)) : nullptr;
    if (item.Entry && !CreateAhead(item)) break;
    if (host.Aborted()) {
      Undo(item);
      break;
    }
    if (!SendAhead(std::move(item), name)) break;
    while (!ended_ && CompleteOne(false)) {
    }
  }
  StopAhead();
  return ended_;
}

// Makes the output of a chosen file before its turn; false when the pass
// goes no further here.
bool TRARPass::CreateAhead(TQueuedHeader& Item) {
  Item.Folder = FolderOf(Item.Entry, Item.Made);
  Item.Out = run_->CreateArchiveOutput(*Item.Folder, Item.Entry, true);
  if (Item.Out.Result == kOutputNotFree) {
    // A clash or an error: asked and told in its turn, once the files
    // before it are done.
    Drain();
    if (ended_ || surprise_ || Host().Aborted()) {
      RemoveFolders(Item.Made);
      return false;
    }
    Item.Out = run_->CreateArchiveOutput(*Item.Folder, Item.Entry);
  }
  if (!Item.Out.Stream && Item.Out.Result == mrCancel) {
    RemoveFolders(Item.Made);
    Drain();  // what is in flight comes before the cancelled file
    ended_ = true;
    return false;
  }
  return true;
}

// Sends the header to the helper with the file made for it, if any, and
// that file's date; false when the helper did not take it, and the run
// ahead stops.
bool TRARPass::SendAhead(TQueuedHeader Item, const std::string& Name) {
  const int output = Item.Out.Stream ? Item.Out.Stream->Descriptor() : -1;
  const int64_t modified = output >= 0 ? EntryModifiedTime(Item.Entry) : -1;
  if (output >= 0) ApplyMode(output, Item.Entry);
  if (Item.Out.Stream) aheadBytes_ += Item.Entry->Size;
  queue_.push_back(std::move(Item));
  StartHead();
  if (archive_->Queue(Name, output, modified)) {
    // The helper has the file now and dates it once it is whole.
    queue_.back().Out.Stream.reset();
    return true;
  }
  if (archive_->Lost()) {
    // The helper died: what it finished before counts, and the file it
    // was on (this one, or one before it) ends there; CompleteOne tells.
    while (CompleteOne(true)) {
    }
    ended_ = true;
  } else {
    // Not queued: the header loop takes this header as it is.
    aheadBytes_ -= output >= 0 ? queue_.back().Entry->Size : 0;
    Undo(queue_.back());
    queue_.pop_back();
    surprise_ = true;
  }
  return false;
}

// The file at the head is the one the helper works on: the bars and the
// write question are its.
void TRARPass::StartHead() {
  if (queue_.empty() || queue_.front().Started || queue_.front().Out.Path.empty()) return;
  TQueuedHeader& head = queue_.front();
  head.Started = true;
  tree_.OutputName = head.Out.Path;
  StartFile(head.Entry);
}

void TRARPass::FinishQueued(TQueuedHeader& Item, int Code) {
  const int r = run_->FinishArchiveOutput(Item.Out, Item.Entry, ArchiveCode(Code));
  if (r == kArchiveDone) NoteOwnName(*Item.Folder, Item.Entry);
  if (r > kArchiveDone && !run_->OutputExists(Item.Out)) RemoveFolders(Item.Made);
  // The run ahead cannot pass over what is done in a reopened archive
  // (it takes no encrypted file): where the header loop would, it ends.
  if (NextAfter(r) != TNext::GoOn) ended_ = true;
}

// Takes the oldest outcome; false when there is none (yet).
bool TRARPass::CompleteOne(bool Wait) {
  if (queue_.empty()) return false;
  TQLHost& host = Host();
  TRARQueued o;
  const int got = archive_->Completed(o, Wait);
  if (got == 0) return false;
  if (got < 0) {
    // The helper is gone: aborted, or it died on the file at the head,
    // which is named; one that died passing over a file says so too.
    TQueuedHeader& head = queue_.front();
    if (!head.Out.Path.empty())
      FinishQueued(head, host.Aborted() ? kRarUnknown : kRarBadArchive);
    else if (!host.Aborted())
      host.ShowMessage(kRARHelperLostText);
    queue_.pop_front();
    ended_ = true;
    return false;
  }
  TQueuedHeader item = std::move(queue_.front());
  queue_.pop_front();
  aheadBytes_ -= item.Out.Path.empty() ? 0 : item.Entry->Size;
  if (!o.Processed) {
    if (!o.Refused && !surprise_) handed_ = THandedOver{o.ReadResult, std::move(o.Header)};
    surprise_ = true;
    Undo(item);
    return true;
  }
  ++headersRead_;
  if (item.Entry) waiting_.erase(item.Entry);
  if (!item.Out.Path.empty()) FinishQueued(item, o.Result);
  // An abort between files ends the pass here: what follows goes again.
  if (host.Aborted()) {
    ended_ = true;
    return false;
  }
  StartHead();
  return true;
}

void TRARPass::Drain() {
  while (!ended_ && !surprise_ && CompleteOne(true)) {
  }
}

// What is in flight completes, unless the pass ended: then the helper
// stops where it is, the file it was writing is named, and files made
// for later headers go again.
void TRARPass::StopAhead() {
  TQLHost& host = Host();
  if (host.Aborted()) ended_ = true;
  while (!ended_ && !queue_.empty() && CompleteOne(true)) {
  }
  if (!queue_.empty()) {
    archive_->Stop();
    TQueuedHeader& head = queue_.front();
    if (head.Started && host.Aborted()) FinishQueued(head, kRarUnknown);
    else Undo(head);
    queue_.pop_front();
    for (TQueuedHeader& item : queue_) Undo(item);
    queue_.clear();
  }
  archive_->EndQueue();
}

void TRARPass::Undo(TQueuedHeader& Item) {
  run_->DiscardArchiveOutput(Item.Out);
  RemoveFolders(Item.Made);
}

// The pass header by header, from where the run ahead left it (or the
// first), to the end of the archive or of the pass.
void TRARPass::ExtractHeaders() {
  TQLHost& host = Host();
  TRARHeader h;
  while (tree_.Handle) {
    int read;
    if (handed_) {
      read = handed_->Read;
      h = std::move(handed_->Header);
      handed_.reset();
    } else {
      read = archive_->ReadHeader(h);
    }
    if (read != 0) {
      // The end, or an error that cuts the pass short. The library takes
      // an archive cut short for one that ends early: that, and chosen
      // files the pass never met, are said here.
      if (host.Aborted()) break;
      if (read != kRarEndArchive)
        ReportHeaderFailure(read, image_.FileName, archive_);
      else
        ReportEndOfPass(headersRead_ < tree_.listedHeaders_);
      break;
    }
    ++headersRead_;
    TEntry* e = IsDirectoryHeader(h) ? nullptr : TakeChosen(h.Name, headersRead_ - 1);
    current_ = dynamic_cast<const TRARFileEntry*>(e);
    bool goOn = true;
    if (!e) {
      if (wanted_.count(h.Name))
        KeepLinkTarget(h.Name);
      else
        archive_->Process(-1);
    } else if (IsSymbolicLink(h.RedirType)) {
      symbolicLinks_.push_back(e->Path);
      archive_->Process(-1);
    } else {
      goOn = ExtractChosen(e, h.Name);
    }
    current_ = nullptr;
    if (!goOn || host.Aborted()) break;
  }
}

// A chosen file of the header named Name; false when the pass ends with it.
bool TRARPass::ExtractChosen(TEntry* Entry, const std::string& Name) {
  const auto* f = dynamic_cast<const TRARFileEntry*>(Entry);
  const bool encrypted = f && f->Encrypted;
  if (encrypted && refused_) {
    // No password was given in this pass: not asked again, named once.
    archive_->Process(-1);
    NotePassword(false, OutputPath(Entry));
    return true;
  }
  std::vector<std::string> tried;
  struct TWipe {
    std::vector<std::string>& t;
    ~TWipe() {
      for (std::string& s : t) std::fill(s.begin(), s.end(), '\0');
    }
  } wipe{tried};
  for (;;) {
    StartFile(Entry);
    TMadeFolders made;
    const TOutputFolderRef folder = FolderOf(Entry, made);

    std::string used;
    keepData_ = wanted_.count(Name) > 0;
    const int r = run_->ExtractFile(*folder, Entry, used, fileBar_, totalBar_);
    keepData_ = false;
    // The password the file was tried with, once the library asked for it.
    if (encrypted) tried.push_back(keepPassword_.empty() ? Host().CurrentPassword() : keepPassword_);
    if (r == kArchiveDone && kept_.valid()) written_.insert_or_assign(Name, std::move(kept_));
    if (r == kArchiveDone) NoteOwnName(*folder, Entry);
    kept_.Close();
    if (r == kArchiveResult + kRarEReference) run_->RemoveOutputFile(*folder, used);
    // Folders made for a file that did not come out go again.
    if (r > kArchiveDone) RemoveFolders(made);
    if (r == mrCancel) return false;
    // A link or copy whose target did not come out has been told; any
    // result below kArchiveResult (skipped, or not created) goes on as well.
    if (r == kArchiveResult + kRarEReference) return true;
    const std::string path = qlp::JoinPath(folder->Path, used);
    if (r == kArchiveResult + kRarMissingPassword) {
      refused_ = true;
      NotePassword(false, path);
      // In a solid archive every later file needs this one's data.
      if (image_.Solid()) NoteWaitingEncrypted();
    } else if (r == kArchiveResult + kRarBadData && encrypted && !image_.Solid() && !archive_->Lost() &&
               !tried.back().empty()) {
      // A wrong password: files of one archive may have passwords of
      // their own. Another is asked for this file, and the file goes
      // again; without one, the password that was given stays for the
      // files after it.
      if (keepPassword_.empty() && AnotherPassword(tried)) {
        if (!Rewind(Name)) return false;
        continue;
      }
      NotePassword(true, path);
      return true;
    }
    switch (NextAfter(r)) {
      case TNext::GoOn:
        return true;
      case TNext::End:
        return false;
      case TNext::PassOverDone:
        return PassOverDone();
    }
    return false;
  }
}

// Where the entry's file goes (or would go), for messages.
std::string TRARPass::OutputPath(const TEntry* Entry) const {
  std::string path = run_->Root().Path;
  for (const std::string& folder : tree_.TargetFolders(Entry)) path = qlp::JoinPath(path, qlp::SafeFileName(folder));
  return qlp::JoinPath(path, qlp::SafeFileName(Entry->Name));
}

// The chosen encrypted files not met yet, named as wanting a password.
void TRARPass::NoteWaitingEncrypted() {
  for (const auto& [path, entry] : ExtractionList.Items()) {
    const auto* f = dynamic_cast<const TRARFileEntry*>(entry);
    if (f && f->Encrypted && waiting_.erase(entry)) NotePassword(false, OutputPath(entry));
  }
}

// Asks for another password for the file that the last one of Tried did
// not open. False when the user gives none, or one already tried: the
// last one is then kept for the files after this one.
bool TRARPass::AnotherPassword(const std::vector<std::string>& Tried) {
  TQLHost& host = Host();
  std::string given;
  const bool answered = host.AskPassword(given) && !given.empty() &&
                        std::find(Tried.begin(), Tried.end(), given) == Tried.end();
  std::fill(given.begin(), given.end(), '\0');
  if (answered) return true;
  keepPassword_ = Tried.back();
  return false;
}

// The archive again before the header named Name that was just read:
// reopened, and what came before it passed over.
bool TRARPass::Rewind(const std::string& Name) {
  if (!image_.Reopen()) return false;
  TRARHeader h;
  for (int64_t i = 0; i + 1 < headersRead_; ++i)
    if (archive_->ReadHeader(h) != 0 || archive_->Process(-1) != 0) return false;
  return archive_->ReadHeader(h) == 0 && h.Name == Name;
}

// A file not extracted for want of the right password: named once for the
// pass, with the count of the others. Wrong: a password was given.
void TRARPass::NotePassword(bool Wrong, const std::string& Path) {
  const auto more = [](int64_t n) {
    return std::string(" Nor ") + (n == 1 ? "is 1 more encrypted file." : "are " + std::to_string(n) + " more encrypted files.");
  };
  if (Wrong)
    run_->SayOnce("wrong password", "The password given does not open " + Path + ", which is not extracted.", more);
  else
    run_->SayOnce("no password", "No password was given: the encrypted file " + Path + " is not extracted.", more);
}

// The password the pass hands the library, when it has one of its own:
// the one kept after the user gave no other.
bool TRARPass::GivePassword(std::string& Password) const {
  if (keepPassword_.empty()) return false;
  Password = keepPassword_;
  return true;
}

// The library gives up on the archive after a refused password: reopen
// and pass over what is done. Later files of a solid archive need this
// one's data, so there the pass ends (false).
bool TRARPass::PassOverDone() {
  if (image_.Solid() || !image_.Reopen()) return false;
  TRARHeader h;
  bool skipped = true;
  for (int64_t i = 0; skipped && i < headersRead_; ++i)
    skipped = archive_->ReadHeader(h) == 0 && archive_->Process(-1) == 0;
  return skipped;
}

// A header that is not chosen, but whose data a chosen link or file copy
// takes: its data goes to a hidden file in the destination until the pass ends.
void TRARPass::KeepLinkTarget(const std::string& Name) {
  // A file without a name: nothing can be put in its place, nothing is left behind.
  qlp::FileHandle file = run_->CreateHiddenOutput(run_->Root());
  if (!file.valid()) {
    archive_->Process(-1);
    return;
  }
  tree_.OutputName = Name;
  counting_ = false;
  const int r = archive_->Process(file.fd());
  counting_ = true;
  if (r == kRarSuccess) written_.insert_or_assign(Name, std::move(file));
}

// The data of a link or file copy: its target's, written earlier in the pass.
int TRARPass::CopyLinkTarget(TFileStream* Out) {
  if (archive_->Process(-1) != 0 && archive_->Lost()) return kRarBadArchive;
  const std::string sourceName = current_->Source ? current_->Source->Path : std::string();
  const auto it = current_->Source ? written_.find(sourceName) : written_.end();
  TQLHost& host = Host();
  if (!Out || it == written_.end()) {
    host.ShowMessage("Cannot extract " + current_->Path + ": the file it copies, " + current_->RedirName +
                     ", was not extracted.");
    return kRarEReference;
  }
  qlp::FileHandle data = qlp::Duplicate(it->second.fd());
  if (!data.valid()) {
    host.ShowMessage("Cannot extract " + current_->Path + ": the data of " + current_->RedirName + " cannot be read (" +
                     qlp::ErrorText(errno) + ").");
    return kRarEReference;
  }
  const auto source = std::make_unique<TFileStream>(std::move(data), current_->RedirName, TFileStream::fmOpenRead);
  const int64_t size = std::min(source->Size(), current_->Size);
  for (int64_t done = 0; done < size;) {
    bool ended = false;
    const int64_t n = Out->CopyFrom(*source, done, std::min(kCopyPiece, size - done), ended);
    if (n > 0) {
      done += n;
      if (!ReceiveData(n)) return kRarUnknown;
    } else if (ended) {
      break;
    } else if (!AskWriteRetry(Out->FileName(), Out->LastError())) {
      return kRarEWrite;
    }
  }
  // The last file taking this data lets its descriptor go.
  if (const auto w = wanted_.find(sourceName); w != wanted_.end() && --w->second <= 0) written_.erase(it);
  return kRarSuccess;
}

int TRARPass::ProcessFile(TFileStream* Out) {
  missingPassword_ = false;
  refusedNow_ = false;
  // A later link or copy takes this file's data from its descriptor.
  if (keepData_ && Out) kept_ = qlp::Duplicate(Out->Descriptor());
  if (current_ && TakesTargetData(current_->RedirType)) {
    if (Out) ApplyMode(Out->Descriptor(), current_);
    return CopyLinkTarget(Out);
  }
  if (!Out) return archive_->Process(-1) == 0 ? kRarEWrite : kRarBadArchive;
  ApplyMode(Out->Descriptor(), current_);
  tree_.OutputName = Out->FileName();
  return ArchiveCode(archive_->Process(Out->Descriptor()));
}

// The output folder of the entry's parent folders, made where missing
// (Made receives what was made); entries of one folder share it.
TOutputFolderRef TRARPass::FolderOf(const TEntry* Entry, TMadeFolders& Made) {
  if (lastFolder_ && Entry->Parent == lastParent_) return lastFolder_;
  TOutputFolderRef folder = run_->MakeOutputFolder(tree_.TargetFolders(Entry), &Made);
  // One that cannot be made is tried again for the next entry.
  lastParent_ = folder->Fd >= 0 ? Entry->Parent : nullptr;
  lastFolder_ = folder->Fd >= 0 ? folder : nullptr;
  return folder;
}

// Folders made for a file that did not come out go again; the folder kept
// for the next entries may be among them, and is made anew then.
void TRARPass::RemoveFolders(const TMadeFolders& Made) {
  if (Made.Empty()) return;
  run_->RemoveOutputFolders(Made);
  lastParent_ = nullptr;
  lastFolder_.reset();
}

// A file made on Unix gets its permission bits, as far as the umask lets
// it, through its descriptor before any data is in it; set-id and sticky
// bits never. Others keep the default of a new file.
void TRARPass::ApplyMode(int Output, const TEntry* Entry) {
  const auto* f = dynamic_cast<const TRARFileEntry*>(Entry);
  if (!f || f->Mode < 0 || Output < 0) return;
  if (umask_ < 0) umask_ = CurrentUmask();
  ::fchmod(Output, static_cast<mode_t>(f->Mode & 0777 & ~umask_));
}

// An entry that shows under a name of its own is said once the run ends.
void TRARPass::NoteOwnName(const TOutputFolder& Folder, const TEntry* Entry) {
  const auto* f = dynamic_cast<const TRARFileEntry*>(Entry);
  if (f && !f->ListedName.empty()) run_->NoteRenamed(Folder, f->ListedName, f->Name);
}

// A chosen file's turn: the file bar is its own.
void TRARPass::StartFile(const TEntry* Entry) {
  fileBytes_ = 0;
  if (fileBar_) {
    fileBar_->SetPosition(0);
    fileBar_->SetMax(Entry->Size / kProgressUnit);
  }
  // The progress dialog's name label keeps its text during the pass.
  Host().ProcessMessages();
}

// The library's result for the current file as the extraction takes it.
int TRARPass::ArchiveCode(int Code) {
  TQLHost& host = Host();
  int code = Code;
  missingPassword_ = false;
  if (code != 0 && host.Aborted()) {
    code = kRarUnknown;  // stopped by the user: nothing to report
  } else if (archive_->Lost() || code == kRarNoMemory) {
    code = kRarBadArchive;  // the helper is gone, or the library ran out of memory
  } else if (code == kRarEOpen) {
    host.ShowMessage("The next volume cannot be opened; " + tree_.OutputName + " is incomplete.");
  } else if (code != 0 && code != kRarBadArchive && !IsDataError(code) && code != kRarMissingPassword) {
    // The tree words bad data and broken archives (SayArchiveOutcome); a file that stops
    // for another reason stays as far as it came, and the user is told.
    host.ShowMessage("Extraction of " + tree_.OutputName + " failed (UnRAR error " + std::to_string(code) +
                     "); the file is incomplete.");
  }
  // A file the user gave no password for is no damage, whatever the
  // library makes of it; a wrong password is bad data.
  if (code == kRarMissingPassword || (refusedNow_ && IsDataError(code))) {
    missingPassword_ = true;
    return kRarMissingPassword;
  }
  if (code == kRarBadPassword) return kRarBadData;
  return code;
}

// What the pass does after a file whose data ended with Result
// (ExtractFile's, kArchiveResult + the library's code), in either loop.
// Bad data without a password is damage, told already: go on with the
// next file. A wrong password that no other password mends (a solid
// archive) ends the pass and is forgotten, so that the next pass asks
// again; anything else ends it too. After a refused password the library
// gives up on the archive: the pass goes on only once what is done is
// passed over anew.
TRARPass::TNext TRARPass::NextAfter(int Result) {
  if (Result <= kArchiveDone) return TNext::GoOn;
  TQLHost& host = Host();
  const int code = Result - kArchiveResult;
  if (archive_->Lost()) return TNext::End;
  if (code == kRarMissingPassword) return TNext::PassOverDone;
  if (code == kRarBadData && !host.CurrentPassword().empty()) {
    host.ClearPassword();
    return TNext::End;
  }
  return code == kRarBadData ? TNext::GoOn : TNext::End;
}

// What a pass that read to the archive's end says: the archive cut
// short, the chosen files it did not hold, or (FewerHeaders) that it
// held fewer headers than were listed.
void TRARPass::ReportEndOfPass(bool FewerHeaders) const {
  std::string said;
  const std::string cut = CutVolume(image_.FileName, image_.Flags());
  if (!cut.empty()) said = CutText(cut);
  // The files chosen but not met, in the order they were chosen.
  std::unordered_set<const TEntry*> left = waiting_;
  std::vector<std::string> missing;
  for (const auto& [path, entry] : ExtractionList.Items())
    if (left.erase(entry)) missing.push_back(path);
  if (!missing.empty()) {
    said += std::string(said.empty() ? "" : " ") +
            (cut.empty() ? "The archive has changed since it was opened: " : "") +
            (missing.size() == 1 ? "1 chosen file is" : std::to_string(missing.size()) + " chosen files are") +
            " not in it: " + FirstNames(missing) + ".";
  } else if (cut.empty() && FewerHeaders) {
    said = "Broken archive!";
  }
  if (!said.empty()) Host().ShowMessage(said);
}

bool TRARPass::ReceiveData(int64_t Count) {
  if (counting_ && Count > 0) {
    // The helper's counts are its word, not a fact: no count passes what
    // an entry may hold, and the sums stop there instead of wrapping.
    const auto add = [](int64_t& Sum, int64_t N) { Sum = N >= kMaxEntrySize - Sum ? kMaxEntrySize : Sum + N; };
    Count = std::min(Count, kMaxEntrySize);
    add(fileBytes_, Count);
    add(totalBytes_, Count);
    if (fileBar_) fileBar_->SetPosition(fileBytes_ / kProgressUnit);
    if (totalBar_) totalBar_->SetPosition(totalBytes_ / kProgressUnit);
  }
  TQLHost& host = Host();
  host.ProcessMessages();
  return !host.Aborted();
}

bool TRARPass::WriteFailed(int Error) const { return AskWriteRetry(tree_.OutputName, Error); }

std::unique_ptr<TImage> CreateRARImage(const std::string& FileName) { return std::make_unique<TRARImage>(FileName); }

}  // namespace ql

#else  // built without the UnRAR library

namespace ql {

std::unique_ptr<TImage> CreateRARImage(const std::string&) {
  throw EQLError("RAR archives are not supported in this build.");
}

}  // namespace ql

#endif
