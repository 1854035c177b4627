// Fuzz target: InstallShield cabinet sets. The bytes are the header file
// (data1.hdr) beside a fixed first volume, or, when QL_FUZZ_CAB_VOLUME is
// set at build time, the volume (data1.cab) beside a fixed header; the set
// is opened through data1.cab as a user would.
#include "fuzz_harness.h"
#include "small_cab.h"

namespace {

#ifdef QL_FUZZ_CAB_VOLUME
const char* kFuzzed = "data1.cab";
#else
const char* kFuzzed = "data1.hdr";
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const ql::cabtest::CabSet set = qlfuzz::SmallSet();
  qlfuzz::WriteInput("data1.hdr", set.header);
  qlfuzz::WriteInput("data1.cab", set.volumes.front());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  qlfuzz::WriteInput(kFuzzed, Data, Size);
  qlfuzz::OpenListExtract(qlfuzz::InputFolder() + "/data1.cab");
  return 0;
}
