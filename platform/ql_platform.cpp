#include "ql_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace qlp {

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() { Close(); }

void FileHandle::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string ErrorText(int error) {
  switch (error) {
    case kErrNotRegular: return "not a regular file";
    case kErrLinkInTheWay: return "a symbolic link of that name is in the way";
    case kErrFileInTheWay: return "a file of that name is in the way";
    case kErrFolderInTheWay: return "a folder of that name exists";
    default: return std::strerror(error);
  }
}

FileHandle OpenForRead(const std::string& path, int* error) {
  // Without O_NONBLOCK opening a FIFO waits for a writer; the type is
  // checked on the open descriptor, then reads block as usual.
  FileHandle f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  int e = f.valid() ? 0 : errno;
  if (f.valid()) {
    struct stat st {};
    if (::fstat(f.fd(), &st) != 0) {
      e = errno;
    } else if (!S_ISREG(st.st_mode)) {
      e = kErrNotRegular;
    } else {
      const int flags = ::fcntl(f.fd(), F_GETFL);
      if (flags < 0 || ::fcntl(f.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) e = errno;
    }
    if (e != 0) f.Close();
  }
  if (error) *error = e;
  return f;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileHandle OpenFolder(const std::string& path, int& error) {
  FileHandle f(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  error = f.valid() ? 0 : errno;
  return f;
}

FileHandle MakeFolderAt(int dir, const std::string& name, int& error, bool* created) {
  error = 0;
  const bool made = ::mkdirat(dir, name.c_str(), 0777) == 0;
  if (created) *created = made;
  if (!made && errno != EEXIST) {
    error = errno;
    return FileHandle();
  }
  FileHandle f(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!f.valid()) {
    error = errno;
    struct stat st {};
    if ((error == ENOTDIR || error == ELOOP) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      error = S_ISLNK(st.st_mode) ? kErrLinkInTheWay : kErrFileInTheWay;
  }
  return f;
}

FileHandle CreateFileAt(int dir, const std::string& name, int& error) {
  FileHandle f(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  error = f.valid() ? 0 : errno;
  return f;
}

namespace {

// A name for a file kept hidden or on its way into place, unlikely to be any entry's.
std::string TemporaryName() {
  return ".quillarium-" + std::to_string(::getpid()) + "-" + std::to_string(static_cast<unsigned long>(::random()));
}

// A fresh file inside dir: without a name where the file system has
// unnamed files (name then empty), otherwise under a new temporary name.
FileHandle CreateFreshAt(int dir, mode_t mode, std::string& name, int& error) {
  name.clear();
  FileHandle f;
#ifdef O_TMPFILE
  // Without O_EXCL an unnamed file can still be given a name later.
  f = FileHandle(::openat(dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode));
  error = f.valid() ? 0 : errno;
  // File systems without unnamed files say so in several ways.
  if (f.valid() || (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)) return f;
#endif
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = TemporaryName();
    f = FileHandle(::openat(dir, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (f.valid()) {
      name = candidate;
      error = 0;
      return f;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  return f;
}

}  // namespace

FileHandle CreateUnnamedFileAt(int dir, int& error) {
  // A temporary name is removed again at once: only the descriptor reaches the file.
  std::string name;
  FileHandle f = CreateFreshAt(dir, 0600, name, error);
  if (!name.empty()) ::unlinkat(dir, name.c_str(), 0);
  return f;
}

FileHandle CreateReplacementAt(int dir, std::string& tempName, int& error) {
  return CreateFreshAt(dir, 0666, tempName, error);
}

bool PutFileInPlace(int fd, int dir, const std::string& tempName, const std::string& name, int& error) {
  std::string temp = tempName;
  // An unnamed file first gets a temporary name beside its target (a link
  // cannot replace a name); through its descriptor where the process may,
  // otherwise through its entry under /proc.
  for (unsigned attempt = 0; temp.empty() && attempt < 100; ++attempt) {
    const std::string candidate = TemporaryName();
    int r = -1;
#ifdef AT_EMPTY_PATH
    r = ::linkat(fd, "", dir, candidate.c_str(), AT_EMPTY_PATH);
#endif
    if (r != 0 && errno != EEXIST) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      r = ::linkat(AT_FDCWD, self.c_str(), dir, candidate.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (r == 0) {
      temp = candidate;
    } else if (errno != EEXIST) {
      error = errno;
      return false;
    }
  }
  if (temp.empty()) {
    error = EEXIST;
    return false;
  }
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    error = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return false;
  }
  error = 0;
  return true;
}

void DropReplacement(int dir, const std::string& tempName) {
  if (!tempName.empty()) ::unlinkat(dir, tempName.c_str(), 0);
}

FileHandle Duplicate(int fd) { return FileHandle(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1); }

std::optional<EntryInfo> StatAt(int dir, const std::string& name, int& error) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return std::nullopt;
  }
  error = 0;
  EntryInfo i;
  i.kind = S_ISREG(st.st_mode) ? EntryInfo::File
           : S_ISLNK(st.st_mode) ? EntryInfo::Link
           : S_ISDIR(st.st_mode) ? EntryInfo::Folder
                                 : EntryInfo::Other;
  i.size = st.st_size;
  i.modified = st.st_mtime;
  return i;
}

bool RemoveAt(int dir, const std::string& name, int& error) {
  error = ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
  return error == 0;
}

FileHandle OpenFolderAt(int dir, const std::string& name, int& error) {
  FileHandle f(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  error = f.valid() ? 0 : errno;
  return f;
}

bool RemoveFolderAt(int dir, const std::string& name, int& error) {
  error = ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  return error == 0;
}

FileHandle CreateForWrite(const std::string& path) {
  return FileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

int64_t ReadSome(int fd, void* buf, int64_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, static_cast<size_t>(n));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

int64_t WriteSome(int fd, const void* buf, int64_t n) {
  int64_t done = 0;
  const char* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t w = ::write(fd, p + done, static_cast<size_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return done > 0 ? done : -1;
    done += w;
  }
  return done;
}

int64_t SeekTo(int fd, int64_t pos) { return ::lseek(fd, pos, SEEK_SET); }

namespace {

// Pieces of 128 KiB through memory: larger writes now and then take a
// much slower path through the page cache.
constexpr int64_t kPiece = 128 * 1024;

#ifdef __linux__
// Image to pipe to file: the first splice lends the pipe the image's cached
// pages, the second copies them into the output, so a byte is copied once
// wherever it lies in the image. The pipe is kept for the next copy and
// left empty after each; a failing write drops it with what it held.
class SplicePipe {
 public:
  SplicePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
    // 1 MiB is the usual limit for a pipe; where the system allows less,
    // the default size still works, in smaller steps.
    int size = ::fcntl(write_, F_SETPIPE_SZ, 1 << 20);
    if (size <= 0) size = ::fcntl(write_, F_GETPIPE_SZ);
    if (size <= 0) {
      Close();
      return;
    }
    capacity_ = size;
  }
  ~SplicePipe() { Close(); }
  SplicePipe(const SplicePipe&) = delete;
  SplicePipe& operator=(const SplicePipe&) = delete;
  bool valid() const { return capacity_ > 0; }
  int ReadEnd() const { return read_; }
  int WriteEnd() const { return write_; }
  int64_t Capacity() const { return capacity_; }

 private:
  void Close() {
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
    read_ = write_ = -1;
    capacity_ = 0;
  }
  int read_ = -1, write_ = -1;
  int64_t capacity_ = 0;
};

thread_local std::unique_ptr<SplicePipe> tPipe;

bool CannotSplice(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF; }

constexpr int64_t kSpliceUnsupported = -2;

// How much one write into out may carry. A file system on a disk gets
// its cache pages in the size of the write, and large ones come slow now
// and then (see kPiece), so writes stay at 128 KiB, each ending at a
// multiple of that; tmpfs takes single pages whatever the size, and there
// every write carries what the pipe holds.
int64_t WriteStep(int out, int64_t capacity) {
  struct statfs fs {};
  if (::fstatfs(out, &fs) == 0 && fs.f_type == TMPFS_MAGIC) return capacity;
  return kPiece;
}

// CopyRange through the pipe; kSpliceUnsupported, with nothing written,
// where either file cannot be spliced.
int64_t SpliceRange(int in, int64_t inPos, int out, int64_t outPos, int64_t n) {
  if (!tPipe) tPipe = std::make_unique<SplicePipe>();
  if (!tPipe->valid()) return kSpliceUnsupported;
  const SplicePipe& pipe = *tPipe;
  const int64_t step = WriteStep(out, pipe.Capacity());
  loff_t from = inPos;
  int64_t done = 0, held = 0;
  bool ended = false;
  while (done < n) {
    bool full = false;
    if (!ended && done + held < n && held < step) {
      // A pipe with data in it may be out of slots before it is out of
      // bytes: then the splice says so instead of waiting for a reader that
      // is us. An empty one cannot be full, and waits only for the image.
      const int64_t room = std::min(n - done - held, pipe.Capacity() - held);
      const ssize_t r = room > 0 ? ::splice(in, &from, pipe.WriteEnd(), nullptr, static_cast<size_t>(room),
                                            held > 0 ? SPLICE_F_NONBLOCK : 0)
                                 : 0;
      if (room <= 0 || (r < 0 && errno == EAGAIN)) {
        full = true;
      } else if (r > 0) {
        held += r;
        full = r < room;  // most likely out of slots: write before asking again
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        if (r < 0 && CannotSplice(errno) && done == 0 && held == 0) return kSpliceUnsupported;
        ended = true;  // the image ends here or cannot be read here
      }
    }
    if (held == 0) break;
    const int64_t toBoundary = step >= pipe.Capacity() ? held : step - (outPos + done) % step;
    if (held < toBoundary && !ended && !full && done + held < n) continue;  // read on first
    const ssize_t w =
        ::splice(pipe.ReadEnd(), nullptr, out, nullptr, static_cast<size_t>(std::min(held, toBoundary)), 0);
    if (w > 0) {
      done += w;
      held -= w;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    const int error = w < 0 ? errno : EIO;
    tPipe.reset();
    if (done == 0 && CannotSplice(error)) return kSpliceUnsupported;
    errno = error;
    return done > 0 ? done : -1;
  }
  return done;
}
#endif

}  // namespace

int64_t CopyRange(int in, int64_t inPos, int out, int64_t outPos, int64_t n) {
  if (n <= 0 || inPos < 0) return 0;
#ifdef __linux__
  // Equal offsets within a page: the kernel's own copy is fastest. Any
  // other pair (a file at an odd 2 KiB sector, say), and files the kernel
  // will not copy between, go through a pipe.
  static const int64_t page = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<int64_t>(p) : int64_t{4096};
  }();
  if (n > kPiece && outPos >= 0 && (inPos - outPos) % page == 0) {
    for (;;) {
      off64_t from = inPos;
      ssize_t r = ::copy_file_range(in, &from, out, nullptr, static_cast<size_t>(n), 0);
      if (r > 0) return r;
      if (r == 0) break;  // in ends here, or a file system that copies nothing: see below
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF) return -1;
      break;
    }
  }
  if (outPos >= 0) {
    const int64_t r = SpliceRange(in, inPos, out, outPos, n);
    if (r != kSpliceUnsupported) return r;
  }
#else
  (void)outPos;
#endif
  // Through memory, piece by piece; a failing write ends the call with
  // what was copied before it, and the next call reports the failure.
  thread_local std::vector<char> buf(static_cast<size_t>(kPiece));
  int64_t done = 0;
  while (done < n) {
    ssize_t r;
    do {
      r = ::pread(in, buf.data(), static_cast<size_t>(std::min(n - done, kPiece)), inPos + done);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) break;
    const int64_t w = WriteSome(out, buf.data(), r);
    if (w < 0) return done > 0 ? done : -1;
    done += w;
    if (w < r) break;
  }
  return done;
}

int64_t SizeOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

bool SetLength(int fd, int64_t Length) { return ::ftruncate(fd, Length) == 0; }

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<DateTime> FileModified(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ToLocalDateTime(st.st_mtime);
}

bool CreateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  return errno == EEXIST && DirectoryExists(path);
}

bool CreateFolderPath(const std::string& path, int* error) {
  if (path.empty()) return false;
  if (CreateDirectory(path)) return true;
  int e = errno;
  // Only a missing folder above is made; the first folder that cannot be
  // made is the reason, those below it then only fail for want of it.
  // Anything else (a file on the way: "Not a directory") is the reason itself.
  const size_t cut = path.find_last_of('/');
  if (e == ENOENT && cut != std::string::npos && cut > 0) {
    if (!CreateFolderPath(path.substr(0, cut), error)) return false;
    if (CreateDirectory(path)) return true;
    e = errno;
  }
  if (error) *error = e == 0 ? EIO : e;
  return false;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool DeleteTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return !ec;
}

time_t LocalToTime(const DateTime& when) {
  // mktime looks at the zone file on every call (a stat per extracted
  // file); the zone's offset from localtime_r, read once, gives the same.
  std::tm tm {};
  tm.tm_year = when.Year - 1900;
  tm.tm_mon = when.Month - 1;
  tm.tm_mday = when.Day;
  tm.tm_hour = when.Hour;
  tm.tm_min = when.Minute;
  tm.tm_sec = when.Second;
  const time_t asUtc = ::timegm(&tm);
  if (asUtc == static_cast<time_t>(-1)) return -1;
  time_t t = asUtc;
  // Twice: the offset at the guess can differ from the offset at the answer
  // around a change of daylight saving time.
  for (int pass = 0; pass < 2; ++pass) {
    std::tm lt {};
    if (!::localtime_r(&t, &lt)) return -1;
    t = asUtc - lt.tm_gmtoff;
  }
  return t;
}

namespace {
bool SetTimes(int dir, const char* path, int fd, time_t t) {
  if (t == static_cast<time_t>(-1)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  return path ? ::utimensat(dir, path, times, 0) == 0 : ::futimens(fd, times) == 0;
}
}  // namespace

bool SetFileModified(const std::string& path, const DateTime& when) {
  return SetTimes(AT_FDCWD, path.c_str(), -1, LocalToTime(when));
}

bool SetFileModified(int fd, const DateTime& when) { return SetTimes(AT_FDCWD, nullptr, fd, LocalToTime(when)); }

bool SetFileModifiedTime(int fd, time_t when) { return SetTimes(AT_FDCWD, nullptr, fd, when); }

std::optional<DateTime> ToLocalDateTime(time_t t) {
  std::tm tm {};
  if (!::localtime_r(&t, &tm)) return std::nullopt;
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string MakeTempFolder(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return {};
  return std::string(buf.data());
}

std::string ResolveCaseInsensitive(const std::string& path) {
  if (FileExists(path)) return path;
  std::string folder = ExtractFilePath(path);
  std::string name = LowerAscii(ExtractFileName(path));
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return path;
  std::string found;
  int matches = 0;
  while (dirent* e = ::readdir(d)) {
    if (LowerAscii(e->d_name) == name) {
      found = e->d_name;
      ++matches;
    }
  }
  ::closedir(d);
  return matches == 1 ? folder + found : path;
}

std::string ExtractFileName(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractFilePath(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileExt(const std::string& path) {
  std::string name = ExtractFileName(path);
  auto p = name.find_last_of('.');
  return p == std::string::npos ? std::string() : name.substr(p);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (int k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cp1252ToUtf8(std::string_view s) {
  // 0x80..0x9F of Windows-1252; the five unassigned bytes map to themselves.
  static const uint16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(s.size() * 2);
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out += ch;
    else if (c < 0xA0)
      AppendUtf8(out, high[c - 0x80]);
    else
      AppendUtf8(out, c);
  }
  return out;
}

std::string ToDisplayText(std::string_view s) {
  if (IsValidUtf8(s)) return std::string(s);
  return Cp1252ToUtf8(s);
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string SafeFileName(std::string_view name) {
  std::string r;
  r.reserve(name.size());
  for (char c : name) r += (c == '/' || c == '\0') ? '_' : c;
  if (r.empty() || r == ".") return "_";
  if (r == "..") return "__";
  return r;
}

void RaiseOpenFileLimit(long Count) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= static_cast<rlim_t>(Count)) return;
  r.rlim_cur = std::min(static_cast<rlim_t>(Count), r.rlim_max);
  setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace qlp
