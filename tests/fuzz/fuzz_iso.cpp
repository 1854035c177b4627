// Fuzz target: ISO 9660 and Joliet images, plain or raw sectors.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  qlfuzz::OpenListExtract(qlfuzz::WriteInput("image.iso", Data, Size));
  return 0;
}
