// Shell-test helpers: a host whose questions and progress go to the real
// dialogs (everything else is RecordingHost's), and a script that answers
// modal dialogs from a timer as they come up.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <set>

#include "ql_dialogs.h"
#include "recording_host.h"

namespace ql {

class DialogHost : public RecordingHost {
 public:
  DialogHost() { pump_.start(); }

  int AskReplace(TReplaceQuestion& Q) override {
    ReplaceQuestions.push_back(Q);
    return ShowReplaceDialog(Q);
  }
  TReplaceFlags& ReplaceFlags() override { return ReplaceDialogFlags(); }
  bool AskPassword(std::string& Pw) override { return ShowPasswordDialog(Pw); }
  std::string CurrentPassword() override { return DialogPassword(); }
  void ClearPassword() override { ClearDialogPassword(); }
  bool AskNextVolume(std::string& FileName) override { return ShowVolumeDialog(FileName); }

  // As the main window does: the chosen list rows, in list order.
  void RunExtraction(TDirectoryEntry* Dir, const std::string& Dest, bool SelectedOnly) override {
    std::vector<TEntry*> chosen;
    for (const auto& i : Items)
      if (!SelectedOnly || i.Selected) chosen.push_back(i.Entry);
    RunProgressDialog(nullptr, Dir, Dest, chosen);
  }
  bool Aborted() override { return ProgressAborted(); }
  void Abort() override { ProgressAbort(); }
  void RepaintProgress() override { ProgressRepaint(); }
  void SetProgressName(const std::string& Name) override {
    ProgressName = Name;
    ProgressSetName(Name);
  }
  // Events at most every few milliseconds, so that a block costs no more than a copy.
  void ProcessMessages() override {
    ++ProcessCount;
    if (pump_.elapsed() < 5) return;
    QCoreApplication::processEvents();
    pump_.restart();
  }

 private:
  QElapsedTimer pump_;
};

// Each step waits until the active modal widget has the step's object name
// (and its condition holds), then acts on it, outside the timer's own call so
// that an action may open a further modal dialog.
class ModalScript : public QObject {
 public:
  using Action = std::function<void(QWidget*)>;
  using Condition = std::function<bool(QWidget*)>;

  // The newest script answers; one made before it waits until it is gone.
  ModalScript() : previous_(current_) {
    current_ = this;
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
    idle_.start();
  }

  ~ModalScript() override { current_ = previous_; }
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;

  ModalScript& Then(const QString& Dialog, Action Act, Condition When = {}) {
    steps_.push_back(Step{Dialog, std::move(Act), std::move(When)});
    return *this;
  }
  // Clicks a button of the dialog by its object name.
  ModalScript& Click(const QString& Dialog, const QString& Button) {
    return Then(Dialog, [Button](QWidget* w) {
      if (auto* b = w->findChild<QPushButton*>(Button)) b->click();
    });
  }
  bool Done() const { return steps_.empty() && !busy_; }
  int Left() const { return static_cast<int>(steps_.size()); }

 private:
  struct Step {
    QString Dialog;
    Action Act;
    Condition When;
  };
  void Poll() {
    if (current_ != this) return;
    QWidget* w = QApplication::activeModalWidget();
    // A check that failed inside an action leaves its dialog open: unwind.
    if (w && QTest::currentTestFailed()) {
      if (auto* d = qobject_cast<QDialog*>(w)) d->done(QDialog::Rejected);
      return;
    }
    if (busy_) return;
    // A dialog answered before and not yet finished is on its way out (it
    // may still be on screen while a dialog it opened closes): wait for its
    // next showing.
    const bool ending = w && answered_.count(w) > 0;
    const bool matches = w && !ending && w->isVisible() && !steps_.empty() &&
                         w->objectName() == steps_.front().Dialog && (!steps_.front().When || steps_.front().When(w));
    if (!matches) {
      // A question nobody answers would hang the test: fail and close it.
      // (The progress dialog closes by itself.)
      if (!w || w->objectName() == "TFProgress" || idle_.elapsed() < 60000) return;
      const QString what = "no scripted answer for " + w->objectName() +
                           (steps_.empty() ? QString() : ", waiting for " + steps_.front().Dialog);
      QTest::qFail(qPrintable(what), __FILE__, __LINE__);
      if (auto* d = qobject_cast<QDialog*>(w)) d->done(QDialog::Rejected);
      idle_.restart();
      return;
    }
    idle_.restart();
    Step s = std::move(steps_.front());
    steps_.pop_front();
    busy_ = true;
    QTimer::singleShot(0, w, [this, w, act = std::move(s.Act)] {
      busy_ = false;
      // The progress dialog is not a question: it ends by itself.
      auto* d = qobject_cast<QDialog*>(w);
      if (d && w->objectName() != "TFProgress") {
        answered_.insert(w);
        QObject::connect(d, &QDialog::finished, this, [this, w] { answered_.erase(w); }, Qt::SingleShotConnection);
      }
      act(w);
    });
  }
  static inline ModalScript* current_ = nullptr;
  ModalScript* previous_;
  std::deque<Step> steps_;
  std::set<QWidget*> answered_;  // acted on, not finished yet
  QTimer timer_;
  QElapsedTimer idle_;  // since a step last ran
  bool busy_ = false;
};

}  // namespace ql
