// The shell's translatable texts built at run time.
#pragma once

#include <QString>

namespace ql {

struct TShellStrings {
  QString rsextractall = QStringLiteral("Extract all");
  QString rsextractselected = QStringLiteral("Extract selected");
  QString rscannotconnect = QStringLiteral("Cannot connect to Kavrel Quillarium website.");
};
extern TShellStrings ShellStrings;

}  // namespace ql
