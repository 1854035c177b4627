// The main window: building it and its menus, opening and closing files,
// browsing the session pages, the options and help menus, dragging entries
// out, and the host methods through which the engine fills the list, the
// tree and the status bar and asks its questions.
#include "Quillarium_main.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QItemSelectionModel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QAbstractItemView>
#include <QScreen>
#include <QSet>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "ext_formats.h"
#include "ql_about.h"
#include "ql_config.h"
#include "ql_dialogs.h"
#include "ql_dragdrop.h"
#include "ql_fileassoc.h"
#include "ql_filereplace.h"
#include "ql_form.h"
#include "ql_i18n.h"
#include "ql_settings.h"
#include "ql_update.h"
#include "ui_Quillarium_main.h"

// The icons live in the shell library; a static library needs this call to
// keep them.
static void InitResources() { Q_INIT_RESOURCE(quillarium); }

namespace ql {

const QString ProgramTitle = QStringLiteral("Kavrel Quillarium v1.10");
QString TempFolder;
bool ExtractSelectedOnly = false;
TFQuillarium* FQuillarium = nullptr;

namespace {

// Images of tree nodes, list items and the sort mark, by the index the
// engine uses: 0 folder, 1 file, 5 ascending, 6 descending, 7 audio track.
QIcon SmallImage(int Index) {
  static const char* const files[8] = {":/icons/folder.png", ":/icons/file.png", nullptr, nullptr, nullptr,
                                       ":/icons/sort-up.png", ":/icons/sort-down.png", ":/icons/audio.png"};
  static QIcon cache[8];
  if (Index < 0 || Index >= 8 || !files[Index]) return {};
  if (cache[Index].isNull()) cache[Index] = QIcon(QString::fromLatin1(files[Index]));
  return cache[Index];
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A caption without its access-key mark: "&Open file..." is "Open file...",
// "&&" a plain "&".
QString WithoutAccessKey(const QString& Text) {
  QString out;
  for (qsizetype i = 0; i < Text.size(); ++i) {
    if (Text[i] == QLatin1Char('&') && ++i == Text.size()) break;
    out += Text[i];
  }
  return out;
}

// A list row: the entry it shows and its cells as the engine gave them,
// which the sort compares without converting them back.
class TListItem : public QTreeWidgetItem {
 public:
  TListItem(TEntry* AEntry, std::vector<std::string> ACells)
      : QTreeWidgetItem(QTreeWidgetItem::UserType), Entry(AEntry), Cells(std::move(ACells)) {}
  TEntry* Entry;
  std::vector<std::string> Cells;

  const std::string& Cell(int Column) const {
    static const std::string none;
    return Column >= 0 && Column < static_cast<int>(Cells.size()) ? Cells[static_cast<size_t>(Column)] : none;
  }
  bool operator<(const QTreeWidgetItem& Other) const override {
    const auto& o = static_cast<const TListItem&>(Other);
    return CompareListItems(Entry, Cell(SortColumn), o.Entry, o.Cell(SortColumn), SortColumn) < 0;
  }
};

// A folder node of the tree. Siblings sort by caption as the list sorts
// its names, ASCII letters without regard to case, and always ascending,
// whichever way the list is turned.
class TTreeNode : public QTreeWidgetItem {
 public:
  explicit TTreeNode(TDirectoryEntry* ADir) : QTreeWidgetItem(QTreeWidgetItem::UserType + 1), Dir(ADir) {}
  TDirectoryEntry* Dir;
  bool operator<(const QTreeWidgetItem& Other) const override {
    const auto& o = static_cast<const TTreeNode&>(Other);
    const int order = CompareListItems(Dir, text(0).toStdString(), o.Dir, o.text(0).toStdString(), 0);
    return (SortAscending ? order : -order) < 0;
  }
};

TListItem* AsListItem(QTreeWidgetItem* Item) {
  return Item && Item->type() == QTreeWidgetItem::UserType ? static_cast<TListItem*>(Item) : nullptr;
}

TTreeNode* AsNode(TNodeRef Node) {
  auto* item = static_cast<QTreeWidgetItem*>(Node);
  return item && item->type() == QTreeWidgetItem::UserType + 1 ? static_cast<TTreeNode*>(item) : nullptr;
}

// The open dialog's entries: every format, then each group of formats.
// Qt filters list their patterns in parentheses, separated by spaces.
QString OpenFilter() {
  const auto entry = [](std::string_view Description, int Group) {
    const QString patterns = QString::fromStdString(FormatPatterns(Group)).replace(QLatin1Char(';'), QLatin1Char(' '));
    return QString::fromLatin1(Description.data(), static_cast<qsizetype>(Description.size())) + QStringLiteral(" (") +
           patterns + QLatin1Char(')');
  };
  QStringList out{entry(AllFormatsDescription, -1)};
  for (int g = 0; g < static_cast<int>(FormatGroups().size()); ++g) out << entry(FormatGroups()[g].Description, g);
  return out.join(QStringLiteral(";;"));
}

}  // namespace

// A status-bar panel. Panel 0 wants the width it is given and may shrink
// to nothing; panel 1 is at least 250 wide and as wide as its text; panel 2
// takes the rest and keeps at least its text's width. Both keep their texts
// whole as far as the window leaves room, while panel 0, mostly empty,
// gives way. No text makes the window wider; a text cut at the panel's edge
// shows whole as its tooltip.
class TStatusPanel : public QLabel {
 public:
  explicit TStatusPanel(QWidget* Parent) : QLabel(Parent) {}
  void SetWant(int Width) {
    want_ = Width;
    updateGeometry();
  }
  // Panel 1: its least width, and the panel whose width leaves room for it.
  void SetFloor(int Width) {
    floor_ = Width;
    updateGeometry();
  }
  void SetLeft(const TStatusPanel* Left) { left_ = Left; }
  QSize sizeHint() const override {
    const QSize hint = QLabel::sizeHint();
    if (want_ >= 0) return QSize(want_, hint.height());
    return QSize(std::max(floor_, hint.width()), hint.height());
  }
  QSize minimumSizeHint() const override {
    const QSize hint = QLabel::minimumSizeHint();
    if (want_ >= 0) return QSize(0, hint.height());
    // Room beside the other text panel (250 for the totals, or what the
    // selection takes) and the bar's spacing and size grip.
    const int beside = left_ ? left_->minimumSizeHint().width() : 250;
    const int room = std::max(0, window()->width() - beside - 60);
    return QSize(std::max(floor_, std::min(std::max(floor_, hint.width()), room)), hint.height());
  }

