// The engine's view of the shell. The main window implements this interface
// for real; tests and the headless tools implement it with scripted answers.
// Every question the engine asks and everything it shows goes through here,
// so the readers never touch a widget.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ql {

class TEntry;
class TDirectoryEntry;

// A tree-view node as the shell knows it; the engine only passes it back.
using TNodeRef = void*;

// One of the progress dialog's bars.
class TProgressBar {
 public:
  virtual ~TProgressBar() = default;
  virtual void SetMin(int64_t Value) = 0;
  virtual void SetMax(int64_t Value) = 0;
  virtual void SetPosition(int64_t Value) = 0;
  virtual void SetStep(int64_t Value) = 0;
  virtual void StepIt() = 0;
};

// Modal results, shared by every dialog of the program.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,  // also the overwrite dialog's Rename button
  mrYes = 6,
  mrNo = 7,
  mrNoToAll = 9,
  mrYesToAll = 10,
};

enum class TMsgButtons { OK, RetryCancel, YesNo };
enum class TMsgIcon { None, Error, Information, Warning };

// What the overwrite dialog shows, and the name it hands back.
struct TReplaceQuestion {
  std::string FileName;     // STFileName
  std::string OldBytes;     // STOldBytes
  std::string OldModified;  // STOldModified
  std::string NewBytes;     // STNewBytes
  std::string NewModified;  // STNewModified
  std::string NewName;      // in: the current name; out: the renamed one
  std::string OldName;
};

// The overwrite dialog's flags; they hold for one extraction run.
struct TReplaceFlags {
  bool YesToAll = false;
  bool NoToAll = false;
  bool Cancelled = false;
};

class TQLHost {
 public:
  virtual ~TQLHost() = default;

  // --- File list (LVFileList) ---
  virtual void ListBeginUpdate() = 0;
  virtual void ListEndUpdate() = 0;
  virtual bool ListVisible() = 0;
  virtual void ListSetVisible(bool Visible) = 0;
  virtual void ListSetFocus() = 0;
  virtual void ListClearColumns() = 0;
  virtual void ListAddColumn(const std::string& Caption, int Width, int Alignment) = 0;
  // Header image of a column: 5 ascending, 6 descending, -1 none.
  virtual void ListSetColumnImage(int Column, int Image) = 0;
  virtual void ListClear() = 0;
  // Cells: the caption first, then one text per further column.
  virtual void ListAddItem(TEntry* Entry, int ImageIndex, const std::vector<std::string>& Cells,
                           bool SelectAndFocus) = 0;
  // Sorts the items with CompareListItems on SortColumn.
  virtual void ListSort() = 0;
  // Selects and focuses the first row as sorted (nothing for an empty list).
  virtual void ListSelectFirst() = 0;
  // The entry of the item the user last selected, or none.
  virtual TEntry* ListSelectionMark() = 0;

  // --- Folder tree (TVItems) ---
  virtual TNodeRef TreeAddNode(TNodeRef Parent, const std::string& Text, TDirectoryEntry* Data, int Image) = 0;
  virtual TNodeRef TreeSelected() = 0;
  virtual void TreeSelect(TNodeRef Node) = 0;
  virtual TNodeRef TreeParent(TNodeRef Node) = 0;
  virtual std::vector<TNodeRef> TreeChildren(TNodeRef Node) = 0;
  virtual std::string TreeNodeText(TNodeRef Node) = 0;

  // --- Session pages (Notebook1) ---
  // Moves the tree view onto the first page and deletes every later page.
  virtual void PagesReset() = 0;
  virtual void PagesAdd(const std::string& Caption) = 0;
  virtual void PagesShowTabs(bool Show) = 0;
  virtual int PageCount() = 0;
  virtual int PageIndex() = 0;
  // Changing the page raises the page-changed handler.
  virtual void SetPageIndex(int Index) = 0;
  virtual void PageChanged() = 0;  // Notebook1PageChanged, called directly
  virtual void SetNavigating(bool Value) = 0;

  // --- Status bar and the message loop ---
  virtual void SetStatusText(int Panel, const std::string& Text) = 0;
  // Lets the application process pending events; hosts throttle it in time.
  virtual void ProcessMessages() = 0;

  // --- Settings the engine reads ---
  virtual bool ShowAllSessions() = 0;      // CBShowAllSessions
  virtual bool ShowAllStructures() = 0;    // CBShowAllStructures
  virtual std::string AudioNamePattern() = 0;        // CBName
  virtual std::string AudioCDTextNamePattern() = 0;  // CBNameCDText
  // A stored column width under "ViewParam\<tree class>\<property>"; 0 when absent.
  virtual int ReadColumnWidth(const std::string& TreeClass, const std::string& Property) = 0;

  // --- Messages and questions ---
  virtual void ShowMessage(const std::string& Text) = 0;  // plain box with OK
  virtual int MessageBox(const std::string& Text, const std::string& Caption, TMsgButtons Buttons,
                         TMsgIcon Icon) = 0;
  // The overwrite dialog; returns its answer code (TModalResult).
  virtual int AskReplace(TReplaceQuestion& Question) = 0;
  virtual TReplaceFlags& ReplaceFlags() = 0;
  // Password dialog: true when the user gave one (in Password).
  virtual bool AskPassword(std::string& Password) = 0;
  // The password the user gave for the open archive, empty when none.
  virtual std::string CurrentPassword() = 0;
  virtual void ClearPassword() = 0;
  // Next-volume dialog: true with the chosen file name, false when cancelled.
  virtual bool AskNextVolume(std::string& FileName) = 0;

  // --- Progress dialog ---
  // Shows the progress dialog modally and runs the extraction in it.
  virtual void RunExtraction(TDirectoryEntry* Dir, const std::string& Dest, bool SelectedOnly) = 0;
  virtual bool Aborted() = 0;
  virtual void Abort() = 0;  // BBAbortClick
  virtual void RepaintProgress() = 0;
  virtual void SetProgressName(const std::string& Name) = 0;  // STName
};

// The shell registers itself here at start-up; the engine reaches it through Host().
void SetHost(TQLHost* Host);
TQLHost& Host();

}  // namespace ql
