// NRG images: sectors first, their description in chunks at the end.
#pragma once

#include "ext_model.h"

namespace ql {

class TNRGDetection : public TDetection {
 public:
  bool Detect(TStream& Stream) override;

  // Sector geometry by the mode code of a track; 0 where a mode gives none.
  static int32_t ModeSectorSize(int Mode);
  static int32_t ModeDataSize(int Mode);
  static int32_t ModeHeaderSize(int Mode);
};

}  // namespace ql
