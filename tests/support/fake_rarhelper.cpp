// Stands in for the RAR helper in tests: answers the program as the helper
// would, for one archive that holds a.txt ("abc"), until the request named
// by QL_FAKE_HELPER_HANG ("open", "list", "read", "close") comes: that one
// it never answers, nor reads anything after it. "exit" ends it at once.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ext_rar_wire.h"

using namespace ql;
using namespace ql::rarwire;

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
                       : type == kClose ? "close" : "";
    if (step == name)
      for (;;) pause();
    bool ok = true;
    switch (type) {
      case kOpen:
        headers = 0;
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
        if (in.U32() != 0 && fd >= 0) ok = write(fd, "abc", 3) == 3;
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
