/*
 * Runs the next-volume dialog. ShowVolumeDialog fills the kept form from VolumeForm with the
 * proposed name, places it, and runs it modally. Any result other than mrCancel copies the edited
 * text back to the caller and returns true; Cancel leaves the name untouched.
 */
#include "ql_volume.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "ql_dialogs.h"
#include "ui_ql_volume.h"

namespace ql {

QPointer<TFVolume> FVolume;

TFVolume::TFVolume(QWidget* Owner) : TQLForm(Owner, true), ui_(std::make_unique<Ui::TFVolume>()) {
  ui_->setupUi(this);
  FinishForm();
  LENextVolume = ui_->LENextVolume;
  ui_->LENextVolumeLabel->setBuddy(LENextVolume);
  SetGlyph(ui_->BitBtn1, QStyle::SP_DialogOkButton);
  SetGlyph(ui_->BitBtn2, QStyle::SP_DialogCancelButton);
  BindButton(ui_->BitBtn1, mrOk);
  BindButton(ui_->BitBtn2, mrCancel);
}

TFVolume::~TFVolume() = default;

void TFVolume::PlaceOnScreen() {
  // Its designed place on the screen rather than centred on the window,
  // kept inside a screen smaller than the design's.
  const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
  const QSize frame = frameGeometry().size();
  // When the frame is wider than the area, the upper bound is lifted to left, because std::clamp
  // needs lo <= hi. For example, with area 0..1023 and a frame 600 wide, x = clamp(506, 0, 423) =
  // 423.
  const int x = std::clamp(area.left() + 506, area.left(), std::max(area.left(), area.right() - frame.width()));
  const int y = std::clamp(area.top() + 331, area.top(), std::max(area.top(), area.bottom() - frame.height()));
  move(x, y);
}

bool ShowVolumeDialog(std::string& FileName) {
  TFVolume& form = VolumeForm();
  form.LENextVolume->setText(QString::fromStdString(FileName));
  form.PlaceOnScreen();
  if (form.exec() == mrCancel) return false;
  FileName = form.LENextVolume->text().toStdString();
  return true;
}

}  // namespace ql
