/*
 * Builds the about box from its designer form, showing the program title and a link to WebServer's
 * host that opens the home page. AboutForm keeps a single box in a guarded pointer and makes it on
 * demand; ShowAbout runs it modally. OpenHelp hands the help file beside the executable to the
 * desktop, or reports that it is missing.
 */
#include "ql_about.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "Quillarium_main.h"
#include "ql_update.h"
#include "ui_ql_about.h"

namespace ql {

QPointer<TFAbout> FAbout;

// FormCreate runs last because it reads the fields that are set just above it.
TFAbout::TFAbout(QWidget* Owner) : TQLForm(Owner, true), ui_(std::make_unique<Ui::TFAbout>()) {
  ui_->setupUi(this);
  FinishForm();
  LProgramTitle = ui_->LProgramTitle;
  LWebSiteLink = ui_->LWebSiteLink;
  BOK = ui_->BOK;
  BindButton(BOK, mrOk);
  connect(LWebSiteLink, &QLabel::linkActivated, this, [this] { LWebSiteLinkClick(); });
  FormCreate();
}

TFAbout::~TFAbout() = default;

void TFAbout::FormCreate() {
  LProgramTitle->setText(ProgramTitle);
  const QUrl site = WebServer();
  // The link points at the fully encoded address but shows only its host; both are HTML-escaped so
  // that a character such as & cannot break the markup.
  LWebSiteLink->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                            .arg(site.toString(QUrl::FullyEncoded).toHtmlEscaped(), site.host().toHtmlEscaped()));
  LWebSiteLink->setToolTip(PlainToolTip(site.toString()));
  BOK->setFocus();
}

// The title's large font is chosen when the box is first shown: loading a
// font of another size costs the program's start-up more than the rest of
// the box.
void TFAbout::showEvent(QShowEvent* Event) {
  if (!titleFitted_) {
    titleFitted_ = true;
    // 21 pixels high, or less where the system's font would not fit the label.
    QFont big = LProgramTitle->font();
    // Tries sizes from 21 down to 12 pixels and keeps the first one that fits; if none fits, the
    // font stays at 12.
    for (int size = 21; size >= 12; --size) {
      big.setPixelSize(size);
      if (QFontMetrics(big).horizontalAdvance(LProgramTitle->text()) <= LProgramTitle->width()) break;
    }
    LProgramTitle->setFont(big);
  }
  TQLForm::showEvent(Event);
}

void TFAbout::LWebSiteLinkClick() { OpenHomePage(); }

TFAbout& AboutForm(QWidget* Owner) {
  // QPointer turns null once the box is deleted, so a later call builds a fresh one.
  if (!FAbout) FAbout = new TFAbout(Owner);
  return *FAbout;
}

void ShowAbout(QWidget* Owner) {
  TFAbout& about = AboutForm(Owner);
  about.BOK->setFocus();
  about.exec();
}

QString HelpFilePath() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Quillarium.chm")); }

void OpenHelp(QWidget* Owner) {
  const QString path = HelpFilePath();
  if (!QFileInfo(path).isFile()) {
    ShowMessageBox(Owner, QMessageBox::Information, Owner ? Owner->window()->windowTitle() : QString(),
                   QStringLiteral("Cannot find the help file %1.").arg(QDir::toNativeSeparators(path)));
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace ql
