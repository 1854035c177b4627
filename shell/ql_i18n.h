// The shell's translatable texts built at run time.
#pragma once

#include <QString>

namespace ql {

struct TShellStrings {
  QString rsextractall = QStringLiteral("Extract all");
  QString rsextractselected = QStringLiteral("Extract selected");
};
extern TShellStrings ShellStrings;

}  // namespace ql
