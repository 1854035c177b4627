// The extract command's folder dialog (SelectFolder in ql_dialogs.h): a Qt
// folder dialog with the two radio buttons that choose between extracting
// every item of the list and only the selected ones.
#pragma once

#include "ql_dialogs.h"

namespace ql {

// Object names of the dialog and of its radio buttons.
inline constexpr const char* SelectFolderDialogName = "SelectFolder";
inline constexpr const char* RBExtractAllName = "RBExtractAll";
inline constexpr const char* RBExtractSelectedName = "RBExtractSelected";

}  // namespace ql