 protected:
  bool event(QEvent* Event) override {
    if (Event->type() == QEvent::ToolTip) {
      const bool cut = fontMetrics().horizontalAdvance(text()) > contentsRect().width() - 2 * margin();
      if (cut)
        QToolTip::showText(static_cast<QHelpEvent*>(Event)->globalPos(), PlainToolTip(text()), this);
      else
        QToolTip::hideText();
      return true;
    }
    return QLabel::event(Event);
  }

 private:
  int want_ = -1;
  int floor_ = 0;
  const TStatusPanel* left_ = nullptr;
};

namespace {

// Header data of a list column: its width fits the contents.
constexpr int AutoWidthRole = Qt::UserRole + 1;
// The width a column without a stored one starts with.
constexpr int DefaultColumnWidth = 120;

// Marks column widths set by the program, not by the user, for a block.
class TProgrammaticResize {
 public:
  explicit TProgrammaticResize(bool& Flag) : flag_(Flag), was_(Flag) { flag_ = true; }
  ~TProgrammaticResize() { flag_ = was_; }
  TProgrammaticResize(const TProgrammaticResize&) = delete;
  TProgrammaticResize& operator=(const TProgrammaticResize&) = delete;

 private:
  bool& flag_;
  bool was_;
};

// Holds a widget's painting off until the end of a block.
class TUpdatesOff {
 public:
  explicit TUpdatesOff(QWidget* W) : w_(W), was_(W->updatesEnabled()) { w_->setUpdatesEnabled(false); }
  ~TUpdatesOff() { w_->setUpdatesEnabled(was_); }
  TUpdatesOff(const TUpdatesOff&) = delete;
  TUpdatesOff& operator=(const TUpdatesOff&) = delete;

