/*
 * Encodes and decodes the little-endian fields of the messages exchanged with the helper, and
 * moves each message, with any descriptors, as one packet on a socket. TWriter appends fields to a
 * byte vector, and SendWith, Send and TrySend hand that vector to a single sendmsg call.
 * ReceiveWith and Receive fill a buffer of at least kMaxMessage bytes with one packet and collect
 * any passed descriptors. TReader then walks that buffer field by field. A reader goes bad on the
 * first short field and reads zeros from then on, so callers may check Bad once, after reading
 * everything.
 */
#include "ext_rar_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ql::rarwire {

// Least significant byte first, so 0x01020304 goes out as 04 03 02 01.
TWriter& TWriter::U32(uint32_t V) {
  for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(V >> (8 * i)));
  return *this;
}

TWriter& TWriter::I64(int64_t V) { return U64(static_cast<uint64_t>(V)); }

// The low half is written first, so a u64 is two U32 fields in little-endian order, as
// TReader::U64 expects.
TWriter& TWriter::U64(uint64_t V) {
  U32(static_cast<uint32_t>(V));
  return U32(static_cast<uint32_t>(V >> 32));
}

namespace {
// Names are bounded by the library's fields; the cap keeps a message in one packet.
constexpr size_t kMaxString = kMaxMessage / 4;
}  // namespace

TWriter& TWriter::Str(std::string_view S) {
  // A longer string is cut to kMaxString bytes before its length is written, so the length prefix
  // always matches the bytes that follow.
  S = S.substr(0, std::min(S.size(), kMaxString));
  U32(static_cast<uint32_t>(S.size()));
  b_.insert(b_.end(), S.begin(), S.end());
  return *this;
}

// The field order must match TReader::Header and HeaderSize exactly; NameCut goes out as a u32.
TWriter& TWriter::Header(const TRARHeader& H) {
  Str(H.Name).U64(H.UnpSize).U32(H.Flags).U32(H.HostOS).U32(H.FileTime).U32(H.FileAttr).U32(H.RedirType);
  return Str(H.RedirName).U64(H.WinTime).Str(H.RawName).U32(H.NameCut);
}

TWriter& TWriter::Append(const uint8_t* Data, size_t Count) {
  b_.insert(b_.end(), Data, Data + Count);
  return *this;
}

// Mirrors Header: each Str is 4 length bytes plus its capped text, and the fixed fields are
// UnpSize (8), Flags through RedirType (5 × 4), WinTime (8) and NameCut (4). With three empty
// names this gives 4+8+20+4+8+4+4 = 52.
size_t TWriter::HeaderSize(const TRARHeader& H) {
  return 4 + std::min(H.Name.size(), kMaxString) + 8 + 5 * 4 + 4 + std::min(H.RedirName.size(), kMaxString) + 8 +
         4 + std::min(H.RawName.size(), kMaxString) + 4;
}

// Overwrites the encoded bytes with zeros before the vector releases them.
TWriter::~TWriter() { std::fill(b_.begin(), b_.end(), 0); }

// Once Bad is set, every later Take fails too, even one that would fit. Out is zero-filled so that
// callers get 0 values rather than uninitialized bytes.
bool TReader::Take(void* Out, size_t Count) {
  if (Bad || Count > n_) {
    Bad = true;
    std::memset(Out, 0, Count);
    return false;
  }
  std::memcpy(Out, p_, Count);
  p_ += Count;
  n_ -= Count;
  return true;
}

