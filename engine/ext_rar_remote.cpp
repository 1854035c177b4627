// The UnRAR library in the helper program: one helper per archive, started
// with posix_spawn beside a socket pair whose other end it finds at
// descriptor 3, and asked as ext_rar_wire.h says. The helper starts with
// nothing of ours but that socket: /dev/null for its input and output
// (opened for reading, so that nothing written there goes anywhere), its
// error output into a pipe whose text we pass on to our own, every other
// descriptor closed, and the environment without the password. It is
// killed when the archive goes, when the user aborts, and when it stops
// making sense or says nothing for the silence limit; a helper that died
// or was killed makes every later call fail with kRarBadArchive, until
// the next Open starts a new one.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "ext_rar_backend.h"
#include "ext_rar_wire.h"
#include "ql_platform.h"

extern char** environ;

namespace ql {

const char* const kRARHelperName = "quillarium-rarhelper";
const char* const kRARHelperLostText = "The archive helper stopped answering";

const char* BrokenArchiveText(const TRARArchive* Archive) {
  return Archive && Archive->Lost() ? kRARHelperLostText : "Broken archive!";
}

namespace {

using namespace rarwire;

// While the helper works on a file, the reader hears from it at least
// this often, so that the window stays alive and Abort acts.
constexpr int kIdleMs = 50;
// What a helper may write to its error output (a sanitizer's report is a
// few kilobytes); the rest is read and dropped.
constexpr size_t kMaxErrorText = 1 << 20;

TRARClock gClock = std::chrono::steady_clock::now;
std::string gHelperPath;

std::string HelperPath() {
  if (!gHelperPath.empty()) return gHelperPath;
  std::vector<char> b(PATH_MAX + 1);
  const ssize_t n = readlink("/proc/self/exe", b.data(), b.size() - 1);
  if (n <= 0) return kRARHelperName;
  std::string self(b.data(), static_cast<size_t>(n));
  const size_t cut = self.rfind('/');
  return (cut == std::string::npos ? std::string() : self.substr(0, cut + 1)) + kRARHelperName;
}

// Our environment without what the helper must not know.
std::vector<char*> HelperEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "QL_PASSWORD=", 12) != 0) env.push_back(*e);
  env.push_back(nullptr);
  return env;
}

// A descriptor at 10 or above, so that no file action of the start lands
// on it; the original is closed.
int Lifted(int Fd) {
  const int lifted = fcntl(Fd, F_DUPFD_CLOEXEC, 10);
  close(Fd);
  return lifted;
}

class TRemoteArchive final : public TRARArchive {
 public:
  explicit TRemoteArchive(TRARCallbacks& C) : cb_(C) {}
  ~TRemoteArchive() override { Stop(); }

  int Open(const std::string& Name, bool ForExtraction, uint32_t& Flags) override {
    Flags = 0;
    ahead_ = false;
    if (pid_ <= 0 && !Start()) return kRarNoHelper;
    if (!Put(TWriter(kOpen).U32(ForExtraction).Str(Name))) return Gone();
    TReader r = Wait(kOpened);
    const int result = static_cast<int>(r.U32());
    Flags = r.U32();
    return r.Bad ? Gone() : result;
  }

  int ReadHeader(TRARHeader& H) override {
    if (ahead_) {
      ahead_ = false;
      H = std::move(next_);
      return nextResult_;
    }
    H = TRARHeader{};
    if (pid_ <= 0 || !Put(TWriter(kRead))) return Gone();
    TReader r = Wait(kHeader);
    const int result = static_cast<int>(r.U32());
    H = r.Header();
    return r.Bad ? Gone() : result;
  }

  int Process(int Output) override {
    ahead_ = false;
    if (pid_ <= 0 || !Put(TWriter(kProcess).U32(Output >= 0), Output)) return Gone();
    TReader r = Wait(kDone);
    const int result = static_cast<int>(r.U32());
    // The last bytes of a file come with its result.
    if (const auto written = static_cast<int64_t>(r.U64()); written > 0 && !r.Bad) cb_.Written(written);
    if (r.U32()) {
      nextResult_ = static_cast<int>(r.U32());
      next_ = r.Header();
      ahead_ = !r.Bad;
    }
    return r.Bad ? Gone() : result;
  }

