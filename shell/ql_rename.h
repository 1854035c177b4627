// The rename dialog, opened by the overwrite dialog's Rename button.
#pragma once

#include <QPointer>
#include <memory>

#include "ql_form.h"

class QLineEdit;

namespace Ui {
class TFRename;
}

namespace ql {

class TFRename : public TQLForm {
  Q_OBJECT

 public:
  explicit TFRename(QWidget* Owner);
  ~TFRename() override;

  QLineEdit* LEOldName;
  QLineEdit* LENewName;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  std::unique_ptr<Ui::TFRename> ui_;
};

// Made hidden by the accessor when first needed (or by CreateDialogs,
// ql_dialogs.h), then kept.
extern QPointer<TFRename> FRename;
TFRename& RenameForm();

}  // namespace ql