 private:
  QWidget* w_;
  bool was_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Folders

QByteArray LocalFileName(const QUrl& Url) {
  // toLocalFile() reads the path as UTF-8 and turns every other byte into a
  // replacement character; the percent-encoded path still holds the bytes.
  if (!Url.host().isEmpty()) return QFile::encodeName(Url.toLocalFile());
  return QByteArray::fromPercentEncoding(Url.path(QUrl::FullyEncoded).toLatin1());
}

QString MakeTempFolder() {
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/~ZQT"));
  if (!dir.isValid()) return {};
  dir.setAutoRemove(false);
  return dir.path();
}

bool DeleteFolder(const QString& Path) {
  // An empty path would name the working folder.
  if (Path.isEmpty()) return false;
  QFileInfo info(Path);
  if (info.isDir() && !info.isSymLink()) return QDir(Path).removeRecursively();
  return QFile::remove(Path);
}

namespace {

#ifdef Q_OS_UNIX
// The signal handler only writes the signal's number here; the event loop
// reads it and does the rest, where anything may be called.
int quitPipe[2] = {-1, -1};

extern "C" void OnQuitSignal(int Signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(Signal);
  [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &number, 1);
  errno = saved;
}
#endif

}  // namespace

void InstallQuitSignals(std::function<void(int Status)> Quit) {
#ifdef Q_OS_UNIX
  static QSocketNotifier* notifier = nullptr;
  static std::function<void(int)> quit;
  quit = Quit ? std::move(Quit) : [](int Status) { QCoreApplication::exit(Status); };
  if (!notifier) {
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
      unsigned char number = 0;
      while (::read(quitPipe[0], &number, 1) == 1) {
        ProgressAbort();
        if (FQuillarium) FQuillarium->close();
        DeleteFolder(TempFolder);
        quit(128 + number);
      }
    });
  }
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  // The first signal asks; the next one, should the program not get to
  // it, ends it as the signal always would.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
#else
  (void)Quit;
#endif
}

bool UpdateCheckDue(int Interval, qint64 Days) {
  switch (Interval) {
    case 0:
      return Days > 0;
    case 1:
      return Days >= 7;
    case 2:
      return Days >= 14;
    case 3:
      return Days >= 30;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// The window

template <class F>
void TFQuillarium::Guarded(F&& Handler) {
  try {
    Handler();
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

TFQuillarium::TFQuillarium(const QByteArrayList& Arguments, QWidget* Parent)
    : QMainWindow(Parent), ui_(std::make_unique<Ui::TFQuillarium>()), arguments_(Arguments) {
  SetUpForm();
  SetUpActions();
  SetUpStatusBar();
  SetUpPanes();
  ConnectActions();
  ConnectViews();
  // FormCreate.
  SetUpStartState();
  RestoreSettings();
  PlaceWindow();
}

// The form's controls, and the first window is the engine's host.
void TFQuillarium::SetUpForm() {
  InitResources();
  ui_->setupUi(this);
  ToolBar1 = ui_->ToolBar1;
  Notebook1 = ui_->Notebook1;
  TVItems = ui_->TVItems;
  LVFileList = ui_->LVFileList;
  AOpenFile = ui_->AOpenFile;
  ACloseFile = ui_->ACloseFile;
  AExtract = ui_->AExtract;
  ASelectAll = ui_->ASelectAll;
  MIShowToolbar = ui_->MIShowToolbar;
  if (!FQuillarium) {
    FQuillarium = this;
    SetHost(this);
  }
  setWindowIcon(QIcon(QStringLiteral(":/icons/quillarium.png")));
  setContextMenuPolicy(Qt::NoContextMenu);
}

// Toolbar: captions under the images, buttons 70 x 56; the actions'
// tooltips name their shortcuts; the language menu stays hidden.
void TFQuillarium::SetUpActions() {
  ToolBar1->addSeparator()->setVisible(false);
  const std::pair<QAction*, const char*> buttons[] = {
      {AOpenFile, "TBOpenFile"}, {ACloseFile, "TBCloseFile"}, {AExtract, "TBExtract"},
      {ui_->AFileInfo, "TBFileInfo"}};
  for (auto [action, name] : buttons) {
    if (QWidget* b = ToolBar1->widgetForAction(action)) {
      b->setObjectName(QString::fromLatin1(name));
      b->setMinimumSize(70, 56);
    }
    if (!action->shortcut().isEmpty())
      action->setToolTip(WithoutAccessKey(action->text()) + QStringLiteral(" (") +
                         action->shortcut().toString(QKeySequence::NativeText) + QLatin1Char(')'));
  }
  ui_->MenuItem2->menuAction()->setVisible(false);
  // F10 opens the menu bar, as on the desktop this layout comes from.
  auto* menuKey = new QAction(this);
  menuKey->setShortcut(QKeySequence(Qt::Key_F10));
  addAction(menuKey);
  connect(menuKey, &QAction::triggered, this, [this] {
    for (QAction* menu : menuBar()->actions())
      if (menu->isVisible() && menu->isEnabled()) {
        menuBar()->setActiveAction(menu);
        break;
      }
  });
}

// Status bar: three panels.
void TFQuillarium::SetUpStatusBar() {
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new TStatusPanel(this);
    // Panel 0 shows the image's title, which may come from the image.
    panels_[i]->setTextFormat(Qt::PlainText);
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (i == 1) panels_[i]->SetFloor(250);
    if (i == 2) panels_[i]->SetLeft(panels_[1]);
    // The last panel takes the rest of the bar.
    ui_->StatusBar->addWidget(panels_[i], i == 2 ? 1 : 0);
  }
  panels_[0]->SetWant(50);
}

// Left pane 170 wide; the list takes what the window gains. The list has
// no columns until an image gives them, and a popup menu of its own.
void TFQuillarium::SetUpPanes() {
  ui_->Splitter1->setStretchFactor(0, 0);
  ui_->Splitter1->setStretchFactor(1, 1);
  ui_->Splitter1->setSizes({170, 498});
  Notebook1->tabBar()->setVisible(false);

  QTreeWidget* list = LVFileList;
  list->setColumnCount(0);
  list->header()->setSectionsClickable(true);
  list->header()->setSortIndicatorShown(false);
  list->header()->setStretchLastSection(false);
  list->installEventFilter(this);
  popupMenu_ = new QMenu(this);
  popupMenu_->addAction(AExtract);
}

// The menu and toolbar commands.
void TFQuillarium::ConnectActions() {
  connect(AOpenFile, &QAction::triggered, this, [this] { Guarded([this] { AOpenFileExecute(); }); });
  connect(ACloseFile, &QAction::triggered, this, [this] { Guarded([this] { ACloseFileExecute(); }); });
  connect(AExtract, &QAction::triggered, this, [this] { Guarded([this] { AExtractExecute(); }); });
  connect(ASelectAll, &QAction::triggered, this, [this] { ASelectAllExecute(); });
  connect(ui_->AExit, &QAction::triggered, this, [this] { AExitExecute(); });
  connect(ui_->MISettings, &QAction::triggered, this, [this] { MISettingsClick(); });
  connect(MIShowToolbar, &QAction::triggered, this, [this] { Guarded([this] { MIShowToolbarClick(); }); });
  for (QAction* help : {ui_->MIHelpTopics, ui_->MIHomePage, ui_->MenuItem1, ui_->MIAbout}) help->setEnabled(true);
  connect(ui_->MIHelpTopics, &QAction::triggered, this, [this] { MIHelpTopicsClick(); });
  connect(ui_->MIHomePage, &QAction::triggered, this, [this] { MIHomePageClick(); });
  connect(ui_->MenuItem1, &QAction::triggered, this, [this] { MenuItem1Click(); });
  connect(ui_->MIAbout, &QAction::triggered, this, [this] { MIAboutClick(); });
  for (QAction* a : {ui_->MIFileAssociation, ui_->MenuItem3, ui_->MenuItem4}) a->setEnabled(true);
  connect(ui_->MIFileAssociation, &QAction::triggered, this, [this] { AFileAssociationExecute(); });
  connect(ui_->MenuItem3, &QAction::triggered, this, [this] { Guarded([this] { MenuItem3Click(); }); });
  connect(ui_->MenuItem4, &QAction::triggered, this, [this] { Guarded([this] { MenuItem4Click(); }); });
}

// The session pages, the tree and the list.
void TFQuillarium::ConnectViews() {
  QTreeWidget* list = LVFileList;
  connect(Notebook1, &QTabWidget::currentChanged, this, [this] { Guarded([this] { Notebook1PageChanged(); }); });
  connect(TVItems, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* Node) { Guarded([this, Node] { TVItemsSelectionChanged(Node); }); });
  connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { LVFileListSelectItem(); });
  connect(list, &QTreeWidget::doubleClicked, this, [this] { Guarded([this] { LVFileListDblClick(); }); });
  connect(list->header(), &QHeaderView::sectionResized, this, [this](int Column) {
    if (!resizing_ && Column < LVFileList->columnCount())
      LVFileList->headerItem()->setData(Column, AutoWidthRole, false);
  });
  connect(list->header(), &QHeaderView::sectionClicked, this,
          [this](int Column) { Guarded([this, Column] { LVFileListColumnClick(Column); }); });
  connect(list, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
    PopupMenu1Popup();
    popupMenu_->exec(LVFileList->viewport()->mapToGlobal(At));
  });
}

// The drag source, the update check, the drag-out folder and the title of
// a window without an image.
void TFQuillarium::SetUpStartState() {
  DropSource = new TDropSource(this);
  StartUpdateCheck = [this] { ql::StartUpdateCheck(this); };
  TempFolder = MakeTempFolder();
  SetTitle(ProgramTitle);
  currentRoot_ = nullptr;
}

// The toolbar as the settings left it.
void TFQuillarium::RestoreSettings() {
  const bool toolbar = ReadSettingBool(QStringLiteral("ShowToolbar"));
  ToolBar1->setVisible(toolbar);
  MIShowToolbar->setChecked(toolbar);
}

// 672 x 442, in the middle of its screen.
void TFQuillarium::PlaceWindow() {
  resize(672, 442);
  if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

TFQuillarium::~TFQuillarium() {
  // The views point into the engine's entries: silence and empty them before
  // the engine object goes, and keep them silent while Qt takes them down.
  for (QObject* o : std::initializer_list<QObject*>{LVFileList, LVFileList->header(), TVItems,
                                                    Notebook1})
    o->blockSignals(true);
  for (QTreeWidgetItem* i : pendingItems_) delete i;
  pendingItems_.clear();
  LVFileList->clear();
  TVItems->clear();
  if (CurrentApi == api_.get()) CurrentApi = nullptr;
  api_.reset();
  if (FQuillarium == this) {
    FQuillarium = nullptr;
    SetHost(nullptr);
  }
}

void TFQuillarium::SetTitle(const QString& Title) { setWindowTitle(Title); }

void TFQuillarium::SetFileActions(bool Enabled) {
  ACloseFile->setEnabled(Enabled);
  AExtract->setEnabled(Enabled);
  ASelectAll->setEnabled(Enabled);
}

void TFQuillarium::ShowError(const std::exception& Error) {
  ShowMessageBox(this, QMessageBox::Critical, windowTitle(), Q(Error.what()));
}

void TFQuillarium::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (shown_) return;
  shown_ = true;
  // Once the window is on screen: a file from the command line may ask questions.
  QTimer::singleShot(0, this, [this] { Guarded([this] { FormShow(); }); });
}

void TFQuillarium::FormShow() {
  TFSettings* s = FSettings;
  if (s) {
    s->CBShowAllStructures->setChecked(!ReadSettingBool(QStringLiteral("ShowPreferred")));
    s->CBShowAllSessions->setChecked(ReadSettingBool(QStringLiteral("ShowAllSessions")));
    s->CBNameCDText->setEditText(ReadSettingString(QStringLiteral("CDAudioCDTextName")));
    s->SetUpdatesIndex(ReadSettingInteger(QStringLiteral("Updates")));
  }
  const TDateTime today = Today();
  TDateTime last = ReadSettingDate(QStringLiteral("LastCheck"));
  if (last == 0) {
    last = today;
    WriteSettingDate(QStringLiteral("LastCheck"), today);
  }
  if (s && UpdateCheckDue(s->UpdatesIndex(), static_cast<qint64>(today - last))) {
    if (StartUpdateCheck) StartUpdateCheck();
    WriteSettingDate(QStringLiteral("LastCheck"), today);
  }
  if (s) {
    if (s->CBNameCDText->currentText().isEmpty()) s->CBNameCDText->setEditText(s->CBNameCDText->itemText(0));
    const QString name = ReadSettingString(QStringLiteral("CDAudiotName"));
    s->CBName->setEditText(name.isEmpty() ? s->CBName->itemText(0) : name);
  }
  if (!arguments_.isEmpty()) OpenImageFile(arguments_.first());
}

void TFQuillarium::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  FormResize();
}

void TFQuillarium::FormResize() {
  panels_[0]->SetWant(std::max(0, frameGeometry().width() - 500));
  panels_[2]->updateGeometry();
}

QLabel* TFQuillarium::StatusPanel(int Index) const { return panels_[Index]; }

void TFQuillarium::closeEvent(QCloseEvent* Event) {
  FormClose();
  QMainWindow::closeEvent(Event);
}

void TFQuillarium::FormClose() {
  DeleteFolder(TempFolder);
  Guarded([this] { SaveColumnWidths(); });
}

void TFQuillarium::dragEnterEvent(QDragEnterEvent* Event) {
  const QMimeData* data = Event->mimeData();
  if (!data->hasUrls()) return;
  // Search one list. Each urls() call makes a new one (for another
  // program's drag, by asking that program for the data again), so a begin
  // and an end from two calls span unrelated memory: the search then gave
  // up at once or read past a list, and drops were refused at random.
  const QList<QUrl> urls = data->urls();
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); }))
    Event->acceptProposedAction();
}

