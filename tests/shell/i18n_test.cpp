// Translations: the catalogue reader on msgfmt's own output (both byte
// orders) and on damaged files, and the language commands over the real
// forms with the program's English and Polish catalogues.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtEndian>

#include "Quillarium_main.h"
#include "ext_api.h"
#include "image_window.h"
#include "ql_fileassoc.h"
#include "ql_dialogs.h"
#include "ql_filereplace.h"
#include "ql_i18n.h"
#include "ql_mofile.h"
#include "ql_settings.h"

using namespace ql;

namespace {

// resources/ holds the catalogues' sources next to the sample folder.
const QString Resources = QStringLiteral(QL_SHIPPED_SAMPLES "/..");
const QString Floppy = QStringLiteral(QL_FIXTURES "/atari/atari_ds.st");

const char* const SmallPo =
    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
    "msgid \"Open\"\nmsgstr \"Otwórz\"\n\n"
    "msgid \"Untranslated\"\nmsgstr \"\"\n\n"
    "msgctxt \"menu\"\nmsgid \"Close\"\nmsgstr \"Zamknij\"\n\n"
    "msgid \"one file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"jeden plik\"\nmsgstr[1] \"%d pliki\"\n";

QString Msgfmt() { return QStandardPaths::findExecutable(QStringLiteral("msgfmt")); }

// msgfmt's output for a catalogue source.
QByteArray Compile(const QByteArray& Po, const QString& Endianness = QStringLiteral("little")) {
  QTemporaryDir dir;
  QFile po(dir.filePath("c.po"));
  if (!po.open(QIODevice::WriteOnly)) return {};
  po.write(Po);
  po.close();
  QProcess p;
  p.start(Msgfmt(), {"--endianness=" + Endianness, "-o", dir.filePath("c.mo"), po.fileName()});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
  QFile mo(dir.filePath("c.mo"));
  return mo.open(QIODevice::ReadOnly) ? mo.readAll() : QByteArray();
}

TMOFile Parse(const QByteArray& Bytes) {
  return TMOFile::Parse(std::string_view(Bytes.constData(), static_cast<size_t>(Bytes.size())), "test.mo");
}

void Put(QByteArray& Bytes, int Offset, quint32 Value) { qToLittleEndian(Value, Bytes.data() + Offset); }
quint32 Get(const QByteArray& Bytes, int Offset) { return qFromLittleEndian<quint32>(Bytes.constData() + Offset); }

// Where the keyboard cannot reach a menu: a title or an item without an
// access key, two in one menu (or two titles) sharing one, a title's key
// that is also a shortcut with Alt. Empty when every menu is reachable.
QStringList MenuKeyFaults(QMenuBar* Bar, const QList<QAction*>& Actions) {
  QStringList faults;
  QSet<int> altShortcuts;
  for (QAction* a : Actions)
    for (const QKeySequence& k : a->shortcuts())
      if (k.count() == 1 && k[0].keyboardModifiers() == Qt::AltModifier) altShortcuts << k[0].key();
  auto check = [&faults](const QString& Where, const QList<QAction*>& Items, const QSet<int>& Taken) {
    QHash<int, QString> seen;
    for (QAction* a : Items) {
      if (a->isSeparator()) continue;
      const QString text = a->menu() ? a->menu()->title() : a->text();
      const QKeySequence key = QKeySequence::mnemonic(text);
      if (key.isEmpty()) {
        faults << Where + ": \"" + text + "\" has no access key";
        continue;
      }
      const int letter = key[0].key();
      if (seen.contains(letter)) faults << Where + ": \"" + text + "\" and \"" + seen[letter] + "\" share a key";
      if (Taken.contains(letter)) faults << Where + ": \"" + text + "\" is also a shortcut";
      seen.insert(letter, text);
    }
  };
  check(QStringLiteral("menu bar"), Bar->actions(), altShortcuts);
  QList<QMenu*> menus;
  for (QAction* a : Bar->actions())
    if (a->menu()) menus << a->menu();
  while (!menus.isEmpty()) {
    QMenu* m = menus.takeFirst();
    check(m->title(), m->actions(), {});
    for (QAction* a : m->actions())
      if (a->menu()) menus << a->menu();
  }
  return faults;
}

QString HeaderText(QTreeWidget* List) {
  QStringList captions;
  for (int i = 0; i < List->columnCount(); ++i) captions << List->headerItem()->text(i);
  return captions.join(QLatin1Char('|'));
}

}  // namespace

