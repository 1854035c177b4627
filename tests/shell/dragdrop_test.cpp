// Dragging entries out of the main window's list, on the sample disc
// resources/samples/sample.iso (made by resources/samples/make-sample.sh with
// genisoimage -J -r). The offscreen platform has no drag loop, so each test
// puts a scripted target in place of it: the target asks for the data, or
// not, and releases the drag now or later, as a target in this or another
// process would.
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <memory>

#include "Quillarium_main.h"
#include "message_boxes.h"
#include "ql_dragdrop.h"

using namespace ql;

namespace {

const QString Sample = QStringLiteral(QL_SAMPLES "/sample.iso");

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
    w_ = CreateForms({});
    w_->StartUpdateCheck = [] {};
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    w_->OpenImageFile(Sample);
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
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<bool>("drags");
    const int left = Qt::LeftButton;
    const QStringList file{"README.TXT"};
    QTest::newRow("10 pixels across") << "" << file << left << QPoint(20, 20) << QPoint(30, 20) << true;
    QTest::newRow("10 pixels up") << "" << file << left << QPoint(20, 20) << QPoint(20, 10) << true;
    QTest::newRow("9 pixels both ways") << "" << file << left << QPoint(20, 20) << QPoint(29, 29) << false;
    QTest::newRow("right button") << "" << file << int(Qt::RightButton) << QPoint(20, 20) << QPoint(40, 40) << true;
    QTest::newRow("no button") << "" << file << 0 << QPoint(20, 20) << QPoint(40, 40) << false;
    QTest::newRow("press at 0,0 is no press") << "" << file << left << QPoint(0, 0) << QPoint(40, 40) << false;
    QTest::newRow("nothing selected") << "" << QStringList() << left << QPoint(20, 20) << QPoint(40, 40) << false;
    QTest::newRow("lone ..") << "Documents" << QStringList{".."} << left << QPoint(20, 20) << QPoint(40, 40)
                             << false;
    QTest::newRow(".. and a folder") << "Documents" << QStringList{"..", "Letters"} << left << QPoint(20, 20)
                                     << QPoint(40, 40) << true;
  }
  void StartConditions() {
    QFETCH(QString, folder);
    QFETCH(QStringList, selection);
    QFETCH(int, buttons);
    QFETCH(QPoint, press);
    QFETCH(QPoint, move);
    QFETCH(bool, drags);
    if (!folder.isEmpty()) Enter(folder);
    Select(selection);
    RefuseDrops();
    TDropSource& source = *w_->DropSource;
    source.LVFileListMouseDown(press.x(), press.y());
    QCOMPARE(source.LVFileListMouseMove(Qt::MouseButtons(buttons), Qt::NoModifier, move.x(), move.y()), drags);
    QCOMPARE(drags_, drags ? 1 : 0);
    // A drag leaves no press behind: the next move starts nothing.
    if (drags) QVERIFY(!source.LVFileListMouseMove(Qt::MouseButtons(buttons), Qt::NoModifier, 60, 60));
    source.LVFileListMouseUp();
    QCOMPARE(source.MouseDownX, 0);
    QCOMPARE(source.MouseDownY, 0);
  }

  // The drop: nothing exists until the target asks, then the copies (a
  // folder with its content, a file with a name outside ASCII) are there as
  // file URLs, ".." left out; they go when the target releases the drag.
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
    // Released by the deferred delete only: until then the copies stay.
    QCOMPARE(ReadAll(received_[0].toLocalFile() + "/letter.txt").size(), 31);
    Released();
    QCOMPARE(TempContent(), QStringList());
    QCOMPARE(SelectedCaptions(), (QStringList{"..", "Letters", "Notes – 2026.txt"}));
  }

  // A target in another process asks and releases after the drag loop has
  // ended: the copies live until then, and a second drag meanwhile gets
  // copies of its own.
  void LateReleaseKeepsCopiesUntilThen() {
    Select({"README.TXT"});
    QPointer<QDrag> first, second;
    TakeDrops(&first);
    w_->DropSource->Execute();
    const QString firstCopy = received_.value(0).toLocalFile();
    Released();
    QVERIFY(first);
    QCOMPARE(ReadAll(firstCopy).size(), 25);

    TakeDrops(&second);
    w_->DropSource->Execute();
    const QString secondCopy = received_.value(0).toLocalFile();
    QVERIFY(QFileInfo(secondCopy).isFile());
    QVERIFY(firstCopy != secondCopy);
    delete first;
    QVERIFY(!QFileInfo::exists(firstCopy));
    QVERIFY(QFileInfo(secondCopy).isFile());
    delete second;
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
  // selection of several rows for the drag and after it.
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
    QCOMPARE(TempContent(), QStringList());
    // A plain click on a row of the selection still selects that row alone.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(SelectedCaptions(), QStringList{"README.TXT"});
  }

  // The data offers the URL list alone; asking for anything else extracts
  // nothing, and an empty rendering offers nothing.
  void DataOffersUriListOnly() {
    int renders = 0;
    {
      TDragData data([&] {
        ++renders;
        return TDragCopies{};
      });
      QCOMPARE(data.formats(), QStringList{"text/uri-list"});
      QVERIFY(data.hasUrls());
      QVERIFY(data.data("application/octet-stream").isEmpty());
      QCOMPARE(renders, 0);
      QVERIFY(data.urls().isEmpty());
      QVERIFY(data.urls().isEmpty());
      QCOMPARE(renders, 1);
    }
  }
};

QTEST_MAIN(DragDropTest)
#include "dragdrop_test.moc"
