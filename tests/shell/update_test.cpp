// The update check against a small HTTP server of the test's own on
// 127.0.0.1 (no other network): the manual and the automatic check, what
// they say for each answer, what they send, the server setting, and the
// home page.
#include <QApplication>
#include <QElapsedTimer>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "Quillarium_main.h"
#include "dialog_host.h"
#include "message_boxes.h"
#include "ql_config.h"
#include "ql_update.h"

using namespace ql;

namespace {

// Answers every request with one status and body, and keeps the requests.
// With Location set, the version file is moved there (302) instead.
class VersionServer : public QObject {
 public:
  int Status = 200;
  QByteArray Body;
  QByteArray Location;
  QList<QByteArray> Requests;

  VersionServer() {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
          buffer_[s] += s->readAll();
          if (!buffer_[s].contains("\r\n\r\n")) return;
          Requests << buffer_.take(s);
          if (!Location.isEmpty() && Requests.last().startsWith("GET /ql_version.txt "))
            s->write("HTTP/1.1 302 Moved\r\nLocation: " + Location +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          else
            s->write("HTTP/1.1 " + QByteArray::number(Status) + " X\r\nContent-Type: text/plain\r\nContent-Length: " +
                   QByteArray::number(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body);
          s->disconnectFromHost();
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  bool Listen() { return server_.listen(QHostAddress::LocalHost); }
  QString Address() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  quint16 Port() const { return server_.serverPort(); }
  void Close() { server_.close(); }

 private:
  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> buffer_;
};

}  // namespace

class UpdateTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;
  std::unique_ptr<VersionServer> server_;
  std::unique_ptr<VersionServer> other_;  // another host
  MessageBoxes boxes_;
  QList<QUrl> opened_;

  void UseServer(const QString& Address) {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Kavrel", "Quillarium").setValue("WebServer", Address);
  }

 public slots:
  void Open(const QUrl& Url) { opened_ << Url; }

 private slots:
  void initTestCase() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    // Whatever the program hands the browser ends up here.
    QDesktopServices::setUrlHandler("http", this, "Open");
    QDesktopServices::setUrlHandler("https", this, "Open");
  }
  void init() {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Kavrel", "Quillarium");
    s.clear();
    server_ = std::make_unique<VersionServer>();
    QVERIFY(server_->Listen());
    other_ = std::make_unique<VersionServer>();
    QVERIFY(other_->Listen());
    other_->Body = "v9.99";
    UseServer(server_->Address());
    boxes_.Texts.clear();
    opened_.clear();
  }
  void cleanup() {
    server_.reset();
    other_.reset();
  }
  void cleanupTestCase() {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }

