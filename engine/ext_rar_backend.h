// The UnRAR library's calls as the RAR reader makes them, behind one
// interface with two sides: the library itself in this process (the helper
// program and the fuzzers use it), or the helper program reached over a
// socket (the program uses that, so that a fault of the library ends only
// the helper). No type of the library appears here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ql {

// The library's result codes that the reader tells apart.
enum : int {
  kRarSuccess = 0,
  kRarEndArchive = 10,
  kRarNoMemory = 11,
  kRarBadData = 12,
  kRarBadArchive = 13,
  kRarUnknownFormat = 14,
  kRarEOpen = 15,
  kRarEWrite = 19,
  kRarUnknown = 21,
  kRarMissingPassword = 22,
  kRarEReference = 23,
  kRarBadPassword = 24,
  kRarNoHelper = 1000,  // the helper program cannot be started
};

// Flags of the opened archive and of a header.
enum : uint32_t {
  kRarArcVolume = 0x0001,
  kRarArcSolid = 0x0008,
  kRarArcNewNumbering = 0x0010,
  kRarArcFirstVolume = 0x0100,
  kRarHdrDirectory = 0x20,
};

// Redirection records of RAR 5 headers.
enum : uint32_t { kRarRedirNone = 0, kRarRedirUnixSymlink = 1, kRarRedirWinSymlink = 2, kRarRedirJunction = 3,
                  kRarRedirHardLink = 4, kRarRedirFileCopy = 5 };

// One header, already decoded: Name and RedirName are UTF-8 display text
// with "/" (or whatever the archive stored) between folders.
struct TRARHeader {
  std::string Name;
  uint64_t UnpSize = 0;
  uint32_t Flags = 0;
  uint32_t HostOS = 0;
  uint32_t FileTime = 0;
  uint32_t FileAttr = 0;
  uint32_t RedirType = kRarRedirNone;
  std::string RedirName;
};

// What the library asks while it works; answered by the reader.
class TRARCallbacks {
 public:
  virtual ~TRARCallbacks() = default;
  // A password (UTF-8); false when the user gave none.
  virtual bool AskPassword(std::string& Password) = 0;
  // Name is the volume the library looked for; false stops it.
  virtual bool AskNextVolume(std::string& Name) = 0;
  // Count more bytes of the current file reached its output; false stops.
  virtual bool Written(int64_t Count) = 0;
  // Writing the output failed (Error: the system's code); true retries
  // the rest of the block, false stops.
  virtual bool WriteFailed(int Error) = 0;
};

class TRARArchive {
 public:
  virtual ~TRARArchive() = default;
  // Opens Name for listing or extraction; the library's open result.
  // Flags receives the archive's flags.
  virtual int Open(const std::string& Name, bool ForExtraction, uint32_t& Flags) = 0;
  virtual int ReadHeader(TRARHeader& Header) = 0;
  // Skips the current file (Output < 0) or decompresses it into the file
  // open at Output, whose position is at its start.
  virtual int Process(int Output) = 0;
  virtual void Close() = 0;
  // True once the other side is gone (the helper died or was stopped):
  // every call then fails with kRarBadArchive.
  virtual bool Lost() const { return false; }
  // Stops whatever the archive is doing, at once.
  virtual void Stop() {}
  // The process that runs the library, for tests; 0 when it is this one.
  virtual int ProcessId() const { return 0; }
};

// Makes the archive objects the reader uses; the default reaches the
// helper program. Callbacks outlive the archive.
using TRARArchiveFactory = std::unique_ptr<TRARArchive> (*)(TRARCallbacks& Callbacks);
void SetRARArchiveFactory(TRARArchiveFactory Factory);
std::unique_ptr<TRARArchive> CreateRARArchive(TRARCallbacks& Callbacks);

// The helper program's file name, found beside the running executable.
extern const char* const kRARHelperName;

}  // namespace ql
