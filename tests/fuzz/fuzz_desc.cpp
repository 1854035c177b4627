// Fuzz target: description files. The bytes are a cue sheet, a .ccd
// control file or a media descriptor (told apart by their first bytes, so
// every seed finds its reader), beside fixed data files under the names
// those descriptions use: a small ISO 9660 image in raw 2352-byte sectors.
#include <string_view>

#include "fuzz_harness.h"
#include "hostile_images.h"

namespace {

const char* DescriptionExt(std::string_view b) {
  if (b.substr(0, 16) == "MEDIA DESCRIPTOR") return "mds";
  if (b.find("[CloneCD]") != std::string_view::npos || b.find("[Disc]") != std::string_view::npos ||
      b.find("[TRACK") != std::string_view::npos || b.find("[Entry") != std::string_view::npos)
    return "ccd";
  return "cue";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string data = hostile::IsoImage::Small().Raw2352();
  for (const char* name : {"image.img", "image.mdf", "image.bin", "data.bin", "disc.bin", "DISC.BIN"})
    qlfuzz::WriteInput(name, data);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  const std::string name = std::string("image.") + DescriptionExt(bytes);
  qlfuzz::OpenListExtract(qlfuzz::WriteInput(name, bytes));
  qlfuzz::ClearInputs({"image.img", "image.mdf", "image.bin", "data.bin", "disc.bin", "DISC.BIN"});
  return 0;
}
