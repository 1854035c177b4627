// InstallShield cabinets: placeholder until the cabinet reader lands.
#include "ext_api.h"

namespace ql {

std::unique_ptr<TImage> CreateCABImage(TStream&) { throw EQLError("InstallShield cabinets are not supported yet."); }

}  // namespace ql
