// Fuzz target: MSA floppy images (run-length coded tracks) with FAT12.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  qlfuzz::OpenListExtract(qlfuzz::WriteInput("image.msa", Data, Size));
  return 0;
}
