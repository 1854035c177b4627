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

// Error numbers of our own beside the system's (errno), for ErrorText.
enum : int {
  kErrNotRegular = -1000,  // a FIFO, a device, a socket or a folder where a file was wanted
  kErrLinkInTheWay,        // a symbolic link has the name of a folder to make
  kErrFileInTheWay,        // something that is not a folder has that name
  kErrFolderInTheWay,      // a folder has the name of a file to make
};
// The reason for an error number as the system words it ("No space left on device").
std::string ErrorText(int error);

// Opens a regular file for reading, following links. Anything else (a FIFO,
// a device, a folder) is refused without blocking on it: error then holds
// kErrNotRegular, otherwise the system's errno.
FileHandle OpenForRead(const std::string& path, int* error = nullptr);
// A regular file (links followed); for files that another library opens,
// such as the further volumes of an archive, checked before it does.
bool IsRegularFile(const std::string& path);
// Creates the file, or empties it when it exists.
FileHandle CreateForWrite(const std::string& path);

// Output relative to an open folder. Nothing here follows a symbolic link
// at the name given, so a link in the destination never leads elsewhere.
//
// Opens the folder path itself (links followed: the caller chose it).
FileHandle OpenFolder(const std::string& path, int& error);
// Makes the folder name inside dir (an existing folder is fine) and opens
// it; a link or a file of that name is not followed or replaced. Created,
// when given, tells whether the folder was made here.
FileHandle MakeFolderAt(int dir, const std::string& name, int& error, bool* created = nullptr);
// Creates the file name inside dir for writing (and reading back what was
// written); fails when anything of that name exists (EEXIST), a dangling
// link included.
FileHandle CreateFileAt(int dir, const std::string& name, int& error);
// A file inside dir, open for writing and reading, that no name reaches:
// it goes when its last descriptor is closed.
FileHandle CreateUnnamedFileAt(int dir, int& error);
// A file inside dir for data that are to replace name there once they are
// whole: it has no name yet (or, on a file system without unnamed files, a
// hidden temporary one, given in tempName), so nothing happens to the
// file of that name until PutFileInPlace.
FileHandle CreateReplacementAt(int dir, std::string& tempName, int& error);
// Gives the file fd that CreateReplacementAt made (tempName as it gave it)
// the name name inside dir, replacing what holds it (a file, or a link,
// never what that points at) in one step. False, and nothing replaced,
// when that fails.
bool PutFileInPlace(int fd, int dir, const std::string& tempName, const std::string& name, int& error);
// Lets go of a replacement that is not put in place: its temporary name goes.
void DropReplacement(int dir, const std::string& tempName);
// A second descriptor of the same open file; invalid with errno set when there is none.
FileHandle Duplicate(int fd);
// What holds the name inside dir, not following a link.
struct EntryInfo {
  enum Kind { File, Link, Folder, Other } kind = File;
  int64_t size = 0;
  time_t modified = 0;
};
// Absent (or not readable): nullopt, with error the errno.
std::optional<EntryInfo> StatAt(int dir, const std::string& name, int& error);
// Removes the file or link name inside dir (never a folder).
bool RemoveAt(int dir, const std::string& name, int& error);
// Opens the folder name inside dir, never through a link; nothing is made.
FileHandle OpenFolderAt(int dir, const std::string& name, int& error);
// Removes the empty folder name inside dir.
bool RemoveFolderAt(int dir, const std::string& name, int& error);
// Sets the modification time of the open file to a local date and time.
bool SetFileModified(int fd, const DateTime& when);
// The same for a time already in seconds since the epoch.
bool SetFileModifiedTime(int fd, time_t when);
std::optional<DateTime> ToLocalDateTime(time_t t);
// Reads up to n bytes at the current position; -1 on error.
int64_t ReadSome(int fd, void* buf, int64_t n);
// Writes up to n bytes; returns the count written, -1 on error.
int64_t WriteSome(int fd, const void* buf, int64_t n);
int64_t SeekTo(int fd, int64_t pos);
// Copies up to n bytes from offset inPos of in to out, whose position is
// outPos and moves on; inside the kernel where that is faster; in's own
// position stays. Returns the count copied; 0 when in ends at inPos or
// cannot be read there; -1 when the write fails (errno tells why).
int64_t CopyRange(int in, int64_t inPos, int out, int64_t outPos, int64_t n);
int64_t SizeOf(int fd);
// Makes the file Length bytes long: cut, or grown by a hole that reads as zeros.
bool SetLength(int fd, int64_t Length);

bool FileExists(const std::string& path);      // a regular file (or anything not a folder)
bool DirectoryExists(const std::string& path);
bool PathExists(const std::string& path);       // a file or a folder: one stat
std::optional<DateTime> FileModified(const std::string& path);  // local time
bool CreateDirectory(const std::string& path);  // true also when it exists
// With every missing folder above it; error, when given, receives the
// errno of the first folder that could not be made.
bool CreateFolderPath(const std::string& path, int* error = nullptr);
bool DeleteFile(const std::string& path);
bool DeleteTree(const std::string& path);       // recursive, silent
// Sets the modification time to the given local date and time.
bool SetFileModified(const std::string& path, const DateTime& when);
// Seconds since the epoch of a local date and time; -1 when it has none.
time_t LocalToTime(const DateTime& when);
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

// Lets the process hold at least Count open descriptors at once, as far as
// its hard limit allows.
void RaiseOpenFileLimit(long Count);

}  // namespace qlp
