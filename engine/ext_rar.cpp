// RAR archives: placeholder until the archive reader lands.
#include "ext_api.h"

namespace ql {

std::unique_ptr<TImage> CreateRARImage(const std::string&) { throw EQLError("RAR archives are not supported yet."); }

}  // namespace ql
