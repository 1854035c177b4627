#include "ql_filereplace.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ql_dialogs.h"
#include "ql_i18n.h"
#include "ql_password.h"
#include "ql_rename.h"
#include "ql_volume.h"
#include "ui_ql_filereplace.h"

namespace ql {

QPointer<TFFileReplace> FFileReplace;

namespace {

// "modified on " and a date; an entry without a date (an audio track, a
// cabinet file) shows no line at all rather than the words alone.
QString ModifiedText(const std::string& Text) {
  const QString text = QString::fromStdString(Text);
  return text.trimmed() == QLatin1String("modified on") ? QString() : text;
}

}  // namespace

TFFileReplace::TFFileReplace(QWidget* Owner) : TQLForm(Owner, true), ui_(std::make_unique<Ui::TFFileReplace>()) {
  ui_->setupUi(this);
  FinishForm();
  ui_->Bevel1->lower();
  STFileName = ui_->STFileName;
  STOldBytes = ui_->STOldBytes;
  STOldModified = ui_->STOldModified;
  STNewBytes = ui_->STNewBytes;
  STNewModified = ui_->STNewModified;
  BYes = ui_->BYes;
  BYesToAll = ui_->BYesToAll;
  BRename = ui_->BRename;
  BNo = ui_->BNo;
  BNoToAll = ui_->BNoToAll;
  BCancel = ui_->BCancel;
  const QPixmap document = style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32);
  ui_->Image1->setPixmap(document);
  ui_->Image2->setPixmap(document);
  BindButton(BYes, mrYes);
  BindButton(BYesToAll, mrYesToAll, [this] { BYesToAllClick(); });
  BindButton(BRename, mrRetry, [this] { BRenameClick(); });
  BindButton(BNo, mrNo);
  BindButton(BNoToAll, mrNoToAll, [this] { BNoToAllClick(); });
  BindButton(BCancel, mrCancel, [this] { BCancelClick(); });
}

TFFileReplace::~TFFileReplace() = default;

int TFFileReplace::Ask(TReplaceQuestion& Question) {
  SetElidedText(STFileName, Question.FileName);
  STOldBytes->setText(QString::fromStdString(Question.OldBytes));
  STOldModified->setText(ModifiedText(Question.OldModified));
  STNewBytes->setText(QString::fromStdString(Question.NewBytes));
  STNewModified->setText(ModifiedText(Question.NewModified));
  STFileName->setToolTip(PlainToolTip(QString::fromStdString(Question.FileName)));
  NewName = Question.NewName;
  OldName = Question.OldName;
  BYes->setFocus();
  int answer = exec();
  Question.NewName = NewName;
  return answer == QDialog::Rejected ? mrCancel : answer;
}

void TFFileReplace::BRenameClick() {
  TFRename& rename = RenameForm();
  rename.LEOldName->setText(QString::fromStdString(OldName));
  rename.LENewName->setText(QString::fromStdString(NewName));
  if (rename.exec() == mrOk) NewName = rename.LENewName->text().toStdString();
}

void TFFileReplace::keyPressEvent(QKeyEvent* Event) {
  // Escape answers as the Cancel button does, flag and all: the run stops.
  if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
    BCancel->click();
    return;
  }
  TQLForm::keyPressEvent(Event);
}

// ---------------------------------------------------------------------------
// The hidden dialogs: each is made when first needed and then kept, owned by
// the window that SetDialogOwner (or CreateDialogs) named.

namespace {

QPointer<QWidget> dialogOwner;

// A dialog made while a language is chosen shows that language too.
template <class Form>
Form& Ensure(QPointer<Form>& Instance) {
  if (!Instance) {
    Instance = new Form(dialogOwner);
    TranslateForm(Instance);
  }
  return *Instance;
}

}  // namespace

void SetDialogOwner(QWidget* Owner) {
  // Dialogs made for another window go: a question belongs over its own.
  delete FFileReplace.data();
  delete FRename.data();
  delete FPassword.data();
  delete FVolume.data();
  dialogOwner = Owner;
}

void CreateDialogs(QWidget* Owner) {
  SetDialogOwner(Owner);
  FFileReplace = new TFFileReplace(Owner);
  FRename = new TFRename(Owner);
  FPassword = new TFPassword(Owner);
  FVolume = new TFVolume(Owner);
}

TFFileReplace& FileReplaceForm() { return Ensure(FFileReplace); }
TFRename& RenameForm() { return Ensure(FRename); }
TFPassword& PasswordForm() { return Ensure(FPassword); }
TFVolume& VolumeForm() { return Ensure(FVolume); }

int ShowReplaceDialog(TReplaceQuestion& Question) { return FileReplaceForm().Ask(Question); }

TReplaceFlags& ReplaceDialogFlags() { return FileReplaceForm(); }

}  // namespace ql
