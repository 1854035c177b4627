// Small layer over the operating system: files, folders, file times,
// companion-file lookup and text conversion. Everything the engine needs
// from the platform goes through here, so the engine stays portable.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qlp {

// A broken-down local date and time, as entry dates carry it.
struct DateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// Raw file descriptor owner.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  ~FileHandle();
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

FileHandle OpenForRead(const std::string& path);
// Creates the file, or empties it when it exists.
FileHandle CreateForWrite(const std::string& path);
// Reads up to n bytes at the current position; -1 on error.
int64_t ReadSome(int fd, void* buf, int64_t n);
// Writes up to n bytes; returns the count written, -1 on error.
int64_t WriteSome(int fd, const void* buf, int64_t n);
int64_t SeekTo(int fd, int64_t pos);
// Copies up to n bytes from offset inPos of in to the current position of
// out (which moves on), inside the kernel where the system can; in's own
// position stays. Returns the count copied, 0 when in ends at inPos, -1 on
// an error (a failing write among them).
int64_t CopyRange(int in, int64_t inPos, int out, int64_t n);
int64_t SizeOf(int fd);
// Makes the file Length bytes long: cut, or grown by a hole that reads as zeros.
bool SetLength(int fd, int64_t Length);

bool FileExists(const std::string& path);      // a regular file (or anything not a folder)
bool DirectoryExists(const std::string& path);
bool PathExists(const std::string& path);       // a file or a folder: one stat
std::optional<int64_t> FileSize(const std::string& path);
std::optional<DateTime> FileModified(const std::string& path);  // local time
bool CreateDirectory(const std::string& path);  // true also when it exists
bool DeleteFile(const std::string& path);
bool DeleteTree(const std::string& path);       // recursive, silent
// Sets the modification time to the given local date and time.
bool SetFileModified(const std::string& path, const DateTime& when);
// A fresh, unique folder in the system temp folder whose name starts with prefix.
std::string MakeTempFolder(const std::string& prefix);

// Companion files: the exact name when it exists; otherwise the one name in
// the same folder that matches it without regard to case; otherwise path.
std::string ResolveCaseInsensitive(const std::string& path);

// Path helpers on "/" paths.
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);  // with the trailing "/"
std::string ExtractFileExt(const std::string& path);   // from the last dot of the name, dot included
std::string JoinPath(const std::string& folder, const std::string& name);

// Text.
bool IsValidUtf8(std::string_view s);
std::string Cp1252ToUtf8(std::string_view s);
// Valid UTF-8 stays as it is; anything else is read as Windows-1252.
std::string ToDisplayText(std::string_view s);
void AppendUtf8(std::string& out, uint32_t codepoint);
std::string LowerAscii(std::string_view s);

// An entry name made safe to use as one path component: never empty,
// ".", "..", and never holding "/" or NUL.
std::string SafeFileName(std::string_view name);

}  // namespace qlp
