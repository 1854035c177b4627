/*
 * Implements the engine's streams: a file stream whose one buffer serves reads or writes according
 * to its mode, and a memory stream over a byte vector. TFileStream keeps its logical position pos_
 * apart from filePos_, where the descriptor really stands, and seeks the descriptor only when the
 * two differ before a system read or write. In write mode, Write collects small writes in buf_.
 * Flush, Seek, the copies, WriteHole and the destructor push those bytes out first, so the file
 * receives bytes in call order. CopyFrom and CopySectorsFrom take source bytes through a separate
 * window or a kernel copy, leaving the source's own position and buffer untouched.
 */
#include "ext_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace ql {

namespace {
// Size of buf_ in read mode; a read of at least this many remaining bytes bypasses it.
constexpr size_t kReadBufferSize = 64 * 1024;
// Writes of 256 KiB and more were seen to hit a slow page-cache path now
// and then (several times slower for a 1 GiB file); 128 KiB did not.
constexpr size_t kWriteBufferSize = 128 * 1024;
// Runs up to this size are copied through a window of the source instead
// of the kernel's copy, whose setup costs more than a small file does;
// small files lying one after another in an image then cost one read.
constexpr int64_t kSmallCopy = 128 * 1024;
constexpr size_t kWindowSize = 256 * 1024;
}  // namespace

// Loops because Read may return fewer bytes than asked. A 0 before Count is met (end of file) or a
// negative Count raises EReadError.
void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count < 0) throw EReadError();
  char* p = static_cast<char*>(Buffer);
  while (Count > 0) {
    int64_t n = Read(p, Count);
    if (n <= 0) throw EReadError();
    p += n;
    Count -= n;
  }
}

void TStream::ReadAt(int64_t Offset, void* Buffer, int64_t Count) {
  // Seek must land exactly on Offset; seeking past the end succeeds, and the short read that
  // follows then raises.
  if (Offset < 0 || Seek(Offset) != Offset) throw EReadError();
  ReadBuffer(Buffer, Count);
}

TFileStream::TFileStream(const std::string& FileName, TMode Mode) : name_(FileName), mode_(Mode) {
  if (Mode == fmOpenRead) {
    int error = 0;
    file_ = qlp::OpenForRead(FileName, &error);
    // A file that is simply not there needs no reason; any other failure
    // (no permission, not a regular file) says why.
    if (!file_.valid()) throw EFOpenError(FileName, error == ENOENT ? "" : qlp::ErrorText(error), error);
    size_ = qlp::SizeOf(file_.fd());
    // A negative size from SizeOf is taken as 0.
    if (size_ < 0) size_ = 0;
    buf_.resize(kReadBufferSize);
  } else {
    file_ = qlp::CreateForWrite(FileName);
    if (!file_.valid()) throw EFCreateError(FileName);
  }
}

TFileStream::TFileStream(qlp::FileHandle File, const std::string& Name, TMode Mode)
    : name_(Name), mode_(Mode), file_(std::move(File)) {
  if (Mode == fmOpenRead) {
    size_ = std::max<int64_t>(qlp::SizeOf(file_.fd()), 0);
    buf_.resize(kReadBufferSize);
  }
}

TFileStream::~TFileStream() {
  if (mode_ == fmCreate) Flush();
}

int64_t TFileStream::Size() const { return size_; }

