// Fuzz target: NRG images: sectors with their description at the end.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  qlfuzz::OpenListExtract(qlfuzz::WriteInput("image.nrg", Data, Size));
  return 0;
}
