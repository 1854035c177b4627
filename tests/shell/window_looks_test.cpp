// The main window as a day of use meets it: Extract after a context menu
// on empty list space, F10, the order of the tree's folders against the
// list's, the volume label of the session page shown, and list columns
// that fit their contents until the user sets their widths.
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

#include "Quillarium_main.h"
#include "image_window.h"
#include "message_boxes.h"
#include "ql_config.h"
#include "ql_settings.h"

using namespace ql;

namespace {

const QString Sample = QStringLiteral(QL_SHIPPED_SAMPLES "/sample.iso");
const QString Floppy = QStringLiteral(QL_FIXTURES "/atari/atari_ds.st");
// Folders alpha, Beta, gamma (tests/fixtures/iso/make_fixtures.sh).
const QString CaseFolders = QStringLiteral(QL_FIXTURES "/iso/casefolders.iso");
// Sessions labelled DESCRIBED and SESSION2 (tests/fixtures/described/make.sh).
const QString TwoSessions = QStringLiteral(QL_FIXTURES "/described/twosession.ccd");

QStringList Children(QTreeWidgetItem* Node) {
  QStringList out;
  for (int i = 0; Node && i < Node->childCount(); ++i) out << Node->child(i)->text(0);
  return out;
}

}  // namespace

class WindowLooksTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;
  std::unique_ptr<TFQuillarium> w_;
  MessageBoxes boxes_;

  void Start(const QString& Image) {
    w_ = ShowImageWindow(Image);
    QVERIFY(w_);
    QVERIFY2(CurrentApi, qPrintable(boxes_.Texts.join('\n')));
  }
  QStringList ListFolders() const {
    QStringList out;
    for (int i = 0; i < w_->LVFileList->topLevelItemCount(); ++i) {
      const QString name = w_->LVFileList->topLevelItem(i)->text(0);
      if (name != ".." && w_->LVFileList->topLevelItem(i)->text(1).isEmpty()) out << name;
    }
    return out;
  }

 private slots:
  void initTestCase() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path()); }
  void init() {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Kavrel", "Quillarium").clear();
    boxes_.Texts.clear();
  }
  void cleanup() {
    if (w_) w_->close();
    w_.reset();
    QVERIFY2(boxes_.Texts.isEmpty(), qPrintable(boxes_.Texts.join('\n')));
  }

  // A context menu on empty list space turns Extract off; a click on a
  // file afterwards selects it and turns Extract on again, for the menu,
  // the toolbar and Alt+E alike.
  void extractAfterContextMenuOnEmptySpace() {
    Start(Sample);
    QTreeWidget* list = w_->LVFileList;
    list->clearSelection();
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [] {
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    closer.start(5);
    QWidget* viewport = list->viewport();
    const QPoint below(20, viewport->height() - 5);
    QVERIFY(!list->itemAt(below));
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, below);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, below, viewport->mapToGlobal(below));
    QCoreApplication::sendEvent(viewport, &menu);
    QVERIFY(!w_->AExtract->isEnabled());
    QTreeWidgetItem* file = list->findItems("README.TXT", Qt::MatchExactly, 0).value(0);
    QVERIFY(file);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, list->visualItemRect(file).center());
    QVERIFY(file->isSelected());
    QVERIFY(w_->AExtract->isEnabled());
  }

  // F10 opens the menu bar's first menu.
  void f10OpensTheMenuBar() {
    Start(Sample);
    w_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    QTest::keyClick(w_->LVFileList, Qt::Key_F10);
    QMenuBar* bar = w_->menuBar();
    QVERIFY(bar->activeAction());
    QCOMPARE(bar->activeAction(), bar->actions().first());
    QTRY_VERIFY(bar->activeAction()->menu()->isVisible());
    bar->activeAction()->menu()->close();
  }

  // Folders in the tree come in the order the list gives them by name:
  // ASCII letters without regard to case.
  void treeSortsFoldersAsTheList() {
    Start(CaseFolders);
    QTreeWidgetItem* root = w_->TVItems->topLevelItem(0);
    QVERIFY(root);
    QCOMPARE(ListFolders(), (QStringList{"alpha", "Beta", "gamma"}));
    QCOMPARE(Children(root), ListFolders());
    QCOMPARE(Children(root->child(1)), (QStringList{"delta", "Echo"}));
    // Turning the list around leaves the tree as it is.
    w_->LVFileListColumnClick(0);
    QCOMPARE(ListFolders(), (QStringList{"gamma", "Beta", "alpha"}));
    w_->Notebook1PageChanged();
    QCOMPARE(Children(w_->TVItems->topLevelItem(0)), (QStringList{"alpha", "Beta", "gamma"}));
    w_->LVFileListColumnClick(0);
  }

  // With every session on a page of its own, panel 0 shows the label of
  // the session on the page shown.
  void panelZeroShowsThePageLabel() {
    WriteSettingBool("ShowAllSessions", true);
    Start(TwoSessions);
    QCOMPARE(w_->Notebook1->count(), 2);
    QCOMPARE(w_->Notebook1->currentIndex(), 1);
    QCOMPARE(w_->StatusPanel(0)->text().trimmed(), QStringLiteral("SESSION2"));
    w_->Notebook1->setCurrentIndex(0);
    QCOMPARE(w_->StatusPanel(0)->text().trimmed(), QStringLiteral("DESCRIBED"));
    w_->Notebook1->setCurrentIndex(1);
    QCOMPARE(w_->StatusPanel(0)->text().trimmed(), QStringLiteral("SESSION2"));
  }

  // Until the user sets widths the columns fit their contents: at the
  // window's first size no date is cut and every column of a floppy tree
  // is in view. A width the user sets stays, and comes back next time,
  // while the other columns go on fitting.
  void columnsFitUntilTheUserSetsWidths() {
    Start(Floppy);
    QTreeWidget* list = w_->LVFileList;
    QVERIFY(list->columnCount() >= 5);
    int total = 0;
    for (int c = 0; c < list->columnCount(); ++c) {
      total += list->columnWidth(c);
      for (int r = 0; c > 0 && r < list->topLevelItemCount(); ++r) {
        const QString cell = list->topLevelItem(r)->text(c);
        QVERIFY2(list->fontMetrics().horizontalAdvance(cell) < list->columnWidth(c), qPrintable(cell));
      }
    }
    QVERIFY2(total <= list->viewport()->width(), qPrintable(QString::number(total)));

    const int time = 3;
    QCOMPARE(list->headerItem()->text(time), QStringLiteral("Time"));
    const int fitted = list->columnWidth(time);
    list->header()->resizeSection(time, fitted + 40);  // as the user drags it
    w_->ACloseFileExecute();
    w_->OpenImageFile(Floppy);
    QCOMPARE(list->columnWidth(time), fitted + 40);
    QCOMPARE(ReadSubKeyInteger("ViewParam\\TFAT12Tree\\Date", "Width"), fitted + 40);
    QCOMPARE(ReadSubKeyInteger("ViewParam\\TFAT12Tree\\Size", "Width"), 0);
  }
};

QTEST_MAIN(WindowLooksTest)
#include "window_looks_test.moc"
