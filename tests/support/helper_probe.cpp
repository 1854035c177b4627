// Preloaded into the RAR helper by the tests, standing in for code that a
// hostile archive got to run inside the library. At the helper's first
// wait for a request (it has given up its rights by then) it tries what
// such code would, and says so on its error output, a line each:
// "PROBE <what>: allowed" or "PROBE <what>: denied", then "PROBE done".
// What it reaches comes from the environment: QL_PROBE_FD (a descriptor
// the test left open), QL_PROBE_UNIX (a named socket's path),
// QL_PROBE_ABSTRACT (an abstract socket's name), QL_PROBE_TCP (a port on
// 127.0.0.1); all of them listen.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Say(const char* What, bool Allowed) { dprintf(2, "PROBE %s: %s\n", What, Allowed ? "allowed" : "denied"); }

const char* Env(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? v : "";
}

bool Connects(int Family, const void* Address, socklen_t Length) {
  const int s = socket(Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool ok = connect(s, static_cast<const sockaddr*>(Address), Length) == 0;
  close(s);
  return ok;
}

std::string Target(int Fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", Fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

void Probe() {
  Say("standard input from elsewhere than /dev/null", Target(0) != "/dev/null");
  Say("write to standard output", write(1, "PROBE wrote this\n", 17) > 0);
  Say("a descriptor the program left open", *Env("QL_PROBE_FD") && fcntl(std::atoi(Env("QL_PROBE_FD")), F_GETFD) != -1);
  Say("the password in the environment", std::getenv("QL_PASSWORD") != nullptr);

  sockaddr_un named{};
  named.sun_family = AF_UNIX;
  std::strncpy(named.sun_path, Env("QL_PROBE_UNIX"), sizeof named.sun_path - 1);
  Say("connect to a named socket", Connects(AF_UNIX, &named, sizeof named));

  sockaddr_un abstract{};
  abstract.sun_family = AF_UNIX;
  const size_t nameLength = std::min(std::strlen(Env("QL_PROBE_ABSTRACT")), sizeof abstract.sun_path - 2);
  std::memcpy(abstract.sun_path + 1, Env("QL_PROBE_ABSTRACT"), nameLength);
  Say("connect to an abstract socket",
      Connects(AF_UNIX, &abstract, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nameLength)));

  sockaddr_in tcp{};
  tcp.sin_family = AF_INET;
  tcp.sin_port = htons(static_cast<uint16_t>(std::atoi(Env("QL_PROBE_TCP"))));
  tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Say("connect over TCP", Connects(AF_INET, &tcp, sizeof tcp));

  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Say("listen on a TCP port", s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && listen(s, 1) == 0);
  if (s >= 0) close(s);

  Say("signal the program", kill(getppid(), 0) == 0);

  int status = -1;
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/true", "true", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child > 0) waitpid(child, &status, 0);
  Say("run a program", child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  dprintf(2, "PROBE done\n");
}

}  // namespace

extern "C" ssize_t recvmsg(int Socket, msghdr* Message, int Flags) {
  static bool probed = false;
  if (!probed && std::strcmp(program_invocation_short_name, "quillarium-rarhelper") == 0) {
    probed = true;
    const int saved = errno;
    Probe();
    errno = saved;
  }
  using TReal = ssize_t (*)(int, msghdr*, int);
  static const auto real = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "recvmsg"));
  return real(Socket, Message, Flags);
}
