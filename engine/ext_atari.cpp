// Atari ST floppy images: placeholder until the floppy reader lands.
#include "ext_api.h"

namespace ql {

std::unique_ptr<TImage> CreateSTImage(TStream&, bool) { throw EQLError("Floppy images are not supported yet."); }

}  // namespace ql