// Seek in read mode only moves pos_, so the descriptor is brought there before reading.
bool TFileStream::FillBuffer() {
  if (filePos_ != pos_) {
    if (qlp::SeekTo(file_.fd(), pos_) != pos_) return false;
    filePos_ = pos_;
  }
  int64_t n = qlp::ReadSome(file_.fd(), buf_.data(), static_cast<int64_t>(buf_.size()));
  // A failed or empty read leaves bufLen_ at 0, so Read's range test serves no stale bytes.
  if (n <= 0) {
    bufLen_ = 0;
    return false;
  }
  bufStart_ = pos_;
  bufLen_ = static_cast<size_t>(n);
  filePos_ += n;
  return true;
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (mode_ != fmOpenRead || Count <= 0 || pos_ < 0) return 0;
  char* out = static_cast<char*>(Buffer);
  int64_t total = 0;
  while (Count > 0) {
    // Buffered bytes are served first. With bufStart_ 0, bufLen_ 65536 and pos_ 65000, a read of
    // 1000 copies 536 bytes from the buffer, and the other 464 come from a refill at 65536 that
    // needs no seek.
    if (pos_ >= bufStart_ && pos_ < bufStart_ + static_cast<int64_t>(bufLen_)) {
      size_t off = static_cast<size_t>(pos_ - bufStart_);
      size_t n = std::min<size_t>(bufLen_ - off, static_cast<size_t>(Count));
      std::memcpy(out, buf_.data() + off, n);
      out += n;
      pos_ += static_cast<int64_t>(n);
      Count -= static_cast<int64_t>(n);
      total += static_cast<int64_t>(n);
      continue;
    }
    // The buffer is left as it was; its bytes stay valid because read mode never changes the file.
    if (Count >= static_cast<int64_t>(buf_.size())) {
      // Large reads go straight to the caller's memory.
      if (filePos_ != pos_) {
        if (qlp::SeekTo(file_.fd(), pos_) != pos_) break;
        filePos_ = pos_;
      }
      int64_t n = qlp::ReadSome(file_.fd(), out, Count);
      if (n <= 0) break;
      filePos_ += n;
      out += n;
      pos_ += n;
      Count -= n;
      total += n;
      continue;
    }
    if (!FillBuffer()) break;
  }
  return total;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (mode_ != fmCreate || Count <= 0) return 0;
  // Pending bytes are flushed first when the new ones would not fit, so output keeps its order. If
  // that flush fails, nothing of this write is taken.
  if (buf_.size() + static_cast<size_t>(Count) > kWriteBufferSize) {
    if (!Flush()) return 0;
  }
  // The buffer is empty here, so a large write goes straight to the file. A short write records
  // errno and moves pos_ only by what was written.
  if (static_cast<size_t>(Count) >= kWriteBufferSize) {
    int64_t n = qlp::WriteSome(file_.fd(), Buffer, Count);
    if (n < Count) lastError_ = errno;
    if (n < 0) n = 0;
    pos_ += n;
    filePos_ = pos_;
    size_ = std::max(size_, pos_);
    return n;
  }
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  // Taken at the first buffered write: files copied as runs never need it.
  if (buf_.capacity() < kWriteBufferSize) buf_.reserve(kWriteBufferSize);
  // In write mode, buf_.size() is the count of pending bytes, and pos_ runs ahead of filePos_ by
  // that many.
  buf_.insert(buf_.end(), p, p + Count);
  pos_ += Count;
  size_ = std::max(size_, pos_);
  return Count;
}

bool TFileStream::Flush() {
  if (mode_ != fmCreate || buf_.empty()) return true;
  int64_t n = qlp::WriteSome(file_.fd(), buf_.data(), static_cast<int64_t>(buf_.size()));
  if (n < static_cast<int64_t>(buf_.size())) lastError_ = errno;
  if (n < 0) n = 0;
  // Whatever did not reach the file stays buffered, so a retry writes it.
  buf_.erase(buf_.begin(), buf_.begin() + n);
  filePos_ += n;
  return buf_.empty();
}

int64_t TFileStream::CopyFrom(const TFileStream& Source, int64_t Offset, int64_t Count, bool& SourceEnded) {
  SourceEnded = false;
  if (mode_ != fmCreate || Source.mode_ != fmOpenRead || Count <= 0 || Offset < 0) return 0;
  // Pending buffered bytes must reach the file before the copy writes at pos_ after them.
  if (!Flush()) return 0;
  if (filePos_ != pos_) {
    if (qlp::SeekTo(file_.fd(), pos_) != pos_) {
      lastError_ = errno;
      return 0;
    }
    filePos_ = pos_;
  }
  int64_t total = 0;
  // Runs of 128 KiB or less go through ReadWindow. For example, ten 4 KiB files lying back to back
  // cost one 256 KiB pread, then only a write each.
  if (Count <= kSmallCopy) {
    while (total < Count) {
      const uint8_t* data = nullptr;
      const int64_t n = Source.ReadWindow(Offset + total, Count - total, data);
      if (n <= 0) {
        SourceEnded = true;
        break;
      }
      const int64_t w = qlp::WriteSome(file_.fd(), data, n);
      if (w > 0) {
        total += w;
        filePos_ += w;
      }
      if (w < n) {
        lastError_ = errno;
        break;
      }
    }
    pos_ += total;
    size_ = std::max(size_, pos_);
    return total;
  }
  while (total < Count) {
    // Source and target offsets are passed explicitly. A result of 0 means the source ended; a
    // negative one is a failure, and errno is kept.
    const int64_t n = qlp::CopyRange(Source.file_.fd(), Offset + total, file_.fd(), filePos_, Count - total);
    if (n <= 0) {
      if (n == 0)
        SourceEnded = true;
      else
        lastError_ = errno;
      break;
    }
    total += n;
    filePos_ += n;
  }
  // pos_ advances only by the bytes actually copied, so a short copy leaves the stream right after
  // them.
  pos_ += total;
  size_ = std::max(size_, pos_);
  return total;
}

