// The main window as the drag tests use it: shown, no update check, one
// image opened. Null when the window never showed; whether the image
// opened is CurrentApi, and what went wrong the message boxes say.
#pragma once

#include <QTest>
#include <memory>

#include "Quillarium_main.h"

inline std::unique_ptr<ql::TFQuillarium> ShowImageWindow(const QString& Image) {
  std::unique_ptr<ql::TFQuillarium> w = ql::CreateForms({});
  w->StartUpdateCheck = [] {};
  w->show();
  if (!QTest::qWaitForWindowExposed(w.get())) return nullptr;
  w->OpenImageFile(Image);
  return w;
}