  // What each answer of the server makes the two checks say. The version
  // is compared and shown without the white space around it; any other
  // version, an earlier number too, counts as new. Only a short version
  // token is a version text at all: an error status, markup, pages,
  // sentences and a redirect to another host or scheme are answers without
  // one, which the manual check says plainly; only no answer at all is a
  // failed connection. The automatic check speaks only of a new version.
  void Answers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QString>("location");  // "other:" redirects to another host
    QTest::addColumn<QString>("manual");
    QTest::addColumn<QString>("automatic");
    const QString latest = "You are using the latest version of Kavrel Quillarium.";
    const QString failed = "Cannot connect to Kavrel Quillarium website.";
    const QString none = "Kavrel Quillarium website did not tell the latest version.";
    QTest::newRow("same version") << 200 << QByteArray("v1.10") << true << QString() << latest << QString();
    QTest::newRow("newer") << 200 << QByteArray("v1.20") << true << QString() << NewVersionMessage("v1.20")
                           << NewVersionMessage("v1.20");
    QTest::newRow("earlier") << 200 << QByteArray("v1.09") << true << QString() << NewVersionMessage("v1.09")
                             << NewVersionMessage("v1.09");
    QTest::newRow("same, line break") << 200 << QByteArray("v1.10\r\n") << true << QString() << latest << QString();
    QTest::newRow("same, white space") << 200 << QByteArray(" \tv1.10\n\n") << true << QString() << latest
                                       << QString();
    QTest::newRow("newer, line break") << 200 << QByteArray("v1.20\n") << true << QString()
                                       << NewVersionMessage("v1.20") << NewVersionMessage("v1.20");
    QTest::newRow("not found") << 404 << QByteArray("v1.20") << true << QString() << none << QString();
    QTest::newRow("server error") << 500 << QByteArray() << true << QString() << none << QString();
    QTest::newRow("no server") << 200 << QByteArray("v1.20") << false << QString() << failed << QString();
    QTest::newRow("body too large") << 200 << QByteArray(100 * 1024, 'v') << true << QString() << none << QString();
    const QByteArray hostile = "<img src=\"/dev/zero\">";
    QTest::newRow("markup") << 200 << hostile << true << QString() << none << QString();
    QTest::newRow("link") << 200 << QByteArray("<a href=\"http://x\">v2</a>") << true << QString() << none
                          << QString();
    QTest::newRow("sentence") << 200 << QByteArray("v1.20 is out") << true << QString() << none << QString();
    QTest::newRow("two lines") << 200 << QByteArray("v1.20\nv1.30") << true << QString() << none << QString();
    QTest::newRow("random bytes") << 200 << QByteArray("\x89PNG\r\n\x1a\n\0\xff") << true << QString() << none
                                  << QString();
    QTest::newRow("token too long") << 200 << QByteArray("v" + QByteArray(MaxVersionToken, '1')) << true
                                    << QString() << none << QString();
    QTest::newRow("longest token") << 200 << QByteArray("v" + QByteArray(MaxVersionToken - 1, '1')) << true
                                   << QString() << NewVersionMessage("v" + QString(MaxVersionToken - 1, '1'))
                                   << NewVersionMessage("v" + QString(MaxVersionToken - 1, '1'));
    QTest::newRow("empty") << 200 << QByteArray() << true << QString() << none << QString();
    QTest::newRow("redirect on the host") << 200 << QByteArray("v1.20") << true << "/v/latest.txt"
                                          << NewVersionMessage("v1.20") << NewVersionMessage("v1.20");
    QTest::newRow("redirect to another host") << 200 << QByteArray("v1.20") << true << "other:" << none
                                              << QString();
  }
  void Answers() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, serverUp);
    QFETCH(QString, location);
    QFETCH(QString, manual);
    QFETCH(QString, automatic);
    server_->Status = status;
    server_->Body = body;
    // The other server is reached by name, the configured one by address.
    server_->Location = location == "other:"
                            ? QStringLiteral("http://localhost:%1/ql_version.txt").arg(other_->Port()).toUtf8()
                            : location.toUtf8();
    if (!serverUp) server_->Close();
    QWidget owner;

    CheckForUpdates(&owner);
    QCOMPARE(boxes_.Texts, QStringList{manual});

    boxes_.Texts.clear();
    auto* check = new TUpdateCheck(&owner);
    QPointer<TUpdateCheck> alive = check;
    QSignalSpy finished(check, &TUpdateCheck::Finished);
    check->Start();
    QVERIFY(finished.wait(60000));
    QCOMPARE(boxes_.Texts, automatic.isEmpty() ? QStringList() : QStringList{automatic});
    QTRY_VERIFY(!alive);  // it goes by itself
    QCOMPARE(other_->Requests.size(), 0);
  }

  // A server that sends its answer a byte every few seconds: the manual
  // check still gives up after 20 s in all, and says it could not connect
  // (the whole answer, 30 s on, would name a new version).
  void SlowAnswerEndsAfterTheLimit() {
    QTcpServer slow;
    QVERIFY(slow.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QTimer drip;
    const QByteArray body = "v1.2000000";
    int sent = 0;
    connect(&slow, &QTcpServer::newConnection, this, [&] {
      QTcpSocket* s = slow.nextPendingConnection();
      held << s;
      s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\n\r\n");
      drip.start(3000);
    });
    connect(&drip, &QTimer::timeout, this, [&] {
      if (sent < body.size())
        for (QTcpSocket* s : held) s->write(body.mid(sent, 1));
      ++sent;
    });
    UseServer(QStringLiteral("http://127.0.0.1:%1").arg(slow.serverPort()));
    QWidget owner;
    QElapsedTimer took;
    took.start();
    CheckForUpdates(&owner);
    QVERIFY2(took.elapsed() >= 19000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(boxes_.Texts, QStringList{QStringLiteral("Cannot connect to Kavrel Quillarium website.")});
  }

  // A server that takes the connection and never answers: the wait shows
  // a Cancel button, the window paints meanwhile, and Cancel ends the
  // request at once, without a message.
  void CancelEndsTheWait() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    bool closed = false;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
      QTcpSocket* s = silent.nextPendingConnection();
      held << s;
      connect(s, &QTcpSocket::disconnected, this, [&] { closed = true; });
    });
    UseServer(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    QWidget owner;
    owner.show();
    ModalScript script;
    script.Then("TFUpdateWait", [&](QWidget* w) {
      QVERIFY(w->isModal());
      QVERIFY(w->findChild<QPushButton*>("BCancel"));
      // The request is out and the server holds it.
      QTRY_VERIFY(!held.isEmpty());
      QVERIFY(!closed);
      w->findChild<QPushButton*>("BCancel")->click();
    });
    CheckForUpdates(&owner);
    QVERIFY(script.Done());
    QCOMPARE(boxes_.Texts, QStringList());
    QTRY_VERIFY(closed);
    qDeleteAll(held);
  }

  // One plain GET of /ql_version.txt on the configured server.
  void Request() {
    server_->Body = "v1.10";
    QWidget owner;
    CheckForUpdates(&owner);
    QCOMPARE(server_->Requests.size(), 1);
    const QByteArray request = server_->Requests.first();
    QVERIFY2(request.startsWith("GET /ql_version.txt HTTP/1.1\r\n"), request.constData());
    QVERIFY(request.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
    QVERIFY(request.contains("\r\nAccept: text/html, */*\r\n"));
  }

  // The built-in placeholder never resolves: no request goes out for it.
  void Placeholder() {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Kavrel", "Quillarium").remove("WebServer");
    QVERIFY(WebServer().host().endsWith(".example"));
    QWidget owner;
    CheckForUpdates(&owner);
    QCOMPARE(boxes_.Texts, QStringList{"Cannot connect to Kavrel Quillarium website."});
    boxes_.Texts.clear();
    auto* check = new TUpdateCheck(&owner);
    QSignalSpy finished(check, &TUpdateCheck::Finished);
    check->Start();
    QVERIFY(finished.wait(60000));
    QCOMPARE(boxes_.Texts, QStringList());
  }

  // The server setting: any http or https address, its path replaced by the
  // version file's; anything else falls back to the built-in address.
  void ServerSetting_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("versionFile");
    const QString fallback = DefaultWebServer;
    const QString fallbackFile = DefaultWebServer + "/ql_version.txt";
    QTest::newRow("absent") << QString() << fallback << fallbackFile;
    QTest::newRow("host and port") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080"
                                   << "http://127.0.0.1:8080/ql_version.txt";
    QTest::newRow("page and query") << "https://example.org/home/?a=1#top" << "https://example.org/home/?a=1#top"
                                    << "https://example.org/ql_version.txt";
    QTest::newRow("local file") << "file:///usr/bin/env" << fallback << fallbackFile;
    QTest::newRow("other scheme") << "javascript:alert(1)" << fallback << fallbackFile;
    QTest::newRow("no host") << "http://" << fallback << fallbackFile;
  }
  void ServerSetting() {
    QFETCH(QString, setting);
    QFETCH(QString, server);
    QFETCH(QString, versionFile);
    if (setting.isEmpty())
      QSettings(QSettings::NativeFormat, QSettings::UserScope, "Kavrel", "Quillarium").remove("WebServer");
    else
      UseServer(setting);
    QCOMPARE(WebServer().toString(), server);
    QCOMPARE(VersionFileUrl().toString(), versionFile);
  }

  // The main window's first showing starts the automatic check when it is
  // due; the manual check and the home page hang on the Help menu.
  void MainWindowWiring() {
    server_->Body = "v2.00";
    WriteSettingDate("LastCheck", Today() - 3);
    auto w = CreateForms({});
    w->show();
    QTRY_COMPARE_WITH_TIMEOUT(boxes_.Texts, QStringList{NewVersionMessage("v2.00")}, 60000);
    QCOMPARE(ReadSettingDate("LastCheck"), Today());
    QCOMPARE(server_->Requests.size(), 1);

    boxes_.Texts.clear();
    w->MenuItem1Click();
    QCOMPARE(boxes_.Texts, QStringList{NewVersionMessage("v2.00")});
    QCOMPARE(server_->Requests.size(), 2);
    QCOMPARE(ReadSettingDate("LastCheck"), Today());

    w->MIHomePageClick();
    QCOMPARE(opened_, QList<QUrl>{QUrl(server_->Address())});
    w->close();
  }
};

QTEST_MAIN(UpdateTest)
#include "update_test.moc"
