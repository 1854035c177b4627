// Read-ahead under the UnRAR library, in the helper program only.
//
// The library reads an archive in many small pieces: for every header a
// seek, a read of its 7-byte start and one of the rest, and for a small
// file a seek and a read of its data, then a look at the next header and a
// seek back. That is five reads and five seeks for each small file, and
// system calls are what such files cost. The helper links the library
// statically with its open64, __open64_2, read, lseek64, close and dup
// wrapped (the linker's --wrap): every file the library opens for reading
// is read through a window of kWindow bytes with pread, and its position
// is kept here. Large reads go straight to the library's buffer. Nothing
// else in the helper reads or seeks a file the library opened; a dup of
// one (which would share the real position) puts the real position where
// ours is and stops the read-ahead for it.
//
// A window is only as fresh as its last read: the helper drops them all
// when an archive has been opened, so that a pass reads the archive as it
// is when the pass starts, not as it was at the open before.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
ssize_t __real_read(int Fd, void* Buffer, size_t Count);
off64_t __real_lseek64(int Fd, off64_t Offset, int Whence);
int __real_open64(const char* Path, int Flags, ...);
int __real___open64_2(const char* Path, int Flags);
int __real_close(int Fd);
int __real_dup(int Fd);
}

namespace {

constexpr size_t kWindow = 256 * 1024;

struct TReadAhead {
  int fd = -1;
  off64_t pos = 0;    // where the library believes the file stands
  off64_t start = 0;  // file offset of window[0]
  size_t length = 0;  // valid bytes in the window
  std::unique_ptr<char[]> window;
};

// A few files at most are open at once (an archive and its next volume).
std::mutex gLock;
std::vector<std::unique_ptr<TReadAhead>> gFiles;

TReadAhead* Find(int Fd) {
  for (auto& f : gFiles)
    if (f->fd == Fd) return f.get();
  return nullptr;
}

void Forget(int Fd) {
  for (auto it = gFiles.begin(); it != gFiles.end(); ++it)
    if ((*it)->fd == Fd) {
      gFiles.erase(it);
      return;
    }
}

int Opened(int Fd, int Flags) {
  if (Fd >= 0 && (Flags & O_ACCMODE) == O_RDONLY) {
    std::lock_guard<std::mutex> lock(gLock);
    Forget(Fd);
    auto f = std::make_unique<TReadAhead>();
    f->fd = Fd;
    f->window = std::make_unique<char[]>(kWindow);
    gFiles.push_back(std::move(f));
  }
  return Fd;
}

ssize_t ReadAhead(TReadAhead& F, char* Out, size_t Count) {
  size_t done = 0;
  while (done < Count) {
    if (F.pos >= F.start && F.pos < F.start + static_cast<off64_t>(F.length)) {
      const size_t at = static_cast<size_t>(F.pos - F.start);
      const size_t n = std::min(Count - done, F.length - at);
      std::memcpy(Out + done, F.window.get() + at, n);
      done += n;
      F.pos += static_cast<off64_t>(n);
      continue;
    }
    const size_t rest = Count - done;
    const bool direct = rest >= kWindow;
    ssize_t n;
    do n = pread64(F.fd, direct ? Out + done : F.window.get(), direct ? rest : kWindow, F.pos);
    while (n < 0 && errno == EINTR);
    if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (n == 0) break;  // the end of the file
    if (direct) {
      done += static_cast<size_t>(n);
      F.pos += n;
    } else {
      F.start = F.pos;
      F.length = static_cast<size_t>(n);
    }
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

namespace ql {

// What the windows hold may be older than the files: the program may wait
// between requests as long as it likes.
void DropReadAhead() {
  std::lock_guard<std::mutex> lock(gLock);
  for (auto& f : gFiles) f->length = 0;
}

}  // namespace ql

extern "C" {

int __wrap_open64(const char* Path, int Flags, ...) {
  mode_t mode = 0;
  if (Flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, Flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return Opened(__real_open64(Path, Flags, mode), Flags);
}

int __wrap___open64_2(const char* Path, int Flags) { return Opened(__real___open64_2(Path, Flags), Flags); }

ssize_t __wrap_read(int Fd, void* Buffer, size_t Count) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (TReadAhead* f = Find(Fd)) return ReadAhead(*f, static_cast<char*>(Buffer), Count);
  }
  return __real_read(Fd, Buffer, Count);
}

off64_t __wrap_lseek64(int Fd, off64_t Offset, int Whence) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (TReadAhead* f = Find(Fd)) {
      off64_t to;
      if (Whence == SEEK_SET) {
        to = Offset;
      } else if (Whence == SEEK_CUR) {
        to = f->pos + Offset;
      } else {
        to = __real_lseek64(Fd, Offset, Whence);
        if (to < 0) return -1;
      }
      if (to < 0) {
        errno = EINVAL;
        return -1;
      }
      f->pos = to;
      return to;
    }
  }
  return __real_lseek64(Fd, Offset, Whence);
}

int __wrap_dup(int Fd) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (TReadAhead* f = Find(Fd)) {
      // Both descriptors share the real position from here on.
      if (__real_lseek64(Fd, f->pos, SEEK_SET) < 0) return -1;
      Forget(Fd);
    }
  }
  return __real_dup(Fd);
}

int __wrap_close(int Fd) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    Forget(Fd);
  }
  return __real_close(Fd);
}

}  // extern "C"
