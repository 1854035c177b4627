#include "ql_i18n.h"

namespace ql {

TShellStrings ShellStrings;

}  // namespace ql
