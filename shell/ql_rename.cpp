/*
 * Sets up the rename dialog from its generated form, with OK and Cancel ending it as mrOk and
 * mrCancel. The old name is shown with a read-only look. On every showing, the new name is fully
 * selected and focused, so typing replaces it at once.
 */
#include "ql_rename.h"

#include <QLineEdit>
#include <QPushButton>

#include "ui_ql_rename.h"

namespace ql {

QPointer<TFRename> FRename;

TFRename::TFRename(QWidget* Owner) : TQLForm(Owner, false), ui_(std::make_unique<Ui::TFRename>()) {
  ui_->setupUi(this);
  FinishForm();
  LEOldName = ui_->LEOldName;
  LENewName = ui_->LENewName;
  ui_->LEOldNameLabel->setBuddy(LEOldName);
  ui_->LENewNameLabel->setBuddy(LENewName);
  // Read-only: shown in the button-face colour.
  QPalette face = LEOldName->palette();
  face.setColor(QPalette::Base, face.color(QPalette::Button));
  LEOldName->setPalette(face);
  SetGlyph(ui_->BitBtn1, QStyle::SP_DialogOkButton);
  SetGlyph(ui_->BitBtn2, QStyle::SP_DialogCancelButton);
  BindButton(ui_->BitBtn1, mrOk);
  BindButton(ui_->BitBtn2, mrCancel);
}

TFRename::~TFRename() = default;

void TFRename::showEvent(QShowEvent* Event) {
  TQLForm::showEvent(Event);
  LENewName->selectAll();
  LENewName->setFocus();
}

}  // namespace ql
