// The Help menu's web side: the update check, which fetches the version
// text published on the maker's web server and compares it with the
// program's own, and the home page. The server's address is the setting
// "WebServer"; the version file is "/ql_version.txt" on it, over plain HTTP.
//
// An answer is only ever text to compare and show: nothing it says is
// opened or run.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace ql {

// "v1.10", the version part of the program's title.
extern const QString ProgramVersion;
// The maker's web server when the setting "WebServer" holds none.
extern const QString DefaultWebServer;

// The server from the setting "WebServer" (an http or https address), else
// DefaultWebServer; it is also the home page.
QUrl WebServer();
// "/ql_version.txt" on WebServer().
QUrl VersionFileUrl();

// "New version of Kavrel Quillarium " + Version + " is available."
QString NewVersionMessage(const QString& Version);
// Whether a published version text names another version than ours: the
// whole body compared character for character.
bool IsOtherVersion(const QByteArray& Body);
// The longest version text taken, line break aside.
constexpr int MaxVersionToken = 32;
// Whether a body is a version text at all: one short token of letters,
// digits and ".-_+" (starting with a letter or digit), optionally ending in
// one line break. Anything else (a page, markup, a sentence) is no valid
// answer.
bool IsVersionToken(const QByteArray& Body);

// One GET of the version file. Done gets the body, or false when the
// request failed: no connection, an unknown host, a status outside 2xx, no
// answer within the time limit, a redirect to another host or scheme, or a
// body that is no version text.
void FetchVersion(QNetworkAccessManager& Http, const QUrl& Url, QObject* Context,
                  std::function<void(bool Ok, const QByteArray& Body)> Done);

// The automatic check: runs in the background with a client of its own and
// reports to the GUI thread, showing a message only when the published
// version differs. Every failure ends it silently. It deletes itself when
// done (or with Owner).
class TUpdateCheck : public QObject {
  Q_OBJECT

 public:
  explicit TUpdateCheck(QWidget* Owner);
  void Start();

 signals:
  void Finished();

 private:
  void ShowUpdateResult(const QByteArray& Version);

  QWidget* owner_;
  QNetworkAccessManager* http_;
};

// Starts an automatic check; nobody keeps the object.
void StartUpdateCheck(QWidget* Owner);

// "Check for updates...": waits for the answer (the window takes no input
// meanwhile) and always says what it found, rscannotconnect on failure.
void CheckForUpdates(QWidget* Owner);

// "Home page" and the about box's link: the maker's home page in the
// default browser.
void OpenHomePage();

// A plain message with an OK button, as the update check shows it.
void ShowPlainMessage(QWidget* Owner, const QString& Text);

}  // namespace ql
