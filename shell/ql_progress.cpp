// The progress dialog. Setup totals the chosen items (building the engine's
// ExtractionList); showing the dialog queues the run, which then goes on
// while the dialog is on screen, the engine pumping events between blocks so
// that the bars move and Abort can be clicked. Closing the window does not
// stop a run; only Abort does.
#include "ql_progress.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "ql_dialogs.h"
#include "ui_ql_progress.h"

namespace ql {

TFProgress* FProgress = nullptr;

// ---------------------------------------------------------------------------
// TQtProgressBar

TQtProgressBar::TQtProgressBar(QProgressBar* Bar) : bar_(Bar), later_(new QTimer(Bar)) {
  later_->setSingleShot(true);
  QObject::connect(later_, &QTimer::timeout, Bar, [this] { Flush(); });
}

void TQtProgressBar::SetMin(int64_t Value) {
  min_ = Value;
  ShowRange();
}

void TQtProgressBar::SetMax(int64_t Value) {
  max_ = Value;
  ShowRange();
}

void TQtProgressBar::SetPosition(int64_t Value) {
  pos_ = Value;
  ShowPosition();
}

void TQtProgressBar::StepIt() {
  pos_ += step_;
  ShowPosition();
}

void TQtProgressBar::ShowRange() {
  // An empty range would make QProgressBar show its busy animation: show it
  // as 0..1 instead, full once the position has moved past the minimum.
  const int64_t range = max_ > min_ ? max_ - min_ : 1;
  shift_ = 0;
  while ((range >> shift_) > INT_MAX) ++shift_;
  const int top = static_cast<int>(range >> shift_);
  if (bar_->minimum() != 0 || bar_->maximum() != top) {
    bar_->setRange(0, top);
    shown_ = INT_MIN;
  }
  ShowPosition();
}

void TQtProgressBar::ShowPosition() {
  // A position already waiting for the timer costs no more than this test.
  if (later_->isActive()) return;
  int v;
  if (max_ <= min_) {
    v = pos_ > min_ ? 1 : 0;
  } else {
    v = static_cast<int>((std::clamp(pos_, min_, max_) - min_) >> shift_);
  }
  if (v == shown_) return;
  if (shownAt_.isValid()) {
    if (const qint64 since = shownAt_.elapsed(); since < kEveryMs) {
      later_->start(static_cast<int>(kEveryMs - since));
      return;
    }
  }
  bar_->setValue(v);
  shown_ = v;
  shownAt_.start();
}

void TQtProgressBar::Flush() {
  later_->stop();
  shownAt_.invalidate();
  ShowPosition();
}

// ---------------------------------------------------------------------------
// TFProgress

namespace {

Ui::TFProgress* SetUpForm(QDialog* Form) {
  auto* ui = new Ui::TFProgress;
  ui->setupUi(Form);
  return ui;
}

}  // namespace

TFProgress::TFProgress(QWidget* Owner)
    : TQLForm(Owner, true),
      ui_(SetUpForm(this)),
      fileBar_(ui_->PBFile),
      totalBar_(ui_->PBTotal) {
  STName = ui_->STName;
  PBFile = ui_->PBFile;
  PBTotal = ui_->PBTotal;
  BBAbort = ui_->BBAbort;
  FinishForm();
  ui_->Panel1->lower();
  SetGlyph(BBAbort, QStyle::SP_DialogCancelButton);
  connect(BBAbort, &QPushButton::clicked, this, [this] { BBAbortClick(); });
  nameTimer_.setSingleShot(true);
  nameTimer_.setInterval(kNameEveryMs);
  connect(&nameTimer_, &QTimer::timeout, this, [this] { ShowPendingName(); });
}

TFProgress::~TFProgress() {
  if (FProgress == this) FProgress = nullptr;
}

void TFProgress::Setup(TDirectoryEntry* Dir, const std::vector<TEntry*>& Items, const std::string& DestFolder) {
  dir_ = Dir;
  destFolder_ = DestFolder;
  // The ".." row of a sub-folder stands for the folder above and holds
  // nothing: it must not become a folder of its own in the destination.
  items_.clear();
  for (TEntry* e : Items) {
    auto* d = e && e->IsDirectory() ? static_cast<TDirectoryEntry*>(e) : nullptr;
    if (!e || (d && d->IsUpLink() && d->Directories.Count() == 0 && d->Files.Count() == 0)) continue;
    items_.push_back(e);
  }
  CalculateTotal();
}

void TFProgress::CalculateTotal() { total_ = ql::CalculateTotal(items_, dir_ ? dir_->Owner : nullptr); }

void TFProgress::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (!started_) {
    started_ = true;
    FormShow();
  }
}

void TFProgress::FormShow() {
  Aborted = false;
  // The run starts once the dialog is on screen, from its own event loop.
  QTimer::singleShot(0, this, [this] { FormClose(); });
}

void TFProgress::FormClose() {
  running_ = true;
  TTree* tree = dir_ ? dir_->Owner : nullptr;
  PrepareProgressBars(total_, tree, &fileBar_, &totalBar_);
  ExtractItems();
  running_ = false;
  ShowPendingName();
  fileBar_.Flush();
  totalBar_.Flush();
  done(Aborted ? mrAbort : mrCancel);
}

void TFProgress::ExtractItems() {
  try {
    ql::ExtractItems(items_, dir_ ? dir_->Owner : nullptr, destFolder_, &fileBar_, &totalBar_);
  } catch (const std::exception& e) {
    // A damaged image ends the run; the user learns why.
    Host().ShowMessage(e.what());
  }
}

void TFProgress::BBAbortClick() { Aborted = true; }

void TFProgress::SetName(const std::string& Name) {
  // Eliding shapes the text, which costs more than a small file: during a
  // run the label follows at most every kNameEveryMs, and the newest name
  // waits for the next pass of the event loop (or the run's end).
  if (running_ && nameShown_.isValid() && nameShown_.elapsed() < kNameEveryMs) {
    pendingName_ = Name;
    namePending_ = true;
    if (!nameTimer_.isActive()) nameTimer_.start();
    return;
  }
  namePending_ = false;
  nameShown_.start();
  SetElidedText(STName, Name);
}

void TFProgress::ShowPendingName() {
  if (!namePending_) return;
  namePending_ = false;
  nameShown_.start();
  SetElidedText(STName, pendingName_);
}

void TFProgress::closeEvent(QCloseEvent* Event) {
  if (running_) {
    Event->ignore();
    return;
  }
  QDialog::closeEvent(Event);
}

void TFProgress::reject() {
  if (!running_) TQLForm::reject();
}

// ---------------------------------------------------------------------------
// What the main window's host forwards.

void RunProgressDialog(QWidget* Owner, TDirectoryEntry* Dir, const std::string& Dest,
                       const std::vector<TEntry*>& Items) {
  TFProgress dialog(Owner);
  TFProgress* previous = FProgress;
  FProgress = &dialog;
  dialog.Setup(Dir, Items, Dest);
  dialog.exec();
  FProgress = previous;
}

bool ProgressAborted() { return FProgress && FProgress->Aborted; }

void ProgressAbort() {
  if (FProgress) FProgress->BBAbortClick();
}

void ProgressRepaint() {
  if (FProgress) FProgress->update();
}

void ProgressSetName(const std::string& Name) {
  if (FProgress) FProgress->SetName(Name);
}

}  // namespace ql
