// The about box, and the Help menu's local commands: "About" and "Help
// topics".
#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include "ql_form.h"

class QLabel;
class QPushButton;

namespace Ui {
class TFAbout;
}

namespace ql {

class TFAbout : public TQLForm {
  Q_OBJECT

 public:
  explicit TFAbout(QWidget* Owner);
  ~TFAbout() override;

  QLabel* LProgramTitle;
  QLabel* LWebSiteLink;
  QPushButton* BOK;

  void LWebSiteLinkClick();

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void FormCreate();
  bool titleFitted_ = false;

  std::unique_ptr<Ui::TFAbout> ui_;
};

// Created hidden at start-up; the accessor creates it when start-up has not.
extern QPointer<TFAbout> FAbout;
TFAbout& AboutForm(QWidget* Owner);

// "About": shows the about box modally.
void ShowAbout(QWidget* Owner);

// The help file, "Quillarium.chm" in the executable's folder.
QString HelpFilePath();
// "Help topics": opens the help file with the desktop's viewer for it; says
// so when the file is not there.
void OpenHelp(QWidget* Owner);

}  // namespace ql
