// The main window timed as a user drives it, written once for bench/'s
// qlwindow and the shell's window benchmark: the window shown, an image's
// list painted, and Extract all through the command's folder dialog and the
// progress dialog.
#pragma once

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

namespace ql {

class TFQuillarium;

// The program's window as it starts, without its update check, on screen.
std::unique_ptr<TFQuillarium> ShowTimedWindow(const QByteArrayList& Arguments);

// True once Window shows Image (its title names the file and its list has
// rows); the list is then painted, so that a time taken next includes it.
bool ListShown(TFQuillarium& Window, const QString& Image);

// Answers the extract command's folder dialog with the destination and
// "Extract all"; every other modal widget but the progress dialog is a
// failure: printed under Program's name, and closed. It watches from the
// moment it is made.
class TWindowTimer : public QObject {
 public:
  explicit TWindowTimer(const char* Program);

  int Failures = 0;

  // Extract all of the folder shown, into Dest (an existing folder): the
  // nanoseconds from the folder dialog's OK to the progress dialog closed,
  // or -1 when the command did not run.
  qint64 ExtractAll(TFQuillarium& Window, const QString& Dest);

 private:
  void Poll();

  const char* program_;
  QString dest_;
  QElapsedTimer started_;
  QTimer timer_;
};

}  // namespace ql
