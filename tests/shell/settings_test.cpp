// The settings store over the user's INI file and the settings dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ql_config.h"
#include "ql_settings.h"

using namespace ql;

// Each test reads and writes a store inside a temporary directory, and init empties that store
// first, so every test starts with every value absent.
class SettingsTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;

  // The path where a user-scope QSettings for organization Kavrel and application Quillarium keeps
  // its file once setPath has moved the user scope into config_; the tests read this file directly
  // to see what really reached the disk.
  QString StoreFile() const { return config_.path() + QStringLiteral("/Kavrel/Quillarium.conf"); }
  // An empty array stands for a file not yet written; the cancel test searches these bytes for key
  // names.
  QByteArray StoreBytes() const {
    QFile f(StoreFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // What another program reading the file would see, bypassing this process's cache.
  QVariant OnDisk(const QString& Key) const { return QSettings(StoreFile(), QSettings::IniFormat).value(Key); }

 private slots:
  // setPath affects only QSettings objects built after it, so it comes before any test or settings
  // code opens the store.
  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
  }
  // sync pushes the cleared store to disk so that readers opening the file afresh see no leftover
  // keys.
  void init() {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kavrel"), QStringLiteral("Quillarium"));
    s.clear();
    s.sync();
  }

  // Only ShowToolbar defaults to true; absent integers and dates read as zero, strings as empty,
  // and a sub key that was never written also reads zero.
  void absentValuesGiveTheDefaults() {
    QCOMPARE(ReadSettingInteger("Updates"), 0);
    QCOMPARE(ReadSettingBool("ShowToolbar"), true);
    QCOMPARE(ReadSettingString("CDAudiotName"), QString());
    QCOMPARE(ReadSettingDate("LastCheck"), 0.0);
    QCOMPARE(ReadSubKeyInteger("ViewParam\\TISOTree\\Name", "Width"), 0);
  }

  // Every write is in the file when the operation returns, under the
  // value names the program has always used.
  void writesReachTheFileAtOnce() {
    QVERIFY(StoreFile().startsWith(config_.path()));
    WriteSettingBool("ShowToolbar", false);
    // Booleans are stored as the text 0 and 1, so they are compared as strings.
    QCOMPARE(OnDisk("ShowToolbar").toString(), QStringLiteral("0"));
    WriteSettingBool("ShowAllSessions", true);
    QCOMPARE(OnDisk("ShowAllSessions").toString(), QStringLiteral("1"));
    WriteSettingInteger("Updates", -1);
    QCOMPARE(OnDisk("Updates").toInt(), -1);
    WriteSettingString("CDAudioCDTextName", "[artist] - [title]");
    QCOMPARE(OnDisk("CDAudioCDTextName").toString(), QStringLiteral("[artist] - [title]"));
    // The backslash key path becomes nested INI groups, read back with slashes as
    // ViewParam/TISOTree/Size/Width.
    WriteSubKeyInteger("ViewParam\\TISOTree\\Size", "Width", 77);
    QCOMPARE(OnDisk("ViewParam/TISOTree/Size/Width").toInt(), 77);
    WriteSettingDate("LastCheck", 45000.75);
    QCOMPARE(OnDisk("LastCheck").toDouble(), 45000.75);

    QCOMPARE(ReadSettingBool("ShowToolbar"), false);
    QCOMPARE(ReadSettingInteger("Updates"), -1);
    QCOMPARE(ReadSettingString("CDAudioCDTextName"), QStringLiteral("[artist] - [title]"));
    QCOMPARE(ReadSubKeyInteger("ViewParam\\TISOTree\\Size", "Width"), 77);
    QCOMPARE(ReadSubKeyInteger("ViewParam\\TISOTree\\Name", "Width"), 0);
  }

  // Each row leaves raw text in the file and states what each reader makes of it: anything but 0
  // is true, even text that is no number; 45000.99 is 0 as an integer but its whole day 45000 as a
  // date.
  void valuesAsOtherProgramsLeaveThem_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<int>("asInteger");
    QTest::addColumn<double>("asDate");
    QTest::newRow("zero") << "0" << false << 0 << 0.0;
    QTest::newRow("one") << "1" << true << 1 << 1.0;
    QTest::newRow("any other number is true") << "5" << true << 5 << 5.0;
    QTest::newRow("negative") << "-3" << true << -3 << -3.0;
    QTest::newRow("time of day is cut off") << "45000.99" << true << 0 << 45000.0;
    QTest::newRow("not a number") << "abc" << true << 0 << 0.0;
  }
  void valuesAsOtherProgramsLeaveThem() {
    QFETCH(QString, text);
    {
      // This object is destroyed at the closing brace, which writes the file before the store
      // reloads it.
      QSettings s(StoreFile(), QSettings::IniFormat);
      s.setValue("Value", text);
    }
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Kavrel", "Quillarium").sync();  // reload
    QTEST(ReadSettingBool("Value"), "asBool");
    QTEST(ReadSettingInteger("Value"), "asInteger");
    QTEST(ReadSettingDate("Value"), "asDate");
  }

  // Day 0 is 30 December 1899, so 1 January 2000 is day 36526; converting back drops the time of
  // day, here .6.
  void daysCountFromTheEndOf1899() {
    QCOMPARE(DateToDateTime(QDate(1899, 12, 30)), 0.0);
    QCOMPARE(DateToDateTime(QDate(2000, 1, 1)), 36526.0);
    QCOMPARE(DateTimeToDate(36526.6), QDate(2000, 1, 1));
    QCOMPARE(DateTimeToDate(Today()), QDate::currentDate());
  }

  // OK writes the controls; a blank pattern is stored as the first item,
  // a typed one as typed.
  void okWritesTheControls() {
    // Checking ShowAllStructures stores ShowPreferred as 0.
    TFSettings form;
    form.CBShowAllStructures->setChecked(true);
    form.CBShowAllSessions->setChecked(false);
    // A pattern of only blanks is replaced by the first item, which the box then shows; a typed
    // pattern keeps its outer spaces.
    form.CBNameCDText->setEditText(" \t ");
    form.CBName->setEditText(" my [track] ");
    form.SetUpdatesIndex(2);
    // exec runs its own event loop, so the click is queued to fire once the dialog is running.
    QTimer::singleShot(0, form.BBOK, &QPushButton::click);
    QCOMPARE(form.exec(), int(mrOk));

    QCOMPARE(OnDisk("ShowPreferred").toString(), QStringLiteral("0"));
    QCOMPARE(OnDisk("ShowAllSessions").toString(), QStringLiteral("0"));
    QCOMPARE(OnDisk("CDAudioCDTextName").toString(), QStringLiteral("[track] [artist] - [title]"));
    QCOMPARE(OnDisk("CDAudiotName").toString(), QStringLiteral(" my [track] "));
    QCOMPARE(OnDisk("Updates").toInt(), 2);
    QCOMPARE(form.CBNameCDText->currentText(), QStringLiteral("[track] [artist] - [title]"));
  }

  // Cancel and Escape write nothing and keep what the user changed.
  void cancelWritesNothing_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel") << false;
    QTest::newRow("Escape") << true;
  }
  void cancelWritesNothing() {
    QFETCH(bool, escape);
    TFSettings form;
    form.CBShowAllSessions->setChecked(true);
    form.CBName->setEditText("audiotrack[track]");
    form.SetUpdatesIndex(3);
    QTimer::singleShot(0, &form, [&] {
      if (escape)
        QTest::keyClick(&form, Qt::Key_Escape);
      else
        form.BBCancel->click();
    });
    // Both routes end exec with mrCancel, and none of the three changed keys may appear in the
    // file.
    QCOMPARE(form.exec(), int(mrCancel));
    QVERIFY(!StoreBytes().contains("ShowAllSessions"));
    QVERIFY(!StoreBytes().contains("CDAudiotName"));
    QVERIFY(!StoreBytes().contains("Updates"));
    QVERIFY(form.CBShowAllSessions->isChecked());
    QCOMPARE(form.CBName->currentText(), QStringLiteral("audiotrack[track]"));
    QCOMPARE(form.UpdatesIndex(), 3);
  }

  // A fresh form shows item 0; any stored value outside 0 to 3, such as -1, 4 or 1000, leaves no
  // item chosen and reads back as -1.
  void updatesOutsideTheItemsShowNoChoice() {
    TFSettings form;
    QCOMPARE(form.UpdatesIndex(), 0);
    for (int stored : {-1, 4, 1000}) {
      form.SetUpdatesIndex(stored);
      QCOMPARE(form.UpdatesIndex(), -1);
    }
    form.SetUpdatesIndex(1);
    QCOMPARE(form.UpdatesIndex(), 1);
  }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