void TFQuillarium::dropEvent(QDropEvent* Event) {
  QByteArrayList files;
  for (const QUrl& u : Event->mimeData()->urls())
    if (u.isLocalFile()) files << LocalFileName(u);
  if (files.isEmpty()) return;
  Event->acceptProposedAction();
  // Opened after the drop has finished, so the source is not kept waiting.
  QTimer::singleShot(0, this, [this, files] { Guarded([this, files] { ApplicationProperties1DropFiles(files); }); });
}

bool TFQuillarium::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == LVFileList && Event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(Event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Guarded([this] { LVFileListKeyPress('\r'); });
      return true;
    }
  }
  return QMainWindow::eventFilter(Watched, Event);
}

// ---------------------------------------------------------------------------
// Opening and closing

void TFQuillarium::OpenImageFile(const QString& FileName) { OpenImageFile(QFile::encodeName(FileName)); }

void TFQuillarium::OpenImageFile(const QByteArray& FileName) {
  std::unique_ptr<TQLApi> fresh;
  try {
    fresh = std::make_unique<TQLApi>(FileName.toStdString());
  } catch (const std::exception& e) {
    ShowError(e);
    return;
  }
  // The engine shows its scanning count in panel 0; a failed open puts the
  // old text back.
  const QString panel0 = panels_[0]->text();
  TQLApi* old = api_.get();
  CurrentApi = fresh.get();
  bool ok = false;
  std::string error;
  opening_ = true;
  pagesReset_ = false;
  // The first pump comes 20 ms into the reading: an image that opens
  // quicker is shown in one paint, with its list, instead of an empty
  // window first.
  sincePump_.start();
  try {
    ok = fresh->Open();
  } catch (const std::exception& e) {
    error = e.what();
  }
  opening_ = false;
  if (!ok) {
    // Should the views already show the new image, they let go of it
    // before it goes, and show the old one again.
    const bool shown = std::exchange(pagesReset_, false);
    CurrentApi = old;
    if (shown) {
      ListClear();
      TVItems->clear();
      currentRoot_ = nullptr;
    }
    fresh.reset();
    if (shown) Guarded([this] { Notebook1PageChanged(); });
    panels_[0]->setText(panel0);
    if (!error.empty()) ShowError(std::runtime_error(error));
    return;
  }
  api_ = std::move(fresh);  // the old engine object goes only now
  SetTitle(QFile::decodeName(FileName) + QStringLiteral(" - ") + ProgramTitle);
  SetFileActions(true);
  panels_[2]->setText(GetStatusText(false));
}

