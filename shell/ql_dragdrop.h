// Dragging entries out of the file list onto any program that takes files.
// Nothing is extracted while the pointer moves: the drag offers
// "text/uri-list", the paths the copies will have in a folder of the drag's
// own below TempFolder. X11 file managers ask for that list while the
// pointer is over them, and keep the answer for the drop: they are told
// the names, and nothing is extracted for a hover. When the button is
// released over a target that takes a copy, the selected entries are
// extracted there, with the ordinary progress dialog, before the target
// hears of the drop; a platform whose targets ask only once they have the
// drop gets them extracted at that request. A drag that no target took has
// its folder deleted at once.
//
// File managers copy the files in the background, after the drop has
// returned and after they have let go of the drag: the copies are deleted
// when the target has let go and nobody has touched them for a while, and
// in any case with the temporary folder when the program ends.
#pragma once

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QDrag;
class QTreeWidget;

namespace ql {

class TEntry;
class TFQuillarium;

// The copies of one drag: their paths in list order, and the folder of the
// drag that holds them.
struct TDragCopies {
  QStringList FileNames;
  QString Folder;
};

// What one drag has made. The data object shares it with a rendering in
// progress, which may outlive the data object: the platform releases that
// object when the target is done or gives up, and it can do so from the
// events that the extraction's progress dialog lets through.
struct TDragState {
  TDragCopies Copies;  // the names from the start; the files once Rendered
  bool Rendering = false;
  bool Rendered = false;
  bool Cancelled = false;  // no target took the drop: nothing is offered
  bool Released = false;   // the data object is gone
};

// The data of one drag. It lives as long as the platform's drag object,
// which is released when the target has finished with the drop (or the drag
// was cancelled).
class TDragData : public QMimeData {
  Q_OBJECT

 public:
  // Planned: the paths the copies will have. Render extracts them; it runs
  // once, at Drop, or where RenderAtRequest at the first request for the
  // data. When the data object has been released or the drag cancelled by
  // the time it returns, the copies are deleted again and nothing more is
  // said: nobody is left to take them.
  TDragData(TDragCopies Planned, std::function<void()> Render, bool RenderAtRequest);
  ~TDragData() override;

  QStringList formats() const override;
  bool hasFormat(const QString& MimeType) const override;

  // The target has taken the drop: the copies are made now.
  void Drop() const;
  // What the drag has made, which outlives this object.
  std::shared_ptr<TDragState> State() const { return state_; }
  bool Rendered() const { return state_->Rendered; }
  // The paths offered.
  const QStringList& FileNames() const { return state_->Copies.FileNames; }

 protected:
  QVariant retrieveData(const QString& MimeType, QMetaType Type) const override;

 private:
  std::function<void()> render_;
  bool renderAtRequest_;
  std::shared_ptr<TDragState> state_;
};

// No target took the drop: the drag's folder goes (now, or when a rendering
// under way returns), and nothing is offered any more.
void CancelCopies(const std::shared_ptr<TDragState>& State);

// Deletes the folder of a drag's copies once nobody has opened or read
// anything in it for QuietMs (where the system tells; elsewhere the folder
// stays until the program ends). It deletes itself afterwards.
void DeleteWhenUntouched(const QString& Folder, int QuietMs);
// How long the copies of a drop stay untouched before they go.
constexpr int CopiesQuietMs = 60000;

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

  // The button was released over a target that takes a copy: the current
  // drag's copies are made now, before the target hears of the drop.
  void DropAccepted();

  // Extracts the selection of the list into Folder, a new folder below
  // TempFolder. Selection: the entries dragged; when the list no longer
  // shows them selected (another image or folder was opened since),
  // nothing is extracted.
  void RenderSelection(const std::vector<TEntry*>& Selection, const QString& Folder);

  // The platform's drag loop; tests put a scripted target here. Whoever runs
  // the drag releases it afterwards, as QDrag::exec does.
  std::function<Qt::DropAction(QDrag&)> RunDrag;
  // Whether the copies are made at the first request for the data, for
  // platforms whose targets ask only once they have the drop; on X11 they
  // are made at the release (DropAccepted).
  bool RenderAtRequest;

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
  // The data of the drag under way, and the last action its target took.
  QPointer<TDragData> current_;
  Qt::DropAction accepted_ = Qt::IgnoreAction;
  bool escaped_ = false;  // Escape was pressed during the drag
  class TReleaseWatch;
  friend class TReleaseWatch;
};

}  // namespace ql
