/*
 * Runs a non-native Qt folder dialog with two radio buttons added beneath it. It reports the
 * chosen folder and whether only the selected items are to be extracted. Path and SelectedOnly
 * change only when the dialog is accepted with a folder chosen; otherwise it returns false.
 */
#include "ql_selectfolder.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ql_form.h"
#include "ql_i18n.h"

namespace ql {

bool SelectFolder(QWidget* Owner, QString& Path, bool& SelectedOnly, bool AllowSelected) {
  // Qt's own dialog rather than the desktop's: only it takes extra controls.
  QFileDialog dialog(Owner);
  dialog.setObjectName(SelectFolderDialogName);
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (!Path.isEmpty()) dialog.setDirectory(Path);

  // The captions are read now, so that they follow the current language.
  auto* choice = new QWidget(&dialog);
  auto* column = new QVBoxLayout(choice);
  column->setContentsMargins(0, 0, 0, 0);
  auto* all = new QRadioButton(ShellStrings.rsextractall, choice);
  auto* selected = new QRadioButton(ShellStrings.rsextractselected, choice);
  all->setObjectName(RBExtractAllName);
  selected->setObjectName(RBExtractSelectedName);
  column->addWidget(all);
  column->addWidget(selected);
  // A preset SelectedOnly keeps its button enabled even when AllowSelected is false. Only the
  // default "all" case disables it.
  if (SelectedOnly) {
    selected->setChecked(true);
  } else {
    all->setChecked(true);
    selected->setEnabled(AllowSelected);
  }
  // The choice goes in a new row spanning every column of the grid. Other layouts just append it.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
    grid->addWidget(choice, grid->rowCount(), 0, 1, grid->columnCount());
  else if (dialog.layout())
    dialog.layout()->addWidget(choice);

  if (ExecModal(dialog) != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  // Accepted with nothing selected counts as cancelled, so Path and SelectedOnly stay as they
  // were.
  if (chosen.isEmpty()) return false;
  Path = chosen.first();
  SelectedOnly = selected->isChecked();
  return true;
}

}  // namespace ql
