// Drag-out on a real X server (run by run_on_xvfb.sh with Qt's X11
// platform): whoever dragged before, and whatever X time another client's
// request for our selection carried, a drag out of the file list must own
// the XdndSelection while it runs, or no target can ask us for the data.
// A second connection plays the other program: it owns the selection from
// a drag of its own and asks us for a selection with a time far ahead of
// the server's clock, as pcmanfm does.
#include <QDrag>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

#include "Quillarium_main.h"
#include "image_window.h"
#include "message_boxes.h"
#include "ql_dragdrop.h"

using namespace ql;

namespace {

const QString Sample = QStringLiteral(QL_SHIPPED_SAMPLES "/sample.iso");

// The other program: its own connection and a window.
class TOtherClient {
 public:
  TOtherClient() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    selection_ = Atom("XdndSelection");
  }
  ~TOtherClient() { xcb_disconnect(c_); }

  bool Connected() const { return xcb_connection_has_error(c_) == 0; }
  xcb_window_t Window() const { return window_; }
  xcb_atom_t Selection() const { return selection_; }

  xcb_atom_t Atom(const char* Name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(Name), Name), nullptr);
    const xcb_atom_t atom = r ? r->atom : XCB_NONE;
    std::free(r);
    return atom;
  }
  // The server's time now, from the notice of a property change.
  xcb_timestamp_t ServerTime() {
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c_);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c_)) {
      const bool notice = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
      const xcb_timestamp_t t = notice ? reinterpret_cast<xcb_property_notify_event_t*>(e)->time : 0;
      std::free(e);
      if (notice) return t;
    }
    return 0;
  }
  xcb_window_t Owner() {
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr);
    const xcb_window_t owner = r ? r->owner : XCB_NONE;
    std::free(r);
    return owner;
  }
  // The start of a drag of its own.
  void TakeSelection() {
    xcb_set_selection_owner(c_, window_, selection_, ServerTime());
    xcb_flush(c_);
  }
  // A request for one of Recipient's selections, stamped Ahead ms past the
  // server's clock.
  void AskWithTimeAhead(xcb_window_t Recipient, xcb_timestamp_t Ahead) {
    xcb_selection_request_event_t request{};
    request.response_type = XCB_SELECTION_REQUEST;
    request.time = ServerTime() + Ahead;
    request.owner = Recipient;
    request.requestor = window_;
    request.selection = selection_;
    request.target = Atom("text/uri-list");
    request.property = Atom("QL_TEST_DATA");
    answered_ = false;
    xcb_send_event(c_, 0, Recipient, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
    xcb_flush(c_);
  }
  // Whether the answer to the last request came (data or a refusal: the
  // asked program has handled it either way).
  bool Answered() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      answered_ = answered_ || (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
      std::free(e);
    }
    return answered_;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t selection_ = XCB_NONE;
  bool answered_ = false;
};

// Waits until the X server has carried out every request this program
// sent before.
void SyncWithServer() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11->connection();
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Whether Window was made by this program's own connection.
bool OursOnX(xcb_window_t Window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  const xcb_setup_t* setup = xcb_get_setup(x11->connection());
  return Window != XCB_NONE && (Window & ~setup->resource_id_mask) == setup->resource_id_base;
}

}  // namespace

class X11DragSelection : public QObject {
  Q_OBJECT

  QTemporaryDir config_;
  MessageBoxes boxes_;
  std::unique_ptr<TOtherClient> other_;
  std::unique_ptr<TFQuillarium> w_;

 private slots:
  void initTestCase() {
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) QSKIP("not on the X11 platform");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    if (!QFile::exists(Sample)) QSKIP("resources/samples/sample.iso is missing");
    other_ = std::make_unique<TOtherClient>();
    QVERIFY(other_->Connected());
    w_ = ShowImageWindow(Sample);
    QVERIFY(w_);
    QVERIFY2(CurrentApi, qPrintable(boxes_.Texts.join('\n')));
  }
  void cleanupTestCase() {
    if (w_) w_->close();
    w_.reset();
    other_.reset();
  }

  // Each row is one drag after what the other program did first; the drags
  // follow each other in one program, as a user's do.
  void DragOwnsTheSelection_data() {
    QTest::addColumn<bool>("otherDragged");
    QTest::addColumn<int>("ahead");
    QTest::newRow("first drag") << false << 0;
    QTest::newRow("after the other's drag") << true << 0;
    QTest::newRow("after a request 20 days ahead") << true << 20 * 24 * 3600 * 1000;
    QTest::newRow("again, after the other's drag") << true << 0;
    QTest::newRow("after a request 1 s ahead, no other drag") << false << 1000;
  }
  void DragOwnsTheSelection() {
    QFETCH(bool, otherDragged);
    QFETCH(int, ahead);
    TOtherClient& other = *other_;
    if (ahead) {
      other.AskWithTimeAhead(static_cast<xcb_window_t>(w_->winId()), static_cast<xcb_timestamp_t>(ahead));
      QTRY_VERIFY_WITH_TIMEOUT(other.Answered(), 60000);
    }
    if (otherDragged) {
      other.TakeSelection();
      QTRY_COMPARE(other.Owner(), other.Window());
    }
    QTreeWidgetItem* row = w_->LVFileList->findItems(QStringLiteral("README.TXT"), Qt::MatchExactly, 0).value(0);
    QVERIFY(row);
    w_->LVFileList->clearSelection();
    row->setSelected(true);

    // The real drag loop, ended from inside once the owner is read: the
    // drag has started when its loop runs, and its claim of the selection
    // has been carried out once the server has answered us after it.
    xcb_window_t during = XCB_NONE;
    QTimer::singleShot(0, [&] {
      SyncWithServer();
      during = other.Owner();
      QDrag::cancel();
    });
    w_->DropSource->Execute();
    QVERIFY2(OursOnX(during), qPrintable(QStringLiteral("the selection's owner during the drag: 0x%1 (the other "
                                                         "program's window: 0x%2)")
                                             .arg(during, 0, 16)
                                             .arg(other.Window(), 0, 16)));
    QVERIFY2(boxes_.Texts.isEmpty(), qPrintable(boxes_.Texts.join('\n')));
  }
};

QTEST_MAIN(X11DragSelection)
#include "x11_drag_selection.moc"
