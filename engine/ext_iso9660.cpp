// Disc images: placeholder until the disc reader lands.
#include "ext_api.h"

namespace ql {

std::unique_ptr<TImage> CreateISOImage(TStream&) { throw EQLError("Disc images are not supported yet."); }

}  // namespace ql
