// RAR archives, read through the UnRAR library. The library's handle and
// records stay inside ext_rar.cpp; this header needs none of its types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ext_api.h"

namespace ql {

class TRARTree;

class TRARImage : public TImage {
 public:
  // Lists the archive once and builds its tree; Trees stays empty when the
  // archive holds no entry or cannot be read.
  explicit TRARImage(const std::string& FileName);
  ~TRARImage() override;

  std::string FileName;  // the archive, kept for reopening

  void AddColumns(int TreeIndex);
  // Replaces the spent handle by a fresh extract-mode one standing before
  // the first header, for the image and its tree. False when the archive
  // no longer opens (Handle is then none).
  bool Reopen();
  // True when the archive is solid: no file decodes without those before it.
  bool Solid() const { return solid_; }
  TRARTree* Tree() const { return tree_; }

 private:
  void* OpenArchive(bool ForExtraction, unsigned& Result);
  void CloseArchive();

  TRARTree* tree_ = nullptr;
  bool solid_ = false;
};

class TRARTree : public TTree {
 public:
  TRARTree(TRARImage* Image, void* Handle);
  const char* ClassName() const override { return "TRARTree"; }

  // The header loop of the listing pass.
  void ReadHeaders(TDirectoryEntry* Root);
  // The folder for a "/"-separated path below Dir, created as needed. Empty,
  // "." and ".." components name no folder, so no path leads above Dir.
  static TDirectoryEntry* FindOrCreateFolder(TDirectoryEntry* Dir, std::string_view Path);

  // One pass over the archive that extracts the headers chosen in
  // ExtractionList; the archive is reopened afterwards, however it ended.
  void ExtractFiles(const std::string& Dest, TProgressBar* FileBar, TProgressBar* TotalBar) override;
  // Skips, or decompresses into OutputStream, the archive's current file;
  // the library's result code.
  int ProcessArchiveFile(TArchiveOp Op) override;

  // Called by the library with decompressed data: written to OutputStream,
  // both bars advanced. False stops the library (write refused, or aborted).
  bool ReceiveData(const uint8_t* Data, int64_t Count);

 private:
  TRARImage* image_;
  TProgressBar* fileBar_ = nullptr;
  TProgressBar* totalBar_ = nullptr;
  int64_t fileBytes_ = 0;
  int64_t totalBytes_ = 0;
  bool missingPassword_ = false;  // the last file failed for want of a password
};

}  // namespace ql
