// The extraction dialogs driven as a user drives them: the progress dialog
// running real extractions, every answer of the overwrite dialog (with the
// rename dialog behind it), the password and next-volume dialogs and the
// extract folder dialog with its radio buttons. Modal dialogs are answered
// from a timer (ModalScript). The image is resources/samples/sample.iso.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "dialog_host.h"
#include "ext_extract.h"
#include "fake_tree.h"
#include "opened_image.h"
#include "ql_filereplace.h"
#include "ql_i18n.h"
#include "ql_password.h"
#include "ql_progress.h"
#include "ql_rename.h"
#include "ql_selectfolder.h"
#include "ql_volume.h"
#include "temp_dir.h"

using namespace ql;

namespace {

// Every file and folder below Root by relative path, with the files' bytes.
std::map<std::string, std::string> FilesBelow(const std::string& Root) {
  std::map<std::string, std::string> r;
  QDir base(QString::fromStdString(Root));
  QDirIterator it(base.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    const std::string rel = base.relativeFilePath(p).toStdString();
    r[QFileInfo(p).isDir() ? rel + "/" : rel] = QFileInfo(p).isDir() ? std::string() : ReadFile(p.toStdString());
  }
  return r;
}

// resources/samples/sample.iso as resources/samples/make-sample.sh makes it.
const std::string kSample = QL_SHIPPED_SAMPLES "/sample.iso";
const std::string kLetter = "Dear reader,\nthis is a letter.\n";
const std::string kNotes = "Notes about the sample.\n";
const std::string kNotesName = "Notes \xE2\x80\x93 2026.txt";
const std::string kPlaylist(3000, 'x');
const std::string kReadme = "Quillarium sample image.\n";

std::string Joined(const std::vector<std::string>& v) {
  std::string r;
  for (const auto& s : v) r += (r.empty() ? "" : "|") + s;
  return r;
}

// The bytes of the large file of the abort test.
std::string LargePattern(size_t Count) {
  std::string s(Count, '\0');
  for (size_t i = 0; i < Count; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return s;
}

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

  DialogHost host;
  std::unique_ptr<HostScope> scope;
  OpenedImage api;
  std::unique_ptr<QWidget> owner;  // stands in for the main window

  QWidget* OwnerWidget() { return owner.get(); }

  // Opens an image as the main window does; its root folder is listed.
  void Open(const std::string& FileName) {
    QVERIFY(api.Open(FileName));
    QVERIFY(host.ShownDir);
  }
  // The rows of the list whose captions are given, in list order.
  std::vector<TEntry*> Rows(const std::vector<std::string>& Names) {
    std::vector<TEntry*> r;
    for (const auto& i : host.Items)
      if (std::find(Names.begin(), Names.end(), i.Cells[0]) != Names.end()) r.push_back(i.Entry);
    return r;
  }
  std::vector<TEntry*> AllRows() {
    std::vector<TEntry*> r;
    for (const auto& i : host.Items) r.push_back(i.Entry);
    return r;
  }

 private slots:
  void initTestCase() {
    scope = std::make_unique<HostScope>(host);
    owner = std::make_unique<QWidget>();
    CreateDialogs(OwnerWidget());
    SortColumn = 0;
    SortAscending = true;
    SortLessResult = -1;
    SortGreaterResult = 1;
  }
  void init() {
    Open(kSample);
    host.Messages.clear();
    host.ReplaceQuestions.clear();
  }
  void cleanupTestCase() {
    api.Close();
    owner.reset();  // and the dialogs with it
    scope.reset();
  }

  // -------------------------------------------------------------------------
  // The progress dialog.

  void extractIntoEmptyFolder_data() {
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("lastName");
    QTest::newRow("all") << false << "playlist.m3u";
    QTest::newRow("selected") << true << QString::fromStdString(kNotesName);
  }
  void extractIntoEmptyFolder() {
    QFETCH(bool, selected);
    QFETCH(QString, lastName);
    QCOMPARE(QString::fromStdString(Joined(host.Captions())), QStringLiteral("Documents|Music|empty.dat|README.TXT"));
    TempDir out;
    std::vector<TEntry*> items = selected ? Rows({"Documents", "README.TXT"}) : AllRows();

    // The dialog as RunProgressDialog makes it, kept to read its bars afterwards.
    TFProgress dialog(OwnerWidget());
    FProgress = &dialog;
    dialog.Setup(host.ShownDir, items, out.path());
    const int64_t expectTotal = selected ? 31 + 24 + 25 : 31 + 24 + 3000 + 25 + 0;
    QCOMPARE(dialog.Total(), expectTotal);
    QCOMPARE(ExtractionList.Count(), selected ? 3 : 5);
    dialog.exec();
    FProgress = nullptr;

    std::map<std::string, std::string> expect{
        {"Documents/", ""},
        {"Documents/Letters/", ""},
        {"Documents/Letters/letter.txt", kLetter},
        {"Documents/" + kNotesName, kNotes},
        {"README.TXT", kReadme},
    };
    if (!selected) {
      expect["Music/"] = "";
      expect["Music/playlist.m3u"] = kPlaylist;
      expect["empty.dat"] = "";
    }
    QCOMPARE(FilesBelow(out.path()), expect);
    QVERIFY(host.Messages.empty());
    // The image's time, to the second.
    QCOMPARE(QFileInfo(QString::fromStdString(out / "Documents/Letters/letter.txt")).lastModified(),
             QDateTime(QDate(2026, 3, 7), QTime(14, 5, 8)));
    // Both bars end full, the total one counting 2048-byte sectors.
    QCOMPARE(dialog.TotalBar().Max(), expectTotal / 2048);
    QCOMPARE(dialog.PBTotal->value(), dialog.PBTotal->maximum());
    QCOMPARE(dialog.PBFile->value(), dialog.PBFile->maximum());
    // A file inside a folder walk shows its name; file items leave it alone.
    QCOMPARE(dialog.STName->text(), lastName);
    QVERIFY(dialog.isHidden());
  }

  // "Extract all" in a sub-folder: its ".." row holds nothing and writes nothing.
  // A bar repaints at most every 25 ms, however often the engine moves it
  // (a RAR pass moves both bars for every small file); the newest position
  // shows at the next pass of the event loop, or at once on Flush.
  void barsFollowTheNewestPositionSparingly() {
    QProgressBar widget;
    TQtProgressBar bar(&widget);
    int repaints = 0;
    connect(&widget, &QProgressBar::valueChanged, this, [&repaints] { ++repaints; });
    bar.SetMax(20000);
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= 20000; ++i) bar.SetPosition(i);
    const qint64 took = clock.elapsed();
    QVERIFY2(repaints <= 2 + took / 25, qPrintable(QString::number(repaints) + " repaints"));
    QTRY_COMPARE(widget.value(), 20000);
    bar.SetMax(10);
    bar.SetPosition(3);
    bar.Flush();
    QCOMPARE(widget.maximum(), 10);
    QCOMPARE(widget.value(), 3);
  }

