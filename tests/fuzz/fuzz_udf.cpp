// Fuzz target: UDF file systems (the same reader path as plain images; its own seeds and dictionary).
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  qlfuzz::OpenListExtract(qlfuzz::WriteInput("image.iso", Data, Size));
  return 0;
}
