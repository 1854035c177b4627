#include "ql_password.h"

#include <QLineEdit>
#include <QPushButton>

#include "ql_dialogs.h"
#include "ui_ql_password.h"

namespace ql {

QPointer<TFPassword> FPassword;

TFPassword::TFPassword(QWidget* Owner) : TQLForm(Owner, true), ui_(std::make_unique<Ui::TFPassword>()) {
  ui_->setupUi(this);
  FinishForm();
  LEPassword = ui_->LEPassword;
  ui_->LEPasswordLabel->setBuddy(LEPassword);
  // Every typed character shows as "*", whatever the style's own mask is.
  LEPassword->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
  SetGlyph(ui_->BitBtn1, QStyle::SP_DialogOkButton);
  SetGlyph(ui_->BitBtn2, QStyle::SP_DialogCancelButton);
  BindButton(ui_->BitBtn1, mrOk);
  BindButton(ui_->BitBtn2, mrCancel);
}

TFPassword::~TFPassword() {
  if (LEPassword) LEPassword->clear();
}

void TFPassword::showEvent(QShowEvent* Event) {
  TQLForm::showEvent(Event);
  LEPassword->clear();
  LEPassword->setFocus();
}

bool ShowPasswordDialog(std::string& Password) {
  TFPassword& form = PasswordForm();
  if (form.exec() != mrOk) {
    // Cancel gives no password: what was typed before it must not serve as
    // the archive's password at the next request, asked or not.
    form.LEPassword->clear();
    return false;
  }
  Password = form.LEPassword->text().toStdString();
  return true;
}

std::string DialogPassword() { return FPassword ? FPassword->LEPassword->text().toStdString() : std::string(); }

void ClearDialogPassword() {
  if (FPassword) FPassword->LEPassword->clear();
}

}  // namespace ql
