// The overwrite question: an output file already exists. The dialog records
// which button ended it; Yes to all, No to all and Cancel also set their
// flags, which hold for the rest of the extraction run.
#pragma once

#include <QPointer>
#include <memory>

#include "ext_host.h"
#include "ql_form.h"

class QLabel;
class QPushButton;

namespace Ui {
class TFFileReplace;
}

namespace ql {

class TFFileReplace : public TQLForm, public TReplaceFlags {
  Q_OBJECT

 public:
  explicit TFFileReplace(QWidget* Owner);
  ~TFFileReplace() override;

  // Fills the texts from the question, shows the dialog modally and returns
  // its answer; Question.NewName receives NewName.
  int Ask(TReplaceQuestion& Question);

  void BYesToAllClick() { YesToAll = true; }
  void BNoToAllClick() { NoToAll = true; }
  void BCancelClick() { Cancelled = true; }
  void BRenameClick();

  std::string NewName;
  std::string OldName;
  QLabel* STFileName;
  QLabel* STOldBytes;
  QLabel* STOldModified;
  QLabel* STNewBytes;
  QLabel* STNewModified;
  QPushButton* BYes;
  QPushButton* BYesToAll;
  QPushButton* BRename;
  QPushButton* BNo;
  QPushButton* BNoToAll;
  QPushButton* BCancel;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  std::unique_ptr<Ui::TFFileReplace> ui_;
};

// Made hidden by the accessor when first needed (or by CreateDialogs,
// ql_dialogs.h), then kept.
extern QPointer<TFFileReplace> FFileReplace;
TFFileReplace& FileReplaceForm();

}  // namespace ql