int64_t TFileStream::CopySectorsFrom(const TFileStream& Source, int64_t Offset, int64_t Count, int64_t Stride,
                                     int64_t Part, int64_t InSector, bool& SourceEnded) {
  SourceEnded = false;
  if (mode_ != fmCreate || Source.mode_ != fmOpenRead || Count <= 0 || Offset < 0 || Part <= 0 || Stride < Part ||
      InSector < 0 || InSector >= Part)
    return 0;
  // The window holds whole sectors; each part goes from it to the write
  // buffer. Gathered writes of the parts straight from the window were
  // measured to cost more than this one copy, and larger windows too.
  const int64_t window = static_cast<int64_t>(kWindowSize);
  // The window is rounded down to whole strides. With Stride 2352 a refill reads 111 × 2352 =
  // 261072 bytes; a stride larger than the window still reads one stride.
  const size_t fill = static_cast<size_t>(std::max(window / Stride, int64_t{1}) * Stride);
  int64_t total = 0;
  while (total < Count) {
    const uint8_t* data = nullptr;
    // Each pass takes at most the rest of the current sector's part. With Part 2048 and InSector
    // 100 that is up to 1948 bytes, after which Offset skips the Stride − Part bytes between
    // parts.
    const int64_t n = Source.ReadWindow(Offset, std::min(Part - InSector, Count - total), data, fill);
    if (n <= 0) {
      SourceEnded = true;
      break;
    }
    // Goes through Write, so parts are buffered like other writes; a short count means a flush or
    // direct write failed, and the copy stops.
    const int64_t written = Write(data, n);
    total += written;
    if (written < n) break;
    Offset += n;
    InSector += n;
    if (InSector == Part) {
      Offset += Stride - Part;
      InSector = 0;
    }
  }
  return total;
}

int64_t TFileStream::ReadWindow(int64_t Offset, int64_t Count, const uint8_t*& Data, size_t Fill) const {
  // A request outside the window, or any request while the window is empty, refills it from Offset
  // with pread. pread leaves the descriptor's position alone, so this works on a const source.
  if (Offset < windowStart_ || Offset >= windowStart_ + static_cast<int64_t>(window_.size())) {
    window_.resize(Fill ? Fill : kWindowSize);
    windowStart_ = Offset;
    int64_t n;
    do {
      n = ::pread(file_.fd(), window_.data(), window_.size(), Offset);
    } while (n < 0 && errno == EINTR);
    // The window shrinks to what pread returned, so near the end of the file only real bytes are
    // served; a failed read empties it.
    window_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0) return 0;
  }
  const size_t at = static_cast<size_t>(Offset - windowStart_);
  Data = window_.data() + at;
  return std::min<int64_t>(Count, static_cast<int64_t>(window_.size() - at));
}

bool TFileStream::WriteHole(int64_t Count) {
  if (mode_ != fmCreate || Count < 0) return false;
  if (Count == 0) return true;
  if (!Flush()) return false;
  const int64_t end = pos_ + Count;
  // The length grows only when the hole reaches past the logical end; a hole inside the current
  // size just moves the position.
  if (end > size_ && !qlp::SetLength(file_.fd(), end)) return false;
  if (qlp::SeekTo(file_.fd(), end) != end) return false;
  pos_ = filePos_ = end;
  size_ = std::max(size_, end);
  return true;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target = Offset;
  if (Origin == TSeekOrigin::Current) target = pos_ + Offset;
  if (Origin == TSeekOrigin::End) target = size_ + Offset;
  if (target < 0) return -1;
  // In write mode the descriptor must follow the position, so pending bytes go out at the old
  // place first. In read mode only pos_ changes, and FillBuffer seeks later.
  if (mode_ == fmCreate && target != pos_) {
    if (!Flush()) return -1;
    if (qlp::SeekTo(file_.fd(), target) != target) return -1;
    filePos_ = target;
  }
  pos_ = target;
  return pos_;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || pos_ >= Size()) return 0;
  int64_t n = std::min(Count, Size() - pos_);
  std::memcpy(Buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // Writing past the end grows the vector, and resize zero-fills any gap left by a Seek beyond
  // Size.
  if (pos_ + Count > Size()) data_.resize(static_cast<size_t>(pos_ + Count));
  std::memcpy(data_.data() + pos_, Buffer, static_cast<size_t>(Count));
  pos_ += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target = Offset;
  if (Origin == TSeekOrigin::Current) target = pos_ + Offset;
  if (Origin == TSeekOrigin::End) target = Size() + Offset;
  // Targets beyond Size are allowed; Read then returns 0 there.
  if (target < 0) return -1;
  pos_ = target;
  return pos_;
}

}  // namespace ql
