// Cue sheets: the text that names a disc's data file and lists its tracks.
#pragma once

#include <string>

#include "ext_model.h"

namespace ql {

class TCUEDetection : public TDetection {
 public:
  // The data file as the last "FILE" line names it, without a folder.
  std::string FileName;
  // Tracks looked at to find where each one ends: one pass over the
  // sheet's tracks looks at each once (tests count them).
  int64_t TracksLookedAt = 0;

  bool Detect(TStream& Stream) override;
  std::string DataFileName() const override { return FileName; }
};

}  // namespace ql