// The open dialog is made on first use and kept, so that it remembers its
// folder and filter. Making it at start-up would cost a file system model,
// the MIME database, a watch on the current folder and a thread before the
// window could show anything.
QFileDialog* TFQuillarium::OpenDialog() {
  if (!openDialog_) {
    openDialog_ = new QFileDialog(this);
    openDialog_->setFileMode(QFileDialog::ExistingFile);
    openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    openDialog_->setViewMode(QFileDialog::Detail);
    openDialog_->setNameFilter(OpenFilter());
  }
  return openDialog_;
}

void TFQuillarium::AOpenFileExecute() {
  QFileDialog* openDialog = OpenDialog();
  openDialog->selectFile(QString());
  const bool accepted = ExecModal(*openDialog) == QDialog::Accepted && !openDialog->selectedFiles().isEmpty();
  // The dialog's name field keeps the keyboard focus after the dialog has
  // gone, until the window system reports the main window active again. The
  // opening below lets events through, among them the file system model's
  // late report of a folder it has read, on which the field's completer
  // pops up again for that field. A popup takes every key: the window would
  // ignore the keyboard, Ctrl+O included, until a click closed it. So the
  // popup goes and the field lets go of the focus before anything else.
  for (QCompleter* c : openDialog->findChildren<QCompleter*>())
    if (c->popup()) c->popup()->hide();
  if (QWidget* field = openDialog->focusWidget()) field->clearFocus();
  if (!accepted) return;
  const QString name = openDialog->selectedFiles().first();
  SaveColumnWidths();
  currentRoot_ = nullptr;
  OpenImageFile(name);
}

void TFQuillarium::ApplicationProperties1DropFiles(const QByteArrayList& FileNames) {
  if (!FileNames.isEmpty()) OpenImageFile(FileNames.first());
}

void TFQuillarium::ACloseFileExecute() {
  if (!CurrentApi) return;
  SaveColumnWidths();
  // The views let go of the entries before the engine object frees them.
  ListClear();
  ListClearColumns();
  LVFileList->setHeaderHidden(true);
  TVItems->clear();
  navigating_ = false;
  CurrentApi = nullptr;
  currentRoot_ = nullptr;
  api_.reset();
  SetFileActions(false);
  SetTitle(ProgramTitle);
  for (QLabel* p : panels_) p->clear();
}

void TFQuillarium::AExitExecute() { close(); }

void TFQuillarium::AExtractExecute() {
  if (!CurrentApi) return;
  QTreeWidget* list = LVFileList;
  QString folder = QFileInfo(QFile::decodeName(QByteArray::fromStdString(CurrentApi->FileName))).absolutePath();
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  ExtractSelectedOnly = selected.size() >= 2;
  if (list->topLevelItemCount() == 0) return;
  const TListItem* lone = selected.size() == 1 ? AsListItem(selected.first()) : nullptr;
  const bool allowSelected = !(lone && lone->Entry->IsUpLink());
  if (!SelectFolder(this, folder, ExtractSelectedOnly, allowSelected)) return;
  TTreeNode* node = AsNode(TreeSelected());
  if (!node || !CurrentApi) return;
  if (ExtractSelectedOnly)
    CurrentApi->ExtractSelected(node->Dir, folder.toStdString());
  else
    CurrentApi->ExtractAll(node->Dir, folder.toStdString());
}

// ---------------------------------------------------------------------------
// Browsing

void TFQuillarium::Notebook1PageChanged() {
  QTabWidget* pages = Notebook1;
  PagesShowTabs(pages->count() > 1);
  if (!CurrentApi || !CurrentApi->Image) return;
  TImage& image = *CurrentApi->Image;
  {
    TUpdatesOff treeOff(TVItems), listOff(LVFileList);
    TVItems->clear();
    navigating_ = false;
    LVFileList->setHeaderHidden(false);
    MoveTreeTo(pages->currentWidget());

    const int pageIndex = pages->currentIndex();
    const bool allSessions = ShowAllSessions();
    for (TTree* tree : image.Trees) {
      const bool belongs = allSessions ? image.Sessions.IndexOf(tree->Session) == pageIndex
                                       : tree->Session == image.Sessions.Last();
      if (!belongs) continue;
      TNodeRef root = TreeAddNode(nullptr, tree->Caption, tree->Root(), tree->TreeType == ttAudio ? 7 : 0);
      image.AddTreeNodes(tree->Root(), root);
    }
    TVItems->sortItems(0, Qt::AscendingOrder);

    if (QTreeWidgetItem* first = TVItems->topLevelItem(0)) {
      // Selecting the node shows its folder, with the tree's columns, when
      // the tree is not the one shown; filling the list again would only
      // repeat that.
      listedDir_ = nullptr;
      TreeSelect(first);
      if (listedDir_ != AsNode(first)->Dir) CurrentApi->FillList(AsNode(first)->Dir, nullptr);
    } else {
      ListClear();
    }
  }
  SetStatusText(0, PageTitle());
}

// The volume label of the session a page shows: the image's own title is
// that of its last session.
std::string TFQuillarium::PageTitle() {
  const TImage& image = *CurrentApi->Image;
  const int page = Notebook1->currentIndex();
  if (!ShowAllSessions() || page < 0 || page + 1 >= image.Sessions.Count()) return image.Title;
  std::string title;
  for (const TTree* tree : image.Trees)
    if (image.Sessions.IndexOf(tree->Session) == page && tree->Title.find_first_not_of(' ') != std::string::npos)
      title = tree->Title;
  return title;
}

void TFQuillarium::TVItemsSelectionChanged(QTreeWidgetItem* Item) {
  TTreeNode* node = AsNode(Item);
  if (node && !navigating_ && CurrentApi) {
    TDirectoryEntry* dir = node->Dir;
    TTree* tree = dir->Owner;
    if (tree->Root() == currentRoot_) {
      tree->CurrentDir = dir;
      CurrentApi->FillList(dir, nullptr);
    } else {
      SaveColumnWidths();
      CurrentApi->ShowDirectory(dir);
      FitColumns();
    }
    listedDir_ = dir;
    panels_[2]->setText(GetStatusText(false));
  }
  if (node) currentRoot_ = node->Dir->Owner->Root();
  navigating_ = false;
}

void TFQuillarium::LVFileListDblClick() {
  if (!CurrentApi || LVFileList->selectedItems().isEmpty()) return;
  LVFileListKeyPress('\r');
}

