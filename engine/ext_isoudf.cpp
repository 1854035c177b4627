// Placeholder until the UDF reader lands.
#include "ext_readers.h"

namespace ql {

std::unique_ptr<TTree> CreateUDFTree(TISOImage&, TStream&, TTrackItem*, int) { return nullptr; }

}  // namespace ql
