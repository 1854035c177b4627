// Fuzz target: data files behind fixed descriptions. The bytes are the
// data file of a cue sheet (a data track and an audio track), of a .ccd
// control file and of a media descriptor; each description is opened in
// turn, so the sector layout each gives is read over the fuzzed sectors.
#include "fuzz_harness.h"
#include "hostile_images.h"

namespace {

const char kCue[] =
    "FILE \"image.bin\" BINARY\r\n"
    "  TRACK 01 MODE1/2352\r\n"
    "    INDEX 01 00:00:00\r\n"
    "  TRACK 02 AUDIO\r\n"
    "    INDEX 00 00:00:24\r\n"
    "    INDEX 01 00:00:26\r\n";

const char kCcd[] =
    "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=5\r\nSessions=1\r\n"
    "[Entry 0]\r\nSession=1\r\nPoint=0xa0\r\nPLBA=0\r\n"
    "[Entry 1]\r\nSession=1\r\nPoint=0xa1\r\nPLBA=0\r\n"
    "[Entry 2]\r\nSession=1\r\nPoint=0xa2\r\nPLBA=30\r\n"
    "[Entry 3]\r\nSession=1\r\nPoint=0x01\r\nPLBA=0\r\n"
    "[Entry 4]\r\nSession=1\r\nPoint=0x02\r\nPLBA=26\r\n"
    "[TRACK 1]\r\nMODE=1\r\n[TRACK 2]\r\nMODE=0\r\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qlfuzz::WriteInput("image.cue", kCue);
  qlfuzz::WriteInput("image.ccd", kCcd);
  qlfuzz::WriteInput("image.mds", hostile::Mds({{0xAA, 2352, 0, 0, 24}, {0xA9, 2352, 26, 26 * 2352, 4}}));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (const char* name : {"image.bin", "image.img", "image.mdf"}) qlfuzz::WriteInput(name, Data, Size);
  for (const char* desc : {"image.cue", "image.ccd", "image.mds"})
    qlfuzz::OpenListExtract(qlfuzz::InputFolder() + "/" + desc);
  return 0;
}