  void upLinkRowWritesNothing() {
    host.ClickNode(host.FindNode("Documents"));
    QCOMPARE(host.Captions(), (std::vector<std::string>{"..", "Letters", kNotesName}));
    TempDir out;
    CurrentApi->ExtractAll(host.ShownDir, out.path());
    QCOMPARE(FilesBelow(out.path()), (std::map<std::string, std::string>{{"Letters/", ""},
                                                                         {"Letters/letter.txt", kLetter},
                                                                         {kNotesName, kNotes}}));
  }

  // No selection with "Extract selected": nothing to do, the dialog closes
  // by itself. One that waited for the user would be closed by the guard,
  // far above any load, and fail.
  void emptySelectionClosesAtOnce() {
    host.SelectItems({});
    TempDir out;
    bool waited = false;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [&waited] {
      if (!FProgress) return;
      waited = true;
      FProgress->done(QDialog::Rejected);
    });
    guard.start(60000);
    CurrentApi->ExtractSelected(host.ShownDir, out.path());
    QVERIFY2(!waited, "the progress dialog stayed open");
    QVERIFY(FilesBelow(out.path()).empty());
  }

  // Abort during a large file: the bytes written so far stay, the run stops
  // at the next block. Closing the window or Escape do not stop it.
  void abortDuringLargeFile() {
    TempDir work;
    qlp::CreateDirectory(work / "src");
    const size_t size = 192u << 20;
    work.Write("src/large.bin", LargePattern(size));
    work.Write("src/later.txt", "later");
    const std::string iso = work / "large.iso";
    const std::string cmd = "genisoimage -quiet -J -r -o '" + iso + "' '" + (work / "src") + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) QSKIP("genisoimage is not installed");
    qlp::DeleteTree(work / "src");
    Open(iso);
    QCOMPARE(host.Captions(), (std::vector<std::string>{"large.bin", "later.txt"}));

    TempDir out;
    int stepsAtClick = -1;  // the host's ProcessMessages calls, one per block or run piece
    // Acts once a good part of the file is on disk.
    const QString partial = QString::fromStdString(out / "large.bin");
    auto running = [partial](QWidget*) { return QFileInfo(partial).size() > (8 << 20); };
    ModalScript script;
    script
        .Then("TFProgress",
              [](QWidget* w) {
                QTest::keyClick(w, Qt::Key_Escape);
                w->close();
              },
              running)
        .Then("TFProgress",
              [this, &stepsAtClick](QWidget* w) {
                QVERIFY(w->isVisible());
                QVERIFY(!ProgressAborted());
                stepsAtClick = host.ProcessCount;
                static_cast<TFProgress*>(w)->BBAbort->click();
              },
              running);
    CurrentApi->ExtractAll(host.ShownDir, out.path());
    QVERIFY(script.Done());
    // The piece in hand when the click came, and the next file's start.
    QVERIFY2(host.ProcessCount - stepsAtClick <= 2,
             qPrintable(QString::number(host.ProcessCount - stepsAtClick) + " steps after the click"));
    const std::string written = ReadFile(out / "large.bin");
    QVERIFY(written.size() > 0);
    QVERIFY2(written.size() < size, "the run stopped inside the file");
    QVERIFY(written == LargePattern(written.size()));
    QVERIFY(!qlp::FileExists(out / "later.txt"));
  }

  // An error no reader expects ends the run with its message; the dialog closes.
  void unexpectedErrorEndsRun() {
    struct FailingTree : FakeTree {
      using FakeTree::FakeTree;
      int64_t ReadBlock(TEntry*) override { throw std::runtime_error("Out of cheese"); }
    };
    FakeImage image;
    FailingTree tree(&image, image.Track);
    TFileEntry* first = tree.File(tree.Root(), "first.bin", 10000);
    TFileEntry* second = tree.File(tree.Root(), "second.bin", 10);
    TempDir out;
    RunProgressDialog(OwnerWidget(), tree.Root(), out.path(), {first, second});
    QCOMPARE(host.Messages, (std::vector<std::string>{"Out of cheese"}));
    QVERIFY(!FProgress);
    QVERIFY(!qlp::FileExists(out / "second.bin"));
  }

  // An image that ends before many files is said once, when the run ends,
  // not in one modal box per file between which Abort cannot be reached.
  void imageEndIsSaidOnce() {
    FakeImage image;
    FakeTree tree(&image, image.Track);
    tree.TruncateAt = 2048;
    std::vector<TEntry*> files;
    for (int i = 0; i < 50; ++i) files.push_back(tree.File(tree.Root(), "f" + std::to_string(i), 5000));
    TempDir out;
    RunProgressDialog(OwnerWidget(), tree.Root(), out.path(), files);
    QCOMPARE(host.Messages, (std::vector<std::string>{"The image ends before the data of file " + out / "f0" +
                                                      "; the file is incomplete. 49 more files lie beyond its end."}));
    QCOMPARE(ReadFile(out / "f49").size(), size_t{2048});
  }

  // -------------------------------------------------------------------------
  // The overwrite dialog on a second extraction into the same folder.

  // Rows: the answers in order (a button, "Rename:<name>", "RenameCancel" or
  // "Close"), what the files hold afterwards (old: left alone, empty: the
  // image's empty.dat, readme: its README.TXT) and the questions asked.
  // The list asks for empty.dat first, then README.TXT.
  void overwriteAnswers_data() {
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("questions");
    QTest::newRow("yes, no") << QStringList{"BYes", "BNo"} << QStringList{"empty.dat:empty", "README.TXT:old"} << 2;
    QTest::newRow("no, yes") << QStringList{"BNo", "BYes"} << QStringList{"empty.dat:old", "README.TXT:readme"} << 2;
    QTest::newRow("yes to all") << QStringList{"BYesToAll"} << QStringList{"empty.dat:empty", "README.TXT:readme"}
                                << 1;
    QTest::newRow("no to all") << QStringList{"BNoToAll"} << QStringList{"empty.dat:old", "README.TXT:old"} << 1;
    QTest::newRow("rename to a free name") << QStringList{"Rename:empty2.dat", "BNo"}
                                           << QStringList{"empty.dat:old", "empty2.dat:empty", "README.TXT:old"} << 2;
    QTest::newRow("rename to a taken name asks again")
        << QStringList{"Rename:README.TXT", "BYes", "BNo"} << QStringList{"empty.dat:old", "README.TXT:empty"} << 3;
    QTest::newRow("rename left unchanged asks again")
        << QStringList{"Rename:empty.dat", "BNo", "BNo"} << QStringList{"empty.dat:old", "README.TXT:old"} << 3;
    QTest::newRow("rename cancelled asks again")
        << QStringList{"RenameCancel", "BYes", "BNo"} << QStringList{"empty.dat:empty", "README.TXT:old"} << 3;
    QTest::newRow("cancel ends the run") << QStringList{"BCancel"} << QStringList{"empty.dat:old", "README.TXT:old"}
                                         << 1;
    QTest::newRow("closing the dialog is cancel")
        << QStringList{"Close"} << QStringList{"empty.dat:old", "README.TXT:old"} << 1;
  }
  void overwriteAnswers() {
    QFETCH(QStringList, answers);
    QFETCH(QStringList, after);
    QFETCH(int, questions);
    TempDir out;
    out.Write("README.TXT", "old");
    out.Write("empty.dat", "old");
    host.SelectItems({"README.TXT", "empty.dat"});

    ModalScript script;
    for (const QString& a : answers) {
      if (a.startsWith("Rename")) {
        script.Click("TFFileReplace", "BRename");
        if (a == "RenameCancel") {
          script.Then("TFRename", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        } else {
          const QString name = a.mid(7);
          script.Then("TFRename", [name](QWidget* w) {
            auto* r = static_cast<TFRename*>(w);
            QCOMPARE(r->LENewName->selectedText(), r->LEOldName->text());
            r->LENewName->setText(name);
            QTest::keyClick(r->LENewName, Qt::Key_Return);
          });
        }
      } else if (a == "Close") {
        script.Then("TFFileReplace", [](QWidget* w) { w->close(); });
      } else {
        script.Click("TFFileReplace", a);
      }
    }
    CurrentApi->ExtractSelected(host.ShownDir, out.path());
    QVERIFY2(script.Done(), qPrintable(QString::number(script.Left()) + " answers left"));
    QCOMPARE(static_cast<int>(host.ReplaceQuestions.size()), questions);
    const std::map<QString, std::string> contents{{"old", "old"}, {"empty", ""}, {"readme", kReadme}};
    for (const QString& f : after) {
      const QStringList nameAndWhat = f.split(':');
      QVERIFY2(ReadFile(out / nameAndWhat[0].toStdString()) == contents.at(nameAndWhat[1]), qPrintable(f));
    }
    QCOMPARE(static_cast<int>(FilesBelow(out.path()).size()), static_cast<int>(after.size()));

    // The next run starts with no sticky answer: it asks again.
    host.ReplaceQuestions.clear();
    ModalScript again;
    again.Click("TFFileReplace", "BCancel");
    CurrentApi->ExtractSelected(host.ShownDir, out.path());
    QVERIFY(again.Done());
    QCOMPARE(static_cast<int>(host.ReplaceQuestions.size()), 1);
  }

  // What the question shows, and Cancel inside a folder ending the whole run.
  void cancelInsideFolderEndsRun() {
    TempDir out;
    qlp::CreateDirectory(out / "Documents");
    out.Write("Documents/" + kNotesName, "old");
    ModalScript script;
    script.Then("TFFileReplace", [](QWidget* w) {
      auto* d = static_cast<TFFileReplace*>(w);
      QCOMPARE(d->STFileName->text(), QString::fromStdString(kNotesName));
      QCOMPARE(d->STOldBytes->text(), QStringLiteral("3 bytes"));
      QCOMPARE(d->STNewBytes->text(), QStringLiteral("24 bytes"));
      QVERIFY(d->STOldModified->text().startsWith("modified on 20"));
      QCOMPARE(d->STNewModified->text(), QStringLiteral("modified on 2026-03-07 14:05:08"));
      d->BCancel->click();
    });
    CurrentApi->ExtractAll(host.ShownDir, out.path());
    QVERIFY(script.Done());
    QVERIFY(ReplaceDialogFlags().Cancelled);
    QCOMPARE(ReadFile(out / ("Documents/" + kNotesName)), std::string("old"));
    QCOMPARE(ReadFile(out / "Documents/Letters/letter.txt"), kLetter);
    QVERIFY(!qlp::DirectoryExists(out / "Music"));
    QVERIFY(!qlp::FileExists(out / "README.TXT"));
  }

  // -------------------------------------------------------------------------
  // The dialogs on their own.

  void replaceDialogAnswers_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("yesToAll");
    QTest::addColumn<bool>("noToAll");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("yes") << "BYes" << int(mrYes) << false << false << false;
    QTest::newRow("enter is yes") << "Enter" << int(mrYes) << false << false << false;
    QTest::newRow("yes to all") << "BYesToAll" << int(mrYesToAll) << true << false << false;
    QTest::newRow("no") << "BNo" << int(mrNo) << false << false << false;
    QTest::newRow("no to all") << "BNoToAll" << int(mrNoToAll) << false << true << false;
    QTest::newRow("cancel") << "BCancel" << int(mrCancel) << false << false << true;
    QTest::newRow("close box: cancel without the handler") << "Close" << int(mrCancel) << false << false << false;
    QTest::newRow("escape is cancel") << "Escape" << int(mrCancel) << false << false << true;
  }
  void replaceDialogAnswers() {
    QFETCH(QString, action);
    QFETCH(int, result);
    QFETCH(bool, yesToAll);
    QFETCH(bool, noToAll);
    QFETCH(bool, cancelled);
    ReplaceDialogFlags() = TReplaceFlags{};
    ModalScript script;
    script.Then("TFFileReplace", [action](QWidget* w) {
      if (action == "Enter") {
        QTest::keyClick(w, Qt::Key_Return);
      } else if (action == "Close") {
        w->close();
      } else if (action == "Escape") {
        QTest::keyClick(w, Qt::Key_Escape);
      } else {
        w->findChild<QPushButton*>(action)->click();
      }
    });
    TReplaceQuestion q;
    q.FileName = q.NewName = q.OldName = "x.txt";
    QCOMPARE(ShowReplaceDialog(q), result);
    QVERIFY(script.Done());
    QCOMPARE(q.NewName, std::string("x.txt"));
    const TReplaceFlags& f = ReplaceDialogFlags();
    QCOMPARE(f.YesToAll, yesToAll);
    QCOMPARE(f.NoToAll, noToAll);
    QCOMPARE(f.Cancelled, cancelled);
  }

  // Alt+O answers No to all; a dateless entry (an audio track) shows no
  // "modified on" without a date.
  void replaceDialogKeyAndDates() {
    ReplaceDialogFlags() = TReplaceFlags{};
    ModalScript script;
    script.Then("TFFileReplace", [](QWidget* w) {
      auto* r = static_cast<TFFileReplace*>(w);
      QCOMPARE(r->STOldModified->text(), QStringLiteral("modified on 2026-01-02 03:04:05"));
      QCOMPARE(r->STNewModified->text(), QString());
      QTest::keyClick(w, Qt::Key_O, Qt::AltModifier);
    });
    TReplaceQuestion q;
    q.FileName = q.NewName = q.OldName = "Track01.wav";
    q.OldModified = "modified on 2026-01-02 03:04:05";
    q.NewModified = "modified on ";
    QCOMPARE(ShowReplaceDialog(q), int(mrNoToAll));
    QVERIFY(script.Done());
    QVERIFY(ReplaceDialogFlags().NoToAll);
  }

  void renameDialogHandsBackTheName() {
    ModalScript script;
    script.Click("TFFileReplace", "BRename").Then("TFRename", [](QWidget* w) {
      auto* r = static_cast<TFRename*>(w);
      QCOMPARE(r->LEOldName->text(), QStringLiteral("old name.txt"));
      QVERIFY(r->LEOldName->isReadOnly());
      QCOMPARE(r->LENewName->selectedText(), QStringLiteral("old name.txt"));
      QTest::keyClicks(r->LENewName, "new name.txt");  // replaces the selection
      QTest::keyClick(r->LENewName, Qt::Key_Return);
    });
    TReplaceQuestion q;
    q.FileName = q.NewName = q.OldName = "old name.txt";
    QCOMPARE(ShowReplaceDialog(q), int(mrRetry));
    QVERIFY(script.Done());
    QCOMPARE(q.NewName, std::string("new name.txt"));
  }

  void passwordDialog() {
    ClearDialogPassword();
    ModalScript script;
    script.Then("TFPassword", [](QWidget* w) {
      auto* p = static_cast<TFPassword*>(w);
      QCOMPARE(p->LEPassword->echoMode(), QLineEdit::Password);
      QVERIFY(p->LEPassword->hasFocus() || QApplication::focusWidget() == p->LEPassword);
      QTest::keyClicks(p->LEPassword, "s3cret pass");
      QTest::keyClick(p->LEPassword, Qt::Key_Return);
    });
    std::string pw;
    QVERIFY(ShowPasswordDialog(pw));
    QCOMPARE(pw, std::string("s3cret pass"));
    QCOMPARE(DialogPassword(), std::string("s3cret pass"));  // serves later requests

    // Every showing starts empty; Escape is Cancel.
    ModalScript second;
    second.Then("TFPassword", [](QWidget* w) {
      QVERIFY(static_cast<TFPassword*>(w)->LEPassword->text().isEmpty());
      QTest::keyClick(w, Qt::Key_Escape);
    });
    std::string none = "untouched";
    QVERIFY(!ShowPasswordDialog(none));
    QCOMPARE(none, std::string("untouched"));
    QVERIFY(second.Done());

    // Cancel after typing is still no password: nothing typed serves the
    // next request, which the engine would otherwise answer unasked.
    ModalScript third;
    third.Then("TFPassword", [](QWidget* w) {
      QTest::keyClicks(static_cast<TFPassword*>(w)->LEPassword, "half typed");
      static_cast<TFPassword*>(w)->findChild<QPushButton*>("BitBtn2")->click();
    });
    QVERIFY(!ShowPasswordDialog(none));
    QVERIFY(third.Done());
    QCOMPARE(DialogPassword(), std::string());
    ClearDialogPassword();
    QCOMPARE(DialogPassword(), std::string());
  }

  void volumeDialog_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("name");
    QTest::newRow("ok keeps the proposal") << "Enter" << true << "arc.part2.rar";
    QTest::newRow("edited") << "Edit" << true << "other.part2.rar";
    QTest::newRow("cancel") << "BitBtn2" << false << "arc.part2.rar";
    QTest::newRow("escape") << "Escape" << false << "arc.part2.rar";
    QTest::newRow("close box") << "Close" << false << "arc.part2.rar";
  }
  void volumeDialog() {
    QFETCH(QString, action);
    QFETCH(bool, given);
    QFETCH(QString, name);
    ModalScript script;
    script.Then("TFVolume", [action](QWidget* w) {
      auto* v = static_cast<TFVolume*>(w);
      QCOMPARE(v->LENextVolume->text(), QStringLiteral("arc.part2.rar"));
      if (action == "Edit") {
        v->LENextVolume->setText("other.part2.rar");
        v->findChild<QPushButton*>("BitBtn1")->click();
      } else if (action == "Enter") {
        QTest::keyClick(v->LENextVolume, Qt::Key_Return);
      } else if (action == "Escape") {
        QTest::keyClick(v, Qt::Key_Escape);
      } else if (action == "Close") {
        v->close();
      } else {
        v->findChild<QPushButton*>(action)->click();
      }
    });
    std::string file = "arc.part2.rar";
    QCOMPARE(ShowVolumeDialog(file), given);
    QVERIFY(script.Done());
    QCOMPARE(QString::fromStdString(file), name);
  }

  // -------------------------------------------------------------------------
  // The extract command's folder dialog.

  void selectFolder_data() {
    QTest::addColumn<bool>("preselected");  // two or more rows selected
    QTest::addColumn<bool>("allow");        // false: a lone ".." row is selected
    QTest::addColumn<QString>("action");    // "accept", "toggle", "cancel"
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("selectedOnly");
    QTest::newRow("one row: all preset") << false << true << "accept" << true << false;
    QTest::newRow("two rows: selected preset") << true << true << "accept" << true << true;
    QTest::newRow("other radio, confirm without touching the tree") << false << true << "toggle" << true << true;
    QTest::newRow("back to all") << true << true << "toggle" << true << false;
    QTest::newRow("lone up-link disables selected") << false << false << "accept" << true << false;
    QTest::newRow("cancel") << false << true << "cancel" << false << false;
  }
  void selectFolder() {
    QFETCH(bool, preselected);
    QFETCH(bool, allow);
    QFETCH(QString, action);
    QFETCH(bool, result);
    QFETCH(bool, selectedOnly);
    TempDir start;
    qlp::CreateDirectory(start / "sub");
    const QString startPath = QString::fromStdString(start.path());
    ModalScript script;
    script.Then(SelectFolderDialogName, [=](QWidget* w) {
      auto* all = w->findChild<QRadioButton*>(RBExtractAllName);
      auto* sel = w->findChild<QRadioButton*>(RBExtractSelectedName);
      QVERIFY(all && sel);
      QCOMPARE(all->text(), ShellStrings.rsextractall);
      QCOMPARE(sel->text(), ShellStrings.rsextractselected);
      QCOMPARE(sel->isChecked(), preselected);
      QCOMPARE(all->isChecked(), !preselected);
      QCOMPARE(sel->isEnabled(), allow);
      auto* dialog = static_cast<QFileDialog*>(w);
      QCOMPARE(QDir(dialog->directory()).absolutePath(), startPath);
      if (action == "toggle") (preselected ? all : sel)->click();
      if (action == "cancel")
        dialog->reject();
      else
        static_cast<QDialog*>(dialog)->accept();
    });
    QString path = startPath;
    bool selected = preselected;
    QCOMPARE(SelectFolder(OwnerWidget(), path, selected, allow), result);
    QVERIFY(script.Done());
    QCOMPARE(path, startPath);
    if (result) QCOMPARE(selected, selectedOnly);
  }

  // The radio captions follow a translation, read each time the dialog opens.
  void selectFolderCaptionsFollowTranslation() {
    const TShellStrings saved = ShellStrings;
    ShellStrings.rsextractall = "Wypakuj wszystko";
    ShellStrings.rsextractselected = "Wypakuj zaznaczone";
    QString seen;
    ModalScript script;
    script.Then(SelectFolderDialogName, [&seen](QWidget* w) {
      seen = w->findChild<QRadioButton*>(RBExtractAllName)->text() + "|" +
             w->findChild<QRadioButton*>(RBExtractSelectedName)->text();
      static_cast<QFileDialog*>(w)->reject();
    });
    QString path = QDir::tempPath();
    bool selected = false;
    SelectFolder(OwnerWidget(), path, selected, true);
    ShellStrings = saved;
    QCOMPARE(seen, QStringLiteral("Wypakuj wszystko|Wypakuj zaznaczone"));
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
