// Runs part of a test without the right to pass file permissions: in a
// child process, as the user nobody when the tests run as root (root reads
// and writes everything, so a permission case would show nothing there).
// What the body returns comes back through a pipe.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace ql {

// Body's result, or a text starting "unprivileged:" when the child failed.
inline std::string RunUnprivileged(const std::function<std::string()>& Body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "unprivileged: no pipe";
  const pid_t child = fork();
  if (child < 0) return "unprivileged: no fork";
  if (child == 0) {
    close(pipeFds[0]);
    std::string out;
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      out = "unprivileged: cannot become nobody";
    } else {
      try {
        out = Body();
      } catch (const std::exception& e) {
        out = std::string("unprivileged: ") + e.what();
      }
    }
    for (size_t at = 0; at < out.size();) {
      const ssize_t n = write(pipeFds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "unprivileged: the child died";
  return got;
}

}  // namespace ql
