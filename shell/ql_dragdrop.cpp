// The platform keeps the drag object after QDrag::exec returns when the
// target lives in another process: that target asks for the data only once
// it has the drop, possibly after exec has returned, and the drag object is
// released when the target reports that it is done. So the copies are made
// at the first request and deleted when the data object goes, not when exec
// returns. Each drag extracts into a folder of its own below TempFolder, so
// the copies of a drag still held by a slow target never meet the next
// drag's copies.
#include "ql_dragdrop.h"

#include <QDrag>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <cstdlib>
#include <exception>
#include <utility>

#include "Quillarium_main.h"

namespace ql {

namespace {

const QString UriList = QStringLiteral("text/uri-list");

// Pixels the pointer moves from the press before a drag starts.
constexpr int DragDistance = 10;

}  // namespace

// ---------------------------------------------------------------------------
// TDragData

TDragData::TDragData(std::function<TDragCopies()> Render) : render_(std::move(Render)) {}

TDragData::~TDragData() {
  for (const QString& path : std::as_const(copies_.FileNames)) DeleteFolder(path);
  if (!copies_.Folder.isEmpty()) DeleteFolder(copies_.Folder);
}

QStringList TDragData::formats() const { return {UriList}; }

bool TDragData::hasFormat(const QString& MimeType) const { return MimeType == UriList; }

QVariant TDragData::retrieveData(const QString& MimeType, QMetaType) const {
  if (MimeType != UriList) return {};
  if (!rendered_) {
    // A second request while the copies are being made gets nothing.
    if (rendering_) return {};
    rendering_ = true;
    copies_ = render_ ? render_() : TDragCopies();
    rendering_ = false;
    rendered_ = true;
  }
  if (copies_.FileNames.isEmpty()) return {};
  QByteArray list;
  for (const QString& path : std::as_const(copies_.FileNames)) list += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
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
  pressOnItem_ = false;
  return true;
}

Qt::DropAction TDropSource::Execute() {
  auto* drag = new QDrag(list_);
  drag->setMimeData(new TDragData([this] { return RenderSelection(); }));
  const bool accepting = window_->acceptDrops();
  window_->setAcceptDrops(false);
  const Qt::DropAction result = RunDrag ? RunDrag(*drag) : drag->exec(Qt::CopyAction, Qt::CopyAction);
  window_->setAcceptDrops(accepting);
  // The drag loop hands the button's release back to the list afterwards;
  // the list would take it as a click and drop the rest of the selection.
  swallowRelease_ = true;
  return result;
}

TDragCopies TDropSource::RenderSelection() {
  TDirectoryEntry* dir = window_->SelectedFolder();
  if (!CurrentApi || !dir) return {};
  QTemporaryDir folder(TempFolder + QStringLiteral("/drag-XXXXXX"));
  if (TempFolder.isEmpty() || !folder.isValid()) {
    QMessageBox::warning(window_, window_->windowTitle(),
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
    QMessageBox::critical(window_, window_->windowTitle(), QString::fromStdString(e.what()));
  }
  // Offered whether or not a copy came out whole: the extraction has said
  // what went wrong.
  for (TEntry* e : window_->SelectedEntries())
    if (!e->IsUpLink()) copies.FileNames << QString::fromStdString(OutputPath(dest, e->Name));
  return copies;
}

bool TDropSource::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched != viewport_) return false;
  switch (Event->type()) {
    case QEvent::MouseButtonPress: {
      const QPoint at = static_cast<QMouseEvent*>(Event)->position().toPoint();
      swallowRelease_ = false;
      pressOnItem_ = list_->itemAt(at) != nullptr;
      LVFileListMouseDown(at.x(), at.y());
      break;
    }
    case QEvent::MouseMove: {
      // A press on an item drags; only a press beside the items selects a
      // range with the pointer.
      const auto* m = static_cast<QMouseEvent*>(Event);
      if (!pressOnItem_ || m->buttons() == Qt::NoButton) break;
      const QPoint at = m->position().toPoint();
      LVFileListMouseMove(m->buttons(), m->modifiers(), at.x(), at.y());
      return true;
    }
    case QEvent::MouseButtonRelease:
      LVFileListMouseUp();
      pressOnItem_ = false;
      if (std::exchange(swallowRelease_, false)) return true;
      break;
    default:
      break;
  }
  return false;
}

}  // namespace ql
