// The platform keeps the drag object after QDrag::exec returns when the
// target lives in another process: the target may still ask for the data,
// and the drag object is released when the target reports that it is done.
// Every drag names its copies in a folder of its own below TempFolder, so
// that the copies a slow target still reads never meet the next drag's.
#include "ql_dragdrop.h"

#include <QDrag>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <cstdlib>
#include <exception>
#include <utility>

#include "Quillarium_main.h"
#include "ql_dialogs.h"
#include "ql_form.h"

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#if defined(QL_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define QL_CLAIM_XDND_SELECTION 1
#endif

namespace ql {

namespace {

const QString UriList = QStringLiteral("text/uri-list");

// Pixels the pointer moves from the press before a drag starts.
constexpr int DragDistance = 10;

// On X11 a drop target asks the owner of the XdndSelection for the data.
// Qt takes that selection at the start of each drag with the newest X time
// it has seen, and it also adopts the times in other clients' requests for
// its selections, which need not come from the server's clock: pcmanfm asks
// with a time far ahead of it. Once Qt holds such a time, the server ignores
// every later request of Qt to own a selection (it is "later than the
// server's time"), the XdndSelection stays with the previous drag's source,
// and targets ask that program for our data. So before each drag the
// selection is taken here for a window of our own on Qt's connection: Qt
// answers requests for the selection whichever of its windows they come to,
// and when its own request is granted, Qt's window takes the selection over
// as it always did. It is taken at the server's current time, the one time
// the server never refuses: the times Qt gives its mouse events are not
// always the server's (synthesized moves carry Qt's own clock), and the
// drag the user starts now is meant to take the selection from whoever
// holds it. Elsewhere than on X11 this does nothing.
void ClaimDragSelection() {
#ifdef QL_CLAIM_XDND_SELECTION
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return;
  // One window for the program's life: a target may still ask after the
  // drop, and the selection goes with its owner's window.
  static xcb_connection_t* madeOn = nullptr;
  static xcb_window_t owner = XCB_NONE;
  static xcb_atom_t selection = XCB_NONE;
  if (madeOn != c) {
    const char name[] = "XdndSelection";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom) return;
    selection = atom->atom;
    std::free(atom);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return;
    owner = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    madeOn = c;
  }
  xcb_set_selection_owner(c, owner, selection, XCB_CURRENT_TIME);
  xcb_flush(c);
#endif
}

// Makes the copies once. When the drag was released or cancelled meanwhile,
// nobody is left to take them.
void RenderCopies(const std::shared_ptr<TDragState>& State, const std::function<void()>& Render) {
  if (State->Rendered || State->Rendering || State->Cancelled) return;
  State->Rendering = true;
  if (Render) Render();
  State->Rendering = false;
  State->Rendered = true;
  if (State->Released || State->Cancelled) DeleteFolder(State->Copies.Folder);
}

}  // namespace

void CancelCopies(const std::shared_ptr<TDragState>& State) {
  if (State->Cancelled) return;
  State->Cancelled = true;
  // A rendering under way deletes them when it returns.
  if (!State->Rendering) DeleteFolder(State->Copies.Folder);
}

// ---------------------------------------------------------------------------
// TDragData

TDragData::TDragData(TDragCopies Planned, std::function<void()> Render, bool RenderAtRequest)
    : render_(std::move(Render)), renderAtRequest_(RenderAtRequest), state_(std::make_shared<TDragState>()) {
  state_->Copies = std::move(Planned);
}

TDragData::~TDragData() {
  TDragState& s = *state_;
  s.Released = true;
  if (s.Rendering || s.Cancelled) return;
  // The target has let go; a file manager reads the copies only now.
  if (s.Rendered)
    DeleteWhenUntouched(s.Copies.Folder, CopiesQuietMs);
  else
    DeleteFolder(s.Copies.Folder);
}

QStringList TDragData::formats() const { return {UriList}; }

bool TDragData::hasFormat(const QString& MimeType) const { return MimeType == UriList; }

void TDragData::Drop() const {
  // Past the rendering, which shows dialogs and lets events through, this
  // object may be gone: only the shared state and locals are used.
  const std::shared_ptr<TDragState> state = state_;
  const std::function<void()> render = render_;
  RenderCopies(state, render);
}

QVariant TDragData::retrieveData(const QString& MimeType, QMetaType) const {
  if (MimeType != UriList) return {};
  const std::shared_ptr<TDragState> state = state_;
  // A request while the copies are being made gets nothing.
  if (state->Rendering) return {};
  // A hover's request is told the names the copies will have.
  if (renderAtRequest_) Drop();
  if (state->Cancelled || state->Released || state->Copies.FileNames.isEmpty()) return {};
  QByteArray list;
  for (const QString& path : std::as_const(state->Copies.FileNames))
    list += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
  return list;
}

