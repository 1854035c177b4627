// Fuzz target: raw Atari ST floppy images with FAT12.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  qlfuzz::OpenListExtract(qlfuzz::WriteInput("image.st", Data, Size));
  return 0;
}
