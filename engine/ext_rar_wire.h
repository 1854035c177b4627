// The conversation between the RAR reader and its helper program, over a
// Unix socket of packets (one message per packet).
//
// The reader asks, the helper answers; while it works on a request the
// helper may send questions (password, next volume, a failed write), which
// the reader answers with kAnswer before the helper goes on, and progress
// (bytes written), which wants no answer. Every request gets exactly one
// reply: kOpened, kHeader or kDone. Output files travel as descriptors
// (SCM_RIGHTS) with kProcess; their data never crosses the socket.
//
// While the helper works on a request it says kAlive every
// kAliveEveryMs, however long the library takes: the reader tells a slow
// decode from a helper that died or was stopped by that alone. The reader
// never waits for ever on the helper, neither for a message nor to send
// one (TrySend), and the helper never has more than a few of the reader's
// messages unread (the reader's queue depth), so neither waits on the
// other while that one waits too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ext_rar_backend.h"

namespace ql::rarwire {

enum TMessage : uint32_t {
  // reader -> helper
  kOpen = 1,     // u32 for extraction, str name          -> kOpened
  kRead = 2,     //                                       -> kHeader
  kProcess = 3,  // u32 extract (descriptor attached)     -> kDone (with the next header)
  kClose = 4,    //                                       -> kDone
  kAnswer = 5,   // u32 yes, str text: answers a question
  kList = 6,     // -> kHeaders until every header is out, then kDone (i32 result, u32 the skip failed)
  kQueue = 7,    // u32 extract, i64 time to set on a whole file (negative: none), str expected
                 // name (descriptor attached when extracting) -> its record in a kQueued; no wait
  // helper -> reader
  kOpened = 16,       // i32 result, u32 flags
  kHeader = 17,       // i32 result, header fields
  kDone = 18,         // i32 result; after kProcess u64 bytes written since the last kWritten,
                      // u32 ahead, and when set the next kHeader's fields
  kAskPassword = 19,  //
  kAskVolume = 20,    // str name
  kWritten = 21,      // u64 count (at most every few milliseconds)
  kWriteFailed = 22,  // i32 errno
  kHeaders = 23,      // header fields, again and again to the message's end
  kQueued = 24,       // u32 count, then for each of that many kQueue in order: i32 read result,
                      // u32 processed, u32 refused, i32 result, u64 bytes written since the last
                      // kWritten, and when neither processed nor refused the header's fields
  kAlive = 25,        // the helper is still at work on a request
};

// How often the helper says kAlive while it works.
constexpr int kAliveEveryMs = 1000;

// Large enough for a header's three names in UTF-8 and the fields.
constexpr size_t kMaxMessage = 64 * 1024;
// Descriptors one message may carry.
constexpr size_t kMaxDescriptors = 32;
// The helper's end of the socket is this descriptor.
constexpr int kHelperSocket = 3;

class TWriter {
 public:
  explicit TWriter(TMessage Type) { U32(Type); }
  TWriter& U32(uint32_t V);
  TWriter& U64(uint64_t V);
  TWriter& I64(int64_t V);
  TWriter& Str(std::string_view S);
  TWriter& Header(const TRARHeader& H);
  TWriter& Append(const uint8_t* Data, size_t Count);
  const std::vector<uint8_t>& Bytes() const { return b_; }
  size_t Size() const { return b_.size(); }
  // The bytes Header(H) adds.
  static size_t HeaderSize(const TRARHeader& H);
  // Wipes what was written (passwords).
  ~TWriter();

 private:
  std::vector<uint8_t> b_;
};

// Reads fields; a message too short for them sets Bad and reads zeros.
class TReader {
 public:
  TReader(const uint8_t* Data, size_t Size) : p_(Data), n_(Size) {}
  uint32_t U32();
  uint64_t U64();
  int64_t I64();
  std::string Str();
  TRARHeader Header();
  bool AtEnd() const { return n_ == 0; }
  bool Bad = false;

 private:
  bool Take(void* Out, size_t Count);
  const uint8_t* p_;
  size_t n_;
};

// One message with an optional descriptor; false when the peer is gone.
bool Send(int Socket, const TWriter& Message, int Descriptor = -1);
// One message with up to kMaxDescriptors descriptors.
bool SendWith(int Socket, const TWriter& Message, const std::vector<int>& Descriptors);
// Send without waiting: 1 sent, 0 the peer's queue is full, -1 the peer is gone.
int TrySend(int Socket, const TWriter& Message, int Descriptor = -1);
// Waits for one message. 1: a message of Length bytes is in Buffer (and a
// passed descriptor in Descriptor, else -1); -1: the peer is gone or sent
// garbage. NoWait: 0 at once when no message is there.
int Receive(int Socket, std::vector<uint8_t>& Buffer, size_t& Length, int& Descriptor, bool NoWait = false);
// The same for a message with several descriptors (up to kMaxDescriptors).
int ReceiveWith(int Socket, std::vector<uint8_t>& Buffer, size_t& Length, std::vector<int>& Descriptors,
                bool NoWait = false);

}  // namespace ql::rarwire