  int List(const std::function<void(const TRARHeader&)>& Each, bool& SkipFailed) override {
    SkipFailed = false;
    ahead_ = false;
    if (pid_ <= 0 || !Put(TWriter(kList))) return Gone();
    for (;;) {
      uint32_t type = 0;
      TReader r = Wait(kDone, kHeaders, &type);
      if (r.Bad) return Gone();
      if (type == kDone) {
        const int result = static_cast<int>(r.U32());
        SkipFailed = r.U32() != 0;
        return r.Bad ? Gone() : result;
      }
      while (!r.AtEnd()) {
        const TRARHeader h = r.Header();
        if (r.Bad) return Gone();
        Each(h);
      }
    }
  }

  bool Queue(const std::string& Expected, int Output, int64_t Modified) override {
    // A header read ahead by Process is not where the queue would start.
    if (ahead_ || pid_ <= 0) return false;
    if (!Put(TWriter(kQueue).U32(Output >= 0).I64(Modified).Str(Expected), Output)) return false;
    ++queued_;
    return true;
  }

  int Completed(TRARQueued& Outcome, bool Block) override {
    if (outcomes_.empty()) {
      // Outcomes come a few at a time; only a wait for them costs a call.
      if (Lost()) return -1;
      if (queued_ == 0 || !Block) return 0;
      TReader r = Wait(kQueued);
      if (r.Bad) return -1;
      for (uint32_t n = r.U32(); n > 0 && !r.Bad; --n) {
        TRARQueued q;
        q.ReadResult = static_cast<int>(r.U32());
        q.Processed = r.U32() != 0;
        q.Refused = r.U32() != 0;
        q.Result = static_cast<int>(r.U32());
        const auto written = static_cast<int64_t>(r.U64());
        if (!q.Processed && !q.Refused) q.Header = r.Header();
        outcomes_.push_back({std::move(q), written});
      }
      if (r.Bad || outcomes_.empty() || static_cast<int>(outcomes_.size()) > queued_) {
        outcomes_.clear();
        Gone();
        return -1;
      }
    }
    --queued_;
    Outcome = std::move(outcomes_.front().outcome);
    const int64_t written = outcomes_.front().written;
    outcomes_.pop_front();
    // The last bytes of a file come with its outcome.
    if (written > 0) cb_.Written(written);
    return 1;
  }

  void EndQueue() override {
    queued_ = 0;
    outcomes_.clear();
  }

  int QueueDepth() const override {
    // The socket holds only so many unread packets; a sender blocks beyond
    // that. Staying below it on both sides keeps either from waiting on
    // the other while that one waits too.
    static const int depth = [] {
      int limit = 10;
      if (FILE* f = std::fopen("/proc/sys/net/unix/max_dgram_qlen", "r")) {
        if (std::fscanf(f, "%d", &limit) != 1) limit = 10;
        std::fclose(f);
      }
      return std::clamp(limit - 2, 1, 8);
    }();
    return depth;
  }

  void Close() override {
    ahead_ = false;
    if (pid_ <= 0) return;
    if (Put(TWriter(kClose))) Wait(kDone);
  }

  bool Lost() const override { return pid_ <= 0 && started_; }

