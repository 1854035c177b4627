// The main window: toolbar, menus, the session pages with the folder tree,
// the file list and the status bar. It owns the engine object of the open
// file and is the engine's host: everything the engine shows or asks goes
// through the TQLHost methods below.
#pragma once

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>

#include "ext_api.h"

class QAction;
class QFileDialog;
class QLabel;
class QMenu;
class QTabWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;

namespace Ui {
class TFQuillarium;
}

namespace ql {

class TDropSource;
class TStatusPanel;

// "Kavrel Quillarium v1.10": the product name and the version text.
extern const QString ProgramTitle;

// The temporary folder of drag-out copies, made at start-up.
extern QString TempFolder;
// The name of a dropped local file as the file system spells it, bytes that
// are not UTF-8 included.
QByteArray LocalFileName(const QUrl& Url);

// SIGTERM (as at logout), SIGINT and SIGHUP end the program as closing its
// window does: a running extraction stops, the window closes and the
// temporary folder goes; then Quit gets the exit status (128 + the
// signal), by default ending the event loop with it. A second such signal
// while that is under way ends the program at once.
void InstallQuitSignals(std::function<void(int Status)> Quit = {});

// A new, empty folder "~ZQT..." in the system's temporary folder.
QString MakeTempFolder();
// Deletes a folder with everything in it, or a single file, silently.
bool DeleteFolder(const QString& Path);

// "Extract all" (false) or "Extract selected" (true), as the extract
// command's folder dialog last left it.
extern bool ExtractSelectedOnly;

// Whether the automatic update check is due: Interval is the item index of
// "Check for updates:", Days the days since the last check.
bool UpdateCheckDue(int Interval, qint64 Days);

class TFQuillarium : public QMainWindow, public TQLHost {
  Q_OBJECT

 public:
  // FormCreate. Arguments: the command line without the program's name, as
  // the system gave it: file names are bytes, which need not be UTF-8.
  explicit TFQuillarium(const QByteArrayList& Arguments = {}, QWidget* Parent = nullptr);
  ~TFQuillarium() override;

  // The controls other units and the tests reach.
  QToolBar* ToolBar1 = nullptr;
  QTabWidget* Notebook1 = nullptr;
  QTreeWidget* TVItems = nullptr;
  QTreeWidget* LVFileList = nullptr;
  QAction* AOpenFile = nullptr;
  QAction* ACloseFile = nullptr;
  QAction* AExtract = nullptr;
  QAction* ASelectAll = nullptr;
  QAction* MIShowToolbar = nullptr;
  QLabel* StatusPanel(int Index) const;
  TDirectoryEntry* CurrentRoot() const { return currentRoot_; }
  // Drags the list's selection out of the window.
  TDropSource* DropSource = nullptr;
  // The entries of the selected list rows in list order, and the folder
  // the list shows (none without a selected tree node).
  std::vector<TEntry*> SelectedEntries() const;
  TDirectoryEntry* SelectedFolder() const;

  // Started by FormShow when the automatic update check is due.
  std::function<void()> StartUpdateCheck;

  // --- Start-up and files ---
  void FormShow();
  // FileName as the file system names it: its bytes go to the engine
  // unchanged; the title shows them decoded, with a replacement character
  // for each byte that is not UTF-8.
  void OpenImageFile(const QByteArray& FileName);
  // A name from a Qt dialog or the tests, in the file system's encoding.
  void OpenImageFile(const QString& FileName);
  void AOpenFileExecute();
  void ApplicationProperties1DropFiles(const QByteArrayList& FileNames);
  void ACloseFileExecute();
  void AExitExecute();
  void AExtractExecute();

  // --- Browsing ---
  void Notebook1PageChanged();
  void TVItemsSelectionChanged(QTreeWidgetItem* Node);
  void LVFileListDblClick();
  void LVFileListKeyPress(char Key);
  void LVFileListSelectItem();
  void LVFileListColumnClick(int Column);
  void ASelectAllExecute();
  void PopupMenu1Popup();
  QString GetStatusText(bool SelectedOnly) const;
  void SaveColumnWidths();

  // --- Options ---
  void MISettingsClick();
  void MIShowToolbarClick();
  void AFileAssociationExecute();
  // The hidden language menu: English, Polish (polski).
  void MenuItem3Click();
  void MenuItem4Click();

  // --- Help ---
  void MIHelpTopicsClick();
  void MIHomePageClick();
  void MenuItem1Click();
  void MIAboutClick();