// ---------------------------------------------------------------------------
// Deleting copies nobody touches any more

namespace {

// Watches a folder of copies (where the system tells of every open, read
// and close in a folder) and deletes it once nothing has happened in it
// for the quiet time. A file still open when it goes keeps its data for
// whoever reads it.
class TCopiesReaper : public QObject {
 public:
  TCopiesReaper(const QString& Folder, int QuietMs) : QObject(QCoreApplication::instance()), folder_(Folder) {
#ifdef __linux__
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) {
      constexpr uint32_t touched = IN_OPEN | IN_ACCESS | IN_CLOSE | IN_ONLYDIR | IN_DONT_FOLLOW;
      inotify_add_watch(fd_, QFile::encodeName(folder_).constData(), touched);
      QDirIterator dirs(folder_, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
      while (dirs.hasNext()) inotify_add_watch(fd_, QFile::encodeName(dirs.next()).constData(), touched);
      auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
      connect(notifier, &QSocketNotifier::activated, this, [this] { Drain(); });
    }
#endif
    if (fd_ < 0) {
      // Nothing tells when the copies are read: they go with the program's
      // temporary folder.
      deleteLater();
      return;
    }
    quiet_.start();
    connect(&timer_, &QTimer::timeout, this, [this, QuietMs] {
      if (quiet_.elapsed() < QuietMs) return;
      Drain();
      if (quiet_.elapsed() < QuietMs) return;
      DeleteFolder(folder_);
      timer_.stop();
      deleteLater();
    });
    timer_.start(std::clamp(QuietMs / 4, 50, 1000));
  }
  ~TCopiesReaper() override {
#ifdef __linux__
    if (fd_ >= 0) close(fd_);
#endif
  }

 private:
  void Drain() {
#ifdef __linux__
    alignas(inotify_event) char buffer[4096];
    bool touched = false;
    while (read(fd_, buffer, sizeof buffer) > 0) touched = true;
    if (touched) quiet_.restart();
#endif
  }

  QString folder_;
  int fd_ = -1;
  QElapsedTimer quiet_;
  QTimer timer_;
};

}  // namespace

void DeleteWhenUntouched(const QString& Folder, int QuietMs) {
  if (!Folder.isEmpty() && QFileInfo::exists(Folder)) new TCopiesReaper(Folder, QuietMs);
}

// ---------------------------------------------------------------------------
// TDropSource

// Sees the button's release during a drag before Qt's drag loop does (the
// filter installed last runs first): over a target that takes a copy, the
// copies are made right then, so that they are whole before the target
// hears of the drop. Escape meanwhile stops the extraction; Qt's drag
// cancels the drop on it.
class TDropSource::TReleaseWatch : public QObject {
 public:
  explicit TReleaseWatch(TDropSource& Source) : source_(Source) {}

 protected:
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::MouseButtonRelease && !released_) {
      released_ = true;
      if (source_.accepted_ & Qt::CopyAction) source_.DropAccepted();
    } else if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape) {
      // Qt's drag cancels on it, but reports the target's last answer.
      source_.escaped_ = true;
      ProgressAbort();
    }
    return false;
  }

 private:
  TDropSource& source_;
  bool released_ = false;
};

TDropSource::TDropSource(TFQuillarium* Window)
    : QObject(Window),
      RenderAtRequest(QGuiApplication::platformName() != QLatin1String("xcb")),
      window_(Window),
      list_(Window->LVFileList),
      viewport_(list_->viewport()) {
  viewport_->installEventFilter(this);
}

void TDropSource::LVFileListMouseDown(int X, int Y) {
  MouseDownX = X;
  MouseDownY = Y;
}

void TDropSource::LVFileListMouseUp() {
  MouseDownX = 0;
  MouseDownY = 0;
}

bool TDropSource::LVFileListMouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y) {
  if (Buttons == Qt::NoButton && Shift == Qt::NoModifier) return false;
  if (MouseDownX == 0 && MouseDownY == 0) return false;
  if (std::abs(MouseDownX - X) < DragDistance && std::abs(MouseDownY - Y) < DragDistance) return false;
  const std::vector<TEntry*> selected = window_->SelectedEntries();
  if (selected.empty() || (selected.size() == 1 && selected.front()->IsUpLink())) return false;
  Execute();
  // A further drag needs a further press, even if the button is still down
  // after Escape.
  LVFileListMouseUp();
  return true;
}

