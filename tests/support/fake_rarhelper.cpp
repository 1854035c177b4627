// Stands in for the RAR helper in tests: answers the program as the helper
// would, for one archive that holds a.txt ("abc"), until the request named
// by QL_FAKE_HELPER_HANG ("open", "list", "read", "process", "close")
// comes: that one it never answers, nor reads anything after it. The other
// modes misbehave otherwise:
//   exit     ends at once
//   slow     says it is alive ten times before it answers the file's data
//   flood    asks for a password again and again at the open, reading nothing
//   garbage  answers the open with a message that does not exist
// The tests' clock follows QL_FAKE_HELPER_MARK: 'b' is appended before each
// word of life (the one before it was read by then), 'h' once the fake
// will never say anything again.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <linux/sockios.h>

#include "ext_rar_wire.h"

using namespace ql;
using namespace ql::rarwire;

namespace {

void Mark(char What) {
  if (const char* path = std::getenv("QL_FAKE_HELPER_MARK"))
    if (FILE* f = std::fopen(path, "a")) {
      std::fputc(What, f);
      std::fclose(f);
    }
}

// Says kAlive Count times, each once the program has read the one before.
bool BeatSlowly(int Count) {
  for (int i = 0; i < Count; ++i) {
    for (int unread = 1; ioctl(kHelperSocket, SIOCOUTQ, &unread) == 0 && unread > 0;) usleep(1000);
    Mark('b');
    if (!Send(kHelperSocket, TWriter(kAlive))) return false;
  }
  return true;
}

[[noreturn]] void Hang() {
  Mark('h');
  for (;;) pause();
}

}  // namespace

int main() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const char* hang = std::getenv("QL_FAKE_HELPER_HANG");
  const std::string step = hang ? hang : "";
  if (step == "exit") return 0;
  TRARHeader file;
  file.Name = "a.txt";
  file.UnpSize = 3;
  std::vector<uint8_t> buf;
  int headers = 0;
  for (;;) {
    size_t len = 0;
    int fd = -1;
    if (Receive(kHelperSocket, buf, len, fd) != 1) return 0;
    TReader in(buf.data(), len);
    const uint32_t type = in.U32();
    const char* name = type == kOpen ? "open" : type == kList ? "list" : type == kRead ? "read"
                       : type == kProcess ? "process" : type == kClose ? "close" : "";
    if (step == name) Hang();
    bool ok = true;
    switch (type) {
      case kOpen:
        headers = 0;
        if (step == "flood") {
          Mark('h');
          for (int i = 0; i < 100000; ++i) Send(kHelperSocket, TWriter(kAskPassword));
          Hang();
        }
        if (step == "garbage") {
          ok = Send(kHelperSocket, TWriter(static_cast<TMessage>(99)));
          break;
        }
        // The first volume of a set: the pass reads header by header.
        ok = Send(kHelperSocket, TWriter(kOpened).U32(kRarSuccess).U32(kRarArcVolume | kRarArcFirstVolume));
        break;
      case kList:
        ok = Send(kHelperSocket, TWriter(kHeaders).Header(file)) &&
             Send(kHelperSocket, TWriter(kDone).U32(kRarEndArchive).U32(0));
        break;
      case kRead: {
        const bool first = headers++ == 0;
        ok = Send(kHelperSocket, TWriter(kHeader).U32(first ? kRarSuccess : kRarEndArchive)
                                     .Header(first ? file : TRARHeader{}));
        break;
      }
      case kProcess:
        if (step == "slow") ok = BeatSlowly(10);
        if (in.U32() != 0 && fd >= 0) ok = ok && write(fd, "abc", 3) == 3;
        ok = ok && Send(kHelperSocket, TWriter(kDone).U32(kRarSuccess).U64(3).U32(0));
        break;
      case kClose:
        ok = Send(kHelperSocket, TWriter(kDone).U32(kRarSuccess));
        break;
      default:
        ok = false;
    }
    if (fd >= 0) close(fd);
    if (!ok) return 1;
  }
}
