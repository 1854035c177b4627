// The about box and the help command.
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Quillarium_main.h"
#include "message_boxes.h"
#include "ql_about.h"
#include "ql_update.h"

using namespace ql;

// Links are recorded in opened_ instead of being launched, and user settings live in a temporary
// folder, so the test touches neither the desktop nor real settings.
class AboutTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;
  QList<QUrl> opened_;
  // Gathers the texts of message boxes in Texts; init clears them before each test.
  MessageBoxes boxes_;

 public slots:
  void Open(const QUrl& Url) { opened_ << Url; }

 private slots:
  void initTestCase() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    // The link check below expects exactly this address, port included, so the about box's link
    // follows this setting.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Kavrel", "Quillarium")
        .setValue("WebServer", "http://www.kavrel.example:8080");
    // Open must be a slot, since setUrlHandler calls it by name.
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  void cleanupTestCase() {
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  void init() {
    opened_.clear();
    boxes_.Texts.clear();
  }

  // The title and the link; the link and OK do what they say.
  void AboutBox() {
    QWidget owner;
    TFAbout about(&owner);
    QCOMPARE(about.windowTitle(), QString("About Quillarium"));
    QCOMPARE(about.size(), QSize(336, 251));
    QCOMPARE(about.LProgramTitle->text(), QString("Kavrel Quillarium v1.10"));
    QVERIFY(about.LWebSiteLink->text().contains("www.kavrel.example"));
    emit about.LWebSiteLink->linkActivated(QString());
    QCOMPARE(opened_, QList<QUrl>{QUrl("http://www.kavrel.example:8080")});

    // Queued with a zero delay, so the click lands inside exec's own event loop and exec returns
    // mrOk.
    QTimer::singleShot(0, about.BOK, &QPushButton::click);
    QCOMPARE(about.exec(), int(mrOk));
  }

  // The help file beside the executable: opened when there, a message
  // naming it when not.
  void Help() {
    const QString path = HelpFilePath();
    QCOMPARE(path, QCoreApplication::applicationDirPath() + "/Quillarium.chm");
    // Removed first, so the missing-file case holds whatever an earlier run left behind.
    QFile::remove(path);
    OpenHelp(nullptr);
    QCOMPARE(boxes_.Texts, QStringList{"Cannot find the help file " + path + "."});
    QVERIFY(opened_.isEmpty());

    boxes_.Texts.clear();
    // An empty file is enough: only its presence is checked before opening.
    QFile help(path);
    QVERIFY(help.open(QIODevice::WriteOnly));
    help.close();
    OpenHelp(nullptr);
    QFile::remove(path);
    QVERIFY(boxes_.Texts.isEmpty());
    QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(path)});
  }
};

QTEST_MAIN(AboutTest)
#include "about_test.moc"
