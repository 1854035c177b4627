/*
 * The settings dialog: two name-pattern combo boxes, two check boxes and four update radio buttons
 * grouped with ids 0 to 3. OK runs BBOKClick, which writes every setting. If it throws, the error
 * is shown and the dialog stays open; otherwise it ends with mrOk. FSettings is cleared when this
 * dialog is destroyed.
 */
#include "ql_settings.h"

#include <QButtonGroup>
#include <QMessageBox>

#include "ql_config.h"
#include "ui_ql_settings.h"

namespace ql {

TFSettings* FSettings = nullptr;

// The layout keeps the dialog at its natural size.
TFSettings::TFSettings(QWidget* Parent) : TQLForm(Parent, true), ui_(std::make_unique<Ui::TFSettings>()) {
  ui_->setupUi(this);
  CBNameCDText = ui_->CBNameCDText;
  CBName = ui_->CBName;
  CBShowAllSessions = ui_->CBShowAllSessions;
  CBShowAllStructures = ui_->CBShowAllStructures;
  BBOK = ui_->BBOK;
  BBCancel = ui_->BBCancel;

  // These ids are what UpdatesIndex returns and what is saved as "Updates".
  updates_ = new QButtonGroup(this);
  updates_->addButton(ui_->RBOnceADay, 0);
  updates_->addButton(ui_->RBEveryWeek, 1);
  updates_->addButton(ui_->RBEverySecondWeek, 2);
  updates_->addButton(ui_->RBEveryMonth, 3);

  connect(BBOK, &QPushButton::clicked, this, [this] {
    try {
      BBOKClick();
    } catch (const std::exception& e) {
      ShowMessageBox(this, QMessageBox::Critical, windowTitle(), QString::fromStdString(e.what()));
      return;
    }
    done(mrOk);
  });
  BindButton(BBCancel, mrCancel);
}

TFSettings::~TFSettings() {
  if (FSettings == this) FSettings = nullptr;
}

// This is -1 when no button is checked.
int TFSettings::UpdatesIndex() const { return updates_->checkedId(); }

// An index outside 0 to 3 leaves no button checked.
void TFSettings::SetUpdatesIndex(int Index) {
  if (QAbstractButton* b = updates_->button(Index)) {
    b->setChecked(true);
    return;
  }
  // An exclusive group cannot be emptied by unchecking its checked button.
  updates_->setExclusive(false);
  for (QAbstractButton* b : updates_->buttons()) b->setChecked(false);
  updates_->setExclusive(true);
}

void TFSettings::DefaultBlankPattern(QComboBox* Box) {
  const QString text = Box->currentText();
  // Text is blank when every character is at most a space: "  \t" resets the box to its first
  // item.
  for (QChar c : text)
    if (c.unicode() > ' ') return;
  Box->setCurrentIndex(0);
  Box->setEditText(Box->itemText(0));
}

void TFSettings::BBOKClick() {
  DefaultBlankPattern(CBNameCDText);
  DefaultBlankPattern(CBName);
  // The box shows all structures, so the stored flag is its inverse.
  WriteSettingBool(QStringLiteral("ShowPreferred"), !CBShowAllStructures->isChecked());
  WriteSettingBool(QStringLiteral("ShowAllSessions"), CBShowAllSessions->isChecked());
  WriteSettingString(QStringLiteral("CDAudioCDTextName"), CBNameCDText->currentText());
  WriteSettingString(QStringLiteral("CDAudiotName"), CBName->currentText());
  WriteSettingInteger(QStringLiteral("Updates"), UpdatesIndex());
}

}  // namespace ql
