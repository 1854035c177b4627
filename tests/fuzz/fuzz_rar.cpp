// Fuzz target: RAR archives, read through the UnRAR library, called in
// this process (the program calls it in its helper). The library itself
// is not instrumented; what is fuzzed is our side of it: the headers it
// hands over (names, sizes, times, attributes, flags), the
// folders built from them, the questions of its callback, its errors and
// the output files written from its data.
#include "fuzz_harness.h"
#include "rar_direct.h"

// A RAR 5 header may name a dictionary of up to 4 GiB, and the library
// allocates and clears the window it names before unpacking: as one block,
// or, when that fails, in up to 32 pieces. Under the sanitizer every piece
// also has its shadow written, so a few hundred hostile bytes would cost
// seconds and gigabytes. Here allocations over 24 MiB fail instead (the
// library then reports lack of memory, a path worth fuzzing too), which
// leaves windows of up to 768 MiB in pieces; a C++ allocation that large
// is still a finding, and the fuzzer's own tables stay below the bound.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=24";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ql::SetRARArchiveFactory(ql::CreateDirectRARArchive);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  qlfuzz::OpenListExtract(qlfuzz::WriteInput("archive.rar", Data, Size));
  return 0;
}
