// File associations on the free desktops: the user's default-application
// list, the program's .desktop file and MIME package, the memory of what a
// type opened with before, and the dialog over them. Every file goes to a
// temporary XDG_DATA_HOME and XDG_CONFIG_HOME.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ql_fileassoc.h"

using namespace ql;

namespace {

using TTicks = std::array<bool, AssociationCount>;

TTicks Ticks(std::initializer_list<const char*> Names) {
  TTicks t{};
  for (const char* n : Names)
    for (int i = 0; i < AssociationCount; ++i)
      if (AssociationName(i) == QLatin1String(n))
        t[static_cast<size_t>(i)] = true;
  return t;
}

// Counts what the dialog's logic asks of a store kept in memory.
class TMemoryStore : public TAssociationStore {
 public:
  std::map<QString, QString> Types;
  int Notified = 0;
  bool ProgramRegistered() override { return true; }
  void WriteProgramKeys(const std::vector<int>&) override {}
  std::optional<QString> ReadType(const QString& Ext) override {
    auto it = Types.find(Ext);
    return it == Types.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  void WriteType(const QString& Ext, const QString& Value) override {
    if (Ext == QLatin1String("cue")) throw std::runtime_error("refused");
    Types[Ext] = Value;
  }
  void DeleteType(const QString& Ext) override { Types.erase(Ext); }
  QString ProgramValue(const QString& Ext) const override { return "Kavrel.Quillarium." + Ext; }
  bool NamesProgram(const QString& Ext, const QString& Value) const override { return Value == ProgramValue(Ext); }
  void Notify() override { ++Notified; }
};

}  // namespace

class FileAssocTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;

  QString Data() const { return home_.path() + "/data"; }
  QString Config() const { return home_.path() + "/config"; }
  QString MimeApps() const { return Config() + "/mimeapps.list"; }
  QString DesktopFile() const { return Data() + "/applications/Kavrel.Quillarium.desktop"; }
  QString Package() const { return Data() + "/mime/packages/Kavrel.Quillarium.xml"; }

  static QByteArray Read(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void Write(const QString& Path, const QByteArray& Bytes) {
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Bytes);
  }
  // The memory as another reader of the settings file sees it.
  QVariant Memory(const QString& Ext, const QString& Name) const {
    return QSettings(Config() + "/Kavrel/Quillarium.conf", QSettings::IniFormat)
        .value("FileAssociation/" + Ext + "/" + Name);
  }
  void Apply(const TTicks& Ticked) {
    auto store = MakeDesktopAssociations();
    ApplyAssociations(*store, Ticked);
  }
  TTicks Current() {
    auto store = MakeDesktopAssociations();
    return CurrentAssociations(*store);
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    qputenv("XDG_DATA_HOME", Data().toUtf8());
    qputenv("XDG_CONFIG_HOME", Config().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Config());
  }
  void init() {
    QDir(Data()).removeRecursively();
    QDir(Config()).removeRecursively();
  }

  // A type nobody claimed: the default list gains it, the memory says it
  // was absent, and clearing the box takes it out again.
  void aTypeWithoutDefaultIsTakenAndGivenUp() {
    Apply(Ticks({"ISO", "NRG", "BIN"}));
    const QByteArray list = Read(MimeApps());
    QVERIFY(list.contains("[Default Applications]\napplication/x-cd-image=Kavrel.Quillarium.desktop\n"));
    QVERIFY(list.contains("application/x-nrg=Kavrel.Quillarium.desktop\n"));
    QCOMPARE(Memory("iso", "Exist").toInt(), 0);
    QCOMPARE(Memory("iso", "Type").toString(), QString());

    const QByteArray desktop = Read(DesktopFile());
    QVERIFY(desktop.startsWith("[Desktop Entry]\n"));
    QVERIFY(desktop.contains("\nExec=" + DesktopExecLine(QCoreApplication::applicationFilePath()).toUtf8() + "\n"));
    QVERIFY(desktop.contains("\nMimeType=application/x-cd-image;application/x-nrg;application/x-bin-disc-image;\n"));
    // The shared database has no type for .nrg and .bin; ours declares them.
    const QByteArray package = Read(Package());
    QVERIFY(package.contains("<mime-type type=\"application/x-nrg\">"));
    QVERIFY(package.contains("<glob pattern=\"*.bin\"/>"));
    QVERIFY(!package.contains("x-cd-image"));
    QCOMPARE(Current(), Ticks({"ISO", "NRG", "BIN"}));

    Apply(Ticks({"NRG"}));
    QVERIFY(!Read(MimeApps()).contains("x-cd-image"));
    QVERIFY(Read(DesktopFile()).contains("\nMimeType=application/x-nrg;\n"));
    QVERIFY(!Read(Package()).contains("*.bin"));
    QCOMPARE(Current(), Ticks({"NRG"}));
    // The memory stays after the restore.
    QCOMPARE(Memory("iso", "Exist").toInt(), 0);

    Apply({});
    QCOMPARE(Read(MimeApps()), QByteArray("[Default Applications]\n"));
    QVERIFY(!QFile::exists(Package()));
    QVERIFY(Read(DesktopFile()).contains("\nMimeType=\n"));
  }

