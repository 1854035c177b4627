// The RAR helper: runs the UnRAR library for one archive on behalf of the
// program that started it, over the socket at descriptor 3 (see
// ext_rar_wire.h). A fault of the library ends this process only.
//
//   quillarium-rarhelper PARENT_PID
//   quillarium-rarhelper --try-create PATH
//
// It never outlives its parent: the kernel kills it when the parent dies,
// and it ends when the socket's other end closes. While it works on a
// request a thread of its own says so every second, so that the program
// tells a long file from a helper that died or was stopped.
//
// Once started it gives up what it does not need, as far as the kernel
// offers: with Landlock it may read any file (the archive's volumes) but
// create, remove, rename or write none by name, bind or connect no TCP
// port, reach no abstract socket and signal no process outside itself; a
// seccomp filter refuses to make sockets, connect, bind, run programs and
// signal other processes. It reads through the volumes' names and writes
// only to the descriptors the program hands it; the socket it talks over
// is inherited. A kernel without these leaves the helper as it is. The
// second form checks that: it restricts itself the same way and tries to
// create PATH (exit 0: refused, 1: created, 3: the kernel offers no Landlock).

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/landlock.h>)
#include <linux/landlock.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// Says kAlive every kAliveEveryMs while the helper works on a request,
// however long the library takes without calling back. A beat that finds
// the program's queue full is left out: what fills it is word enough.
class THeartbeat {
 public:
  THeartbeat() : thread_([this] { Beat(); }) {}
  ~THeartbeat() {
    {
      std::lock_guard<std::mutex> l(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void Working(bool On) { working_.store(On, std::memory_order_relaxed); }

 private:
  void Beat() {
    std::unique_lock<std::mutex> l(lock_);
    while (!wake_.wait_for(l, std::chrono::milliseconds(kAliveEveryMs), [this] { return stop_; }))
      if (working_.load(std::memory_order_relaxed)) TrySend(kHelperSocket, TWriter(kAlive));
  }

  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> working_{true};  // the first request is on its way
  std::thread thread_;
};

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
    if (got == 0) {
      // Waiting for the program is no work of ours.
      heartbeat_.Working(false);
      got = Next(Length, Descriptor, false);
      heartbeat_.Working(true);
    }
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
  THeartbeat heartbeat_;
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

// Landlock's rights beyond those of files, from the kernel's interface
// (older headers lack them): TCP ports (version 4) and scopes (version 6).
constexpr uint64_t kLandlockNetBindTcp = 1ULL << 0, kLandlockNetConnectTcp = 1ULL << 1;
constexpr uint64_t kLandlockScopeAbstractSocket = 1ULL << 0, kLandlockScopeSignal = 1ULL << 1;
// The ruleset's attributes as the newest of those versions has them; an
// older kernel takes the longer form as long as what it does not know is zero.
struct TLandlockRuleset {
  uint64_t handled_access_fs = 0;
  uint64_t handled_access_net = 0;
  uint64_t scoped = 0;
};

// Reading by name, everything else only through descriptors already open;
// no TCP, no abstract socket and no signal outside. False when the kernel
// offers no Landlock: the helper then runs as it is.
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
  TLandlockRuleset ruleset;
  ruleset.handled_access_fs = handled;
  // No rule grants a port: every bind and connect over TCP is refused.
  if (abi >= 4) ruleset.handled_access_net = kLandlockNetBindTcp | kLandlockNetConnectTcp;
  if (abi >= 6) ruleset.scoped = kLandlockScopeAbstractSocket | kLandlockScopeSignal;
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

// A seccomp filter that refuses (EPERM) what the helper never does:
// making a socket, connecting or binding one, running a program, and
// signalling any process but itself. Calls of another ABI than the one
// it was built for (32-bit calls on x86-64) are refused whole. False
// when the kernel takes no filter.
bool RefuseSystemCalls() {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | EPERM;
  const auto self = static_cast<uint32_t>(getpid());
  std::vector<sock_filter> f;
  const auto load = [&](uint32_t Offset) { f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, Offset)); };
  const auto ret = [&](uint32_t Action) { f.push_back(BPF_STMT(BPF_RET | BPF_K, Action)); };
  // if (A == Value) skip Taken of what follows, else skip NotTaken.
  const auto jumpIf = [&](uint32_t Value, uint8_t Taken, uint8_t NotTaken) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Value, Taken, NotTaken));
  };
  load(offsetof(seccomp_data, arch));
  jumpIf(kArch, 1, 0);
  ret(kRefuse);
  load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, __X32_SYSCALL_BIT, 0, 1));  // the x32 ABI
  ret(kRefuse);
#endif
  const long refused[] = {SYS_socket, SYS_connect, SYS_bind, SYS_execve, SYS_execveat, SYS_kill, SYS_tkill,
#ifdef SYS_pidfd_send_signal
                          SYS_pidfd_send_signal,
#endif
  };
  for (const long nr : refused) {
    jumpIf(static_cast<uint32_t>(nr), 0, 1);
    ret(kRefuse);
  }
  // Signals to a thread or with data: to this process only (raise and
  // abort use them). The process is the first argument's lower half.
  jumpIf(static_cast<uint32_t>(SYS_tgkill), 2, 0);
  jumpIf(static_cast<uint32_t>(SYS_rt_tgsigqueueinfo), 1, 0);
  jumpIf(static_cast<uint32_t>(SYS_rt_sigqueueinfo), 0, 3);
  load(offsetof(seccomp_data, args));
  jumpIf(self, 1, 0);
  ret(kRefuse);
  ret(SECCOMP_RET_ALLOW);
  sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
  // Every thread, should there be one already.
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0) return true;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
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
  // Nothing it might run gains rights; Landlock and seccomp want this too.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const bool landlock = RestrictFileAccess();
  RefuseSystemCalls();
  return landlock;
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
  // The library turns every header's time into local time; without TZ the
  // C library looks at the zone file again each time. The same zone, read once.
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
  GiveUpRights();
  std::signal(SIGPIPE, SIG_IGN);
  TServer server;
  return server.Run();
}
