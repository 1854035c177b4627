// The password dialog of encrypted archives. The typed password stays in
// LEPassword (and nowhere else) until the next archive is opened, so that
// one answer serves every later request of the same archive; it is never
// written to a setting, a log or a file.
#pragma once

#include <QPointer>
#include <memory>

#include "ql_form.h"

class QLineEdit;

namespace Ui {
class TFPassword;
}

namespace ql {

class TFPassword : public TQLForm {
  Q_OBJECT

 public:
  explicit TFPassword(QWidget* Owner);
  ~TFPassword() override;

  QLineEdit* LEPassword;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  std::unique_ptr<Ui::TFPassword> ui_;
};

// Made hidden by the accessor when first needed (or by CreateDialogs,
// ql_dialogs.h), then kept.
extern QPointer<TFPassword> FPassword;
TFPassword& PasswordForm();

}  // namespace ql