  // Another program's default is remembered as it stood, comes back as it
  // stood, and nothing else in the list moves.
  void anotherProgramsDefaultComesBack() {
    QByteArray before =
        "# kept\n[Added Associations]\napplication/vnd.rar=other.desktop;\n\n"
        "[Default Applications]\napplication/pdf=viewer.desktop\napplication/vnd.rar = "
        "other.desktop;archiver.desktop;\n"
        "application/x-cue=\n\n[Removed Associations]\nimage/png=paint.desktop;\n";
    Write(MimeApps(), before);
    Apply(Ticks({"RAR", "CUE"}));
    QCOMPARE(Memory("rar", "Exist").toInt(), 1);
    QCOMPARE(Memory("rar", "Type").toString(), QStringLiteral("other.desktop;archiver.desktop;"));
    // A type listed without a default is remembered as existing and empty.
    QCOMPARE(Memory("cue", "Exist").toInt(), 1);
    QCOMPARE(Memory("cue", "Type").toString(), QString());
    QVERIFY(Read(MimeApps()).contains("\napplication/vnd.rar=Kavrel.Quillarium.desktop\n"));
    QVERIFY(Read(MimeApps()).startsWith("# kept\n[Added Associations]\napplication/vnd.rar=other.desktop;\n"));

    // Ticked again while ours: the memory of the other program stays.
    Apply(Ticks({"RAR", "CUE"}));
    QCOMPARE(Memory("rar", "Type").toString(), QStringLiteral("other.desktop;archiver.desktop;"));

    Apply({});
    QCOMPARE(Read(MimeApps()), before.replace("application/vnd.rar = other", "application/vnd.rar=other"));
  }

  // Associated but with no memory (or one without Exist): clearing leaves it.
  void withoutMemoryTheAssociationStays() {
    Write(DesktopFile(), "[Desktop Entry]\n");
    Write(MimeApps(),
          "[Default Applications]\napplication/x-cd-image=Kavrel.Quillarium.desktop;\n"
          "application/x-cue=Kavrel.Quillarium.desktop\n");
    Write(Config() + "/Kavrel/Quillarium.conf", "[FileAssociation]\ncue\\Type=other.desktop\n");
    QCOMPARE(Current(), Ticks({"ISO", "CUE"}));
    const QByteArray list = Read(MimeApps());
    Apply({});
    QCOMPARE(Read(MimeApps()), list);
  }

  // Without the program's desktop file at start every box is clear, even
  // for types it holds, and OK then gives up every type it remembers.
  void withoutDesktopFileBoxesStartClear() {
    Apply(Ticks({"ISO", "RAR"}));
    QVERIFY(QFile::remove(DesktopFile()));
    QCOMPARE(Current(), TTicks{});
    Apply(Current());
    QVERIFY(!Read(MimeApps()).contains("Kavrel"));
  }

  // Each associated type gets its 64 x 64 icon in the user's icon theme,
  // under its MIME type's icon name; undoing the association takes it away
  // again, but never a picture that is not the program's own.
  void typeIconsFollowTheAssociation() {
    const QString icons = Data() + "/icons/hicolor/64x64/mimetypes/";
    Write(MimeApps(), "[Default Applications]\napplication/vnd.rar=other.desktop\n");
    Apply(Ticks({"ISO", "NRG", "RAR", "CAB"}));
    const std::pair<const char*, const char*> expected[] = {
        {"application-x-cd-image.png", ":/icons/types/iso.png"},
        {"application-x-nrg.png", ":/icons/types/nrg.png"},
        {"application-vnd.rar.png", ":/icons/types/rar.png"},
    };
    for (const auto& [file, resource] : expected) {
      const QByteArray bytes = Read(icons + file);
      QCOMPARE(bytes, Read(resource));
      QCOMPARE(QImage::fromData(bytes).size(), QSize(64, 64));
    }
    QVERIFY2(!QFile::exists(icons + "application-vnd.ms-cab-compressed.png"), "CAB has no icon of its own");
    QCOMPARE(QDir(icons).entryList(QDir::Files).size(), 3);

    Write(icons + "application-x-nrg.png", "the user's own picture");
    Apply(Ticks({"ISO"}));
    QVERIFY(QFile::exists(icons + "application-x-cd-image.png"));
    QVERIFY2(!QFile::exists(icons + "application-vnd.rar.png"), "given back to the other program");
    QCOMPARE(Read(icons + "application-x-nrg.png"), QByteArray("the user's own picture"));
    Apply({});
    QVERIFY(!QFile::exists(icons + "application-x-cd-image.png"));
  }

