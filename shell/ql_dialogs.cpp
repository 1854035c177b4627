// Placeholder until the extraction dialogs land: answers without asking.
#include "ql_dialogs.h"

namespace ql {

namespace {
// The one set of replace flags, handed out by reference by ReplaceDialogFlags and kept for the
// program's life.
TReplaceFlags flags;
bool aborted = false;
}  // namespace

void CreateDialogs(QWidget*) {}
// Asks nobody: every overwrite question is answered mrNo.
int ShowReplaceDialog(TReplaceQuestion&) { return mrNo; }
TReplaceFlags& ReplaceDialogFlags() { return flags; }
bool ShowPasswordDialog(std::string&) { return false; }
std::string DialogPassword() { return {}; }
void ClearDialogPassword() {}
bool ShowVolumeDialog(std::string&) { return false; }
void RunProgressDialog(QWidget*, TDirectoryEntry* Dir, const std::string& Dest, const std::vector<TEntry*>& Items) {
  // Cleared first, so ProgressAborted reports only an abort made during this run.
  aborted = false;
  // Extracts at once without showing a dialog; a null Dir passes a null owner.
  RunExtractionItems(Items, Dir ? Dir->Owner : nullptr, Dest, nullptr, nullptr);
}
bool ProgressAborted() { return aborted; }
void ProgressAbort() { aborted = true; }
void ProgressRepaint() {}
void ProgressSetName(const std::string&) {}
bool SelectFolder(QWidget*, QString&, bool&, bool) { return false; }

}  // namespace ql
