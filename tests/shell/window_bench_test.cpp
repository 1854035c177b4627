// Timings of the window on a large image, against qlextract on the same
// image in the same run: opening (until the list is painted) against
// `qlextract --list`, and Extract all with the progress dialog against
// `qlextract IMAGE DEST`. A measuring tool, not a check of its own: it runs
// only when QL_WINDOW_BENCH names an image (bench/ makes the 20,000-file
// ISO), and prints the medians and their ratios. The window is timed as
// bench/qlwindow times it (bench/window_timer.h). QL_QLEXTRACT names the
// extractor (default: beside the build's tests). RUNS rounds (default 5).
//
//   QL_WINDOW_BENCH=many.iso QT_QPA_PLATFORM=offscreen build/tests/shell/shell_window_bench_test
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <memory>

#include "Quillarium_main.h"
#include "ql_progress.h"
#include "window_timer.h"

using namespace ql;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Seconds one run of qlextract takes.
double TimeExtractor(const QStringList& Arguments) {
  QProcess p;
  p.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer t;
  t.start();
  p.start(qEnvironmentVariable("QL_QLEXTRACT", QStringLiteral(QT_TESTCASE_BUILDDIR "/../../qlextract")), Arguments);
  if (!p.waitForFinished(600000) || p.exitCode() != 0) return -1;
  return t.nsecsElapsed() / 1e9;
}

}  // namespace

class WindowBenchTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_, work_;
  QString image_;
  int runs_ = 5;

  // Opens the image in a new window and waits until the list is painted.
  double TimeOpen(std::unique_ptr<TFQuillarium>& Window) {
    Window = ShowTimedWindow({});
    if (!QTest::qWaitForWindowExposed(Window.get())) return -1;
    QElapsedTimer t;
    t.start();
    Window->OpenImageFile(image_);
    const bool shown = ListShown(*Window, image_);
    const double s = t.nsecsElapsed() / 1e9;
    return shown ? s : -1;
  }

 private slots:
  void initTestCase() {
    image_ = qEnvironmentVariable("QL_WINDOW_BENCH");
    if (image_.isEmpty()) QSKIP("QL_WINDOW_BENCH names no image");
    runs_ = std::max(1, qEnvironmentVariableIntValue("RUNS") ? qEnvironmentVariableIntValue("RUNS") : 5);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
  }

  void Open() {
    std::vector<double> window, list;
    for (int i = 0; i <= runs_; ++i) {
      std::unique_ptr<TFQuillarium> w;
      const double a = TimeOpen(w);
      QVERIFY(a >= 0);
      w->close();
      w.reset();
      const double b = TimeExtractor({"--list", image_});
      QVERIFY(b >= 0);
      if (i == 0) continue;  // warms the cache
      window.push_back(a);
      list.push_back(b);
    }
    qInfo("open in the window %.3f s, qlextract --list %.3f s: %.2f x", Median(window), Median(list),
          Median(window) / Median(list));
  }

  // Extract all of the root, with the progress dialog, against qlextract;
  // then how soon Abort, clicked a moment into a run, ends it.
  void ExtractAll() {
    std::unique_ptr<TFQuillarium> w;
    QVERIFY(TimeOpen(w) >= 0);
    std::vector<double> window, cli, abort;
    TWindowTimer timer("shell_window_bench_test");
    for (int i = 0; i <= runs_; ++i) {
      const QString a = work_.filePath(QStringLiteral("w%1").arg(i)), b = work_.filePath(QStringLiteral("c%1").arg(i));
      // Each first every other round, so neither always meets the
      // write-back of the other's files.
      QVERIFY(QDir().mkpath(a));
      double s = 0, c = 0;
      for (int k = 0; k < 2; ++k) {
        if ((i + k) % 2 == 0) {
          s = timer.ExtractAll(*w, a) / 1e9;
        } else {
          c = TimeExtractor({image_, b});
          QVERIFY(c >= 0);
        }
      }
      QDir(a).removeRecursively();
      QDir(b).removeRecursively();
      if (i == 0) continue;
      window.push_back(s);
      cli.push_back(c);

      QVERIFY(QDir().mkpath(a));
      QElapsedTimer clicked;
      QTimer::singleShot(150, this, [&] {
        if (!FProgress) return;
        clicked.start();
        FProgress->BBAbort->click();
      });
      CurrentApi->ExtractAll(w->SelectedFolder(), a.toStdString());
      if (clicked.isValid()) abort.push_back(clicked.nsecsElapsed() / 1e9);
      QDir(a).removeRecursively();
    }
    qInfo("extract all in the window %.3f s, qlextract %.3f s: %.2f x", Median(window), Median(cli),
          Median(window) / Median(cli));
    if (!abort.empty())
      qInfo("abort to the end of the run: median %.3f s, longest %.3f s", Median(abort),
            *std::max_element(abort.begin(), abort.end()));
    w->close();
  }
};

QTEST_MAIN(WindowBenchTest)
#include "window_bench_test.moc"
