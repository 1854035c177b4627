/*
 * Drives the main window as a user would and times it. ShowTimedWindow builds the forms, turns the
 * update check into a no-op and shows the window, and ListShown then says when the image's list is
 * on screen. TWindowTimer polls for a modal widget every 2 ms from the moment it is made.
 * ExtractAll and Poll share dest_ and started_: ExtractAll sets the destination and triggers the
 * extract command, and Poll, running inside the dialogs' event loops, answers the folder dialog
 * and starts the clock.
 */
#include "window_timer.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRadioButton>
#include <QTreeWidget>
#include <cstdio>

#include "Quillarium_main.h"
#include "ql_selectfolder.h"

namespace ql {

std::unique_ptr<TFQuillarium> ShowTimedWindow(const QByteArrayList& Arguments) {
  auto window = CreateForms(Arguments);
  window->StartUpdateCheck = [] {};
  window->show();
  return window;
}

bool ListShown(TFQuillarium& Window, const QString& Image) {
  if (!Window.windowTitle().startsWith(Image) || Window.LVFileList->topLevelItemCount() == 0) return false;
  Window.LVFileList->viewport()->repaint();
  return true;
}

TWindowTimer::TWindowTimer(const char* Program) : program_(Program) {
  timer_.setInterval(2);
  connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
  timer_.start();
}

qint64 TWindowTimer::ExtractAll(TFQuillarium& Window, const QString& Dest) {
  dest_ = Dest;
  started_.invalidate();
  Window.LVFileList->clearSelection();
  Window.AExtract->trigger();  // returns once the progress dialog has closed
  // started_ becomes valid only when Poll accepts the folder dialog, so if it stays invalid the
  // caller gets -1: the command never reached that dialog.
  const qint64 ns = started_.isValid() ? started_.nsecsElapsed() : -1;
  dest_.clear();
  return ns;
}

void TWindowTimer::Poll() {
  QWidget* w = QApplication::activeModalWidget();
  // The progress dialog is the one modal window expected during the run, so it is left alone, and
  // a hidden widget is skipped until it shows.
  if (!w || !w->isVisible() || w->objectName() == "TFProgress") return;
  auto* dialog = qobject_cast<QDialog*>(w);
  // Only one folder dialog is answered per ExtractAll call. Outside ExtractAll, dest_ is empty;
  // after the first answer, started_ is valid; in both cases a folder dialog falls through to the
  // failure below.
  if (w->objectName() == SelectFolderDialogName && !dest_.isEmpty() && !started_.isValid()) {
    auto* files = static_cast<QFileDialog*>(w);
    files->setDirectory(dest_);
    auto* all = w->findChild<QRadioButton*>(RBExtractAllName);
    // Anything but "all" into the destination would time something else.
    if (all && QFileInfo(files->directory().absolutePath()) == QFileInfo(dest_)) {
      all->setChecked(true);
      started_.start();
      dialog->accept();
      return;
    }
  }
  // Every other modal widget is counted and printed. A dialog is rejected so that its event loop
  // returns and the run goes on.
  ++Failures;
  QString text = w->objectName();
  if (auto* box = qobject_cast<QMessageBox*>(w)) text += ": " + box->text();
  std::fprintf(stderr, "%s: unexpected %s\n", program_, qPrintable(text));
  if (dialog) dialog->done(QDialog::Rejected);
}

}  // namespace ql
