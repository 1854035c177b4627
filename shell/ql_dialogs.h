// The extraction dialogs as the main window's host reaches them: the
// progress dialog, the overwrite (with rename), password and next-volume
// dialogs, and the folder dialog of the extract command.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "ext_api.h"

class QWidget;

namespace ql {

// Names the owner of the hidden dialogs (file replace, rename, password,
// volume) and drops any made before; each is then made when first shown or
// asked, and kept.
void SetDialogOwner(QWidget* Owner);
// The same, then makes all four now, in that order.
void CreateDialogs(QWidget* Owner);

// Overwrite dialog (FFileReplace); returns its answer code.
int ShowReplaceDialog(TReplaceQuestion& Question);
TReplaceFlags& ReplaceDialogFlags();

// Password dialog (FPassword).
bool ShowPasswordDialog(std::string& Password);
std::string DialogPassword();
void ClearDialogPassword();

// Next-volume dialog (FVolume).
bool ShowVolumeDialog(std::string& FileName);

// Progress dialog (FProgress): shown modally while the chosen items
// (list entries in index order) are extracted into Dest.
void RunProgressDialog(QWidget* Owner, TDirectoryEntry* Dir, const std::string& Dest,
                       const std::vector<TEntry*>& Items);
bool ProgressAborted();
void ProgressAbort();
void ProgressRepaint();
void ProgressSetName(const std::string& Name);

// The extract command's folder dialog with its "all" / "selected" radio
// buttons. Path: in the start folder, out the chosen one. SelectedOnly: in
// the preselection, out the user's choice. AllowSelected false disables
// "selected" (a lone ".." is selected).
bool SelectFolder(QWidget* Owner, QString& Path, bool& SelectedOnly, bool AllowSelected);

}  // namespace ql