void TFQuillarium::LVFileListKeyPress(char Key) {
  if (Key != '\r' || !CurrentApi) return;
  TTreeNode* node = AsNode(TreeSelected());
  CurrentApi->OpenListItem(node ? node->Dir : nullptr);
  // The engine raises the flag before it selects a node; when no node was
  // selected after all, it must not swallow the user's next tree click.
  navigating_ = false;
  panels_[2]->setText(GetStatusText(false));
}

void TFQuillarium::LVFileListSelectItem() {
  SetStatusText(1, GetStatusText(true).toStdString());
  // The context menu turns Extract off when it opens on no selection; a
  // selection made since brings it back.
  if (CurrentApi && LVFileList->selectionModel()->hasSelection()) AExtract->setEnabled(true);
}

void TFQuillarium::LVFileListColumnClick(int Column) {
  if (Column != SortColumn) {
    ListSetColumnImage(SortColumn, -1);
    ListSetColumnImage(Column, SortAscending ? 5 : 6);
  } else if (SortAscending) {
    SortAscending = false;
    ListSetColumnImage(Column, 6);
    SortLessResult = 1;
    SortGreaterResult = -1;
  } else {
    SortAscending = true;
    ListSetColumnImage(Column, 5);
    SortLessResult = -1;
    SortGreaterResult = 1;
  }
  SortColumn = Column;
  ListSort();
}

void TFQuillarium::ASelectAllExecute() { LVFileList->selectAll(); }

void TFQuillarium::PopupMenu1Popup() { AExtract->setEnabled(!LVFileList->selectedItems().isEmpty()); }

QString TFQuillarium::GetStatusText(bool SelectedOnly) const {
  qint64 folders = 0, files = 0, bytes = 0;
  auto count = [&](QTreeWidgetItem* Item) {
    const TListItem* item = AsListItem(Item);
    if (!item) return;
    if (item->Entry->IsDirectory()) {
      if (!item->Entry->IsUpLink()) ++folders;
    } else {
      ++files;
      bytes += item->Entry->Size;
    }
  };
  QTreeWidget* list = LVFileList;
  if (SelectedOnly) {
    for (QTreeWidgetItem* i : list->selectedItems()) count(i);
  } else {
    for (int i = 0; i < list->topLevelItemCount(); ++i) count(list->topLevelItem(i));
  }
  if (folders == 0 && files == 0) return {};
  QString text = SelectedOnly ? QStringLiteral("Selected ") : QStringLiteral("Total ");
  if (folders > 0) text += QString::number(folders) + QStringLiteral(" folder") + (folders > 1 ? "s" : "");
  if (files > 0) {
    if (folders > 0) text += QStringLiteral(" and ");
    text += QString::number(bytes) + QStringLiteral(" bytes in ") + QString::number(files) + QStringLiteral(" file") +
            (files > 1 ? "s" : "");
  }
  return text;
}

void TFQuillarium::SaveColumnWidths() {
  if (!currentRoot_ || !currentRoot_->Owner) return;
  const TTree& tree = *currentRoot_->Owner;
  const int n = std::min(tree.Columns.Count(), LVFileList->columnCount());
  for (int i = 0; i < n; ++i)
    if (!LVFileList->headerItem()->data(i, AutoWidthRole).toBool())
      WriteSubKeyInteger(QStringLiteral("ViewParam\\") + QString::fromLatin1(tree.ClassName()) + QLatin1Char('\\') +
                           Q(tree.Columns[i]->PropertyName),
                       QStringLiteral("Width"), LVFileList->columnWidth(i));
}

// ---------------------------------------------------------------------------
// Options

void TFQuillarium::MISettingsClick() {
  if (FSettings) FSettings->exec();
}

void TFQuillarium::MIShowToolbarClick() {
  const bool show = MIShowToolbar->isChecked();
  ToolBar1->setVisible(show);
  WriteSettingBool(QStringLiteral("ShowToolbar"), show);
}

void TFQuillarium::AFileAssociationExecute() {
  if (FFileAssociation) FFileAssociation->exec();
}

// The language menu. A catalogue that does not load leaves every text as it was.
void TFQuillarium::MenuItem3Click() {
  LoadCatalog(QStringLiteral("Quillarium.en.mo"));
  TranslateForm(this);
  TranslateForm(FSettings);
  TranslateForm(FFileReplace);
}

void TFQuillarium::MenuItem4Click() {
  LoadCatalog(QStringLiteral("Quillarium.pl.mo"));
  TranslateResourceStrings();
  for (QWidget* form : std::initializer_list<QWidget*>{this, FFileAssociation, FAbout, FSettings, FFileReplace})
    TranslateForm(form);
}

// ---------------------------------------------------------------------------
// Help

void TFQuillarium::MIHelpTopicsClick() { OpenHelp(this); }

void TFQuillarium::MIHomePageClick() { OpenHomePage(); }

void TFQuillarium::MenuItem1Click() { CheckForUpdates(this); }

void TFQuillarium::MIAboutClick() { ShowAbout(this); }

// ---------------------------------------------------------------------------
// Dragging out

std::vector<TEntry*> TFQuillarium::SelectedEntries() const {
  std::vector<TEntry*> entries;
  for (int i = 0; i < LVFileList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = LVFileList->topLevelItem(i);
    if (const TListItem* row = AsListItem(item); row && item->isSelected()) entries.push_back(row->Entry);
  }
  return entries;
}

TDirectoryEntry* TFQuillarium::SelectedFolder() const {
  const TTreeNode* node = AsNode(TVItems->currentItem());
  return node ? node->Dir : nullptr;
}

// ---------------------------------------------------------------------------
// The engine's host: the file list

void TFQuillarium::ListBeginUpdate() {
  if (listUpdates_++ == 0) LVFileList->setUpdatesEnabled(false);
}

void TFQuillarium::ListEndUpdate() {
  if (listUpdates_ == 0 || --listUpdates_ > 0) return;
  FlushPendingItems();
  LVFileList->setUpdatesEnabled(true);
}

// Rows added while the list is held go in together, which is far quicker
// than one by one for large folders.
void TFQuillarium::FlushPendingItems() {
  if (pendingItems_.empty()) return;
  QList<QTreeWidgetItem*> items(pendingItems_.begin(), pendingItems_.end());
  pendingItems_.clear();
  LVFileList->addTopLevelItems(items);
  if (QTreeWidgetItem* current = std::exchange(pendingCurrent_, nullptr)) LVFileList->setCurrentItem(current);
}

