// The main window over real images: opening and closing, browsing, sorting,
// status texts, column widths, the toolbar setting and the update-check
// bookkeeping of the first showing. Message boxes are answered from a
// timer as they come; the dialogs a test opens, through ModalScript.
//
// Images: tests/fixtures/atari/atari_ds.st (made by its make_fixtures.sh
// with mtools: AUTO, DOCS/DEEP/DEEPER, README.TXT, MAKEFILE, EMPTY.DAT,
// BIG.BIN, KEEP.TXT) and resources/samples/sample.iso (made by
// resources/samples/make-sample.sh with genisoimage -J -r).
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QStatusBar>
#include <QTest>
#include <QToolTip>
#include <QHelpEvent>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <cstdio>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "Quillarium_main.h"
#include "dialog_host.h"
#include "image_window.h"
#include "ql_config.h"
#include "ql_filereplace.h"
#include "ql_password.h"
#include "ql_rename.h"
#include "ql_settings.h"
#include "ql_volume.h"

using namespace ql;

namespace {

// The floppy fixture most tests open. Its root lists the folders AUTO and DOCS, then the files
// BIG.BIN, EMPTY.DAT, KEEP.TXT, MAKEFILE and README.TXT, and its tree is stored under the
// TFAT12Tree key.
const QString Floppy = QStringLiteral(QL_FIXTURES "/atari/atari_ds.st");
// The sample disc opens as a Joliet tree listing Documents, Music, empty.dat and README.TXT.
// OpenIso checks that it opens, so no existence check is made for it in initTestCase.
const QString Sample = QStringLiteral(QL_SHIPPED_SAMPLES "/sample.iso");

// Answers every message box with its default button and keeps its text.
class BoxAnswerer : public QObject {
 public:
  // Texts holds the text of each box answered, in the order seen. Open and the QTRY checks compare
  // its size before and after an action to tell whether that action raised a box.
  QStringList Texts;
  BoxAnswerer() {
    // A modal box blocks the test in its own event loop. This timer still fires inside that loop,
    // which is what lets a blocked test step be answered every 5 ms.
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // last_ keeps a box that stays visible until its click is processed from being recorded
      // twice. Because it is a QPointer, it goes null when that box is deleted, so a later box at
      // the same address is still answered.
      if (!box || !box->isVisible() || box == last_) return;
      last_ = box;
      Texts << box->text();
      // With no default button the first button is clicked. A box with no buttons at all is
      // recorded but left open.
      QAbstractButton* b = box->defaultButton();
      if (!b) b = box->buttons().value(0);
      if (b) b->click();
    });
    timer_.start();
  }

 private:
  // The timer runs from construction until cleanup destroys the answerer.
  QTimer timer_;
  QPointer<QMessageBox> last_;
};

}  // namespace

