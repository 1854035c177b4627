// Dragging entries out of the file list onto any program that takes files.
// Nothing is extracted while the pointer moves: the drag only offers
// "text/uri-list". When a target asks for it, which it does once it takes
// the drop, the selected entries are extracted into the temporary folder
// (with the ordinary progress dialog and overwrite questions) and their
// copies are handed over as file URLs. When the drag is over the copies
// are deleted again; a cancelled drag, or one that no target took, has
// extracted nothing.
#pragma once

#include <QMimeData>
#include <QObject>
#include <QStringList>
#include <functional>

class QDrag;
class QTreeWidget;

namespace ql {

class TFQuillarium;

// What rendering a drag made: the copies offered, and the folder holding
// them (none when they need no folder of their own).
struct TDragCopies {
  QStringList FileNames;
  QString Folder;
};

// The data of one drag. It lives as long as the platform's drag object,
// which is released when the target has finished with the drop (or the drag
// was cancelled), and deletes the copies it made when it goes.
class TDragData : public QMimeData {
  Q_OBJECT

 public:
  // Render extracts the entries and gives their copies; it runs once, at
  // the first request for the data.
  explicit TDragData(std::function<TDragCopies()> Render);
  ~TDragData() override;

  QStringList formats() const override;
  bool hasFormat(const QString& MimeType) const override;

  bool Rendered() const { return rendered_; }
  // The paths offered; empty until rendered.
  const QStringList& FileNames() const { return copies_.FileNames; }

 protected:
  QVariant retrieveData(const QString& MimeType, QMetaType Type) const override;

 private:
  std::function<TDragCopies()> render_;
  mutable bool rendered_ = false;
  mutable bool rendering_ = false;
  mutable TDragCopies copies_;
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
  // is not empty nor a lone "..". True when a drag ran.
  bool LVFileListMouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y);
  void LVFileListMouseUp();

  // Runs one drag, offering a copy only; returns when the drag loop ends.
  // The main window takes no drops meanwhile, so the entries cannot be
  // dropped onto it and opened as an image.
  Qt::DropAction Execute();

  // Extracts the selection of the list into a new folder below TempFolder
  // and gives the paths of the selected entries' copies in list order, ".."
  // left out.
  TDragCopies RenderSelection();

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
  bool pressOnItem_ = false;
  bool swallowRelease_ = false;
};

}  // namespace ql
