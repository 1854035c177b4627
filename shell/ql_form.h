// What the program's small modal dialogs share: the fixed dialog frame with
// only the system menu, buttons that end the dialog with their result, and
// Cancel (2) for the window's close box and Escape.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QStyle>
#include <functional>
#include <string>

#include "ext_host.h"

class QLabel;
class QPushButton;

namespace ql {

// Shows a dialog modally and gives its result. Every modal showing of the
// program goes through here: when the dialog has gone, the window that was
// active before it (or its owner's window) is made active again and its
// focus control gets the keyboard back. Window managers are free to leave
// the focus nowhere when a transient window closes, and a window that Qt
// does not see as active takes no shortcut (Ctrl+O, Alt+E) until clicked.
int ExecModal(QDialog& Dialog);

class TQLForm : public QDialog {
 public:
  // Fixed: a fixed dialog border; otherwise an ordinary sizeable window.
  TQLForm(QWidget* Owner, bool Fixed);

 public slots:
  void reject() override;
  // Through ExecModal, so that every form gives the keyboard back.
  int exec() override;

 protected:
  // Call after the form's controls exist: a fixed form keeps its size.
  void FinishForm();
  // A click on Button runs Before (if any), then ends the dialog with Result;
  // when Before throws, its message is shown and the dialog stays open.
  void BindButton(QPushButton* Button, int Result, std::function<void()> Before = {});
  void SetGlyph(QPushButton* Button, QStyle::StandardPixmap Glyph);

 private:
  bool fixed_;
};

// Text for a one-line label, shortened in the middle to fit its width.
// Names and paths come from images: the label shows them as plain text.
void SetElidedText(QLabel* Label, const std::string& Text);

// Every message box of the program: its text is shown as it stands, never
// read as markup, since it may hold a name from an image or a server's
// answer. Gives the button clicked (Escape and the close box: the escape
// button's, or Cancel).
QMessageBox::StandardButton ShowMessageBox(QWidget* Owner, QMessageBox::Icon Icon, const QString& Caption,
                                           const QString& Text,
                                           QMessageBox::StandardButtons Buttons = QMessageBox::Ok);
// A tooltip that shows Text as it stands: tooltips take anything that looks
// like markup as markup.
QString PlainToolTip(const QString& Text);

}  // namespace ql
