// The next-volume dialog of archives split over several files: shows the
// proposed name of the next volume, editable.
#pragma once

#include <QPointer>
#include <memory>

#include "ql_form.h"

class QLineEdit;

namespace Ui {
class TFVolume;
}

namespace ql {

class TFVolume : public TQLForm {
  Q_OBJECT

 public:
  explicit TFVolume(QWidget* Owner);
  ~TFVolume() override;

  QLineEdit* LENextVolume;

  // Moves the dialog to its designed screen position (506, 331).
  void PlaceOnScreen();

 private:
  std::unique_ptr<Ui::TFVolume> ui_;
};

// Made hidden by the accessor when first needed (or by CreateDialogs,
// ql_dialogs.h), then kept.
extern QPointer<TFVolume> FVolume;
TFVolume& VolumeForm();

}  // namespace ql
