// qlwindow: times the real main window, for bench/run.sh. It runs the
// program's own forms (on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise), with its settings in a fresh temporary folder.
//
//   qlwindow --open IMAGE           start, open IMAGE from the command line,
//                                   stop once the list is filled and painted
//   qlwindow --extract IMAGE DEST   the same, then Extract all into DEST
//                                   (an empty folder) through the progress dialog
//
// Both print "open MS" (from main() to the list painted), --extract also
// "extract MS" (from the folder dialog's OK to the progress dialog closed),
// then end at once, so that timing the whole process measures start to
// list shown (plus, with --extract, the run). Any message box or question
// during the run is printed and makes the exit status 1.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "Quillarium_main.h"
#include "window_timer.h"

using namespace ql;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: qlwindow --open IMAGE\n       qlwindow --extract IMAGE DEST\n");
  return 2;
}

constexpr int OpenTimeoutMs = 120000;

// The settings of the run, in a folder of their own.
QTemporaryDir* Settings = nullptr;

// Ends the process without tearing the window and the entry tree down (the
// headless tool's listing is timed to its end likewise, but frees less).
[[noreturn]] void Finish(int Status) {
  std::fflush(stdout);
  std::fflush(stderr);
  DeleteFolder(TempFolder);
  if (Settings) Settings->remove();
  _exit(Status);
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer sinceStart;
  sinceStart.start();
  if (argc < 3) return Usage();
  const QString mode = QString::fromLocal8Bit(argv[1]);
  const bool extract = mode == "--extract";
  if ((!extract && mode != "--open") || argc != (extract ? 4 : 3)) return Usage();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication app(argc, argv);
  QTemporaryDir config;
  Settings = &config;
  if (!config.isValid()) {
    std::fprintf(stderr, "qlwindow: no temporary folder for the settings\n");
    return 1;
  }
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
  // The image's name stays bytes, as the program's own main keeps it: a
  // name that is not valid UTF-8 opens all the same.
  QByteArray image(argv[2]);
  if (!image.startsWith('/')) image = QFile::encodeName(QDir::currentPath()) + '/' + image;
  const QString dest = extract ? QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath() : QString();
  if (extract && !QFileInfo(dest).isDir()) {
    std::fprintf(stderr, "qlwindow: %s is not a folder\n", qPrintable(dest));
    return 1;
  }

  TWindowTimer timer("qlwindow");
  auto window = ShowTimedWindow({image});

  // The command line's file is opened from the event loop once the window
  // is on screen; the open is done when the title names the file.
  bool opened = false;
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (timer.Failures) Finish(1);
    if (!ListShown(*window, QFile::decodeName(image))) return;
    poll.stop();
    opened = true;
    std::printf("open %lld\n", static_cast<long long>(sinceStart.elapsed()));
    if (!extract) Finish(0);
    const qint64 ns = timer.ExtractAll(*window, dest);
    if (ns < 0) {
      std::fprintf(stderr, "qlwindow: the extract command did not run\n");
      Finish(1);
    }
    std::printf("extract %lld\n", static_cast<long long>(ns / 1000000));
    Finish(timer.Failures ? 1 : 0);
  });
  poll.start();
  // An image that does not open shows a message box, which the answerer
  // reports; one that fails without a word would leave the list empty.
  QTimer::singleShot(OpenTimeoutMs, [&opened] {
    if (opened) return;
    std::fprintf(stderr, "qlwindow: no list after %d s\n", OpenTimeoutMs / 1000);
    Finish(1);
  });
  return QApplication::exec();
}
