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
// text without the white space around it, compared character for character.
bool IsOtherVersion(const QByteArray& Body);
// The longest version text taken, white space around it aside.
constexpr int MaxVersionToken = 32;
// Whether a body is a version text at all: one short token of letters,
// digits and ".-_+" (starting with a letter or digit), with nothing but
// white space around it. Anything else (a page, markup, a sentence) is no
// valid answer.
bool IsVersionToken(const QByteArray& Body);

// How one GET of the version file ended.
enum class TVersionAnswer {
  Version,        // the server named a version
  NoVersionText,  // the server answered, but with an error status, a redirect elsewhere or no version text
  NoConnection,   // no connection, an unknown host, or no answer within the time limit
  Cancelled,      // the caller ended the request
};

// One GET of the version file. Done gets how it ended and, for a version,
// the version text without the white space around it. The reply is
// returned so that the caller may cancel it (CancelFetch); none when the
// address needs no request (a reserved name that never resolves).
QNetworkReply* FetchVersion(QNetworkAccessManager& Http, const QUrl& Url, QObject* Context,
                            std::function<void(TVersionAnswer Answer, const QByteArray& Version)> Done);
// Ends a request of FetchVersion at once; Done hears Cancelled.
void CancelFetch(QNetworkReply* Reply);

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

// "Check for updates...": waits for the answer, at most 20 s, in a small
// modal wait whose Cancel ends the request at once and says nothing; else
// always says what it found: the version, rsnoversion when the server
// answered without one, rscannotconnect when no server answered.
void CheckForUpdates(QWidget* Owner);

// "Home page" and the about box's link: the maker's home page in the
// default browser.
void OpenHomePage();

// A plain message with an OK button, as the update check shows it.
void ShowPlainMessage(QWidget* Owner, const QString& Text);

}  // namespace ql
