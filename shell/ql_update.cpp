#include "ql_update.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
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

bool IsOtherVersion(const QByteArray& Body) { return Body.trimmed() != ProgramVersion.toUtf8(); }

bool IsVersionToken(const QByteArray& Body) {
  const QByteArray token = Body.trimmed();
  if (token.isEmpty() || token.size() > MaxVersionToken) return false;
  for (int i = 0; i < token.size(); ++i) {
    const char c = token[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && (i == 0 || (c != '.' && c != '-' && c != '_' && c != '+'))) return false;
  }
  return true;
}

namespace {

// Why the check itself ended a request, kept on the reply.
const char* const EndedBy = "qlEndedBy";

void EndFetch(QNetworkReply* Reply, TVersionAnswer Why) {
  Reply->setProperty(EndedBy, static_cast<int>(Why));
  Reply->abort();
}

TVersionAnswer Classify(QNetworkReply* Reply, const QByteArray& Body) {
  const QVariant ended = Reply->property(EndedBy);
  if (ended.isValid()) return static_cast<TVersionAnswer>(ended.toInt());
  // Any status at all is the server's answer, however unhelpful.
  const int status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status == 0) return TVersionAnswer::NoConnection;
  const bool ok = Reply->error() == QNetworkReply::NoError && status >= 200 && status < 300 &&
                  Body.size() <= MaxVersionBody && IsVersionToken(Body);
  return ok ? TVersionAnswer::Version : TVersionAnswer::NoVersionText;
}

}  // namespace

void CancelFetch(QNetworkReply* Reply) {
  if (Reply && Reply->isRunning()) EndFetch(Reply, TVersionAnswer::Cancelled);
}

QNetworkReply* FetchVersion(QNetworkAccessManager& Http, const QUrl& Url, QObject* Context,
                            std::function<void(TVersionAnswer Answer, const QByteArray& Version)> Done) {
  // Names under the reserved domain "example" never resolve: the resolver is
  // not asked about them.
  const QString host = Url.host().toLower();
  if (host == QLatin1String("example") || host.endsWith(QLatin1String(".example"))) {
    QTimer::singleShot(0, Context, [Done = std::move(Done)] { Done(TVersionAnswer::NoConnection, {}); });
    return nullptr;
  }
  QNetworkRequest request(Url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
  request.setRawHeader("Accept", "text/html, */*");
  request.setTransferTimeout(RequestTimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(MaxRedirects);
  QNetworkReply* reply = Http.get(request);
  QTimer::singleShot(RequestTimeoutMs, reply, [reply] {
    if (reply->isRunning()) EndFetch(reply, TVersionAnswer::NoConnection);
  });
  // Only to the same host and scheme: the check never ends up asking
  // another server, nor leaves https for http.
  QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, Url](const QUrl& To) {
    const QUrl target = Url.resolved(To);
    if (target.scheme() == Url.scheme() && target.host().compare(Url.host(), Qt::CaseInsensitive) == 0)
      emit reply->redirectAllowed();
    else
      EndFetch(reply, TVersionAnswer::NoVersionText);
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 Received, qint64) {
    if (Received > MaxVersionBody) EndFetch(reply, TVersionAnswer::NoVersionText);
  });
  QObject::connect(reply, &QNetworkReply::finished, Context, [reply, Done = std::move(Done)] {
    reply->deleteLater();
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const TVersionAnswer answer = Classify(reply, body);
    Done(answer, answer == TVersionAnswer::Version ? body.trimmed() : QByteArray());
  });
  return reply;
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
  FetchVersion(*http_, VersionFileUrl(), this, [this](TVersionAnswer Answer, const QByteArray& Version) {
    if (Answer == TVersionAnswer::Version) ShowUpdateResult(Version);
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

namespace {

// The wait of the manual check: a line of text, a busy bar and Cancel.
class TUpdateWait : public QDialog {
 public:
  explicit TUpdateWait(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("TFUpdateWait"));
    setWindowTitle(Owner ? Owner->window()->windowTitle() : QApplication::applicationName());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(ShellStrings.rschecking, this);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    auto* cancel = new QPushButton(TranslateText(QStringLiteral("Cancel")), this);
    cancel->setObjectName(QStringLiteral("BCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    setFixedSize(sizeHint().expandedTo(QSize(260, 0)));
  }
};

// A quick answer comes before the wait would show: the window just holds
// its input for that long.
constexpr int WaitShowsAfterMs = 300;

}  // namespace

void CheckForUpdates(QWidget* Owner) {
  // The window's own client, used only here and only in the GUI thread.
  auto* http = Owner ? Owner->findChild<QNetworkAccessManager*>(QStringLiteral("IdHTTP1"), Qt::FindDirectChildrenOnly)
                     : nullptr;
  if (!http) {
    http = new QNetworkAccessManager(Owner);
    http->setObjectName(QStringLiteral("IdHTTP1"));
  }
  bool done = false;
  TVersionAnswer answer = TVersionAnswer::NoConnection;
  QByteArray version;
  QEventLoop quick;
  TUpdateWait wait(Owner);
  QObject context;
  QNetworkReply* reply =
      FetchVersion(*http, VersionFileUrl(), &context, [&](TVersionAnswer Answer, const QByteArray& Version) {
        done = true;
        answer = Answer;
        version = Version;
        quick.quit();
        if (wait.isVisible()) wait.accept();
      });
  QTimer::singleShot(WaitShowsAfterMs, &quick, &QEventLoop::quit);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!done) quick.exec(QEventLoop::ExcludeUserInputEvents);
  QApplication::restoreOverrideCursor();
  if (!done) {
    // The window waits, but paints; Cancel (or Escape) ends the request now.
    QWidget* window = Owner ? Owner->window() : nullptr;
    if (window) window->setCursor(Qt::BusyCursor);
    const int result = ExecModal(wait);
    if (window) window->unsetCursor();
    if (!done && result != QDialog::Accepted) CancelFetch(reply);
    // Abort reports at once; should it not, the request ends with the window.
    if (!done) answer = TVersionAnswer::Cancelled;
  }
  if (!Owner) http->deleteLater();

  switch (answer) {
    case TVersionAnswer::Cancelled:
      break;
    case TVersionAnswer::NoConnection:
      ShowPlainMessage(Owner, ShellStrings.rscannotconnect);
      break;
    case TVersionAnswer::NoVersionText:
      ShowPlainMessage(Owner, ShellStrings.rsnoversion);
      break;
    case TVersionAnswer::Version:
      ShowPlainMessage(Owner, IsOtherVersion(version)
                                  ? NewVersionMessage(QString::fromUtf8(version))
                                  : QStringLiteral("You are using the latest version of Kavrel Quillarium."));
      break;
  }
}

void OpenHomePage() { QDesktopServices::openUrl(WebServer()); }

}  // namespace ql