bool TFQuillarium::ListVisible() { return !LVFileList->isHidden(); }

void TFQuillarium::ListSetVisible(bool Visible) { LVFileList->setVisible(Visible); }

void TFQuillarium::ListSetFocus() { LVFileList->setFocus(); }

void TFQuillarium::ListClearColumns() {
  ListClear();
  LVFileList->setColumnCount(0);
}

void TFQuillarium::ListAddColumn(const std::string& Caption, int Width, int Alignment) {
  const TProgrammaticResize quiet(resizing_);
  QTreeWidget* list = LVFileList;
  const int column = list->columnCount();
  list->setColumnCount(column + 1);
  QTreeWidgetItem* header = list->headerItem();
  header->setText(column, Q(Caption));
  header->setIcon(column, QIcon());
  header->setData(column, Qt::UserRole, Alignment);
  header->setTextAlignment(column, (Alignment == 1 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  // A column without a stored width fits its contents once the list is
  // filled, until the user sets its width.
  header->setData(column, AutoWidthRole, std::exchange(nextColumnAuto_, false));
  list->setColumnWidth(column, Width);
}

// The columns that have no width of the user's fit their cells and
// captions; when they then overflow the list, the name column gives way,
// down to the width it would have had.
void TFQuillarium::FitColumns() {
  QTreeWidget* list = LVFileList;
  QTreeWidgetItem* header = list->headerItem();
  const TProgrammaticResize quiet(resizing_);
  int total = 0;
  for (int i = 0; i < list->columnCount(); ++i) {
    if (header->data(i, AutoWidthRole).toBool()) list->resizeColumnToContents(i);
    total += list->columnWidth(i);
  }
  const int room = list->viewport()->width();
  if (list->columnCount() > 0 && header->data(0, AutoWidthRole).toBool() && total > room)
    list->setColumnWidth(0, std::max(DefaultColumnWidth, list->columnWidth(0) - (total - room)));
}

void TFQuillarium::ListSetColumnImage(int Column, int Image) {
  QTreeWidget* list = LVFileList;
  // A tree with fewer columns than the last one sorted: sort by the name.
  if (Column == SortColumn && Column >= list->columnCount() && list->columnCount() > 0) SortColumn = Column = 0;
  if (Column >= 0 && Column < list->columnCount()) list->headerItem()->setIcon(Column, SmallImage(Image));
}

void TFQuillarium::ListClear() {
  for (QTreeWidgetItem* i : pendingItems_) delete i;
  pendingItems_.clear();
  pendingCurrent_ = nullptr;
  // Dropping a large selection first is much quicker than letting clear() do it.
  LVFileList->clearSelection();
  LVFileList->clear();
}

void TFQuillarium::ListAddItem(TEntry* Entry, int ImageIndex, const std::vector<std::string>& Cells,
                               bool SelectAndFocus) {
  auto* item = new TListItem(Entry, Cells);
  QTreeWidgetItem* header = LVFileList->headerItem();
  for (int i = 0; i < static_cast<int>(Cells.size()); ++i) {
    item->setText(i, Q(Cells[static_cast<size_t>(i)]));
    if (header->data(i, Qt::UserRole).toInt() == 1) item->setTextAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
  }
  item->setIcon(0, SmallImage(ImageIndex));
  if (listUpdates_ > 0) {
    pendingItems_.push_back(item);
    if (SelectAndFocus) pendingCurrent_ = item;
    return;
  }
  LVFileList->addTopLevelItem(item);
  if (SelectAndFocus) LVFileList->setCurrentItem(item);
}

void TFQuillarium::ListSort() {
  FlushPendingItems();
  QTreeWidget* list = LVFileList;
  if (list->columnCount() > 0) list->sortItems(std::clamp(SortColumn, 0, list->columnCount() - 1), Qt::AscendingOrder);
}

void TFQuillarium::ListSelectFirst() {
  FlushPendingItems();
  QTreeWidget* list = LVFileList;
  if (QTreeWidgetItem* first = list->topLevelItem(0)) {
    list->clearSelection();
    list->setCurrentItem(first);
  }
}

TEntry* TFQuillarium::ListSelectionMark() {
  FlushPendingItems();
  const TListItem* item = AsListItem(LVFileList->currentItem());
  return item ? item->Entry : nullptr;
}

// ---------------------------------------------------------------------------
// The engine's host: the folder tree and the session pages

TNodeRef TFQuillarium::TreeAddNode(TNodeRef Parent, const std::string& Text, TDirectoryEntry* Data, int Image) {
  auto* node = new TTreeNode(Data);
  node->setText(0, Q(Text));
  node->setIcon(0, SmallImage(Image));
  if (auto* parent = static_cast<QTreeWidgetItem*>(Parent))
    parent->addChild(node);
  else
    TVItems->addTopLevelItem(node);
  return static_cast<QTreeWidgetItem*>(node);
}

TNodeRef TFQuillarium::TreeSelected() { return TVItems->currentItem(); }

void TFQuillarium::TreeSelect(TNodeRef Node) {
  auto* item = static_cast<QTreeWidgetItem*>(Node);
  if (!item) return;
  for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
  TVItems->setCurrentItem(item);
  TVItems->scrollToItem(item);
}

TNodeRef TFQuillarium::TreeParent(TNodeRef Node) {
  auto* item = static_cast<QTreeWidgetItem*>(Node);
  return item ? item->parent() : nullptr;
}

std::vector<TNodeRef> TFQuillarium::TreeChildren(TNodeRef Node) {
  std::vector<TNodeRef> children;
  if (auto* item = static_cast<QTreeWidgetItem*>(Node))
    for (int i = 0; i < item->childCount(); ++i) children.push_back(item->child(i));
  return children;
}

std::string TFQuillarium::TreeNodeText(TNodeRef Node) {
  auto* item = static_cast<QTreeWidgetItem*>(Node);
  return item ? item->text(0).toStdString() : std::string();
}

// The one tree view moves to whichever session page is shown.
void TFQuillarium::MoveTreeTo(QWidget* Page) {
  if (!Page || TVItems->parentWidget() == Page) return;
  Page->layout()->addWidget(TVItems);
  TVItems->show();
}

void TFQuillarium::PagesReset() {
  QTabWidget* pages = Notebook1;
  pagesReset_ = true;
  // Not a page change the user made: the engine picks the page afterwards.
  const QSignalBlocker quiet(pages);
  MoveTreeTo(pages->widget(0));
  while (pages->count() > 1) {
    QWidget* page = pages->widget(1);
    pages->removeTab(1);
    delete page;
  }
}

void TFQuillarium::PagesAdd(const std::string& Caption) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 1, 0);
  layout->setSpacing(0);
  Notebook1->addTab(page, Q(Caption));
}