uint32_t TReader::U32() {
  uint8_t b[4];
  Take(b, 4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

int64_t TReader::I64() { return static_cast<int64_t>(U64()); }

uint64_t TReader::U64() {
  const uint64_t lo = U32();
  return lo | static_cast<uint64_t>(U32()) << 32;
}

// The length is checked against the bytes that remain, so a corrupt length such as 0xFFFFFFFF sets
// Bad and yields an empty string instead of reading past the message.
std::string TReader::Str() {
  const uint32_t n = U32();
  if (Bad || n > n_) {
    Bad = true;
    return {};
  }
  std::string s(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  n_ -= n;
  return s;
}

TRARHeader TReader::Header() {
  TRARHeader h;
  h.Name = Str();
  h.UnpSize = U64();
  h.Flags = U32();
  h.HostOS = U32();
  h.FileTime = U32();
  h.FileAttr = U32();
  h.RedirType = U32();
  h.RedirName = Str();
  h.WinTime = U64();
  h.RawName = Str();
  // Any nonzero u32 counts as true.
  h.NameCut = U32() != 0;
  return h;
}

namespace {

// sendmsg of one message and its descriptors: 1 sent, 0 it would wait
// (Flags has MSG_DONTWAIT), -1 the peer is gone.
int SendMessage(int Socket, const TWriter& Message, const std::vector<int>& Descriptors, int Flags) {
  // More descriptors than the control buffer below can hold is reported like a lost peer.
  if (Descriptors.size() > kMaxDescriptors) return -1;
  const auto& bytes = Message.Bytes();
  iovec io{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  // Sized for the maximum so one stack buffer serves every call; msg_controllen is set only to
  // what the actual descriptors need.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)] = {};
  if (!Descriptors.empty()) {
    const size_t size = sizeof(int) * Descriptors.size();
    m.msg_control = control;
    m.msg_controllen = CMSG_SPACE(size);
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(size);
    std::memcpy(CMSG_DATA(c), Descriptors.data(), size);
  }
  for (;;) {
    const ssize_t n = sendmsg(Socket, &m, MSG_NOSIGNAL | Flags);
    // A short count would break the one-message-per-packet framing, so it counts as a failure.
    if (n >= 0) return static_cast<size_t>(n) == bytes.size() ? 1 : -1;
    // Without MSG_DONTWAIT, a would-block error (a non-blocking socket or a send timeout) is
    // treated as the peer being gone.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return (Flags & MSG_DONTWAIT) ? 0 : -1;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

bool SendWith(int Socket, const TWriter& Message, const std::vector<int>& Descriptors) {
  return SendMessage(Socket, Message, Descriptors, 0) == 1;
}

int TrySend(int Socket, const TWriter& Message, int Descriptor) {
  // A negative Descriptor means none, and the message goes without a control block.
  return SendMessage(Socket, Message, Descriptor >= 0 ? std::vector<int>{Descriptor} : std::vector<int>{},
                     MSG_DONTWAIT);
}

bool Send(int Socket, const TWriter& Message, int Descriptor) {
  return SendWith(Socket, Message, Descriptor >= 0 ? std::vector<int>{Descriptor} : std::vector<int>{});
}

int ReceiveWith(int Socket, std::vector<uint8_t>& Buffer, size_t& Length, std::vector<int>& Descriptors,
                bool NoWait) {
  Descriptors.clear();
  Length = 0;
  // At least kMaxMessage bytes, so any valid message fits; a longer packet sets MSG_TRUNC and is
  // refused below.
  if (Buffer.size() < kMaxMessage) Buffer.resize(kMaxMessage);
  iovec io{Buffer.data(), Buffer.size()};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n;
  // MSG_CMSG_CLOEXEC makes received descriptors close-on-exec at once, so a process started
  // meanwhile does not inherit them.
  do n = recvmsg(Socket, &m, MSG_CMSG_CLOEXEC | (NoWait ? MSG_DONTWAIT : 0));
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  // Descriptors are gathered before the checks below, so a refused message can still close them
  // instead of leaving them open in this process.
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(0)) {
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        Descriptors.push_back(fd);
      }
    }
  // n == 0 means the peer closed, a truncated payload or descriptor list is garbage, and fewer
  // than 4 bytes cannot even hold the type. Each case closes every received descriptor and returns
  // -1.
  if (n <= 0 || (m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || n < 4) {
    for (const int fd : Descriptors) close(fd);
    Descriptors.clear();
    return -1;
  }
  Length = static_cast<size_t>(n);
  return 1;
}

int Receive(int Socket, std::vector<uint8_t>& Buffer, size_t& Length, int& Descriptor, bool NoWait) {
  std::vector<int> fds;
  const int r = ReceiveWith(Socket, Buffer, Length, fds, NoWait);
  // Only the first descriptor is handed out; Descriptor is -1 when the message carried none.
  Descriptor = fds.empty() ? -1 : fds[0];
  for (size_t i = 1; i < fds.size(); ++i) close(fds[i]);  // one descriptor per message at most
  return r;
}

}  // namespace ql::rarwire
