// The engine object.
//
// TQLApi opens a file, builds the image through the format readers and
// serves the main window (through TQLHost) while the user browses and
// extracts. It is the shell's way into the engine: this header brings the
// model (ext_model.h) and the extraction run (ext_extract_run.h), not the
// readers' output API.
#pragma once

#include <memory>
#include <string>

#include "ext_extract_run.h"
#include "ext_host.h"
#include "ext_model.h"
#include "ext_stream.h"

namespace ql {

// ---------------------------------------------------------------------------
// The engine object.

class TQLApi {
 public:
  // Raises EFOpenError when the file cannot be opened.
  explicit TQLApi(const std::string& FileName);
  ~TQLApi();

  std::unique_ptr<TFileStream> Stream;
  std::unique_ptr<TImage> Image;
  std::string Ext;
  std::string FileName;
  TImageKind ImageKind = ikNone;

  TImageKind DetectImageKind() const;
  // Builds the image and shows it. Errors of damaged files propagate.
  bool Open();
  void ShowDirectory(TDirectoryEntry* Dir);
  void FillList(TDirectoryEntry* Dir, TEntry* SelectEntry);
  void OpenListItem(TDirectoryEntry* Dir);
  void ExtractSelected(TDirectoryEntry* Dir, const std::string& Dest);
  void ExtractAll(TDirectoryEntry* Dir, const std::string& Dest);
};

// The engine object of the open file; owned by the main window.
extern TQLApi* CurrentApi;

// ---------------------------------------------------------------------------
// Sorting of the list, shared with the shell.

extern int SortColumn;
extern bool SortAscending;
extern int SortLessResult;
extern int SortGreaterResult;
// Negative puts the first item first. Cells are the items' texts in Column.
int CompareListItems(const TEntry* E1, const std::string& Text1, const TEntry* E2, const std::string& Text2,
                     int Column);

}  // namespace ql
