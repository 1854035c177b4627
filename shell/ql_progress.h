// The progress dialog: one modal showing per extraction run. It totals the
// chosen items before it is shown, runs the whole extraction while it is on
// screen, and serves the engine as its two bars, its file-name label and
// its stop signal.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ext_api.h"
#include "ql_form.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace Ui {
class TFProgress;
}

namespace ql {

// The engine's view of a QProgressBar. The engine counts in 64 bits and may
// step past the maximum; the widget shows the position clamped to the range,
// scaled into its int range when needed. QProgressBar repaints synchronously
// on every visible change, which per block or per small file would cost far
// more than the copy, so the widget follows at most every 25 ms: a newer
// position waits for the next pass of the event loop, or for Flush.
class TQtProgressBar : public TProgressBar {
 public:
  explicit TQtProgressBar(QProgressBar* Bar);

  void SetMin(int64_t Value) override;
  void SetMax(int64_t Value) override;
  void SetPosition(int64_t Value) override;
  void SetStep(int64_t Value) override { step_ = Value; }
  void StepIt() override;

  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }
  int64_t Position() const { return pos_; }
  // Shows the newest range and position now (at the end of a run).
  void Flush();

 private:
  void ShowRange();
  void ShowPosition();

  static constexpr int kEveryMs = 25;
  QProgressBar* bar_;
  QTimer* later_;  // shows what waits; owned by the bar
  int64_t min_ = 0, max_ = 0, pos_ = 0, step_ = 1;
  int shift_ = 0;        // widget values are (value - min) >> shift_
  int shown_ = INT_MIN;  // the widget's value as last set
  QElapsedTimer shownAt_;
};

class TFProgress : public TQLForm {
  Q_OBJECT

 public:
  explicit TFProgress(QWidget* Owner);
  ~TFProgress() override;

  // Dir: the folder the list shows (its tree extracts). Items: the chosen
  // list entries in list order. Totals their sizes at once.
  void Setup(TDirectoryEntry* Dir, const std::vector<TEntry*>& Items, const std::string& DestFolder);
  void CalculateTotal();
  void ExtractItems();
  void BBAbortClick();
  void SetName(const std::string& Name);

  int64_t Total() const { return total_; }
  bool Running() const { return running_; }
  TQtProgressBar& FileBar() { return fileBar_; }
  TQtProgressBar& TotalBar() { return totalBar_; }

  bool Aborted = false;
  QLabel* STName;
  QProgressBar* PBFile;
  QProgressBar* PBTotal;
  QPushButton* BBAbort;

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void FormShow();
  void FormClose();
  void ShowPendingName();

  std::unique_ptr<Ui::TFProgress> ui_;
  TQtProgressBar fileBar_;
  TQtProgressBar totalBar_;
  TDirectoryEntry* dir_ = nullptr;
  std::vector<TEntry*> items_;
  std::string destFolder_;
  int64_t total_ = 0;
  bool started_ = false;
  bool running_ = false;
  static constexpr int kNameEveryMs = 20;
  QElapsedTimer nameShown_;
  QTimer nameTimer_;
  std::string pendingName_;
  bool namePending_ = false;
};

// The dialog of the run in progress; none between runs.
extern TFProgress* FProgress;

}  // namespace ql
