#include "ql_update.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QWidget>

#include "ql_config.h"
#include "ql_form.h"
#include "ql_i18n.h"

namespace ql {

const QString ProgramVersion = QStringLiteral("v1.10");
// A reserved name that never resolves: the maker puts the real address in
// the setting, so no copy of the program calls a host by guesswork.
const QString DefaultWebServer = QStringLiteral("http://www.kavrel.example");

namespace {

// A version text is a few bytes; the download stops past this.
constexpr qint64 MaxVersionBody = 64 * 1024;
// Redirects the check follows, each to the server's own host and scheme.
constexpr int MaxRedirects = 5;
// The manual check holds the window: it must not wait for ever. The limit
// holds for the whole request, so a server that sends a byte now and then
// cannot stretch it.
constexpr int RequestTimeoutMs = 20000;

bool IsWebAddress(const QUrl& Url) {
  return Url.isValid() && !Url.host().isEmpty() &&
         (Url.scheme() == QLatin1String("http") || Url.scheme() == QLatin1String("https"));
}

}  // namespace

QUrl WebServer() {
  const QUrl configured(ReadSettingString(QStringLiteral("WebServer")).trimmed(), QUrl::StrictMode);
  return IsWebAddress(configured) ? configured : QUrl(DefaultWebServer);
}

QUrl VersionFileUrl() {
  QUrl url = WebServer();
  url.setPath(QStringLiteral("/ql_version.txt"));
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

QString NewVersionMessage(const QString& Version) {
  return QStringLiteral("New version of Kavrel Quillarium ") + Version + QStringLiteral(" is available.");
}

bool IsOtherVersion(const QByteArray& Body) { return Body != ProgramVersion.toUtf8(); }

bool IsVersionToken(const QByteArray& Body) {
  QByteArray token = Body;
  if (token.endsWith("\r\n"))
    token.chop(2);
  else if (token.endsWith('\n'))
    token.chop(1);
  if (token.isEmpty() || token.size() > MaxVersionToken) return false;
  for (int i = 0; i < token.size(); ++i) {
    const char c = token[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && (i == 0 || (c != '.' && c != '-' && c != '_' && c != '+'))) return false;
  }
  return true;
}

void FetchVersion(QNetworkAccessManager& Http, const QUrl& Url, QObject* Context,
                  std::function<void(bool Ok, const QByteArray& Body)> Done) {
  // Names under the reserved domain "example" never resolve: the resolver is
  // not asked about them.
  const QString host = Url.host().toLower();
  if (host == QLatin1String("example") || host.endsWith(QLatin1String(".example"))) {
    QTimer::singleShot(0, Context, [Done = std::move(Done)] { Done(false, {}); });
    return;
  }
  QNetworkRequest request(Url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
  request.setRawHeader("Accept", "text/html, */*");
  request.setTransferTimeout(RequestTimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(MaxRedirects);
  QNetworkReply* reply = Http.get(request);
  QTimer::singleShot(RequestTimeoutMs, reply, [reply] {
    if (reply->isRunning()) reply->abort();
  });
  // Only to the same host and scheme: the check never ends up asking
  // another server, nor leaves https for http.
  QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, Url](const QUrl& To) {
    const QUrl target = Url.resolved(To);
    if (target.scheme() == Url.scheme() && target.host().compare(Url.host(), Qt::CaseInsensitive) == 0)
      emit reply->redirectAllowed();
    else
      reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 Received, qint64) {
    if (Received > MaxVersionBody) reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, Context, [reply, Done = std::move(Done)] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300 &&
                    body.size() <= MaxVersionBody && IsVersionToken(body);
    Done(ok, ok ? body : QByteArray());
  });
}

void ShowPlainMessage(QWidget* Owner, const QString& Text) {
  ShowMessageBox(Owner, QMessageBox::NoIcon,
                 Owner ? Owner->window()->windowTitle() : QApplication::applicationName(), Text);
}

// ---------------------------------------------------------------------------
// The automatic check

TUpdateCheck::TUpdateCheck(QWidget* Owner)
    : QObject(Owner), owner_(Owner), http_(new QNetworkAccessManager(this)) {}

void TUpdateCheck::Start() {
  FetchVersion(*http_, VersionFileUrl(), this, [this](bool Ok, const QByteArray& Body) {
    if (Ok) ShowUpdateResult(Body);
    emit Finished();
    deleteLater();
  });
}

void TUpdateCheck::ShowUpdateResult(const QByteArray& Version) {
  if (IsOtherVersion(Version)) ShowPlainMessage(owner_, NewVersionMessage(QString::fromUtf8(Version)));
}

void StartUpdateCheck(QWidget* Owner) { (new TUpdateCheck(Owner))->Start(); }

// ---------------------------------------------------------------------------
// The manual check and the home page

void CheckForUpdates(QWidget* Owner) {
  // The window's own client, used only here and only in the GUI thread.
  auto* http = Owner ? Owner->findChild<QNetworkAccessManager*>(QStringLiteral("IdHTTP1"), Qt::FindDirectChildrenOnly)
                     : nullptr;
  if (!http) {
    http = new QNetworkAccessManager(Owner);
    http->setObjectName(QStringLiteral("IdHTTP1"));
  }
  bool done = false, ok = false;
  QByteArray body;
  QEventLoop wait;
  QObject context;
  FetchVersion(*http, VersionFileUrl(), &context, [&](bool Ok, const QByteArray& Body) {
    done = true;
    ok = Ok;
    body = Body;
    wait.quit();
  });
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!done) wait.exec(QEventLoop::ExcludeUserInputEvents);
  QApplication::restoreOverrideCursor();
  if (!Owner) http->deleteLater();

  if (!ok)
    ShowPlainMessage(Owner, ShellStrings.rscannotconnect);
  else if (IsOtherVersion(body))
    ShowPlainMessage(Owner, NewVersionMessage(QString::fromUtf8(body)));
  else
    ShowPlainMessage(Owner, QStringLiteral("You are using the latest version of Kavrel Quillarium."));
}

void OpenHomePage() { QDesktopServices::openUrl(WebServer()); }

}  // namespace ql
