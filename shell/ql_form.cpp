/*
 * Shared behaviour of the program's modal dialogs. Every modal showing runs through RunModal,
 * which notes the active window and its focus control before the dialog and gives them back
 * afterwards. TQLForm sets the dialog frame and maps close and Escape to mrCancel. BindButton ends
 * a form with a button's result. The free helpers show names and messages as plain text.
 */
#include "ql_form.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>

#include "ext_host.h"

namespace ql {

namespace {

Qt::WindowFlags FormFlags(bool Fixed) {
  // CustomizeWindowHint drops Qt's default decorations, so a fixed form shows only the hints
  // listed: title, system menu and close button.
  if (!Fixed) return Qt::Dialog;
  return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
         Qt::WindowCloseButtonHint;
}

int RunModal(QDialog& Dialog, const std::function<int()>& Exec) {
  QPointer<QWidget> before = QApplication::activeWindow();
  // With nothing active, or the dialog itself already active, the owner's top-level window is the
  // one to return to.
  if (!before || before == &Dialog) before = Dialog.parentWidget() ? Dialog.parentWidget()->window() : nullptr;
  QPointer<QWidget> focus = before ? before->focusWidget() : nullptr;
  const int result = Exec();
  // Both are QPointers, so a window or control deleted while the dialog ran reads as null and is
  // skipped. Focus goes back only to a control still inside that same window.
  if (before && before->isVisible()) {
    before->activateWindow();
    if (focus && focus->isVisible() && focus->window() == before) focus->setFocus(Qt::ActiveWindowFocusReason);
  }
  return result;
}

}  // namespace

int ExecModal(QDialog& Dialog) {
  return RunModal(Dialog, [&Dialog] { return Dialog.exec(); });
}

int TQLForm::exec() {
  return RunModal(*this, [this] { return QDialog::exec(); });
}

TQLForm::TQLForm(QWidget* Owner, bool Fixed) : QDialog(Owner, FormFlags(Fixed)), fixed_(Fixed) {}

void TQLForm::reject() { done(mrCancel); }

void TQLForm::FinishForm() {
  // Takes the size the form has when this is called, so it must follow setupUi.
  if (fixed_) setFixedSize(size());
}

void TQLForm::BindButton(QPushButton* Button, int Result, std::function<void()> Before) {
  connect(Button, &QPushButton::clicked, this, [this, Result, Before] {
    // A Before that fails says why, and the form stays open.
    try {
      if (Before) Before();
    } catch (const std::exception& e) {
      ShowMessageBox(this, QMessageBox::Critical, windowTitle(), QString::fromStdString(e.what()));
      return;
    }
    done(Result);
  });
}

void TQLForm::SetGlyph(QPushButton* Button, QStyle::StandardPixmap Glyph) {
  Button->setIcon(style()->standardIcon(Glyph));
}

void SetElidedText(QLabel* Label, const std::string& Text) {
  const QString text = QString::fromStdString(Text);
  Label->setTextFormat(Qt::PlainText);
  Label->setText(Label->fontMetrics().elidedText(text, Qt::ElideMiddle, Label->width()));
}

QMessageBox::StandardButton ShowMessageBox(QWidget* Owner, QMessageBox::Icon Icon, const QString& Caption,
                                           const QString& Text, QMessageBox::StandardButtons Buttons) {
  QMessageBox box(Icon, Caption, Text, Buttons, Owner);
  box.setTextFormat(Qt::PlainText);
  const int answer = ExecModal(box);
  return answer == -1 ? QMessageBox::Cancel : static_cast<QMessageBox::StandardButton>(answer);
}

QString PlainToolTip(const QString& Text) {
  return Text.isEmpty() ? QString() : Qt::convertFromPlainText(Text, Qt::WhiteSpaceNoWrap);
}

}  // namespace ql
