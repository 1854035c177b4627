// The RAR helper: runs the UnRAR library for one archive on behalf of the
// program that started it, over the socket at descriptor 3 (see
// ext_rar_wire.h). A fault of the library ends this process only.
//
//   quillarium-rarhelper PARENT_PID
//   quillarium-rarhelper --try-create PATH
//
// It never outlives its parent: the kernel kills it when the parent dies,
// and it ends when the socket's other end closes. Once started it gives up
// what it does not need: where the kernel offers Landlock, it may read any
// file (the archive's volumes) but create, remove, rename or write none by
// name; it writes only to the descriptors the program hands it. The second
// form checks that: it restricts itself the same way and tries to create
// PATH (exit 0: refused, 1: created, 3: the kernel offers no Landlock).

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/landlock.h>)
#include <linux/landlock.h>
#endif

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ext_rar_wire.h"
#include "rar_direct.h"

using namespace ql;
using namespace ql::rarwire;

#if QL_READ_AHEAD
namespace ql {
void DropReadAhead();  // rar_fileio.cpp
}
#else
namespace ql {
void DropReadAhead() {}
}  // namespace ql
#endif

namespace {

// A RAR 5 dictionary may be as large as 4 GiB, and the library allocates
// the whole window at once; the rest (tables, threads, code) fits easily
// in the extra gigabyte. Anything beyond is a fault, not an archive.
constexpr rlim_t kAddressSpaceLimit = rlim_t{5} << 30;
constexpr auto kReportEvery = std::chrono::milliseconds(10);
// Outcomes of queued requests go out at least this many at a time while
// more requests wait; the program goes on with the next files meanwhile.
constexpr int kOutcomesAtOnce = 4;

class TServer : public TRARCallbacks {
 public:
  TServer() : archive_(CreateDirectRARArchive(*this)) {}

  // Serves requests until the program goes (0) or the socket fails (1).
  int Run() {
    for (;;) {
      int fd = -1;
      size_t len = 0;
      const int got = NextRequest(len, fd);
      if (got <= 0) return got < 0 ? 1 : 0;
      TReader in(buf_.data(), len);
      const bool ok = Serve(in, fd);
      if (fd >= 0) close(fd);
      if (!ok) return 1;
    }
  }

  bool AskPassword(std::string& Password) override {
    return Send(kHelperSocket, TWriter(kAskPassword)) && Answer(&Password);
  }
  bool AskNextVolume(std::string& Name) override {
    return Send(kHelperSocket, TWriter(kAskVolume).Str(Name)) && Answer(&Name);
  }
  bool Written(int64_t Count) override {
    // Progress goes out every few milliseconds, the rest with the file's
    // result: a small file costs the program one wake-up. No answer is
    // awaited; an abort stops this process instead.
    unreported_ += Count;
    const auto now = std::chrono::steady_clock::now();
    if (now - reportedAt_ < kReportEvery) return true;
    reportedAt_ = now;
    // Progress belongs to the file after those whose outcomes wait: they go first.
    if (!FlushOutcomes()) return false;
    return Send(kHelperSocket, TWriter(kWritten).U64(static_cast<uint64_t>(std::exchange(unreported_, 0))));
  }
  bool WriteFailed(int Error) override {
    // The question is about this file: the outcomes of those before it go first.
    if (!FlushOutcomes()) return false;
    return Send(kHelperSocket, TWriter(kWriteFailed).U32(static_cast<uint32_t>(Error))) && Answer(nullptr);
  }

 private:
  // The next request, into buf_: 1 when it is there, 0 when the program is
  // gone, -1 when outcomes could not be sent. Outcomes of queued requests
  // wait while more requests are there: they go out a few at a time, or
  // when the queue runs dry.
  int NextRequest(size_t& Length, int& Descriptor) {
    int got = 0;
    if (outcomeCount_ > 0) {
      got = Next(Length, Descriptor, true);
      if (got == 0 && !FlushOutcomes()) return -1;
    }
    if (got == 0) got = Next(Length, Descriptor, false);
    return got == 1 ? 1 : 0;
  }

  // One request; false when the helper cannot go on.
  bool Serve(TReader& In, int Descriptor) {
    const uint32_t type = In.U32();
    if (type != kQueue) {
      // Any other request ends a run of queued ones; its reply follows their outcomes.
      refusing_ = false;
      if (!FlushOutcomes()) return false;
    }
    switch (type) {
      case kOpen:
        return OpenArchive(In);
      case kRead:
        return ReadHeader();
      case kProcess:
        return ProcessFile(In, Descriptor);
      case kQueue:
        return QueueFile(In, Descriptor);
      case kList:
        return ListArchive();
      case kClose:
        return CloseArchive();
      default:
        return false;  // out of step with the program: nothing sensible to do
    }
  }

