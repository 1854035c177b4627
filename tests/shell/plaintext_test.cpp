// Names from images and answers from a server reach labels, tooltips and
// message boxes. Each shows them as the text they are: read as markup, the
// first name below makes the label read /dev/zero until memory runs out,
// the second becomes a link.
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <memory>

#include "Quillarium_main.h"
#include "dialog_host.h"
#include "message_boxes.h"
#include "ql_filereplace.h"
#include "ql_progress.h"
#include "ql_update.h"

using namespace ql;

namespace {

const QStringList Hostile = {QStringLiteral("<img src=\"/dev/zero\">"),
                             QStringLiteral("<a href=\"http://x.example\">a</a> &amp; <b>b</b>")};

// What a label shows: its text, as plain text only.
QString Shown(const QLabel* Label) {
  return Label->textFormat() == Qt::PlainText ? Label->text() : QStringLiteral("[markup] ") + Label->text();
}

// What a tooltip shows once Qt has rendered it.
QString ShownTip(const QString& Tip) {
  if (!Qt::mightBeRichText(Tip)) return Tip;
  QTextDocument doc;
  doc.setHtml(Tip);
  return doc.toPlainText();
}

QString Elided(const QLabel* Label, const QString& Text) {
  return Label->fontMetrics().elidedText(Text, Qt::ElideMiddle, Label->width());
}

}  // namespace

class PlainTextTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;
  std::unique_ptr<TFQuillarium> w_;

 private slots:
  void initTestCase() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    w_ = CreateForms({});
    w_->StartUpdateCheck = [] {};
  }
  void cleanupTestCase() { w_.reset(); }

  // The status bar: the image's title in panel 0, the totals beside it.
  void StatusPanels() {
    for (const QString& name : Hostile)
      for (int panel = 0; panel < 3; ++panel) {
        w_->SetStatusText(panel, name.toStdString());
        QCOMPARE(Shown(w_->StatusPanel(panel)), name);
      }
  }

  // The progress dialog's name label.
  void ProgressName() {
    TFProgress progress(w_.get());
    for (const QString& name : Hostile) {
      progress.SetName(name.toStdString());
      QCOMPARE(Shown(progress.STName), Elided(progress.STName, name));
    }
  }

  // The overwrite dialog: the name with its tooltip, sizes and dates.
  void OverwriteDialog() {
    for (const QString& name : Hostile) {
      const std::string text = name.toStdString();
      TReplaceQuestion question{text, text, text, text, text, text, text};
      QStringList shown;
      QString tip;
      ModalScript script;
      script.Then("TFFileReplace", [&](QWidget* Dialog) {
        auto& d = *static_cast<TFFileReplace*>(Dialog);
        shown << Shown(d.STFileName);
        for (const QLabel* l : {d.STOldBytes, d.STOldModified, d.STNewBytes, d.STNewModified}) shown << Shown(l);
        tip = ShownTip(d.STFileName->toolTip());
        d.BNo->click();
      });
      QCOMPARE(w_->AskReplace(question), mrNo);
      QVERIFY(script.Done());
      const QString elided = Elided(FileReplaceForm().STFileName, name);
      QCOMPARE(shown, (QStringList{elided, name, name, name, name}));
      QCOMPARE(tip, name);
    }
  }

  // Every message box the window shows for the engine, and the one that
  // shows what the update check found.
  void MessageBoxes_() {
    MessageBoxes boxes;
    QStringList expected;
    for (const QString& name : Hostile) {
      const std::string text = name.toStdString();
      w_->ShowMessage(text);
      QCOMPARE(w_->MessageBox(text, text, TMsgButtons::OK, TMsgIcon::Error), mrOk);
      w_->MessageBox(text, "", TMsgButtons::YesNo, TMsgIcon::Warning);
      ShowPlainMessage(w_.get(), NewVersionMessage(name));
      expected << name << name << name << NewVersionMessage(name);
    }
    QCOMPARE(boxes.Texts, expected);
  }
};

QTEST_MAIN(PlainTextTest)
#include "plaintext_test.moc"
