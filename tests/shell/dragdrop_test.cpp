// Dragging entries out of the main window's list, on the sample disc
// resources/samples/sample.iso (made by resources/samples/make-sample.sh with
// genisoimage -J -r). The offscreen platform has no drag loop, so each test
// puts a scripted target in place of it: the target asks for the data, or
// not, and releases the drag now, later, or while the extraction runs, as a
// target in this or another process would.
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <csignal>
#include <memory>

#include "Quillarium_main.h"
#include "image_window.h"
#include "message_boxes.h"
#include "ql_dragdrop.h"
#include "ql_progress.h"

using namespace ql;

namespace {

const QString Sample = QStringLiteral(QL_SHIPPED_SAMPLES "/sample.iso");

// Everything below the temporary folder, as relative paths.
QStringList TempContent() {
  QStringList out;
  QDir root(TempFolder);
  for (const QFileInfo& f : root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    out << f.fileName();
    if (f.isDir())
      for (const QString& sub : QDir(f.filePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        out << f.fileName() + QLatin1Char('/') + sub;
  }
  return out;
}

QByteArray ReadAll(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class DragDropTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;
  std::unique_ptr<TFQuillarium> w_;
  MessageBoxes boxes_;

  // What the scripted target saw.
  int drags_ = 0;
  QList<QUrl> received_;
  QStringList contentAtStart_;
  bool windowAcceptedDrops_ = true;

  QTreeWidgetItem* Row(const QString& Caption) const {
    return w_->LVFileList->findItems(Caption, Qt::MatchExactly, 0).value(0);
  }
  void Select(const QStringList& Captions) {
    w_->LVFileList->clearSelection();
    for (const QString& c : Captions)
      if (QTreeWidgetItem* i = Row(c)) i->setSelected(true);
  }
  void Enter(const QString& Caption) {
    w_->LVFileList->setCurrentItem(Row(Caption));
    QTest::keyClick(w_->LVFileList, Qt::Key_Return);
  }
  QStringList SelectedCaptions() const {
    QStringList out;
    for (QTreeWidgetItem* i : w_->LVFileList->selectedItems()) out << i->text(0);
    out.sort();
    return out;
  }
  // A target that takes the drop: asks for the URLs (twice, as targets
  // do), then releases the drag at once, or keeps it when Keep is set.
  void TakeDrops(QPointer<QDrag>* Keep = nullptr) {
    w_->DropSource->RunDrag = [this, Keep](QDrag& Drag) {
      ++drags_;
      contentAtStart_ = TempContent();
      windowAcceptedDrops_ = w_->acceptDrops();
      received_ = Drag.mimeData()->urls();
      if (Drag.mimeData()->urls() != received_) received_.clear();
      if (Keep)
        *Keep = &Drag;
      else
        Drag.deleteLater();
      return Qt::CopyAction;
    };
  }
  // A drag cancelled with Escape, or released where nothing takes it.
  void RefuseDrops() {
    w_->DropSource->RunDrag = [this](QDrag& Drag) {
      ++drags_;
      windowAcceptedDrops_ = w_->acceptDrops();
      Drag.deleteLater();
      return Qt::IgnoreAction;
    };
  }
  static void Released() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

 private slots:
  void initTestCase() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    if (!QFile::exists(Sample)) QSKIP("resources/samples/sample.iso is missing");
  }
  void init() {
    w_ = ShowImageWindow(Sample);
    QVERIFY(w_);
    QVERIFY2(CurrentApi, qPrintable(boxes_.Texts.join('\n')));
    drags_ = 0;
    received_.clear();
    boxes_.Texts.clear();
    windowAcceptedDrops_ = true;
  }
  void cleanup() {
    QVERIFY2(boxes_.Texts.isEmpty(), qPrintable(boxes_.Texts.join('\n')));
    const QString temp = TempFolder;
    w_->close();
    QVERIFY(!QFileInfo::exists(temp));
    w_.reset();
  }

  // Which moves start a drag: a button or key down, a stored press, 10
  // pixels along one axis, and a selection other than a lone "..".
  void StartConditions_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("keys");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<bool>("drags");
    const int left = Qt::LeftButton;
    const QStringList file{"README.TXT"};
    QTest::newRow("10 pixels across") << "" << file << left << 0 << QPoint(20, 20) << QPoint(30, 20) << true;
    QTest::newRow("10 pixels up") << "" << file << left << 0 << QPoint(20, 20) << QPoint(20, 10) << true;
    QTest::newRow("9 pixels both ways") << "" << file << left << 0 << QPoint(20, 20) << QPoint(29, 29) << false;
    QTest::newRow("right button") << "" << file << int(Qt::RightButton) << 0 << QPoint(20, 20) << QPoint(40, 40) << true;
    QTest::newRow("no button") << "" << file << 0 << 0 << QPoint(20, 20) << QPoint(40, 40) << false;
    QTest::newRow("a key, no button") << "" << file << 0 << int(Qt::ControlModifier) << QPoint(20, 20)
                                      << QPoint(40, 40) << true;
    QTest::newRow("press at 0,0 is no press") << "" << file << left << 0 << QPoint(0, 0) << QPoint(40, 40) << false;
    QTest::newRow("nothing selected") << "" << QStringList() << left << 0 << QPoint(20, 20) << QPoint(40, 40) << false;
    QTest::newRow("lone ..") << "Documents" << QStringList{".."} << left << 0 << QPoint(20, 20) << QPoint(40, 40)
                             << false;
    QTest::newRow(".. and a folder") << "Documents" << QStringList{"..", "Letters"} << left << 0 << QPoint(20, 20)
                                     << QPoint(40, 40) << true;
  }
  void StartConditions() {
    QFETCH(QString, folder);
    QFETCH(QStringList, selection);
    QFETCH(int, buttons);
    QFETCH(int, keys);
    QFETCH(QPoint, press);
    QFETCH(QPoint, move);
    QFETCH(bool, drags);
    if (!folder.isEmpty()) Enter(folder);
    Select(selection);
    RefuseDrops();
    TDropSource& source = *w_->DropSource;
    source.LVFileListMouseDown(press.x(), press.y());
    const auto modifiers = Qt::KeyboardModifiers(keys);
    QCOMPARE(source.LVFileListMouseMove(Qt::MouseButtons(buttons), modifiers, move.x(), move.y()), drags);
    QCOMPARE(drags_, drags ? 1 : 0);
    // A drag leaves no press behind: the next move starts nothing.
    if (drags) QVERIFY(!source.LVFileListMouseMove(Qt::MouseButtons(buttons), modifiers, 60, 60));
    source.LVFileListMouseUp();
    QCOMPARE(source.MouseDownX, 0);
    QCOMPARE(source.MouseDownY, 0);
  }

  // The drop: nothing exists until the target asks, then the copies (a
  // folder with its content, a file with a name outside ASCII) are there as
  // file URLs, ".." left out. Releasing the drag leaves them: a file manager
  // copies them afterwards. They go with the temporary folder at the end.
  void DropExtractsAtRequestAndCleansUp() {
    Enter("Documents");
    Select({"..", "Letters", "Notes – 2026.txt"});
    TakeDrops();
    QVERIFY(w_->acceptDrops());
    QCOMPARE(w_->DropSource->Execute(), Qt::CopyAction);
    QCOMPARE(drags_, 1);
    QCOMPARE(contentAtStart_, QStringList());
    QVERIFY(!windowAcceptedDrops_);
    QVERIFY(w_->acceptDrops());

    QCOMPARE(received_.size(), 2);
    QStringList names;
    for (const QUrl& u : received_) {
      QVERIFY(u.isLocalFile());
      names << QFileInfo(u.toLocalFile()).fileName();
    }
    QCOMPARE(names, (QStringList{"Letters", "Notes – 2026.txt"}));
    QCOMPARE(ReadAll(received_[1].toLocalFile()).size(), 24);
    Released();
    QCOMPARE(ReadAll(received_[0].toLocalFile() + "/letter.txt").size(), 31);
    QCOMPARE(ReadAll(received_[1].toLocalFile()).size(), 24);
    QCOMPARE(SelectedCaptions(), (QStringList{"..", "Letters", "Notes – 2026.txt"}));
  }

  // A target in another process, as an X11 file manager does: the drag
  // loop ends with the drop, then the target asks for the list, releases
  // the drag and copies the files a second later in a process of its own.
  // Meanwhile a second drag gets copies of its own.
  void TargetCopiesAfterTheDropReturns() {
    Enter("Documents");
    Select({"Letters", "Notes – 2026.txt"});
    QPointer<QDrag> drag;
    TakeDrops(&drag);
    received_.clear();
    w_->DropSource->RunDrag = [&](QDrag& Drag) {
      drag = &Drag;
      return Qt::CopyAction;
    };
    QCOMPARE(w_->DropSource->Execute(), Qt::CopyAction);
    QVERIFY(drag);
    QCOMPARE(TempContent(), QStringList());
    received_ = drag->mimeData()->urls();
    QCOMPARE(received_.size(), 2);
    const QString firstFolder = QFileInfo(received_[0].toLocalFile()).path();
    drag->deleteLater();
    Released();
    QVERIFY(!drag);

    QTemporaryDir target;
    QStringList args{"-c", "sleep 1; cp -R -- \"$@\"", "copy"};
    for (const QUrl& u : received_) args << u.toLocalFile();
    args << target.path();
    QProcess copy;
    copy.start("/bin/sh", args);
    QVERIFY(copy.waitForStarted());

    QPointer<QDrag> second;
    Select({"Notes – 2026.txt"});
    TakeDrops(&second);
    w_->DropSource->Execute();
    QVERIFY(QFileInfo(received_.value(0).toLocalFile()).isFile());
    QVERIFY(QFileInfo(received_.value(0).toLocalFile()).path() != firstFolder);
    delete second;

    QVERIFY(copy.waitForFinished(10000));
    QCOMPARE(copy.exitCode(), 0);
    QCOMPARE(ReadAll(target.filePath("Letters/letter.txt")).size(), 31);
    QCOMPARE(ReadAll(target.filePath("Notes – 2026.txt")).size(), 24);
  }

  // A target that gives up while the extraction runs (the platform releases
  // the drag from an event the progress dialog lets through): the rendering
  // ends without touching the released data, offers nothing, discards its
  // copies and says nothing more.
  void TargetGivesUpDuringExtraction() {
    Select({"README.TXT", "Music"});
    QList<QUrl> urls{QUrl("file:///not-yet")};
    bool releasedFirst = false;
    w_->DropSource->RunDrag = [&](QDrag& Drag) {
      QPointer<QDrag> drag = &Drag;
      QTimer::singleShot(0, w_.get(), [&, drag] {
        releasedFirst = FProgress != nullptr;
        delete drag.data();
      });
      urls = Drag.mimeData()->urls();
      return Qt::CopyAction;
    };
    QCOMPARE(w_->DropSource->Execute(), Qt::CopyAction);
    QVERIFY(releasedFirst);
    QCOMPARE(urls, QList<QUrl>());
    QCOMPARE(TempContent(), QStringList());
  }

  // Escape, or a release where no target takes the copy: nothing is
  // extracted, and the window takes drops again.
  void RefusedDropExtractsNothing() {
    Select({"README.TXT", "Music"});
    RefuseDrops();
    QCOMPARE(w_->DropSource->Execute(), Qt::IgnoreAction);
    Released();
    QCOMPARE(drags_, 1);
    QCOMPARE(TempContent(), QStringList());
    QVERIFY(w_->acceptDrops());
  }

  // Through the list's own mouse events: a press on a selected row keeps a
  // selection of several rows for the drag and after it; moving the pointer
  // over other rows with the button down, where no drag starts, selects
  // nothing on the way.
  void MouseDragKeepsSelection() {
    Select({"Music", "README.TXT"});
    TakeDrops();
    QWidget* viewport = w_->LVFileList->viewport();
    const QPoint at = w_->LVFileList->visualItemRect(Row("README.TXT")).center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(SelectedCaptions(), (QStringList{"Music", "README.TXT"}));
    QTest::mouseMove(viewport, at + QPoint(4, 0));
    QCOMPARE(drags_, 0);
    QTest::mouseMove(viewport, at + QPoint(12, 0));
    QCOMPARE(drags_, 1);
    QCOMPARE(received_.size(), 2);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at + QPoint(12, 0));
    Released();
    QCOMPARE(SelectedCaptions(), (QStringList{"Music", "README.TXT"}));
    // A plain click on a row of the selection still selects that row alone.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(SelectedCaptions(), QStringList{"README.TXT"});

    Enter("Documents");
    Select({".."});
    const QPoint up = w_->LVFileList->visualItemRect(Row("..")).center();
    const QPoint below = w_->LVFileList->visualItemRect(Row("Notes – 2026.txt")).center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, up);
    QTest::mouseMove(viewport, (up + below) / 2);
    QTest::mouseMove(viewport, below);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, below);
    QCOMPARE(drags_, 1);
    QCOMPARE(SelectedCaptions(), QStringList{".."});
  }

  // Files dragged in from another program: the window takes a drag that
  // holds a local file among its URLs, whatever comes before it, and opens
  // the dropped image once the drop is over.
  void DropOpensLocalFile_data() {
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<bool>("accepted");
    const QString local = QUrl::fromLocalFile(Sample).toString();
    QTest::newRow("local file") << QStringList{local} << true;
    QTest::newRow("remote, then local") << QStringList{"https://example.org/a.iso", local} << true;
    QTest::newRow("remote only") << QStringList{"https://example.org/a.iso"} << false;
    QTest::newRow("no URLs") << QStringList{} << false;
  }
  void DropOpensLocalFile() {
    QFETCH(QStringList, urls);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString copy = dir.filePath("dropped.iso");
    QVERIFY(QFile::copy(Sample, copy));
    QList<QUrl> list;
    for (const QString& u : urls) list << (u.startsWith("file:") ? QUrl::fromLocalFile(copy) : QUrl(u));
    QMimeData data;
    if (list.isEmpty())
      data.setText("dropped.iso");
    else
      data.setUrls(list);
    const QPoint at = w_->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w_.get(), &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    if (!accepted) return;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w_.get(), &drop);
    QVERIFY(drop.isAccepted());
    QTRY_VERIFY2(w_->windowTitle().startsWith(copy + " - "), qPrintable(w_->windowTitle()));
  }

  // The data offers the URL list alone; asking for anything else extracts
  // nothing, and a drag with nothing to offer offers nothing.
  void DataOffersUriListOnly() {
    int renders = 0;
    {
      TDragData data(TDragCopies{}, [&] { ++renders; }, true);
      QCOMPARE(data.formats(), QStringList{"text/uri-list"});
      QVERIFY(data.hasUrls());
      QVERIFY(data.data("application/octet-stream").isEmpty());
      QCOMPARE(renders, 0);
      QVERIFY(data.urls().isEmpty());
      QVERIFY(data.urls().isEmpty());
      QCOMPARE(renders, 1);
    }
  }

  // On X11 a file manager asks while the pointer hovers over it and keeps
  // the answer for the drop: it is told the names the copies will have,
  // and nothing is extracted until the button is released over it. Then
  // the copies are whole before the drop goes out, under those names.
  void HoverIsToldNamesAndTheDropExtracts() {
    Enter("Documents");
    Select({"..", "Letters", "Notes – 2026.txt"});
    w_->DropSource->RenderAtRequest = false;
    QList<QUrl> hovered, dropped;
    QStringList whileHovering;
    w_->DropSource->RunDrag = [&](QDrag& Drag) {
      hovered = Drag.mimeData()->urls();
      hovered = Drag.mimeData()->urls();  // asked at every move
      whileHovering = TempContent();
      w_->DropSource->DropAccepted();  // the release over the target
      dropped = Drag.mimeData()->urls();
      Drag.deleteLater();
      return Qt::CopyAction;
    };
    QCOMPARE(w_->DropSource->Execute(), Qt::CopyAction);
    QCOMPARE(whileHovering, QStringList());
    QCOMPARE(hovered.size(), 2);
    QCOMPARE(QFileInfo(hovered[0].toLocalFile()).fileName(), QStringLiteral("Letters"));
    QCOMPARE(QFileInfo(hovered[1].toLocalFile()).fileName(), QStringLiteral("Notes – 2026.txt"));
    QCOMPARE(dropped, hovered);
    QCOMPARE(ReadAll(hovered[0].toLocalFile() + "/letter.txt").size(), 31);
    QCOMPARE(ReadAll(hovered[1].toLocalFile()).size(), 24);
    // The target has let go: a file manager copies them only now.
    Released();
    QCOMPARE(ReadAll(hovered[1].toLocalFile()).size(), 24);
  }

  // A drag that hovered over a target and was then cancelled (Escape, or a
  // release where nothing takes a copy) leaves no copies behind, whether
  // its target was told names only (X11) or had the copies made at its
  // request.
  // Escape during the extraction at the release cancels the drop too, and
  // the platform then lets go of the drag before the loop returns.
  void CancelledDragLeavesNoCopies_data() {
    QTest::addColumn<bool>("renderAtRequest");
    QTest::addColumn<bool>("released");
    QTest::newRow("names for the hover") << false << false;
    QTest::newRow("copies at the request") << true << false;
    QTest::newRow("Escape while the release extracts") << false << true;
  }
  void CancelledDragLeavesNoCopies() {
    QFETCH(bool, renderAtRequest);
    QFETCH(bool, released);
    Select({"README.TXT", "Music"});
    w_->DropSource->RenderAtRequest = renderAtRequest;
    QList<QUrl> asked;
    bool made = false;
    w_->DropSource->RunDrag = [&](QDrag& Drag) {
      asked = Drag.mimeData()->urls();
      if (released) {
        w_->DropSource->DropAccepted();
        made = QFileInfo::exists(asked.value(0).toLocalFile());
        delete &Drag;
      } else {
        Drag.deleteLater();
      }
      return Qt::IgnoreAction;
    };
    QCOMPARE(w_->DropSource->Execute(), Qt::IgnoreAction);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(made, released);
    QCOMPARE(TempContent(), QStringList());
    Released();
    QCOMPARE(TempContent(), QStringList());
  }

  // Copies that nobody opens or reads any more go after the quiet time;
  // reading them keeps them.
  void UntouchedCopiesGo() {
    const QString folder = TempFolder + "/drag-untouched";
    QVERIFY(QDir().mkpath(folder + "/sub"));
    QFile file(folder + "/sub/a.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("data");
    file.close();
    DeleteWhenUntouched(folder, 1500);
    for (int i = 0; i < 30; ++i) {
      QCOMPARE(ReadAll(folder + "/sub/a.txt"), QByteArray("data"));
      QTest::qWait(100);
    }
    QVERIFY(QFileInfo::exists(folder));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder), 20000);
  }

  // SIGTERM (as at logout), SIGINT and SIGHUP close the window and take the
  // temporary folder with them.
  void QuitSignalsRemoveTheTemporaryFolder_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
  }
  void QuitSignalsRemoveTheTemporaryFolder() {
    QFETCH(int, signal);
    const QString temp = TempFolder;
    QVERIFY(QDir().mkpath(temp + "/drag-1"));
    int quits = 0, status = 0;
    InstallQuitSignals([&](int Status) {
      ++quits;
      status = Status;
    });
    std::raise(signal);
    QTRY_COMPARE(quits, 1);
    QCOMPARE(status, 128 + signal);
    QVERIFY(!QFileInfo::exists(temp));
    QVERIFY(!w_->isVisible());
  }
};

QTEST_MAIN(DragDropTest)
#include "dragdrop_test.moc"