  bool OpenArchive(TReader& In) {
    const bool extract = In.U32() != 0;
    const std::string name = In.Str();
    uint32_t flags = 0;
    const int r = In.Bad ? kRarUnknown : archive_->Open(name, extract, flags);
    // The next request may come much later.
    DropReadAhead();
    // Reading a header asks nothing of the program unless it may
    // need another volume or a password: only then must it wait.
    prefetch_ = r == kRarSuccess && !(flags & (kRarArcVolume | kRarArcEncryptedHeaders));
    return Send(kHelperSocket, TWriter(kOpened).U32(static_cast<uint32_t>(r)).U32(flags));
  }

  bool ReadHeader() {
    TRARHeader h;
    const int r = archive_->ReadHeader(h);
    return Send(kHelperSocket, TWriter(kHeader).U32(static_cast<uint32_t>(r)).Header(h));
  }

  bool ProcessFile(TReader& In, int Descriptor) {
    const bool extract = In.U32() != 0;
    unreported_ = 0;
    reportedAt_ = std::chrono::steady_clock::now();
    const int r = extract && Descriptor < 0 ? kRarEWrite : archive_->Process(extract ? Descriptor : -1);
    // A header is read after every file: the next one goes with the
    // result, which saves the program a round trip per file.
    TWriter done(kDone);
    done.U32(static_cast<uint32_t>(r)).U64(static_cast<uint64_t>(unreported_)).U32(prefetch_);
    if (prefetch_) {
      TRARHeader h;
      const int next = archive_->ReadHeader(h);
      done.U32(static_cast<uint32_t>(next)).Header(h);
    }
    return Send(kHelperSocket, done);
  }

  // Queued requests come without waiting for their outcomes; each gets
  // one. After a surprise (no header, or another one than the program
  // expects) nothing more is read until the program takes over.
  bool QueueFile(TReader& In, int Descriptor) {
    const bool extract = In.U32() != 0;
    const int64_t modified = In.I64();
    const std::string expected = In.Str();
    unreported_ = 0;
    TRARQueued q;
    if (In.Bad || (extract && Descriptor < 0)) {
      q.Refused = refusing_ = true;  // out of step: refuse this and the rest
    } else {
      q = TRARArchive::ProcessQueued(*archive_, refusing_, expected, extract ? Descriptor : -1, modified);
    }
    if (!outcomes_) outcomes_.emplace(kQueued);
    outcomes_->U32(static_cast<uint32_t>(q.ReadResult)).U32(q.Processed).U32(q.Refused);
    outcomes_->U32(static_cast<uint32_t>(q.Result)).U64(static_cast<uint64_t>(std::exchange(unreported_, 0)));
    if (!q.Processed && !q.Refused) outcomes_->Header(q.Header);
    ++outcomeCount_;
    return outcomeCount_ < kOutcomesAtOnce || FlushOutcomes();
  }

  // The listing goes out in one stream of full packets: the program reads
  // it as it comes, a few hundred headers a wake-up.
  bool ListArchive() {
    bool skipFailed = false;
    std::optional<TWriter> batch;
    const auto flush = [&] {
      if (batch && !Send(kHelperSocket, *batch)) std::_Exit(1);
      batch.reset();
    };
    const int r = archive_->List(
        [&](const TRARHeader& H) {
          if (batch && batch->Size() + TWriter::HeaderSize(H) > kMaxMessage) flush();
          if (!batch) batch.emplace(kHeaders);
          batch->Header(H);
        },
        skipFailed);
    flush();
    return Send(kHelperSocket, TWriter(kDone).U32(static_cast<uint32_t>(r)).U32(skipFailed));
  }

  bool CloseArchive() {
    archive_->Close();
    return Send(kHelperSocket, TWriter(kDone).U32(0));
  }

  // Sends the outcomes of queued requests gathered so far.
  bool FlushOutcomes() {
    if (outcomeCount_ == 0) return true;
    // The count leads the records: put it in front of them.
    TWriter message(kQueued);
    message.U32(static_cast<uint32_t>(outcomeCount_));
    const auto& records = outcomes_->Bytes();
    message.Append(records.data() + 4, records.size() - 4);
    outcomes_.reset();
    outcomeCount_ = 0;
    return Send(kHelperSocket, message);
  }