  void Stop() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = 0;
    queued_ = 0;
    outcomes_.clear();
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    // Its last words (a sanitizer's report on a fault) are in the pipe.
    PassOnErrors();
    if (errors_ >= 0) close(errors_);
    errors_ = -1;
  }

  int ProcessId() const override { return pid_; }

 private:
  bool Start() {
    Stop();
    started_ = true;
    int sv[2], err[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(sv[0]);
      close(sv[1]);
      return false;
    }
    const int child = Lifted(sv[1]), childErrors = Lifted(err[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (child >= 0 && childErrors >= 0) {
      posix_spawn_file_actions_adddup2(&actions, child, kHelperSocket);
      posix_spawn_file_actions_adddup2(&actions, childErrors, STDERR_FILENO);
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
      // Whatever this process holds open without close-on-exec stays here.
      posix_spawn_file_actions_addclosefrom_np(&actions, kHelperSocket + 1);
#endif
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string path = HelperPath(), parent = std::to_string(getpid());
    char* argv[] = {path.data(), parent.data(), nullptr};
    std::vector<char*> env = HelperEnvironment();
    pid_t pid = 0;
    const int r = child < 0 || childErrors < 0
                      ? EMFILE
                      : posix_spawn(&pid, path.c_str(), &actions, &attr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (child >= 0) close(child);
    if (childErrors >= 0) close(childErrors);
    if (r != 0) {
      close(sv[0]);
      close(err[0]);
      return false;
    }
    pid_ = pid;
    socket_ = sv[0];
    errors_ = err[0];
    errorText_ = 0;
    fcntl(errors_, F_SETFL, O_NONBLOCK);
    return true;
  }

  int Gone() {
    Stop();
    return kRarBadArchive;
  }

  using Clock = std::chrono::steady_clock;
  static bool Silent(Clock::time_point Since) {
    return gClock() - Since > std::chrono::milliseconds(kRARSilenceLimitMs);
  }

  // Waits up to kIdleMs for Events on the socket, passing on what the
  // helper writes to its error output meanwhile: 1 when they came, 0 when
  // not (yet), -1 when the socket failed.
  int Await(short Events) {
    pollfd p[2] = {{socket_, Events, 0}, {errors_, POLLIN, 0}};
    const int n = poll(p, errors_ >= 0 ? 2 : 1, kIdleMs);
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (errors_ >= 0 && p[1].revents) PassOnErrors();
    if (p[0].revents & Events) return 1;
    // A hung-up socket may still hold messages: Receive reads them first.
    if (p[0].revents & POLLHUP) return Events == POLLIN ? 1 : -1;
    return p[0].revents & (POLLERR | POLLNVAL) ? -1 : 0;
  }

  // What the helper wrote to its error output, onto ours: its own lines,
  // with control characters (other than line ends and tabs) shown as '?'.
  void PassOnErrors() {
    char b[4096];
    while (errors_ >= 0) {
      const ssize_t n = read(errors_, b, sizeof b);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) {
          close(errors_);
          errors_ = -1;
        }
        return;
      }
      const size_t count = std::min(static_cast<size_t>(n), kMaxErrorText - std::min(errorText_, kMaxErrorText));
      errorText_ += static_cast<size_t>(n);
      for (size_t i = 0; i < count; ++i)
        if ((static_cast<unsigned char>(b[i]) < 0x20 && b[i] != '\n' && b[i] != '\t') || b[i] == 0x7f) b[i] = '?';
      for (size_t done = 0; done < count;) {
        const ssize_t w = write(STDERR_FILENO, b + done, count - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
    }
  }

  // Sends one message, waiting while the helper's queue is full: a helper
  // that takes nothing for the silence limit is taken for stopped. The
  // host stays alive meanwhile. False, with the helper stopped, when it is
  // gone or the user aborted.
  bool Put(const TWriter& Message, int Descriptor = -1) {
    const auto since = gClock();
    for (int sent; socket_ >= 0 && (sent = TrySend(socket_, Message, Descriptor)) >= 0;) {
      if (sent > 0) return true;
      const int ready = Await(POLLOUT);
      if (ready < 0 || (ready == 0 && (!cb_.Written(0) || Silent(since)))) break;
    }
    Stop();
    return false;
  }

  // Serves the helper's questions and progress until the reply Type comes;
  // a reader marked Bad when the helper is gone, out of step, or silent for
  // the silence limit (it says kAlive while it works). Silence is reported
  // as progress of none, so that the host stays alive and an abort stops
  // the helper. Also is a second reply awaited, and Got tells which one came.
  TReader Wait(TMessage Type, TMessage Also = TMessage{}, uint32_t* Got = nullptr) {
    auto heard = gClock();
    for (;;) {
      int fd = -1;
      size_t len = 0;
      const int got = socket_ < 0 ? -1 : Receive(socket_, buf_, len, fd, true);
      if (fd >= 0) close(fd);
      if (got == 0) {
        const int ready = Await(POLLIN);
        if (ready < 0) break;
        if (ready == 0 && (!cb_.Written(0) || Silent(heard))) break;
        continue;
      }
      if (got < 0) break;
      TReader in(buf_.data(), len);
      const uint32_t t = in.U32();
      if (t == Type || t == Also) {
        if (Got) *Got = t;
        return in;
      }
      bool go = true;
      switch (t) {
        case kAlive:
          break;
        case kWritten:
          go = cb_.Written(static_cast<int64_t>(in.U64()));
          break;
        case kAskPassword: {
          std::string pw;
          const bool yes = cb_.AskPassword(pw);
          go = Put(TWriter(kAnswer).U32(yes).Str(yes ? pw : std::string()));
          std::fill(pw.begin(), pw.end(), '\0');
          break;
        }
        case kAskVolume: {
          std::string name = in.Str();
          const bool yes = !in.Bad && cb_.AskNextVolume(name);
          go = Put(TWriter(kAnswer).U32(yes).Str(name));
          break;
        }
        case kWriteFailed: {
          // Cancel ends the run: the helper stops at once, and files queued
          // behind this one ask no question of their own.
          const bool retry = cb_.WriteFailed(static_cast<int>(in.U32()));
          go = retry && Put(TWriter(kAnswer).U32(retry).Str({}));
          break;
        }
        default:
          go = false;
      }
      if (!go || in.Bad) break;
      // Any word counts, and time spent on a question is the user's.
      heard = gClock();
    }
    Stop();
    TReader bad(nullptr, 0);
    bad.Bad = true;
    return bad;
  }

  TRARCallbacks& cb_;
  pid_t pid_ = 0;
  int socket_ = -1;
  int errors_ = -1;         // the helper's error output
  size_t errorText_ = 0;    // bytes of it so far
  bool started_ = false;
  std::vector<uint8_t> buf_;
  int queued_ = 0;  // requests of Queue whose outcome was not taken yet
  struct TOutcome {
    TRARQueued outcome;
    int64_t written;
  };
  std::deque<TOutcome> outcomes_;  // received, not yet taken
  // The header the helper read ahead after the last file.
  bool ahead_ = false;
  int nextResult_ = 0;
  TRARHeader next_;
};

}  // namespace

// The queue of an archive in this process (the helper's, the fuzzers'):
// each request is done at once and its outcome kept for Completed.
TRARQueued TRARArchive::ProcessQueued(TRARArchive& Archive, bool& Refusing, const std::string& Expected,
                                      int Output, int64_t Modified) {
  TRARQueued q;
  if (Refusing) {
    q.Refused = true;
    return q;
  }
  q.ReadResult = Archive.ReadHeader(q.Header);
  if (q.ReadResult != 0 || q.Header.Name != Expected) {
    Refusing = true;
    return q;
  }
  q.Processed = true;
  q.Header = TRARHeader{};
  q.Result = Archive.Process(Output);
  // Only a whole file takes its entry's date.
  if (q.Result == 0 && Output >= 0 && Modified >= 0) qlp::SetFileModifiedTime(Output, static_cast<time_t>(Modified));
  return q;
}

bool TRARArchive::Queue(const std::string& Expected, int Output, int64_t Modified) {
  if (Lost()) return false;
  queued_.push_back(ProcessQueued(*this, refusing_, Expected, Output, Modified));
  return !Lost();
}

namespace {

std::unique_ptr<TRARArchive> CreateRemote(TRARCallbacks& Callbacks) {
  return std::make_unique<TRemoteArchive>(Callbacks);
}

TRARArchiveFactory gFactory = CreateRemote;

}  // namespace

void SetRARClockForTesting(TRARClock Clock) { gClock = Clock ? Clock : std::chrono::steady_clock::now; }

void SetRARHelperPathForTesting(const std::string& Path) { gHelperPath = Path; }

void SetRARArchiveFactory(TRARArchiveFactory Factory) { gFactory = Factory ? Factory : CreateRemote; }

std::unique_ptr<TRARArchive> CreateRARArchive(TRARCallbacks& Callbacks) { return gFactory(Callbacks); }

}  // namespace ql