  // --- TQLHost ---
  void ListBeginUpdate() override;
  void ListEndUpdate() override;
  bool ListVisible() override;
  void ListSetVisible(bool Visible) override;
  void ListSetFocus() override;
  void ListClearColumns() override;
  void ListAddColumn(const std::string& Caption, int Width, int Alignment) override;
  void ListSetColumnImage(int Column, int Image) override;
  void ListClear() override;
  void ListAddItem(TEntry* Entry, int ImageIndex, const std::vector<std::string>& Cells, bool SelectAndFocus) override;
  void ListSort() override;
  void ListSelectFirst() override;
  TEntry* ListSelectionMark() override;

  TNodeRef TreeAddNode(TNodeRef Parent, const std::string& Text, TDirectoryEntry* Data, int Image) override;
  TNodeRef TreeSelected() override;
  void TreeSelect(TNodeRef Node) override;
  TNodeRef TreeParent(TNodeRef Node) override;
  std::vector<TNodeRef> TreeChildren(TNodeRef Node) override;
  std::string TreeNodeText(TNodeRef Node) override;

  void PagesReset() override;
  void PagesAdd(const std::string& Caption) override;
  void PagesShowTabs(bool Show) override;
  int PageCount() override;
  int PageIndex() override;
  void SetPageIndex(int Index) override;
  void PageChanged() override;
  void SetNavigating(bool Value) override;

  void SetStatusText(int Panel, const std::string& Text) override;
  void ProcessMessages() override;

  bool ShowAllSessions() override;
  bool ShowAllStructures() override;
  std::string AudioNamePattern() override;
  std::string AudioCDTextNamePattern() override;
  int ReadColumnWidth(const std::string& TreeClass, const std::string& Property) override;

  void ShowMessage(const std::string& Text) override;
  int MessageBox(const std::string& Text, const std::string& Caption, TMsgButtons Buttons, TMsgIcon Icon) override;
  int AskReplace(TReplaceQuestion& Question) override;
  TReplaceFlags& ReplaceFlags() override;
  bool AskPassword(std::string& Password) override;
  std::string CurrentPassword() override;
  void ClearPassword() override;
  bool AskNextVolume(std::string& FileName) override;

  void RunExtraction(TDirectoryEntry* Dir, const std::string& Dest, bool SelectedOnly) override;
  bool Aborted() override;
  void Abort() override;
  void RepaintProgress() override;
  void SetProgressName(const std::string& Name) override;

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // The constructor's parts, in the order it runs them.
  void SetUpForm();
  void SetUpActions();
  void SetUpStatusBar();
  void SetUpPanes();
  void ConnectActions();
  void ConnectViews();
  void SetUpStartState();
  void RestoreSettings();
  void PlaceWindow();
  void FormResize();
  void FormClose();
  void SetTitle(const QString& Title);
  void SetFileActions(bool Enabled);
  void ShowError(const std::exception& Error);
  // Runs a handler of a Qt event: an error ends the handler and is shown.
  template <class F>
  void Guarded(F&& Handler);
  void FlushPendingItems();
  void MoveTreeTo(QWidget* Page);
  std::string PageTitle();
  void FitColumns();
  QFileDialog* OpenDialog();

  std::unique_ptr<Ui::TFQuillarium> ui_;
  TStatusPanel* panels_[3] = {};
  QMenu* popupMenu_ = nullptr;
  QFileDialog* openDialog_ = nullptr;
  QByteArrayList arguments_;
  std::unique_ptr<TQLApi> api_;  // CurrentApi
  TDirectoryEntry* currentRoot_ = nullptr;
  TDirectoryEntry* listedDir_ = nullptr;  // the folder the tree's selection handler last listed
  bool navigating_ = false;
  bool shown_ = false;
  bool opening_ = false;
  bool pagesReset_ = false;  // the image being opened has reached the views
  QElapsedTimer sincePump_;
  int listUpdates_ = 0;
  bool nextColumnAuto_ = false;  // the column added next has no stored width
  bool resizing_ = false;        // the program, not the user, sets column widths
  std::vector<QTreeWidgetItem*> pendingItems_;
  QTreeWidgetItem* pendingCurrent_ = nullptr;
};

extern TFQuillarium* FQuillarium;

// Creates the forms in the program's order: the main window (its create
// handler runs first), the settings dialog, the about box and the
// file-association dialog. The open dialog and the extraction's dialogs are
// made when first used.
std::unique_ptr<TFQuillarium> CreateForms(const QByteArrayList& Arguments);

}  // namespace ql
