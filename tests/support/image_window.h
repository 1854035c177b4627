// The main window as the shell tests start it: made with the program's
// forms, shown, and its first showing's work (the settings it reads, the
// update check, a file from the command line) done; and waits on what the
// window does from the event loop.
#pragma once

#include <QByteArrayList>
#include <QList>
#include <QRect>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "Quillarium_main.h"

// Shows the forms' main window. UpdateCheck stands in for the automatic
// update check, which by default does nothing. Null when the window never
// showed.
inline std::unique_ptr<ql::TFQuillarium> ShowMainWindow(const QByteArrayList& Arguments = {},
                                                        std::function<void()> UpdateCheck = [] {}) {
  std::unique_ptr<ql::TFQuillarium> w = ql::CreateForms(Arguments);
  w->StartUpdateCheck = std::move(UpdateCheck);
  w->show();
  // The first showing queues its work; what is queued after it runs once
  // that work is done.
  bool firstShowingDone = false;
  QTimer::singleShot(0, w.get(), [&firstShowingDone] { firstShowingDone = true; });
  if (!QTest::qWaitForWindowExposed(w.get())) return nullptr;
  if (!QTest::qWaitFor([&firstShowingDone] { return firstShowingDone; }, 10000)) return nullptr;
  return w;
}

// The main window as the drag tests use it: shown, no update check, one
// image opened. Null when the window never showed; whether the image
// opened is CurrentApi, and what went wrong the message boxes say.
inline std::unique_ptr<ql::TFQuillarium> ShowImageWindow(const QString& Image) {
  std::unique_ptr<ql::TFQuillarium> w = ShowMainWindow();
  if (w) w->OpenImageFile(Image);
  return w;
}

// Waits until the layout passes that changed texts and sizes asked for
// have run: until a round of the event loop moves and resizes nothing
// under Window, twice in a row. False when it never came to rest.
inline bool WaitForLayouts(QWidget* Window, int TimeoutMs = 5000) {
  const auto shape = [Window] {
    QList<QRect> r{Window->geometry()};
    for (const QWidget* w : Window->findChildren<QWidget*>()) r << w->geometry();
    return r;
  };
  QList<QRect> last = shape();
  int still = -1;  // the first look comes before any round
  return QTest::qWaitFor(
      [&] {
        const QList<QRect> now = shape();
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 2;
      },
      TimeoutMs);
}
