// The platform keeps the drag object after QDrag::exec returns when the
// target lives in another process: that target asks for the data while the
// pointer is over it or once it has the drop, possibly after exec has
// returned, and the drag object is released when the target reports that it
// is done. So the copies are made at the first request, and every drag
// extracts into a folder of its own below TempFolder, so that the copies a
// slow target still reads never meet the next drag's copies.
#include "ql_dragdrop.h"

#include <QDrag>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <cstdlib>
#include <exception>
#include <utility>

#include "Quillarium_main.h"
#include "ql_form.h"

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

}  // namespace

// ---------------------------------------------------------------------------
// TDragData

TDragData::TDragData(std::function<TDragCopies()> Render)
    : render_(std::move(Render)), state_(std::make_shared<TDragState>()) {}

TDragData::~TDragData() { state_->Released = true; }

QStringList TDragData::formats() const { return {UriList}; }

bool TDragData::hasFormat(const QString& MimeType) const { return MimeType == UriList; }

QVariant TDragData::retrieveData(const QString& MimeType, QMetaType) const {
  if (MimeType != UriList) return {};
  // Past the rendering, which shows dialogs and lets events through, this
  // object may be gone: only the shared state and locals are used from
  // there on.
  const std::shared_ptr<TDragState> state = state_;
  if (!state->Rendered) {
    // A second request while the copies are being made gets nothing.
    if (state->Rendering) return {};
    state->Rendering = true;
    const std::function<TDragCopies()> render = render_;
    TDragCopies copies = render ? render() : TDragCopies();
    state->Rendering = false;
    state->Rendered = true;
    if (state->Released) {
      if (!copies.Folder.isEmpty()) DeleteFolder(copies.Folder);
      return {};
    }
    state->Copies = std::move(copies);
  }
  if (state->Copies.FileNames.isEmpty()) return {};
  QByteArray list;
  for (const QString& path : std::as_const(state->Copies.FileNames))
    list += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
  return list;
}

// ---------------------------------------------------------------------------
// TDropSource

TDropSource::TDropSource(TFQuillarium* Window)
    : QObject(Window), window_(Window), list_(Window->LVFileList), viewport_(list_->viewport()) {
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
  auto* drag = new QDrag(list_);
  drag->setMimeData(
      new TDragData([this, selection = window_->SelectedEntries()] { return RenderSelection(selection); }));
  const bool accepting = window_->acceptDrops();
  window_->setAcceptDrops(false);
  const Qt::DropAction result = RunDrag ? RunDrag(*drag) : drag->exec(Qt::CopyAction, Qt::CopyAction);
  window_->setAcceptDrops(accepting);
  // The drag loop hands the button's release back to the list afterwards;
  // the list would take it as a click and drop the rest of the selection.
  swallowRelease_ = true;
  return result;
}

TDragCopies TDropSource::RenderSelection(const std::vector<TEntry*>& Selection) {
  TDirectoryEntry* dir = window_->SelectedFolder();
  // A target may ask long after the drop; by then the list may show other
  // entries, or another image, whose entries the old pointers no longer name.
  if (!CurrentApi || !dir || window_->SelectedEntries() != Selection) return {};
  QTemporaryDir folder(TempFolder + QStringLiteral("/drag-XXXXXX"));
  if (TempFolder.isEmpty() || !folder.isValid()) {
    ShowMessageBox(window_, QMessageBox::Warning, window_->windowTitle(),
                   QStringLiteral("Cannot create a temporary folder in %1.").arg(TempFolder));
    return {};
  }
  folder.setAutoRemove(false);
  TDragCopies copies;
  copies.Folder = folder.path();
  const std::string dest = copies.Folder.toStdString();
  try {
    CurrentApi->ExtractSelected(dir, dest);
  } catch (const std::exception& e) {
    ShowMessageBox(window_, QMessageBox::Critical, window_->windowTitle(), QString::fromStdString(e.what()));
  }
  // Offered whether or not a copy came out whole: the extraction has said
  // what went wrong.
  for (TEntry* e : Selection)
    if (!e->IsUpLink()) copies.FileNames << QString::fromStdString(OutputPath(dest, e->Name));
  return copies;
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