  // An installed entry of the program's name stands for the program being
  // known to the desktop; the per-user entry that then shadows it stays in
  // the menus, as the installed one was. Run from a build, it stays out.
  void anInstalledEntryCountsAsRegistered() {
    const QString system = home_.path() + "/system";
    const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", system.toUtf8());
    Write(system + "/applications/Kavrel.Quillarium.desktop", "[Desktop Entry]\nType=Application\n");
    Write(MimeApps(), "[Default Applications]\napplication/vnd.rar=Kavrel.Quillarium.desktop\n");
    QCOMPARE(Current(), Ticks({"RAR"}));
    Apply(Ticks({"RAR"}));
    QVERIFY(!Read(DesktopFile()).contains("NoDisplay"));

    QDir(system).removeRecursively();
    Apply(Ticks({"RAR"}));
    QVERIFY(Read(DesktopFile()).contains("\nNoDisplay=true\n"));
    qputenv("XDG_DATA_DIRS", dirs);
  }

  void execLineQuoting_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/opt/q/quillarium"
                           << "\"/opt/q/quillarium\" %f";
    QTest::newRow("blanks") << "/home/a b/quillarium"
                            << "\"/home/a b/quillarium\" %f";
    QTest::newRow("quote, dollar, backtick") << "/x/\"$`q"
                                             << "\"/x/\\\\\"\\\\$\\\\`q\" %f";
    QTest::newRow("backslash") << "/x\\y/q"
                               << "\"/x\\\\\\\\y/q\" %f";
    QTest::newRow("percent") << "/x/100%/q"
                             << "\"/x/100%%/q\" %f";
  }
  void execLineQuoting() {
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(DesktopExecLine(program), exec);
  }
  void execLineRefusesControlCharacters() { QVERIFY_THROWS_EXCEPTION(std::runtime_error, DesktopExecLine("/x/a\nb")); }

  // Every OK tells the desktop, also one that changes nothing and one that
  // fails half-way; the types done before the failure stay done.
  void everyOkNotifies() {
    TMemoryStore store;
    ApplyAssociations(store, {});
    QCOMPARE(store.Notified, 1);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ApplyAssociations(store, Ticks({"ISO", "CUE"})));
    QCOMPARE(store.Notified, 2);
    QCOMPARE(store.Types["iso"], QStringLiteral("Kavrel.Quillarium.iso"));
    QVERIFY(!store.Types.count("cue"));
  }

  // Cancel (and Escape) write nothing and keep the boxes; Select all only
  // ticks them; OK writes them.
  void dialogWritesOnlyOnOk() {
    TFFileAssociation dialog(nullptr);
    QCOMPARE(FFileAssociation, &dialog);
    for (int i = 0; i < AssociationCount; ++i) QCOMPARE(dialog.Box(i)->text(), AssociationName(i));
    QCOMPARE(dialog.Box(0)->text(), QStringLiteral("ISO"));
    QCOMPARE(dialog.Box(11)->text(), QStringLiteral("CAB"));
    QCOMPARE(dialog.BBCancel->text(), QStringLiteral("Anuluj"));
    dialog.Box(9)->setChecked(true);
    QTimer::singleShot(0, &dialog, [&] { dialog.BBCancel->click(); });
    QCOMPARE(dialog.exec(), 2);
    QTimer::singleShot(0, &dialog, [&] {
      dialog.BBSelectAllClick();
      QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    QCOMPARE(dialog.exec(), 2);
    QVERIFY(!QFile::exists(MimeApps()));
    QVERIFY(!QFile::exists(DesktopFile()));
    for (int i = 0; i < AssociationCount; ++i) QVERIFY(dialog.Box(i)->isChecked());

    for (int i = 1; i < AssociationCount; ++i) dialog.Box(i)->setChecked(false);
    QTimer::singleShot(0, &dialog, [&] { dialog.BBOK->click(); });
    QCOMPARE(dialog.exec(), 1);
    QCOMPARE(Current(), Ticks({"ISO"}));
  }
};

QTEST_MAIN(FileAssocTest)
#include "fileassoc_test.moc"
