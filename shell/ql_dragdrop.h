// Dragging entries out of the file list onto any program that takes files.
// Nothing is extracted while the pointer moves: the drag only offers
// "text/uri-list". When a target asks for it (X11 file managers ask while
// the pointer is over them, others once they take the drop) the selected
// entries are extracted into the temporary folder, with the ordinary
// progress dialog and overwrite questions, and their copies are handed over
// as file URLs. A drag that no target asked about has extracted nothing.
//
// The copies stay until the program closes and the temporary folder goes:
// file managers copy them in the background, after the drop has returned
// and after they have released the drag.
#pragma once

#include <QMimeData>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QDrag;
class QTreeWidget;

namespace ql {

class TEntry;
class TFQuillarium;

// What rendering a drag made: the copies offered, and the folder holding
// them (none when they need no folder of their own).
struct TDragCopies {
  QStringList FileNames;
  QString Folder;
};

// What one drag has rendered. The data object shares it with a rendering in
// progress, which may outlive the data object: the platform releases that
// object when the target is done or gives up, and it can do so from the
// events that the extraction's progress dialog lets through.
struct TDragState {
  bool Rendering = false;
  bool Rendered = false;
  bool Released = false;  // the data object is gone
  TDragCopies Copies;
};

// The data of one drag. It lives as long as the platform's drag object,
// which is released when the target has finished with the drop (or the drag
// was cancelled). The copies outlive it.
class TDragData : public QMimeData {
  Q_OBJECT

 public:
  // Render extracts the entries and gives their copies; it runs once, at
  // the first request for the data. When the data object has been released
  // by the time it returns, the copies are deleted again and nothing more
  // is said: nobody is left to take them.
  explicit TDragData(std::function<TDragCopies()> Render);
  ~TDragData() override;

  QStringList formats() const override;
  bool hasFormat(const QString& MimeType) const override;

  bool Rendered() const { return state_->Rendered; }
  // The paths offered; empty until rendered.
  const QStringList& FileNames() const { return state_->Copies.FileNames; }

 protected:
  QVariant retrieveData(const QString& MimeType, QMetaType Type) const override;

 private:
  std::function<TDragCopies()> render_;
  std::shared_ptr<TDragState> state_;
};

// The drag source of the main window's file list: watches the list's mouse
// events and runs the drags.
class TDropSource : public QObject {
  Q_OBJECT

 public:
  explicit TDropSource(TFQuillarium* Window);

  // The list coordinates of the last press; both 0 when none is stored.
  int MouseDownX = 0;
  int MouseDownY = 0;

  void LVFileListMouseDown(int X, int Y);
  // Starts a drag when a button or key is down, a press is stored, the
  // pointer has moved 10 pixels from it along either axis and the selection
  // is not empty nor a lone "..". True when a drag ran. While a press is
  // stored the list sees no moves, so moving never changes the selection.
  bool LVFileListMouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y);
  void LVFileListMouseUp();

  // Runs one drag, offering a copy only; returns when the drag loop ends.
  // The main window takes no drops meanwhile, so the entries cannot be
  // dropped onto it and opened as an image.
  Qt::DropAction Execute();

  // Extracts the selection of the list into a new folder below TempFolder
  // and gives the paths of the selected entries' copies in list order, ".."
  // left out. Selection: the entries dragged; when the list no longer shows
  // them selected (another image or folder was opened since), nothing is
  // extracted.
  TDragCopies RenderSelection(const std::vector<TEntry*>& Selection);

  // The platform's drag loop; tests put a scripted target here. Whoever runs
  // the drag releases it afterwards, as QDrag::exec does.
  std::function<Qt::DropAction(QDrag&)> RunDrag;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  TFQuillarium* window_;
  // The list and its viewport, reached without the window, whose events
  // may still arrive while it is being taken down.
  QTreeWidget* list_;
  QWidget* viewport_;
  bool swallowRelease_ = false;
  // The row under the last press, compared only: it may be gone.
  const void* pressRow_ = nullptr;
};

}  // namespace ql