// Each test slot runs with cleared settings, reset sort globals and a fresh box answerer from
// init. cleanup closes and destroys the window, so no window survives into the next test.
class MainWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_, work_;
  // The window under test. Start replaces it, and cleanup closes and frees it.
  std::unique_ptr<TFQuillarium> w_;
  // The answerer is made in init, before any Start, so boxes raised while a command-line file
  // opens are counted by that test.
  std::unique_ptr<BoxAnswerer> boxes_;
  // Counts calls of the update-check callback handed to ShowMainWindow. It is zeroed in init, so
  // each test sees only its own start's checks.
  int updateChecks_ = 0;

  // Each argument is turned into local file-name bytes with QFile::encodeName, so a QString path
  // and the raw bytes given to StartWith reach the window in the same form.
  void Start(const QStringList& Arguments = {}) {
    QByteArrayList names;
    for (const QString& a : Arguments) names << QFile::encodeName(a);
    StartWith(names);
  }
  // Takes raw bytes so that names which are not valid UTF-8 reach the window unchanged. QVERIFY
  // here returns only from this helper.
  void StartWith(const QByteArrayList& Arguments) {
    w_ = ShowMainWindow(Arguments, [this] { ++updateChecks_; });
    QVERIFY(w_);
  }
  // Returns true when no box was answered while OpenImageFile ran. This relies on the answerer
  // clicking each box inside the box's own loop, before the call returns.
  bool Open(const QString& File) {
    const int before = boxes_->Texts.size();
    w_->OpenImageFile(File);
    return boxes_->Texts.size() == before;
  }
  void OpenIso() {
    // value() yields an empty string when no box was seen, so the failure message never reads past
    // the list. The QVERIFY2 only leaves OpenIso, which is why callers test
    // QTest::currentTestFailed() afterwards.
    QVERIFY2(Open(Sample), qPrintable("the sample does not open: " + boxes_->Texts.value(boxes_->Texts.size() - 1)));
  }
  QStringList Captions() const {
    // Top-level rows in display order, so a comparison checks the sort as well as the content.
    QStringList r;
    for (int i = 0; i < w_->LVFileList->topLevelItemCount(); ++i) r << w_->LVFileList->topLevelItem(i)->text(0);
    return r;
  }
  QTreeWidgetItem* Row(const QString& Caption) const {
    // Returns the first exact, case-sensitive match in column 0, or null when none; value(0) on an
    // empty list gives null.
    auto found = w_->LVFileList->findItems(Caption, Qt::MatchExactly, 0);
    return found.value(0);
  }
  void Select(const QStringList& Captions) {
    // The selection is cleared first, so it ends up exactly the listed captions. Unknown captions
    // are skipped, and an empty list leaves nothing selected.
    w_->LVFileList->clearSelection();
    for (const QString& c : Captions)
      if (QTreeWidgetItem* i = Row(c)) i->setSelected(true);
  }
  QString TreeText() const {
    // Empty when the tree has no current node, for example after closing the image.
    return w_->TVItems->currentItem() ? w_->TVItems->currentItem()->text(0) : QString();
  }
  // Panel 0 holds the volume label, panel 1 the selection text and panel 2 the folder totals, as
  // the tests below read them.
  QString Panel(int i) const { return w_->StatusPanel(i)->text(); }
  void Enter(const QString& Caption) {
    // Makes the row current and presses Return, as a user would. With an unknown caption Row gives
    // null, which clears the current item.
    w_->LVFileList->setCurrentItem(Row(Caption));
    QTest::keyClick(w_->LVFileList, Qt::Key_Return);
  }

 private slots:
  void initTestCase() {
    // User-scope native settings are redirected into a temporary folder, so no test reads or
    // writes the real store. This has to happen before any QSettings object is made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    QVERIFY(QFile::exists(Floppy));
  }
  void init() {
    // The store is emptied before every test. The sort state lives in globals that outlive a
    // window, so it is reset here too: column 0, ascending, and the comparison results -1 and 1.
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Kavrel", "Quillarium");
    s.clear();
    s.sync();
    SortColumn = 0;
    SortAscending = true;
    SortLessResult = -1;
    SortGreaterResult = 1;
    updateChecks_ = 0;
    // A fresh answerer means Texts starts empty for every test.
    boxes_ = std::make_unique<BoxAnswerer>();
  }
  void cleanup() {
    // The window is closed before it and the answerer are freed. Closing stores the column widths
    // and removes the temporary folder, and any box that raises is still answered.
    if (w_) w_->close();
    w_.reset();
    boxes_.reset();
  }

  void startsEmptyAndOpensTheCommandLineFile() {
    // Only the first command-line name opens; the second path never exists and raises no box.
    Start({Floppy, QStringLiteral("/ignored/second.iso")});
    QCOMPARE(w_->windowTitle(), Floppy + " - Kavrel Quillarium v1.10");
    QCOMPARE(TreeText(), QStringLiteral("ST Image"));
    QCOMPARE(Captions(), QStringList({"AUTO", "DOCS", "BIG.BIN", "EMPTY.DAT", "KEEP.TXT", "MAKEFILE", "README.TXT"}));
    QCOMPARE(Panel(0).trimmed(), QStringLiteral("ATARI DISK"));
    // The root's totals: the two folders AUTO and DOCS, and five files adding up to 50103 bytes.
    QCOMPARE(Panel(2), QStringLiteral("Total 2 folders and 50103 bytes in 5 files"));
    QVERIFY(w_->ACloseFile->isEnabled() && w_->AExtract->isEnabled() && w_->ASelectAll->isEnabled());
    QVERIFY(boxes_->Texts.isEmpty());
    // With a single session page the tab bar stays hidden.
    QVERIFY(w_->Notebook1->tabBar()->isHidden());
    QVERIFY(QDir(TempFolder).exists());
    QVERIFY(QFileInfo(TempFolder).fileName().startsWith("~ZQT"));
    // The path is copied before closing so the test can check afterwards that the folder was
    // removed.
    const QString temp = TempFolder;
    w_->close();
    QVERIFY(!QDir(temp).exists());
  }

  void startsWithoutArgumentOpeningNothing() {
    // With no argument only the open action is enabled, and neither the tree nor the list holds
    // rows.
    Start();
    QCOMPARE(w_->windowTitle(), QStringLiteral("Kavrel Quillarium v1.10"));
    QCOMPARE(w_->TVItems->topLevelItemCount(), 0);
    QCOMPARE(w_->LVFileList->topLevelItemCount(), 0);
    QVERIFY(!w_->ACloseFile->isEnabled() && !w_->AExtract->isEnabled() && !w_->ASelectAll->isEnabled());
    QVERIFY(w_->AOpenFile->isEnabled());
  }

  // Opening fills the list once: the page change's own filling is skipped
  // when selecting the tree's first node has already listed its folder.
  void openFillsTheListOnce() {
    Start();
    int fills = 0;
    // Every fill of the list inserts its rows through the model, so counting rowsInserted counts
    // fills. A second fill would make this 2.
    connect(w_->LVFileList->model(), &QAbstractItemModel::rowsInserted, this, [&] { ++fills; });
    OpenIso();
    QCOMPARE(fills, 1);
    QCOMPARE(Captions(), (QStringList{"Documents", "Music", "empty.dat", "README.TXT"}));
  }

  // The start makes only what the first list needs: the open dialog and
  // the extraction's dialogs come with their first use, over this window.
  void dialogsAreMadeWhenFirstUsed() {
    // Even after the sample opens, no file dialog exists and the forms for replacing, renaming,
    // passwords and volumes are still null.
    Start({Sample});
    QVERIFY(w_->findChildren<QFileDialog*>().isEmpty());
    QVERIFY(!FFileReplace && !FRename && !FPassword && !FVolume);
    ModalScript script;
    // The script rejects the open dialog as soon as it shows. Done is true only when every step
    // has run.
    script.Then("QFileDialog", [](QWidget* w) { static_cast<QFileDialog*>(w)->reject(); });
    w_->AOpenFile->trigger();
    QVERIFY(script.Done());
    QCOMPARE(w_->findChildren<QFileDialog*>().size(), 1);
    // The accessor makes the form on first call, as a child of the current window.
    QCOMPARE(FileReplaceForm().parent(), w_.get());
    // Making one form does not make the others.
    QVERIFY(!FRename && !FPassword);
    QCOMPARE(VolumeForm().parent(), w_.get());
    // A new window does not put its questions over the old one.
    auto second = CreateForms({});
    QVERIFY(!FFileReplace && !FVolume);
    QCOMPARE(RenameForm().parent(), second.get());
  }

  void opensFromTheOpenDialog() {
    Start();
    QStringList filters;
    ModalScript script;
    script.Then("QFileDialog", [&filters](QWidget* w) {
      auto* dialog = static_cast<QFileDialog*>(w);
      filters = dialog->nameFilters();
      // fileNameEdit is the name box of Qt's own file dialog. accept is queued so that it runs in
      // the dialog's loop after this callback returns.
      if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(Floppy);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    w_->AOpenFile->trigger();
    QVERIFY(script.Done());
    // Five filters. The first joins every supported pattern, and the second covers the floppy
    // kinds.
    QCOMPARE(filters.size(), 5);
    QCOMPARE(filters[0], QStringLiteral("All supported file types (*.st *.msa *.iso *.nrg *.bin *.cue *.mdf *.mds "
                                        "*.ccd *.img *.rar *.cab)"));
    QCOMPARE(filters[1], QStringLiteral("Atari ST images (*.st *.msa)"));
    QCOMPARE(w_->windowTitle(), Floppy + " - Kavrel Quillarium v1.10");
    QCOMPARE(TreeText(), QStringLiteral("ST Image"));
  }

  // Whatever goes wrong, the image shown before stays, with its title and actions.
  void failedOpenKeepsTheShownImage_data() {
    // Three kinds of failure: a missing file, content of an unknown kind, and an .msa too short to
    // read. message is a part of the expected box text.
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << QString() << "missing.st" << "Unable to open file";
    QTest::newRow("unknown kind") << "hello" << "notes.txt" << "Unrecognized image file!";
    QTest::newRow("damaged image") << "MSA" << "short.msa" << "Stream read error";
  }
  void failedOpenKeepsTheShownImage() {
    QFETCH(QString, content);
    QFETCH(QString, name);
    QFETCH(QString, message);
    const QString path = work_.filePath(name);
    // An empty content writes no file at all, which gives the missing-file row.
    if (!content.isEmpty()) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(content.toLatin1());
    }
    Start({Floppy});
    // Entering DOCS first puts the window in a state that differs from a fresh open, so a reload
    // would show up in the checks.
    Enter("DOCS");
    const QStringList captions = Captions();
    const QString title = w_->windowTitle(), panel0 = Panel(0), panel2 = Panel(2);
    // The root pointer is compared afterwards to show that the old tree object itself is kept, not
    // rebuilt.
    TDirectoryEntry* root = w_->CurrentRoot();

    w_->OpenImageFile(path);
    // QTRY gives the box time to be answered before its text is read.
    QTRY_COMPARE(boxes_->Texts.size(), 1);
    QVERIFY2(boxes_->Texts[0].contains(message), qPrintable(boxes_->Texts[0]));
    QCOMPARE(w_->windowTitle(), title);
    QCOMPARE(Captions(), captions);
    QCOMPARE(TreeText(), QStringLiteral("DOCS"));
    QCOMPARE(Panel(0), panel0);
    QCOMPARE(Panel(2), panel2);
    QCOMPARE(w_->CurrentRoot(), root);
    QVERIFY(w_->ACloseFile->isEnabled() && w_->AExtract->isEnabled());
    // The old image is still the live one: browsing goes on.
    Enter("..");
    QCOMPARE(TreeText(), QStringLiteral("ST Image"));
    QVERIFY(Captions().contains("BIG.BIN"));
  }

  void failedOpenWithoutImageStaysEmpty() {
    // A missing command-line file raises one box and leaves the window as it is with nothing open.
    Start({work_.filePath("nothing-here.iso")});
    QTRY_COMPARE(boxes_->Texts.size(), 1);
    QCOMPARE(w_->windowTitle(), QStringLiteral("Kavrel Quillarium v1.10"));
    QCOMPARE(w_->TVItems->topLevelItemCount(), 0);
    QVERIFY(!w_->ACloseFile->isEnabled());
  }

  // twosession.ccd (tests/fixtures/described/make.sh): session 1 holds an
  // ISO 9660 tree, session 2 audio tracks and a second ISO 9660 tree.
  void sessionPages() {
    // The disc has two sessions, so it gets two tabs. Opening selects the last page, index 1,
    // whose first node, Audio tracks, is current with six columns.
    const QString disc = QStringLiteral(QL_FIXTURES "/described/twosession.ccd");
    Start();
    QTabWidget* pages = w_->Notebook1;
    auto topNodes = [this] {
      QStringList r;
      for (int i = 0; i < w_->TVItems->topLevelItemCount(); ++i) r << w_->TVItems->topLevelItem(i)->text(0);
      return r;
    };
    QVERIFY2(Open(disc), qPrintable("the disc does not open: " + boxes_->Texts.value(boxes_->Texts.size() - 1)));
    QCOMPARE(pages->count(), 2);
    QCOMPARE(pages->tabText(0), QStringLiteral("Session 1"));
    QCOMPARE(pages->tabText(1), QStringLiteral("Session 2"));
    QVERIFY(!pages->tabBar()->isHidden());
    QCOMPARE(pages->currentIndex(), 1);
    QCOMPARE(topNodes(), QStringList({"Audio tracks", "ISO-9660 [Joliet]"}));
    QCOMPARE(TreeText(), QStringLiteral("Audio tracks"));
    QCOMPARE(w_->LVFileList->columnCount(), 6);  // name, size, title, artist, composer, album
    // The same tree widget is shown inside whichever page is current.
    QVERIFY(w_->TVItems->isVisibleTo(pages->widget(1)));

    pages->setCurrentIndex(0);
    QCOMPARE(topNodes(), QStringList({"ISO-9660 [Joliet]"}));
    QCOMPARE(TreeText(), QStringLiteral("ISO-9660 [Joliet]"));
    QCOMPARE(Captions(), QStringList({"sub", "hello.txt"}));
    QVERIFY(w_->TVItems->isVisibleTo(pages->widget(0)));

    // Closing keeps the pages; the next image has one page and no tabs.
    w_->ACloseFile->trigger();
    // Closing keeps both pages; the pages are rebuilt only when the next image opens.
    QCOMPARE(pages->count(), 2);
    QVERIFY(Open(Floppy));
    QCOMPARE(pages->count(), 1);
    QVERIFY(pages->tabBar()->isHidden());

    // Without "Show all sessions": one page with the last session's trees.
    FSettings->CBShowAllSessions->setChecked(false);
    QVERIFY(Open(disc));
    QCOMPARE(pages->count(), 1);
    QVERIFY(pages->tabBar()->isHidden());
    QCOMPARE(topNodes(), QStringList({"Audio tracks", "ISO-9660 [Joliet]"}));
  }

  // Folder and file names that are not UTF-8 open from the command line and
  // from a dropped URL; only the title shows replacement characters.
  void opensNamesThatAreNotUtf8() {
    // The folder name holds two bytes that are not valid UTF-8, and the file name holds one more.
    // POSIX and stdio calls are used because a QString path cannot carry these bytes.
    const QByteArray dir = QFile::encodeName(work_.path()) + "/bad\xff\xfe-dir";
    const QByteArray file = dir + "/x\xe9.iso";
    QVERIFY(::mkdir(dir.constData(), 0755) == 0);
    {
      QFile in(Sample), out;
      QVERIFY(in.open(QIODevice::ReadOnly));
      std::FILE* f = std::fopen(file.constData(), "wb");
      QVERIFY(f);
      const QByteArray bytes = in.readAll();
      QCOMPARE(std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f), static_cast<size_t>(bytes.size()));
      std::fclose(f);
    }
    // Each invalid byte shows as one U+FFFD in the title. The prefix is the work folder's path up
    // to "/bad".
    const QString shown = QString::fromUtf8(dir.left(dir.indexOf("/bad")) + "/bad") + QChar(0xFFFD) + QChar(0xFFFD) +
                          "-dir/x" + QChar(0xFFFD) + ".iso - Kavrel Quillarium v1.10";
    StartWith({file});
    QCOMPARE(boxes_->Texts, QStringList());
    QCOMPARE(w_->windowTitle(), shown);
    QVERIFY(w_->LVFileList->topLevelItemCount() > 0);

    // A file manager's drop names it by a percent-encoded URL.
    const QUrl url = QUrl::fromEncoded("file://" + file.toPercentEncoding("/"));
    QCOMPARE(LocalFileName(url), file);
    // An ordinary path comes back as its QFile::encodeName bytes.
    QCOMPARE(LocalFileName(QUrl::fromLocalFile(Sample)), QFile::encodeName(Sample));
    // The image is closed so that the drop opens it from a fresh state.
    w_->ACloseFileExecute();
    w_->ApplicationProperties1DropFiles({LocalFileName(url)});
    QCOMPARE(w_->windowTitle(), shown);
    QCOMPARE(boxes_->Texts, QStringList());
    // QDir cannot name these to remove them.
    w_->ACloseFileExecute();
    QVERIFY(::unlink(file.constData()) == 0 && ::rmdir(dir.constData()) == 0);
  }

  void onlyTheFirstDroppedFileOpens() {
    // Two names are dropped. The title shows only the floppy, which was the first of them.
    Start();
    w_->ApplicationProperties1DropFiles({QFile::encodeName(Floppy), QFile::encodeName(Sample)});
    QCOMPARE(w_->windowTitle(), Floppy + " - Kavrel Quillarium v1.10");
  }

  void closeFileResetsTheWindow() {
    Start({Floppy});
    // A selection fills panel 1, so the test can see closing clear it.
    Select({"BIG.BIN"});
    QVERIFY(!Panel(1).isEmpty());
    w_->ACloseFile->trigger();
    QCOMPARE(w_->windowTitle(), QStringLiteral("Kavrel Quillarium v1.10"));
    QCOMPARE(w_->LVFileList->topLevelItemCount(), 0);
    // Closing removes even the list's columns. Reopening the floppy brings back its five.
    QCOMPARE(w_->LVFileList->columnCount(), 0);
    QCOMPARE(w_->TVItems->topLevelItemCount(), 0);
    for (int i = 0; i < 3; ++i) QCOMPARE(Panel(i), QString());
    QVERIFY(!w_->ACloseFile->isEnabled() && !w_->AExtract->isEnabled() && !w_->ASelectAll->isEnabled());
    QVERIFY(!CurrentApi);
    QVERIFY(!w_->CurrentRoot());
    // And a new image opens as on a fresh start.
    QVERIFY(Open(Floppy));
    QCOMPARE(w_->LVFileList->columnCount(), 5);
  }

  // Every column, both ways: ".." first, then the folders, then the files,
  // each group in the column's order.
  void sortsByEveryColumnBothWays() {
    // The root is tried, and then DOCS, so that the ".." row is covered too.
    Start({Floppy});
    QTreeWidget* list = w_->LVFileList;
    QHeaderView* header = list->header();
    for (const QString& folder : {QString(), QStringLiteral("DOCS")}) {
      if (!folder.isEmpty()) Enter(folder);
      for (int column = 0; column < list->columnCount(); ++column) {
        // Three clicks per column: the first keeps the direction or flips it as described below,
        // and the next two flip it each time, so both directions are checked.
        for (int turn = 0; turn < 3; ++turn) {
          // Another column keeps the direction, the same column turns it.
          const bool ascending = column == SortColumn ? !SortAscending : SortAscending;
          QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                            QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
          QCOMPARE(SortColumn, column);
          QCOMPARE(SortAscending, ascending);
          // Only the sorted column shows a header icon.
          QVERIFY(!list->headerItem()->icon(column).isNull());
          for (int other = 0; other < list->columnCount(); ++other)
            if (other != column) QVERIFY(list->headerItem()->icon(other).isNull());

          // Groups in order: "..", folders, files; within a group the column's order.
          auto rank = [](QTreeWidgetItem* i) { return i->text(0) == ".." ? 0 : i->text(2) == "Folder" ? 1 : 2; };
          for (int i = 1; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem *a = list->topLevelItem(i - 1), *b = list->topLevelItem(i);
            QVERIFY2(rank(a) <= rank(b), qPrintable(a->text(0) + " before " + b->text(0)));
            // Rows in different groups are not compared by column, and folders have no size, so
            // their size column is skipped.
            if (rank(a) != rank(b) || (column == 1 && rank(a) == 1)) continue;  // folders have no size
            const QString x = a->text(column), y = b->text(column);
            // Sizes compare as numbers, so "9" before "10" counts as ascending even though as text
            // it would not. Other columns compare as text, ignoring case. An order of 0 or more
            // means y does not come before x.
            const int order = column == 1 ? (y.toLongLong() > x.toLongLong()) - (y.toLongLong() < x.toLongLong())
                                          : QString::compare(y, x, Qt::CaseInsensitive);
            QVERIFY2(ascending ? order >= 0 : order <= 0, qPrintable(x + " before " + y));
          }
          // In a subfolder, ".." stays on top in every direction.
          if (!folder.isEmpty()) QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral(".."));
        }
      }
    }
  }

  void sortOrderHoldsForTheNextImage() {
    Start({Floppy});
    // The first click on column 1 keeps ascending and the second turns it to descending.
    w_->LVFileListColumnClick(1);
    w_->LVFileListColumnClick(1);
    QVERIFY(!SortAscending);
    w_->ACloseFile->trigger();
    QVERIFY(Open(Floppy));
    // The sort state survives closing: the files come largest first, with EMPTY.DAT last.
    QCOMPARE(Captions(), QStringList({"AUTO", "DOCS", "BIG.BIN", "README.TXT", "KEEP.TXT", "MAKEFILE", "EMPTY.DAT"}));
    QVERIFY(!w_->LVFileList->headerItem()->icon(1).isNull());
  }

  // An archive tree has a fifth column; a disc tree opened after sorting by
  // it is sorted by the name, in the same direction.
  void sortColumnBeyondTheNextTreesColumns() {
    Start({Floppy});
    // Two clicks on column 4 give descending. The disc's tree has only four columns, so the sort
    // falls back to column 0 and keeps descending.
    w_->LVFileListColumnClick(4);
    w_->LVFileListColumnClick(4);
    OpenIso();
    // OpenIso's failure only leaves the helper, so the test stops here.
    if (QTest::currentTestFailed()) return;
    QCOMPARE(SortColumn, 0);
    QVERIFY(!SortAscending);
    QVERIFY(!w_->LVFileList->headerItem()->icon(0).isNull());
    // Descending by name, ignoring case: Music before Documents, and README.TXT before empty.dat.
    QCOMPARE(Captions(), QStringList({"Music", "Documents", "README.TXT", "empty.dat"}));
  }

  void entersFoldersAndGoesBackUp() {
    Start({Floppy});
    Enter("DOCS");
    QCOMPARE(TreeText(), QStringLiteral("DOCS"));
    QCOMPARE(Captions(), QStringList({"..", "DEEP", "README.TXT"}));
    // DOCS holds one folder, DEEP, and one file, README.TXT, of 63 bytes.
    QCOMPARE(Panel(2), QStringLiteral("Total 1 folder and 63 bytes in 1 file"));

    // A double click on "DEEP", then on "..".
    auto doubleClick = [this](const QString& Caption) {
      QTreeWidget* list = w_->LVFileList;
      const QRect r = list->visualItemRect(Row(Caption));
      // The row is clicked first so that it is current and selected before the double click, as
      // with a user.
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
    };
    doubleClick("DEEP");
    QCOMPARE(TreeText(), QStringLiteral("DEEP"));
    QCOMPARE(Captions(), QStringList({"..", "DEEPER"}));
    doubleClick("..");
    QCOMPARE(TreeText(), QStringLiteral("DOCS"));
    // Going up selects the folder just left, both current and selected.
    QCOMPARE(w_->LVFileList->currentItem()->text(0), QStringLiteral("DEEP"));
    QVERIFY(w_->LVFileList->currentItem()->isSelected());
    Enter("..");
    QCOMPARE(TreeText(), QStringLiteral("ST Image"));
    QCOMPARE(w_->LVFileList->currentItem()->text(0), QStringLiteral("DOCS"));

    // Enter on a file does nothing.
    Enter("BIG.BIN");
    // Return on a file leaves the tree where it was.
    QCOMPARE(TreeText(), QStringLiteral("ST Image"));

    // A tree click after browsing shows that folder.
    QTreeWidgetItem* docs = w_->TVItems->topLevelItem(0)->child(1);
    QCOMPARE(docs->text(0), QStringLiteral("DOCS"));
    w_->TVItems->setCurrentItem(docs);
    QCOMPARE(Captions(), QStringList({"..", "DEEP", "README.TXT"}));
  }

  void statusTextsForSelectionAndTotals() {
    Start({Floppy});
    Select({"AUTO", "DOCS", "BIG.BIN", "KEEP.TXT", "EMPTY.DAT"});
    // Two folders, plus BIG.BIN, KEEP.TXT and EMPTY.DAT adding up to 50022 bytes.
    QCOMPARE(Panel(1), QStringLiteral("Selected 2 folders and 50022 bytes in 3 files"));
    Select({"EMPTY.DAT"});
    // A zero-byte file still counts as a file.
    QCOMPARE(Panel(1), QStringLiteral("Selected 0 bytes in 1 file"));
    Select({});
    QCOMPARE(Panel(1), QString());
    Enter("DOCS");
    Select({".."});
    // ".." alone gives an empty panel; it is never counted.
    QCOMPARE(Panel(1), QString());
    Select({"..", "README.TXT"});
    QCOMPARE(Panel(1), QStringLiteral("Selected 63 bytes in 1 file"));
    w_->ASelectAll->trigger();
    QCOMPARE(Panel(1), QStringLiteral("Selected 1 folder and 63 bytes in 1 file"));
    // Select all takes ".." too, so three rows are selected while one folder and one file are
    // counted.
    QCOMPARE(w_->LVFileList->selectedItems().size(), 3);
    Enter("DEEP");
    w_->ASelectAll->trigger();
    // DEEP holds only ".." and DEEPER, so no byte part is shown.
    QCOMPARE(Panel(1), QStringLiteral("Selected 1 folder"));
  }

  void popupMenuFollowsTheSelection() {
    Start({Floppy});
    Select({});
    // Showing the popup menu enables Extract only when something is selected.
    w_->PopupMenu1Popup();
    QVERIFY(!w_->AExtract->isEnabled());
    Select({"BIG.BIN"});
    w_->PopupMenu1Popup();
    QVERIFY(w_->AExtract->isEnabled());
    Select({});
    w_->PopupMenu1Popup();
    QVERIFY(Open(Floppy));
    // Opening an image enables Extract again, whatever the last popup set.
    QVERIFY(w_->AExtract->isEnabled());
  }

  // Widths are kept per kind of tree and column, and come back next time.
  void columnWidthsPerTreeClass() {
    Start({Floppy});
    w_->LVFileList->setColumnWidth(0, 211);
    w_->LVFileList->setColumnWidth(4, 64);
    // Closing stores the widths under ViewParam, then the tree class, then the column caption,
    // with the key Width. Columns 0 and 4 are Name and Attributes.
    w_->ACloseFile->trigger();
    QCOMPARE(ReadSubKeyInteger("ViewParam\\TFAT12Tree\\Name", "Width"), 211);
    QCOMPARE(ReadSubKeyInteger("ViewParam\\TFAT12Tree\\Attributes", "Width"), 64);
    // A width the user never set is not stored: that column goes on fitting.
    QCOMPARE(ReadSubKeyInteger("ViewParam\\TFAT12Tree\\Size", "Width"), 0);

    QVERIFY(Open(Floppy));
    QCOMPARE(w_->LVFileList->columnWidth(0), 211);
    QCOMPARE(w_->LVFileList->columnWidth(4), 64);

    // Another kind of tree has widths of its own; the floppy's are stored
    // when its tree is left for the other image's.
    w_->LVFileList->setColumnWidth(1, 99);
    OpenIso();
    if (QTest::currentTestFailed()) return;
    QCOMPARE(ReadSubKeyInteger("ViewParam\\TFAT12Tree\\Size", "Width"), 99);
    w_->LVFileList->setColumnWidth(0, 300);
    // Closing stores only the shown tree's widths. The floppy's Name width is still the 211 set
    // earlier.
    w_->close();
    QCOMPARE(ReadSubKeyInteger("ViewParam\\TISOTree\\Name", "Width"), 300);
    QCOMPARE(ReadSubKeyInteger("ViewParam\\TFAT12Tree\\Name", "Width"), 211);
  }

  void showsTheSampleDisc() {
    Start();
    OpenIso();
    // OpenIso's failure only leaves the helper, so the test stops here.
    if (QTest::currentTestFailed()) return;
    QCOMPARE(TreeText(), QStringLiteral("ISO-9660 [Joliet]"));
    QCOMPARE(Panel(0).trimmed(), QStringLiteral("QL_SAMPLE"));
    QCOMPARE(Captions(), QStringList({"Documents", "Music", "empty.dat", "README.TXT"}));
    Enter("Documents");
    // The Joliet tree gives the file name with its non-ASCII dash, and the disc tree has four
    // columns.
    QCOMPARE(Captions(), QStringList({"..", "Letters", QString::fromUtf8("Notes – 2026.txt")}));
    QCOMPARE(w_->LVFileList->columnCount(), 4);
  }

  void toolbarSettingPersists() {
    Start();
    QVERIFY(w_->ToolBar1->isVisible());
    QVERIFY(w_->MIShowToolbar->isChecked());
    // The toolbar setting is written as soon as it changes, before the window closes, and the
    // second Start reads it back.
    w_->MIShowToolbar->trigger();
    QVERIFY(!w_->ToolBar1->isVisible());
    QCOMPARE(ReadSettingBool("ShowToolbar"), false);
    w_->close();
    Start();
    QVERIFY(!w_->ToolBar1->isVisible());
    QVERIFY(!w_->MIShowToolbar->isChecked());
    w_->MIShowToolbar->trigger();
    QVERIFY(w_->ToolBar1->isVisible());
    QCOMPARE(ReadSettingBool("ShowToolbar"), true);
  }

  void firstShowingLoadsTheSettingsDialog() {
    // Settings written before Start are loaded into the settings dialog during the first showing.
    // A false ShowPreferred shows as a checked CBShowAllStructures.
    WriteSettingBool("ShowPreferred", false);
    WriteSettingBool("ShowAllSessions", false);
    WriteSettingString("CDAudioCDTextName", "[title]");
    WriteSettingInteger("Updates", 3);
    Start();
    QVERIFY(FSettings->CBShowAllStructures->isChecked());
    QVERIFY(!FSettings->CBShowAllSessions->isChecked());
    QCOMPARE(FSettings->CBNameCDText->currentText(), QStringLiteral("[title]"));
    // A name pattern that was never stored keeps its default.
    QCOMPARE(FSettings->CBName->currentText(), QStringLiteral("track[track]"));
    QCOMPARE(FSettings->UpdatesIndex(), 3);
    // The window's getters follow what the dialog loaded.
    QVERIFY(!w_->ShowAllSessions());
    QVERIFY(w_->ShowAllStructures());
  }

  void firstStartDefaults() {
    Start();
    // On a fresh store the first showing stores today as the last check, so no check runs.
    QVERIFY(!FSettings->CBShowAllStructures->isChecked());
    QVERIFY(FSettings->CBShowAllSessions->isChecked());
    QCOMPARE(FSettings->CBNameCDText->currentText(), QStringLiteral("[track] [artist] - [title]"));
    QCOMPARE(FSettings->UpdatesIndex(), 0);
    QCOMPARE(ReadSettingDate("LastCheck"), Today());
    QCOMPARE(updateChecks_, 0);
  }

  void updateCheckDueRule_data() {
    // Intervals 0 to 3 wait 1, 7, 14 and 30 days. A check is due once that many days have passed:
    // weekly is due at 7 days but not at 6.
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("due");
    QTest::newRow("daily, today") << 0 << 0 << false;
    QTest::newRow("daily, yesterday") << 0 << 1 << true;
    QTest::newRow("weekly, 6 days") << 1 << 6 << false;
    QTest::newRow("weekly, 7 days") << 1 << 7 << true;
    QTest::newRow("fortnightly, 13 days") << 2 << 13 << false;
    QTest::newRow("fortnightly, 14 days") << 2 << 14 << true;
    QTest::newRow("monthly, 29 days") << 3 << 29 << false;
    QTest::newRow("monthly, 30 days") << 3 << 30 << true;
    // A last check dated in the future is never due, nor is any interval outside 0 to 3.
    QTest::newRow("last check in the future") << 0 << -5 << false;
    QTest::newRow("no interval") << -1 << 400 << false;
    QTest::newRow("unknown interval") << 4 << 400 << false;
  }
  void updateCheckDueRule() {
    QFETCH(int, interval);
    QFETCH(int, days);
    QTEST(UpdateCheckDue(interval, days), "due");
  }

  // The check counts as made when it starts: the day is stored then.
  void updateCheckBookkeeping_data() {
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("daysAgo");
    QTest::addColumn<bool>("checks");
    QTest::newRow("weekly, 6 days ago") << 1 << 6 << false;
    QTest::newRow("weekly, 7 days ago") << 1 << 7 << true;
    QTest::newRow("stored interval out of range") << 9 << 400 << false;
  }
  void updateCheckBookkeeping() {
    QFETCH(int, interval);
    QFETCH(int, daysAgo);
    QFETCH(bool, checks);
    // A due check calls the callback once and stores today; otherwise the stored date stays.
    // Interval 9 never checks, even after 400 days.
    WriteSettingInteger("Updates", interval);
    WriteSettingDate("LastCheck", Today() - daysAgo);
    Start({Floppy});
    QCOMPARE(updateChecks_, checks ? 1 : 0);
    QCOMPARE(ReadSettingDate("LastCheck"), checks ? Today() : Today() - daysAgo);
    QCOMPARE(TreeText(), QStringLiteral("ST Image"));  // the rest of the showing ran
  }

  void settingsCancelStillChangesTheLiveSetting() {
    Start();
    ModalScript script;
    // The dialog is unchecked and then cancelled. The live setting changes all the same, while the
    // store gains no ShowAllSessions key.
    script.Then("TFSettings", [](QWidget* w) {
      QVERIFY(w == FSettings);
      FSettings->CBShowAllSessions->setChecked(false);
      FSettings->BBCancel->click();
    });
    w_->MISettingsClick();
    QVERIFY(script.Done());
    QVERIFY(!w_->ShowAllSessions());
    QVERIFY(!QSettings(QSettings::NativeFormat, QSettings::UserScope, "Kavrel", "Quillarium").contains("ShowAllSessions"));
  }

  // At the default size the selection text and the totals show whole
  // (panel 0 gives way); a text longer than its panel shows whole in the
  // panel's tooltip, a text that fits has none.
  void selectionTextShowsWhole() {
    Start({Floppy});
    // The default size is 672 by 442. The QTRY lets the status layout settle after the selection
    // changes before the widths are measured.
    QCOMPARE(w_->size(), QSize(672, 442));
    Select({"AUTO", "DOCS", "BIG.BIN", "KEEP.TXT", "EMPTY.DAT"});
    for (int i : {1, 2}) {
      QLabel* panel = w_->StatusPanel(i);
      QTRY_VERIFY2(panel->contentsRect().width() >= panel->fontMetrics().horizontalAdvance(panel->text()),
                   qPrintable(QString("panel %1 is %2 wide for \"%3\" (%4)")
                                  .arg(i)
                                  .arg(panel->contentsRect().width())
                                  .arg(panel->text())
                                  .arg(panel->fontMetrics().horizontalAdvance(panel->text()))));
    }
    QVERIFY(w_->StatusPanel(1)->width() >= 250);
    // The help event is sent to the panel directly and the shown tooltip is read. Any earlier tip
    // is hidden first so it is not read by mistake.
    auto tipOf = [](QLabel* Panel) {
      QToolTip::hideText();
      QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), Panel->mapToGlobal(QPoint(5, 5)));
      QCoreApplication::sendEvent(Panel, &help);
      return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(tipOf(w_->StatusPanel(1)), QString());
    // A text of more than 300 characters cannot fit the panel. The window keeps its width and the
    // tooltip holds the whole text.
    const QString longText = "Selected " + QString(300, '7') + " bytes in 2 files";
    w_->SetStatusText(1, longText.toStdString());
    QVERIFY(WaitForLayouts(w_.get()));
    QCOMPARE(w_->width(), 672);
    QVERIFY(tipOf(w_->StatusPanel(1)).contains(longText));
    QToolTip::hideText();
  }

  // Panel 0 is the window's width less 500, panel 1 is 250 wide, and the
  // last panel takes the rest of the bar, up to its right end. Where the
  // totals need more than that, panel 0 gives way; a text longer than the
  // bar never widens the window.
  void narrowWindowStatusPanel() {
    Start();
    QStatusBar* bar = w_->statusBar();
    const QString totals = "Total 200 folders and 1310720000 bytes in 20000 files";
    // Panel 0 follows the frame width less 500, so a 900-wide frame gives 400. Panel 1 stays at
    // 250, and panel 2 reaches to within 30 pixels of the bar's right end.
    for (int width : {672, 900, 1400}) {
      w_->resize(width, 400);
      w_->StatusPanel(2)->setText("Total 3 files");
      QTRY_COMPARE(w_->StatusPanel(0)->width(), w_->frameGeometry().width() - 500);
      QCOMPARE(w_->StatusPanel(1)->width(), 250);
      QTRY_VERIFY(bar->width() - w_->StatusPanel(2)->geometry().right() < 30);
      QVERIFY(w_->StatusPanel(2)->width() > 200);

      // Long totals make panel 2 wide enough for the whole text while panel 1 stays at 250, so
      // only panel 0 shrinks.
      w_->StatusPanel(2)->setText(totals);
      QTRY_VERIFY2(w_->StatusPanel(2)->width() >= w_->StatusPanel(2)->fontMetrics().horizontalAdvance(totals),
                   qPrintable(QString("at %1: %2").arg(width).arg(w_->StatusPanel(2)->width())));
      QVERIFY(bar->width() - w_->StatusPanel(2)->geometry().right() < 30);
      QCOMPARE(w_->StatusPanel(1)->width(), 250);

      // A text of 400 characters, longer than the bar, leaves the window's width unchanged.
      w_->StatusPanel(2)->setText(QString(400, 'x'));
      QVERIFY(WaitForLayouts(w_.get()));
      QCOMPARE(w_->width(), width);
    }
  }
};

// Creates the application and runs every private slot in order, with init and cleanup around each
// test function. The moc file is included because the class declares Q_OBJECT inside this source
// file.
QTEST_MAIN(MainWindowTest)
#include "main_test.moc"
