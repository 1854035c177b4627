// The extraction dialogs driven as a user drives them: the progress dialog
// running real extractions, every answer of the overwrite dialog (with the
// rename dialog behind it), the password and next-volume dialogs and the
// extract folder dialog with its radio buttons. Modal dialogs are answered
// from a timer (ModalScript).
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
#include <map>

#include "dialog_host.h"
#include "fake_tree.h"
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

// The bytes a fake entry serves: all of them, or the first Count.
std::string Pattern(const TEntry& e, int64_t Count = -1) {
  const int64_t n = Count < 0 ? e.Size : Count;
  std::string s(static_cast<size_t>(n), '\0');
  for (int64_t i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>((i + e.ID) & 0xFF);
  return s;
}

// Every file below Root by relative path, with its bytes.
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

QWidget* OwnerWidget() {
  static QWidget* owner = new QWidget;
  return owner;
}

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

  DialogHost host;
  std::unique_ptr<HostScope> scope;
  FakeImage image;
  FakeTree* tree = nullptr;
  // The list as the main window would show the root: folders, then files.
  std::vector<TEntry*> rootItems;
  TDirectoryEntry* docs = nullptr;

  std::vector<TEntry*> Items(std::initializer_list<const char*> Names) {
    std::vector<TEntry*> r;
    for (TEntry* e : rootItems)
      for (const char* n : Names)
        if (e->Name == n) r.push_back(e);
    return r;
  }

 private slots:
  void initTestCase() {
    scope = std::make_unique<HostScope>(host);
    CreateDialogs(OwnerWidget());
    tree = image.AddTree("Fake");
    TDirectoryEntry* root = tree->Root();
    docs = tree->Folder(root, "Docs");
    TDirectoryEntry* inner = tree->Folder(docs, "Inner");
    tree->File(inner, "deep.txt", 3000, "2026-03-07 14:05:08");
    tree->File(docs, "note.txt", 17);
    tree->File(root, "a.txt", 5000);
    tree->File(root, "empty.dat", 0);
    tree->File(root, "d.bin", 4096);
    for (TDirectoryEntry* d : root->Directories) rootItems.push_back(d);
    for (TFileEntry* f : root->Files) rootItems.push_back(f);
  }
  void cleanupTestCase() { scope.reset(); }

  // -------------------------------------------------------------------------
  // The progress dialog.

  void extractIntoEmptyFolder_data() {
    QTest::addColumn<bool>("selected");
    QTest::newRow("all") << false;
    QTest::newRow("selected") << true;
  }
  void extractIntoEmptyFolder() {
    QFETCH(bool, selected);
    TempDir out;
    std::vector<TEntry*> items = selected ? Items({"Docs", "d.bin"}) : rootItems;

    // The dialog as RunProgressDialog makes it, kept to read its bars afterwards.
    TFProgress dialog(OwnerWidget());
    FProgress = &dialog;
    dialog.Setup(tree->Root(), items, out.path());
    const int64_t expectTotal = selected ? 3000 + 17 + 4096 : 3000 + 17 + 5000 + 0 + 4096;
    QCOMPARE(dialog.Total(), expectTotal);
    QCOMPARE(ExtractionList.Count(), selected ? 3 : 5);
    dialog.exec();
    FProgress = nullptr;

    std::map<std::string, std::string> expect{
        {"Docs/", ""},
        {"Docs/Inner/", ""},
        {"Docs/Inner/deep.txt", Pattern(*docs->Directories[1]->Files[0])},
        {"Docs/note.txt", Pattern(*docs->Files[0])},
        {"d.bin", Pattern(*tree->Root()->Files[2])},
    };
    if (!selected) {
      expect["a.txt"] = Pattern(*tree->Root()->Files[0]);
      expect["empty.dat"] = "";
    }
    QCOMPARE(FilesBelow(out.path()), expect);
    QVERIFY(host.Messages.empty());
    // Both bars end full, the total one counting 2048-byte blocks.
    QCOMPARE(dialog.TotalBar().Max(), expectTotal / 2048);
    QCOMPARE(dialog.PBTotal->value(), dialog.PBTotal->maximum());
    QCOMPARE(dialog.PBFile->value(), dialog.PBFile->maximum());
    QVERIFY(dialog.PBTotal->maximum() > 0);
    // A file inside a folder walk shows its name.
    QCOMPARE(dialog.STName->text(), QStringLiteral("note.txt"));
    QVERIFY(dialog.isHidden());
  }

  // The ".." row of a sub-folder listing holds nothing and writes nothing.
  void upLinkRowWritesNothing() {
    TempDir out;
    std::vector<TEntry*> items;
    for (TDirectoryEntry* d : docs->Directories) items.push_back(d);  // "..", "Inner"
    for (TFileEntry* f : docs->Files) items.push_back(f);
    QCOMPARE(items.front()->Name, std::string(".."));
    RunProgressDialog(OwnerWidget(), docs, out.path(), items);
    QCOMPARE(FilesBelow(out.path()),
             (std::map<std::string, std::string>{{"Inner/", ""},
                                                 {"Inner/deep.txt", Pattern(*docs->Directories[1]->Files[0])},
                                                 {"note.txt", Pattern(*docs->Files[0])}}));
  }

  // No selection with "Extract selected": nothing to do, the dialog closes at once.
  void emptySelectionClosesAtOnce() {
    TempDir out;
    QElapsedTimer t;
    t.start();
    RunProgressDialog(OwnerWidget(), tree->Root(), out.path(), {});
    QVERIFY(t.elapsed() < 2000);
    QVERIFY(FilesBelow(out.path()).empty());
  }

  // Abort during a large file: the bytes written so far stay, the run stops
  // within a fraction of a second. Closing the window or Escape do not stop it.
  void abortDuringLargeFile() {
    FakeImage big;
    FakeTree* t = big.AddTree("Big");
    TFileEntry* large = t->File(t->Root(), "large.bin", 256 << 20);
    t->File(t->Root(), "after.bin", 100);
    std::vector<TEntry*> items{large, t->Root()->Files[1]};
    TempDir out;
    QElapsedTimer clicked;
    auto running = [](QWidget* w) { return static_cast<TFProgress*>(w)->PBFile->value() > 0; };
    ModalScript script;
    script
        .Then("TFProgress",
              [](QWidget* w) {
                QTest::keyClick(w, Qt::Key_Escape);
                w->close();
              },
              running)
        .Then("TFProgress",
              [&clicked](QWidget* w) {
                QVERIFY(w->isVisible());
                QVERIFY(!ProgressAborted());
                clicked.start();
                static_cast<TFProgress*>(w)->BBAbort->click();
              },
              running);
    RunProgressDialog(OwnerWidget(), t->Root(), out.path(), items);
    QVERIFY(script.Done());
    QVERIFY2(clicked.elapsed() < 500, qPrintable(QString::number(clicked.elapsed()) + " ms"));
    const std::string written = ReadFile(out / "large.bin");
    QVERIFY(written.size() > 0);
    QVERIFY(static_cast<int64_t>(written.size()) < large->Size);
    QVERIFY(written == Pattern(*large, static_cast<int64_t>(written.size())));
    QVERIFY(!qlp::FileExists(out / "after.bin"));
  }

  // -------------------------------------------------------------------------
  // The overwrite dialog on a second extraction into the same folder.

  void overwriteAnswers_data() {
    QTest::addColumn<QStringList>("answers");  // button, or "Rename:<name>" / "RenameCancel" / "Close"
    QTest::addColumn<QStringList>("fresh");    // files holding the image's bytes afterwards
    QTest::addColumn<QStringList>("kept");     // files still holding "old"
    QTest::addColumn<int>("questions");
    QTest::newRow("yes, no") << QStringList{"BYes", "BNo"} << QStringList{"a.txt"} << QStringList{"d.bin"} << 2;
    QTest::newRow("no, yes") << QStringList{"BNo", "BYes"} << QStringList{"d.bin"} << QStringList{"a.txt"} << 2;
    QTest::newRow("yes to all") << QStringList{"BYesToAll"} << QStringList{"a.txt", "d.bin"} << QStringList{} << 1;
    QTest::newRow("no to all") << QStringList{"BNoToAll"} << QStringList{} << QStringList{"a.txt", "d.bin"} << 1;
    QTest::newRow("rename to a free name") << QStringList{"Rename:a2.txt", "BNo"} << QStringList{"a2.txt"}
                                           << QStringList{"a.txt", "d.bin"} << 2;
    QTest::newRow("rename to a taken name asks again")
        << QStringList{"Rename:d.bin", "BYes", "BNo"} << QStringList{"d.bin"} << QStringList{"a.txt"} << 3;
    QTest::newRow("rename left unchanged asks again")
        << QStringList{"Rename:a.txt", "BNo", "BNo"} << QStringList{} << QStringList{"a.txt", "d.bin"} << 3;
    QTest::newRow("rename cancelled asks again")
        << QStringList{"RenameCancel", "BYes", "BNo"} << QStringList{"a.txt"} << QStringList{"d.bin"} << 3;
    QTest::newRow("cancel ends the run") << QStringList{"BCancel"} << QStringList{} << QStringList{"a.txt", "d.bin"}
                                         << 1;
    QTest::newRow("closing the dialog is cancel")
        << QStringList{"Close"} << QStringList{} << QStringList{"a.txt", "d.bin"} << 1;
  }
  void overwriteAnswers() {
    QFETCH(QStringList, answers);
    QFETCH(QStringList, fresh);
    QFETCH(QStringList, kept);
    QFETCH(int, questions);
    TempDir out;
    out.Write("a.txt", "old");
    out.Write("d.bin", "old");
    host.ReplaceQuestions.clear();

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
    RunProgressDialog(OwnerWidget(), tree->Root(), out.path(), Items({"a.txt", "d.bin"}));
    QVERIFY2(script.Done(), qPrintable(QString::number(script.Left()) + " answers left"));
    QCOMPARE(static_cast<int>(host.ReplaceQuestions.size()), questions);
    for (const QString& f : fresh) {
      const std::string got = ReadFile(out / f.toStdString());
      QVERIFY2(got != "old" && !got.empty(), qPrintable(f));
    }
    for (const QString& f : kept) QVERIFY2(ReadFile(out / f.toStdString()) == "old", qPrintable(f));

    // The next run starts with no sticky answer: it asks again.
    host.ReplaceQuestions.clear();
    ModalScript again;
    again.Click("TFFileReplace", "BCancel");
    RunProgressDialog(OwnerWidget(), tree->Root(), out.path(), Items({"a.txt", "d.bin"}));
    QVERIFY(again.Done());
    QCOMPARE(static_cast<int>(host.ReplaceQuestions.size()), 1);
  }

  // What the question shows, and Cancel inside a folder ending the whole run.
  void cancelInsideFolderEndsRun() {
    TempDir out;
    qlp::CreateDirectory(out / "Docs");
    out.Write("Docs/note.txt", "old");
    ModalScript script;
    script.Then("TFFileReplace", [](QWidget* w) {
      auto* d = static_cast<TFFileReplace*>(w);
      QCOMPARE(d->STFileName->text(), QStringLiteral("note.txt"));
      QCOMPARE(d->STOldBytes->text(), QStringLiteral("3 bytes"));
      QCOMPARE(d->STNewBytes->text(), QStringLiteral("17 bytes"));
      QVERIFY(d->STOldModified->text().startsWith("modified on 20"));
      QCOMPARE(d->STNewModified->text(), QStringLiteral("modified on "));
      d->BCancel->click();
    });
    RunProgressDialog(OwnerWidget(), tree->Root(), out.path(), Items({"Docs", "a.txt"}));
    QVERIFY(script.Done());
    QVERIFY(ReplaceDialogFlags().Cancelled);
    QCOMPARE(ReadFile(out / "Docs/note.txt"), std::string("old"));
    QVERIFY(!qlp::FileExists(out / "a.txt"));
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
    QTest::newRow("escape does nothing") << "Escape" << int(mrNo) << false << false << false;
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
        QVERIFY(w->isVisible());
        static_cast<TFFileReplace*>(w)->BNo->click();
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
