// Placeholder until the description readers land.
#include "ext_readers.h"

namespace ql {

std::unique_ptr<TDetection> CreateDetection(const std::string&) { return nullptr; }

}  // namespace ql