void TFQuillarium::PagesShowTabs(bool Show) { Notebook1->tabBar()->setVisible(Show); }

int TFQuillarium::PageCount() { return Notebook1->count(); }

int TFQuillarium::PageIndex() { return Notebook1->currentIndex(); }

void TFQuillarium::SetPageIndex(int Index) { Notebook1->setCurrentIndex(Index); }

void TFQuillarium::PageChanged() { Notebook1PageChanged(); }

void TFQuillarium::SetNavigating(bool Value) { navigating_ = Value; }

// ---------------------------------------------------------------------------
// The engine's host: status, events, settings, messages and dialogs

void TFQuillarium::SetStatusText(int Panel, const std::string& Text) {
  if (Panel < 0 || Panel >= 3) return;
  panels_[Panel]->setText(Q(Text));
  // The totals' room depends on the selection's width.
  if (Panel == 1) panels_[2]->updateGeometry();
}

// The engine calls this after every block it copies; pumping events that
// often would cost more than the copy, so it happens every 20 ms at most.
// While an image is read the user's input waits, so nothing can close or
// replace the image under the reader.
void TFQuillarium::ProcessMessages() {
  if (sincePump_.isValid() && sincePump_.elapsed() < 20) return;
  QCoreApplication::processEvents(opening_ ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
  sincePump_.start();
}

bool TFQuillarium::ShowAllSessions() { return FSettings && FSettings->CBShowAllSessions->isChecked(); }

bool TFQuillarium::ShowAllStructures() { return FSettings && FSettings->CBShowAllStructures->isChecked(); }

std::string TFQuillarium::AudioNamePattern() {
  return FSettings ? FSettings->CBName->currentText().toStdString() : std::string("track[track]");
}

std::string TFQuillarium::AudioCDTextNamePattern() {
  return FSettings ? FSettings->CBNameCDText->currentText().toStdString() : std::string("[track] [artist] - [title]");
}

int TFQuillarium::ReadColumnWidth(const std::string& TreeClass, const std::string& Property) {
  const int width = ReadSubKeyInteger(QStringLiteral("ViewParam\\") + Q(TreeClass) + QLatin1Char('\\') + Q(Property),
                                      QStringLiteral("Width"));
  // The column the engine adds next has no width of the user's.
  nextColumnAuto_ = width == 0;
  return width;
}

void TFQuillarium::ShowMessage(const std::string& Text) {
  ShowMessageBox(this, QMessageBox::NoIcon, windowTitle(), Q(Text));
}

int TFQuillarium::MessageBox(const std::string& Text, const std::string& Caption, TMsgButtons Buttons,
                             TMsgIcon Icon) {
  static const QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Critical, QMessageBox::Information,
                                            QMessageBox::Warning};
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  if (Buttons == TMsgButtons::RetryCancel) buttons = QMessageBox::Retry | QMessageBox::Cancel;
  if (Buttons == TMsgButtons::YesNo) buttons = QMessageBox::Yes | QMessageBox::No;
  switch (ShowMessageBox(this, icons[static_cast<int>(Icon)], Caption.empty() ? windowTitle() : Q(Caption), Q(Text),
                         buttons)) {
    case QMessageBox::Ok:
      return mrOk;
    case QMessageBox::Retry:
      return mrRetry;
    case QMessageBox::Yes:
      return mrYes;
    case QMessageBox::No:
      return mrNo;
    default:
      return mrCancel;
  }
}

int TFQuillarium::AskReplace(TReplaceQuestion& Question) { return ShowReplaceDialog(Question); }

TReplaceFlags& TFQuillarium::ReplaceFlags() { return ReplaceDialogFlags(); }

bool TFQuillarium::AskPassword(std::string& Password) { return ShowPasswordDialog(Password); }

std::string TFQuillarium::CurrentPassword() { return DialogPassword(); }

void TFQuillarium::ClearPassword() { ClearDialogPassword(); }

bool TFQuillarium::AskNextVolume(std::string& FileName) { return ShowVolumeDialog(FileName); }

void TFQuillarium::RunExtraction(TDirectoryEntry* Dir, const std::string& Dest, bool SelectedOnly) {
  QTreeWidget* list = LVFileList;
  const QList<QTreeWidgetItem*> selectedList = list->selectedItems();
  const QSet<QTreeWidgetItem*> selected(selectedList.begin(), selectedList.end());
  std::vector<TEntry*> items;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const TListItem* item = AsListItem(list->topLevelItem(i));
    if (item && (!SelectedOnly || selected.contains(list->topLevelItem(i)))) items.push_back(item->Entry);
  }
  RunProgressDialog(this, Dir, Dest, items);
}

bool TFQuillarium::Aborted() { return ProgressAborted(); }

void TFQuillarium::Abort() { ProgressAbort(); }

void TFQuillarium::RepaintProgress() { ProgressRepaint(); }

void TFQuillarium::SetProgressName(const std::string& Name) { ProgressSetName(Name); }

// ---------------------------------------------------------------------------

std::unique_ptr<TFQuillarium> CreateForms(const QByteArrayList& Arguments) {
  // Qt's painter splits a large fill among the threads of the global pool,
  // one per core; for a window of this size, starting those threads and
  // handing the pieces out costs far more than the fill. The program runs
  // nothing else in that pool.
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  auto main = std::make_unique<TFQuillarium>(Arguments);
  FSettings = new TFSettings(main.get());
  FAbout = new TFAbout(main.get());
  FFileAssociation = new TFFileAssociation(main.get());
  // The extraction's dialogs are made when first needed.
  SetDialogOwner(main.get());
  return main;
}

}  // namespace ql