class I18nTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_, catalogs_;
  QString startFolder_;

 private slots:
  void initTestCase() {
    if (Msgfmt().isEmpty()) QSKIP("msgfmt (gettext) is not installed");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    qputenv("XDG_DATA_HOME", config_.path().toUtf8());
    for (const char* lang : {"en", "pl"}) {
      QFile po(Resources + "/Quillarium." + lang + ".po");
      QVERIFY2(po.open(QIODevice::ReadOnly), qPrintable(po.fileName()));
      QFile mo(catalogs_.filePath(QStringLiteral("Quillarium.%1.mo").arg(lang)));
      QVERIFY(mo.open(QIODevice::WriteOnly));
      const QByteArray bytes = Compile(po.readAll());
      QVERIFY(!bytes.isEmpty());
      mo.write(bytes);
    }
    startFolder_ = QDir::currentPath();
  }
  void cleanup() {
    TranslationCatalog.reset();
    ResourceStrings = TResourceStrings{};
    ShellStrings = TShellStrings{};
    QDir::setCurrent(startFolder_);
  }

  // Every button of the overwrite dialog has an access key of its own, in
  // English and in Polish, and a dialog made after the language was chosen
  // speaks it.
  void replaceDialogKeysInBothLanguages() {
    const auto keys = [](TFFileReplace& Form) {
      QStringList out;
      for (QPushButton* b : {Form.BYes, Form.BYesToAll, Form.BRename, Form.BNo, Form.BNoToAll, Form.BCancel}) {
        const qsizetype at = b->text().indexOf('&');
        out << (at >= 0 && at + 1 < b->text().size() ? b->text().mid(at + 1, 1).toLower() : QString());
      }
      return out;
    };
    const auto distinct = [](const QStringList& Keys) {
      return !Keys.contains(QString()) && QSet<QString>(Keys.begin(), Keys.end()).size() == Keys.size();
    };
    QDir::setCurrent(catalogs_.path());
    QWidget owner;
    SetDialogOwner(&owner);
    TFFileReplace& form = FileReplaceForm();
    QVERIFY2(distinct(keys(form)), qPrintable(keys(form).join(',')));
    LoadCatalog(QStringLiteral("Quillarium.pl.mo"));
    TranslateForm(&form);
    QCOMPARE(form.BCancel->text(), QStringLiteral("&Anuluj"));
    QVERIFY2(distinct(keys(form)), qPrintable(keys(form).join(',')));
    LoadCatalog(QStringLiteral("Quillarium.en.mo"));
    TranslateForm(&form);
    QCOMPARE(form.BNoToAll->text(), QStringLiteral("N&o to All"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Confirm file replace"));

    LoadCatalog(QStringLiteral("Quillarium.pl.mo"));
    SetDialogOwner(&owner);  // the next one is made anew
    QCOMPARE(FileReplaceForm().BYes->text(), QStringLiteral("&Tak"));
    SetDialogOwner(nullptr);
  }

  void readsMsgfmtOutputInBothByteOrders_data() {
    QTest::addColumn<QString>("endianness");
    QTest::newRow("little") << "little";
    QTest::newRow("big") << "big";
  }
  void readsMsgfmtOutputInBothByteOrders() {
    QFETCH(QString, endianness);
    const QByteArray bytes = Compile(SmallPo, endianness);
    QVERIFY(!bytes.isEmpty());
    const TMOFile mo = Parse(bytes);
    QCOMPARE(QString::fromStdString(mo.Translate("Open")), QStringLiteral("Otwórz"));
    // A plural is found by its singular and gives its first form.
    QCOMPARE(mo.Translate("one file"), std::string("jeden plik"));
    // Entries with a context are not plain texts; the header is no text.
    QCOMPARE(mo.Translate("Close"), std::string());
    QCOMPARE(mo.Translate(""), std::string());
    QCOMPARE(mo.Translate("Untranslated"), std::string());
    QCOMPARE(mo.Translate("Missing"), std::string());
  }

  // Each field that points into the file is checked against its size.
  void refusesDamagedCatalogues_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = Compile(SmallPo);
    QVERIFY(!good.isEmpty());
    const quint32 originals = Get(good, 12), translations = Get(good, 16);
    auto patched = [&](int Offset, quint32 Value) {
      QByteArray b = good;
      Put(b, Offset, Value);
      return b;
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut in the header") << good.left(20);
    QTest::newRow("no signature") << patched(0, 0x12345678);
    QTest::newRow("unknown revision") << patched(4, 0x00020000);
    QTest::newRow("count past the end") << patched(8, 0x10000000);
    QTest::newRow("largest count") << patched(8, 0xffffffff);
    QTest::newRow("originals past the end") << patched(12, static_cast<quint32>(good.size()) - 4);
    QTest::newRow("translations at 4 GiB") << patched(16, 0xfffffff0);
    QTest::newRow("string length past the end") << patched(static_cast<int>(originals) + 8, 0xffffffff);
    QTest::newRow("string offset past the end") << patched(static_cast<int>(translations) + 12, 0xfffffff8);
    QTest::newRow("cut in the strings") << good.left(good.size() - 8);
    const QByteArray latin2 =
        Compile(QByteArray(SmallPo).replace("charset=UTF-8", "charset=ISO-8859-2").replace("Otwórz", "Otw\xf3rz"));
    QVERIFY(!latin2.isEmpty());
    QTest::newRow("not in UTF-8") << latin2;
  }
  void refusesDamagedCatalogues() {
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(ECatalogError, Parse(bytes));
  }

  void withoutCatalogueNothingChanges() {
    TFSettings settings;
    const QString title = settings.windowTitle();
    QCOMPARE(TranslateText("Settings..."), QStringLiteral("Settings..."));
    TranslateForm(&settings);
    QCOMPARE(settings.windowTitle(), title);
    QCOMPARE(settings.CBShowAllSessions->text(), QStringLiteral("Show all sessions"));
  }

  // Polish turns every named form and the run-time texts; English (keyed
  // by the Polish captions) turns back the main window and the settings
  // dialog only.
  void polishThenEnglish() {
    QDir::setCurrent(catalogs_.path());
    auto w = ShowMainWindow();
    QVERIFY(w);
    QMenuBar* menu = w->menuBar();
    QAction* fileMenu = menu->actions().value(0);
    QToolBar* tools = w->ToolBar1;
    QWidget* closeButton = tools->widgetForAction(w->ACloseFile);
    auto* structure = w->findChild<QLabel*>("Panel4");
    QVERIFY(fileMenu && closeButton && structure);

    w->OpenImageFile(Floppy);
    QCOMPARE(HeaderText(w->LVFileList), QStringLiteral("File Name|Size|Type|Time|Attributes"));
    w->MenuItem4Click();
    QCOMPARE(fileMenu->text(), QStringLiteral("&Plik"));
    QCOMPARE(w->ACloseFile->text(), QStringLiteral("Za&mknij plik"));
    QCOMPARE(static_cast<QToolButton*>(closeButton)->text(), QStringLiteral("Zamknij"));
    QCOMPARE(structure->text(), QStringLiteral(" Struktura pliku:"));
    QCOMPARE(FSettings->windowTitle(), QStringLiteral("Ustawienia..."));
    QCOMPARE(FSettings->CBShowAllSessions->text(), QStringLiteral("Pokaż wszystkie sesje"));
    QCOMPARE(FSettings->BBCancel->text(), QStringLiteral("Anuluj"));
    QCOMPARE(FFileAssociation->windowTitle(), QStringLiteral("Skojarzenia plików"));
    QCOMPARE(FFileAssociation->CheckGroup1->title(), QStringLiteral("Skojarz z plikami"));
    QCOMPARE(ShellStrings.rsextractall, QStringLiteral("Wypakuj wszystko"));
    // The open image keeps its columns; the next one shows the new texts,
    // and so do the entries it makes.
    QCOMPARE(HeaderText(w->LVFileList), QStringLiteral("File Name|Size|Type|Time|Attributes"));
    w->OpenImageFile(Floppy);
    QCOMPARE(HeaderText(w->LVFileList), QStringLiteral("Nazwa pliku|Rozmiar|Typ|Czas|Atrybuty"));
    bool sawType = false;
    for (int i = 0; i < w->LVFileList->topLevelItemCount(); ++i) {
      const QString type = w->LVFileList->topLevelItem(i)->text(2);
      QVERIFY2(type == "Plik" || type == "Folder", qPrintable(type));
      sawType = true;
    }
    QVERIFY(sawType);
    // Status panels are not translated.
    QCOMPARE(w->StatusPanel(2)->text().left(5), QStringLiteral("Total"));

    w->MenuItem3Click();
    QCOMPARE(fileMenu->text(), QStringLiteral("&File"));
    QCOMPARE(static_cast<QToolButton*>(closeButton)->text(), QStringLiteral("Close"));
    QCOMPARE(structure->text(), QStringLiteral(" File structure:"));
    QCOMPARE(FSettings->windowTitle(), QStringLiteral("Settings..."));
    QCOMPARE(FSettings->BBCancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(FFileAssociation->windowTitle(), QStringLiteral("Skojarzenia plików"));
    QCOMPARE(QString::fromStdString(ResourceStrings.cpfilename), QStringLiteral("Nazwa pliku"));
    w->close();
  }

  // Every menu title and item can be reached from the keyboard, in each
  // language, each key once per menu.
  void menusHaveDistinctAccessKeys() {
    QDir::setCurrent(catalogs_.path());
    auto w = CreateForms({});
    QMenuBar* bar = w->menuBar();
    const QList<QAction*> actions = w->findChildren<QAction*>();
    QStringList faults = MenuKeyFaults(bar, actions);
    QVERIFY2(faults.isEmpty(), qPrintable("English: " + faults.join("; ")));
    w->MenuItem4Click();
    QCOMPARE(bar->actions().value(0)->text(), QStringLiteral("&Plik"));
    faults = MenuKeyFaults(bar, actions);
    QVERIFY2(faults.isEmpty(), qPrintable("Polish: " + faults.join("; ")));
    w->MenuItem3Click();
    QCOMPARE(bar->actions().value(0)->text(), QStringLiteral("&File"));
    faults = MenuKeyFaults(bar, actions);
    QVERIFY2(faults.isEmpty(), qPrintable("English again: " + faults.join("; ")));
    // Tooltips show the caption without its access-key mark.
    QCOMPARE(w->AOpenFile->toolTip(), QStringLiteral("Open file... (Ctrl+O)"));
  }

  // Beside the program or in the current folder; anywhere else it is not
  // found, and nothing changes.
  void aMissingCatalogueChangesNothing() {
    QTemporaryDir empty;
    QDir::setCurrent(empty.path());
    auto w = CreateForms({});
    QVERIFY_THROWS_EXCEPTION(ECatalogError, w->MenuItem4Click());
    QVERIFY(!TranslationCatalog);
    QCOMPARE(FSettings->windowTitle(), QStringLiteral("Settings..."));
    QCOMPARE(ResourceStrings.cpfilename, std::string("File Name"));

    QDir::setCurrent(catalogs_.path());
    w->MenuItem4Click();
    QVERIFY(TranslationCatalog);
    // A damaged catalogue keeps the one loaded before.
    QFile bad(empty.filePath("Quillarium.en.mo"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a catalogue at all, just text");
    bad.close();
    QDir::setCurrent(empty.path());
    const TMOFile* before = TranslationCatalog.get();
    QVERIFY_THROWS_EXCEPTION(ECatalogError, w->MenuItem3Click());
    QCOMPARE(TranslationCatalog.get(), before);
    QCOMPARE(FSettings->windowTitle(), QStringLiteral("Ustawienia..."));
  }
};

QTEST_MAIN(I18nTest)
#include "i18n_test.moc"
