// What the program's small modal dialogs share: the fixed dialog frame with
// only the system menu, buttons that end the dialog with their result, and
// Cancel (2) for the window's close box and Escape.
#pragma once

#include <QDialog>
#include <QStyle>
#include <functional>
#include <string>

#include "ext_host.h"

class QLabel;
class QPushButton;

namespace ql {

class TQLForm : public QDialog {
 public:
  // Fixed: a fixed dialog border; otherwise an ordinary sizeable window.
  TQLForm(QWidget* Owner, bool Fixed);

 public slots:
  void reject() override;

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
void SetElidedText(QLabel* Label, const std::string& Text);

}  // namespace ql