Qt::DropAction TDropSource::Execute() {
  ClaimDragSelection();
  // The names the copies will have, in a folder of this drag's own, made
  // only when the copies are.
  static int drags = 0;
  const std::vector<TEntry*> selection = window_->SelectedEntries();
  TDragCopies planned;
  if (!TempFolder.isEmpty()) {
    planned.Folder = TempFolder + QStringLiteral("/drag-%1").arg(++drags);
    const std::string dest = planned.Folder.toStdString();
    for (TEntry* e : selection)
      if (!e->IsUpLink()) planned.FileNames << QString::fromStdString(OutputPath(dest, e->Name));
  }
  auto* drag = new QDrag(list_);
  const QString folder = planned.Folder;
  auto* data = new TDragData(
      std::move(planned), [this, selection, folder] { RenderSelection(selection, folder); }, RenderAtRequest);
  drag->setMimeData(data);
  const std::shared_ptr<TDragState> state = data->State();
  current_ = data;
  accepted_ = Qt::IgnoreAction;
  escaped_ = false;
  connect(drag, &QDrag::actionChanged, this, [this](Qt::DropAction Action) { accepted_ = Action; });
  // Installed from within the drag loop, after the loop's own filter.
  std::unique_ptr<TReleaseWatch> watch;
  if (!RenderAtRequest) {
    watch = std::make_unique<TReleaseWatch>(*this);
    QTimer::singleShot(0, watch.get(), [w = watch.get()] { QCoreApplication::instance()->installEventFilter(w); });
  }
  const bool accepting = window_->acceptDrops();
  window_->setAcceptDrops(false);
  Qt::DropAction result = RunDrag ? RunDrag(*drag) : drag->exec(Qt::CopyAction, Qt::CopyAction);
  if (escaped_) result = Qt::IgnoreAction;
  window_->setAcceptDrops(accepting);
  if (watch) QCoreApplication::instance()->removeEventFilter(watch.get());
  watch.reset();
  // The platform may have released the data already (a cancelled drag
  // goes at once): its state tells what it made.
  if (!(result & Qt::CopyAction))
    CancelCopies(state);
  else if (current_ && !RenderAtRequest)
    current_->Drop();  // a drop the release did not show: late, but whole
  current_ = nullptr;
  // The drag loop hands the button's release back to the list afterwards;
  // the list would take it as a click and drop the rest of the selection.
  swallowRelease_ = true;
  return result;
}

void TDropSource::DropAccepted() {
  if (current_) current_->Drop();
}

void TDropSource::RenderSelection(const std::vector<TEntry*>& Selection, const QString& Folder) {
  TDirectoryEntry* dir = window_->SelectedFolder();
  // A target may ask long after the drop; by then the list may show other
  // entries, or another image, whose entries the old pointers no longer name.
  if (!CurrentApi || !dir || window_->SelectedEntries() != Selection) return;
  if (Folder.isEmpty() || !QDir().mkpath(Folder)) {
    ShowMessageBox(window_, QMessageBox::Warning, window_->windowTitle(),
                   QStringLiteral("Cannot create a temporary folder in %1.").arg(TempFolder));
    return;
  }
  // Offered whether or not a copy came out whole: the extraction says what
  // went wrong.
  try {
    CurrentApi->ExtractSelected(dir, Folder.toStdString());
  } catch (const std::exception& e) {
    ShowMessageBox(window_, QMessageBox::Critical, window_->windowTitle(), QString::fromStdString(e.what()));
  }
}

bool TDropSource::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched != viewport_) return false;
  switch (Event->type()) {
    case QEvent::MouseButtonPress: {
      const QPoint at = static_cast<QMouseEvent*>(Event)->position().toPoint();
      swallowRelease_ = false;
      pressRow_ = list_->itemAt(at);
      LVFileListMouseDown(at.x(), at.y());
      break;
    }
    case QEvent::MouseMove: {
      // With a press stored the list never sees the move: it would select
      // the rows the pointer passes, and a move that starts no drag must
      // leave the selection as it was.
      const auto* m = static_cast<QMouseEvent*>(Event);
      const bool pressed = MouseDownX != 0 || MouseDownY != 0;
      const QPoint at = m->position().toPoint();
      LVFileListMouseMove(m->buttons(), m->modifiers(), at.x(), at.y());
      return pressed && m->buttons() != Qt::NoButton;
    }
    case QEvent::MouseButtonRelease: {
      // A release away from the pressed row, after moves the list has not
      // seen, would select the row under the pointer: only a click on the
      // pressed row changes the selection.
      const QPoint at = static_cast<QMouseEvent*>(Event)->position().toPoint();
      const bool pressed = MouseDownX != 0 || MouseDownY != 0;
      const bool moved = pressed && (std::abs(MouseDownX - at.x()) >= DragDistance ||
                                     std::abs(MouseDownY - at.y()) >= DragDistance ||
                                     list_->itemAt(at) != pressRow_);
      LVFileListMouseUp();
      if (std::exchange(swallowRelease_, false) || moved) return true;
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace ql
