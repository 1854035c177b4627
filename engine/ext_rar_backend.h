// The UnRAR library's calls as the RAR reader makes them, behind one
// interface with two sides: the library itself in this process (the helper
// program and the fuzzers use it), or the helper program reached over a
// socket (the program uses that, so that a fault of the library ends only
// the helper). No type of the library appears here.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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
  kRarArcEncryptedHeaders = 0x0080,
  kRarArcFirstVolume = 0x0100,
  kRarHdrEncrypted = 0x04,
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
  // The exact modification time: 100-nanosecond steps since 1601-01-01
  // UTC; 0 when the library gave none (FileTime, the MS-DOS local time,
  // is then all there is).
  uint64_t WinTime = 0;
  // The name's bytes as stored, when they are not UTF-8 (Name is then
  // their Windows-1252 reading); empty otherwise. Two headers of one Name
  // but other bytes are other files.
  std::string RawName;
  // The name filled the library's field: what follows was cut off.
  bool NameCut = false;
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

// The outcome of a request queued with TRARArchive::Queue.
struct TRARQueued {
  int ReadResult = 0;      // of reading the header: 0, or the library's code
  bool Processed = false;  // the header was the one expected, and was processed
  bool Refused = false;    // not looked at: an earlier request met a surprise
  int Result = 0;          // Process's result, when processed
  TRARHeader Header;       // the header read, when it was not the one expected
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
  // Every header from here on, each handed to Each and then skipped. The
  // code that ended the walk: ReadHeader's (kRarEndArchive at the normal
  // end), or Process's, and then SkipFailed is set.
  virtual int List(const std::function<void(const TRARHeader&)>& Each, bool& SkipFailed) {
    SkipFailed = false;
    TRARHeader h;
    for (;;) {
      if (const int r = ReadHeader(h); r != 0) return r;
      Each(h);
      if (const int r = Process(-1); r != 0) {
        SkipFailed = true;
        return r;
      }
    }
  }
  // Runs ahead of the caller, whose listing tells what comes next: reads
  // the next header and, when it is named Expected, skips it (Output < 0)
  // or decompresses it into Output, as ReadHeader and Process would, and
  // then sets the file's modification time to Modified (seconds since the
  // epoch; none when negative) if it got all its data. The caller may
  // close Output at once. The outcome waits for Completed, in order. A
  // header that cannot be read or is not the one expected stays
  // unprocessed (its outcome carries it), and every later request is
  // refused until EndQueue. False when the archive is lost.
  virtual bool Queue(const std::string& Expected, int Output, int64_t Modified);
  // The oldest outcome not yet taken: 1 when Outcome holds it, 0 when none
  // is ready (Wait false) or none is queued, -1 when the archive is lost.
  virtual int Completed(TRARQueued& Outcome, bool Wait) {
    (void)Wait;
    if (queued_.empty()) return Lost() ? -1 : 0;
    Outcome = std::move(queued_.front());
    queued_.pop_front();
    return 1;
  }
  // Every outcome taken: the next ReadHeader reads where the queue stopped.
  virtual void EndQueue() {
    refusing_ = false;
    queued_.clear();
  }
  // How many requests may be queued at once without waiting for outcomes.
  virtual int QueueDepth() const { return 8; }
  // What a queued request does once it is at the header: shared by both sides.
  static TRARQueued ProcessQueued(TRARArchive& Archive, bool& Refusing, const std::string& Expected, int Output,
                                  int64_t Modified);

  // True once the other side is gone (the helper died or was stopped):
  // every call then fails with kRarBadArchive.
  virtual bool Lost() const { return false; }
  // Stops whatever the archive is doing, at once.
  virtual void Stop() {}
  // The process that runs the library, for tests; 0 when it is this one.
  virtual int ProcessId() const { return 0; }

 private:
  std::deque<TRARQueued> queued_;
  bool refusing_ = false;
};

// Makes the archive objects the reader uses; the default reaches the
// helper program. Callbacks outlive the archive.
using TRARArchiveFactory = std::unique_ptr<TRARArchive> (*)(TRARCallbacks& Callbacks);
void SetRARArchiveFactory(TRARArchiveFactory Factory);
std::unique_ptr<TRARArchive> CreateRARArchive(TRARCallbacks& Callbacks);

// The helper program's file name, found beside the running executable.
extern const char* const kRARHelperName;

// How long the helper may say nothing at all: it says it is alive every
// second while it works, however long a file takes, so that past this it
// is taken for dead or stopped, is ended, and the archive is lost.
constexpr int kRARSilenceLimitMs = 30000;
// What an archive that broke off says: kRARHelperLostText once the
// process that ran the library is gone (it died, was stopped, or spoke out
// of turn), the library's own "Broken archive!" otherwise.
extern const char* const kRARHelperLostText;
const char* BrokenArchiveText(const TRARArchive* Archive);
// For tests: the clock the silence is measured on (nullptr restores the
// steady clock), and another program in place of the helper (empty
// restores the one beside the executable).
using TRARClock = std::chrono::steady_clock::time_point (*)();
void SetRARClockForTesting(TRARClock Clock);
void SetRARHelperPathForTesting(const std::string& Path);

}  // namespace ql
