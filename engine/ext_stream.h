// The engine's streams: one small family with buffered file access, so that
// reading a 2 KiB sector or writing a block is not a system call of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ql_platform.h"

namespace ql {

// Every error the engine raises on its own: its message is what the user sees.
class EQLError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read past the end of a file or a failing read of a damaged image.
class EReadError : public EQLError {
 public:
  EReadError() : EQLError("Stream read error") {}
};

class EFOpenError : public EQLError {
 public:
  explicit EFOpenError(const std::string& name, const std::string& reason = {}, int error = 0)
      : EQLError("Unable to open file \"" + name + "\"" + (reason.empty() ? "" : ": " + reason)), Error(error) {}
  int Error;  // the system's reason (errno or one of ours), 0 when unknown
};

class EFCreateError : public EQLError {
 public:
  explicit EFCreateError(const std::string& name) : EQLError("Cannot create file \"" + name + "\"") {}
};

enum class TSeekOrigin { Begin, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to Count bytes; returns the count read (0 at the end).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes up to Count bytes; returns the count accepted (less on a failure).
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin = TSeekOrigin::Begin) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  // Pushes buffered output to its file; false when that fails.
  virtual bool Flush() { return true; }
  // The file behind the stream, empty for memory streams.
  virtual std::string FileName() const { return {}; }
  // The system's error number of the last write or flush that failed, 0 when none did.
  virtual int LastError() const { return 0; }

  // Reads exactly Count bytes or raises EReadError.
  void ReadBuffer(void* Buffer, int64_t Count);
  // Reads exactly Count bytes at Offset or raises EReadError.
  void ReadAt(int64_t Offset, void* Buffer, int64_t Count);
};

// A file opened for reading or for writing, with a buffer in front of it.
class TFileStream final : public TStream {
 public:
  enum TMode { fmOpenRead, fmCreate };
  // Raises EFOpenError (reading) or EFCreateError (writing) when the file cannot be opened.
  TFileStream(const std::string& FileName, TMode Mode);
  // Writes to a file the caller created (or reads one it opened, in
  // fmOpenRead); Name is what messages call it.
  TFileStream(qlp::FileHandle File, const std::string& Name, TMode Mode = fmCreate);
  ~TFileStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin = TSeekOrigin::Begin) override;
  int64_t Position() const override { return pos_; }
  int64_t Size() const override;
  bool Flush() override;
  std::string FileName() const override { return name_; }
  int LastError() const override { return lastError_; }
  // The open file, for writers in other processes.
  int Descriptor() const { return file_.fd(); }

  // Writes Count bytes found at Offset of Source (a file open for reading)
  // at this stream's position without passing them through our memory.
  // Returns the count written: less when Source ends (SourceEnded is then
  // set) or a write fails (LastError tells why).
  int64_t CopyFrom(const TFileStream& Source, int64_t Offset, int64_t Count, bool& SourceEnded);
  // The same for Count bytes of sectors that hold Part user bytes out of
  // every Stride, from Offset on, which lies InSector bytes into its
  // sector's part: the parts go through this stream's write buffer, so a
  // failed write leaves them buffered for a retry, as Write does.
  int64_t CopySectorsFrom(const TFileStream& Source, int64_t Offset, int64_t Count, int64_t Stride, int64_t Part,
                          int64_t InSector, bool& SourceEnded);
  // Moves Count bytes on over zeros that are never written: a hole, which
  // takes no disk where the file system keeps holes. The file's length
  // covers them at once. False when the file cannot be made that long.
  bool WriteHole(int64_t Count);

 private:
  bool FillBuffer();
  // Count bytes at Offset (fewer at the end of the window, 0 when the file
  // ends there or cannot be read), from a window of the file kept apart
  // from the stream's own buffer and position.
  // Fill: the bytes a refill reads.
  int64_t ReadWindow(int64_t Offset, int64_t Count, const uint8_t*& Data, size_t Fill = 0) const;

  std::string name_;
  TMode mode_;
  qlp::FileHandle file_;
  std::vector<uint8_t> buf_;
  int64_t pos_ = 0;        // logical position
  int64_t size_ = 0;       // read mode: file size; write mode: logical size
  int64_t bufStart_ = 0;   // read mode: file offset of buf_[0]
  size_t bufLen_ = 0;      // valid bytes in buf_
  int64_t filePos_ = 0;    // where the descriptor stands
  int lastError_ = 0;
  mutable std::vector<uint8_t> window_;
  mutable int64_t windowStart_ = 0;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> Data, std::string Name = {})
      : data_(std::move(Data)), name_(std::move(Name)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin = TSeekOrigin::Begin) override;
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  std::string FileName() const override { return name_; }
  std::vector<uint8_t>& Data() { return data_; }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  std::string name_;
  int64_t pos_ = 0;
};

}  // namespace ql
