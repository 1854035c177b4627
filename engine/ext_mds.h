// Media-descriptor files (.mds): the track layout of an .mdf data file.
#pragma once

#include "ext_model.h"

namespace ql {

class TMDSDetection : public TDetection {
 public:
  bool Detect(TStream& Stream) override;

  // Sector geometry by the mode byte of a track block; 0 for unknown modes.
  static int32_t ModeHeaderSize(int ModeByte);
  static int32_t ModeDataSize(int ModeByte);
};

}  // namespace ql
