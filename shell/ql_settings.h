// The settings dialog. Its controls are the program's live preferences: the
// main window loads them from the store once at start-up, the engine reads
// them whenever it needs them, and OK writes them back to the store.
// Cancel closes without writing and without undoing what the user changed.
#pragma once

#include <memory>

#include "ql_form.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QPushButton;

namespace Ui {
class TFSettings;
}

namespace ql {

class TFSettings : public TQLForm {
  Q_OBJECT

 public:
  explicit TFSettings(QWidget* Parent = nullptr);
  ~TFSettings() override;

  QComboBox* CBNameCDText = nullptr;
  QComboBox* CBName = nullptr;
  QCheckBox* CBShowAllSessions = nullptr;
  QCheckBox* CBShowAllStructures = nullptr;
  QPushButton* BBOK = nullptr;
  QPushButton* BBCancel = nullptr;

  // "Check for updates:": 0 once a day .. 3 every month, -1 none chosen.
  int UpdatesIndex() const;
  // Anything outside 0..3 shows no choice.
  void SetUpdatesIndex(int Index);

  // Writes the controls to the store (OK).
  void BBOKClick();

  // A blank pattern (only spaces and control characters) becomes the box's first item.
  static void DefaultBlankPattern(QComboBox* Box);

 private:
  std::unique_ptr<Ui::TFSettings> ui_;
  QButtonGroup* updates_ = nullptr;
};

// Created at start-up right after the main window, alive until the end.
extern TFSettings* FSettings;

}  // namespace ql
