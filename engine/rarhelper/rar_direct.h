// The UnRAR library called in this process: the helper program serves it
// over its socket, the fuzzers call it straight.
#pragma once

#include <memory>

#include "ext_rar_backend.h"

namespace ql {

std::unique_ptr<TRARArchive> CreateDirectRARArchive(TRARCallbacks& Callbacks);

}  // namespace ql