  // The next request: one that came while a question waited, or a new one
  // (1), none yet when NoWait (0), or the program is gone (-1).
  int Next(size_t& Length, int& Descriptor, bool NoWait) {
    if (early_.empty()) return Receive(kHelperSocket, buf_, Length, Descriptor, NoWait);
    TEarly& e = early_.front();
    if (buf_.size() < e.bytes.size()) buf_.resize(kMaxMessage);
    Length = e.bytes.size();
    std::copy(e.bytes.begin(), e.bytes.end(), buf_.begin());
    Descriptor = e.descriptor;
    early_.pop_front();
    return 1;
  }

  // Waits for the answer to a question; a vanished program ends us.
  // Requests queued before the question was seen wait their turn.
  bool Answer(std::string* Text) {
    int fd = -1;
    size_t len = 0;
    for (;;) {
      if (Receive(kHelperSocket, answer_, len, fd) != 1) std::_Exit(1);
      TReader peek(answer_.data(), len);
      if (peek.U32() == kAnswer) break;
      early_.push_back({std::vector<uint8_t>(answer_.begin(), answer_.begin() + static_cast<long>(len)), fd});
    }
    if (fd >= 0) close(fd);
    TReader in(answer_.data(), len);
    in.U32();
    const bool yes = in.U32() != 0;
    std::string text = in.Str();
    std::fill(answer_.begin(), answer_.begin() + static_cast<long>(len), 0);
    if (in.Bad) std::_Exit(1);
    if (Text) *Text = std::move(text);
    return yes;
  }

  struct TEarly {
    std::vector<uint8_t> bytes;
    int descriptor;
  };
  std::unique_ptr<TRARArchive> archive_;
  std::vector<uint8_t> buf_, answer_;
  std::deque<TEarly> early_;
  bool prefetch_ = false;
  bool refusing_ = false;  // a queued request met a surprise
  // Outcomes of queued requests not sent yet.
  std::optional<TWriter> outcomes_;
  int outcomeCount_ = 0;
  int64_t unreported_ = 0;  // bytes written since the last progress message
  std::chrono::steady_clock::time_point reportedAt_;
};

// Reading by name, everything else only through descriptors already open.
// False when the kernel offers no Landlock: the helper then runs as it is.
bool RestrictFileAccess() {
#if defined(LANDLOCK_CREATE_RULESET_VERSION) && defined(SYS_landlock_create_ruleset)
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return false;
  constexpr uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  // What each version of the interface can withhold (truncating by name
  // came with the third; headers older than that lack its name).
  constexpr uint64_t kTruncate = 1ULL << 14;
  uint64_t handled = kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                     LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                     LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                     LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) handled |= kTruncate;
  landlock_ruleset_attr ruleset{};
  ruleset.handled_access_fs = handled;
  const int fd = static_cast<int>(syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
  if (fd < 0) return false;
  landlock_path_beneath_attr everywhere{};
  everywhere.allowed_access = kRead;
  everywhere.parent_fd = open("/", O_PATH | O_CLOEXEC);
  const bool ok = everywhere.parent_fd >= 0 &&
                  syscall(SYS_landlock_add_rule, fd, LANDLOCK_RULE_PATH_BENEATH, &everywhere, 0) == 0 &&
                  syscall(SYS_landlock_restrict_self, fd, 0) == 0;
  if (everywhere.parent_fd >= 0) close(everywhere.parent_fd);
  close(fd);
  return ok;
#else
  return false;
#endif
}

// What the helper gives up before it reads anything. False when the
// kernel offers no Landlock.
bool GiveUpRights() {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory needs far more address space than this.
  const rlimit space{kAddressSpaceLimit, kAddressSpaceLimit};
  setrlimit(RLIMIT_AS, &space);
#endif
  // Nothing it might run gains rights; Landlock wants this too.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return RestrictFileAccess();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--try-create") == 0) {
    if (!GiveUpRights()) return 3;
    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return 1;
    std::printf("%s\n", std::strerror(errno));
    return 0;
  }
  if (argc != 2) return 2;
  // The parent's death kills us; a parent that died before this line is
  // caught by comparing its id.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::to_string(getppid()) != argv[1]) return 1;
  GiveUpRights();
  std::signal(SIGPIPE, SIG_IGN);
  // The library turns every header's time into local time; without TZ the
  // C library looks at the zone file again each time. The same zone, read once.
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
  TServer server;
  return server.Run();
}
