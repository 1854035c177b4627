// RAR archives, read through the UnRAR library (ext_rar_backend.h: in the
// helper program). This header needs none of the library's types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ext_model.h"
#include "ext_rar_backend.h"

namespace ql {

class TRARTree;

class TRARImage : public TImage, private TRARCallbacks {
 public:
  // Lists the archive once and builds its tree; Trees stays empty when the
  // archive holds no entry or cannot be read.
  explicit TRARImage(const std::string& FileName);
  ~TRARImage() override;

  std::string FileName;  // the archive, kept for reopening: the set's first volume

  void AddColumns(int TreeIndex);
  // Replaces the spent handle by a fresh extract-mode one standing before
  // the first header, for the image and its tree. False when the archive
  // no longer opens (Handle is then none); Result gives the reason.
  bool Reopen();
  bool Reopen(int& Result);
  // True when the archive is solid: no file decodes without those before it.
  bool Solid() const { return solid_; }
  TRARTree* Tree() const { return tree_; }
  TRARArchive* Archive() const { return archive_.get(); }
  uint32_t Flags() const { return flags_; }

 private:
  int OpenArchive(bool ForExtraction);
  void CloseArchive();

  bool AskPassword(std::string& Password) override;
  bool AskNextVolume(std::string& Name) override;
  bool Written(int64_t Count) override;
  bool WriteFailed(int Error) override;

  std::unique_ptr<TRARArchive> archive_;
  TRARTree* tree_ = nullptr;
  uint32_t flags_ = 0;
  bool solid_ = false;
};

// A file entry with the redirection of its header (links and file copies).
class TRARFileEntry : public TFileEntry {
 public:
  uint32_t RedirType = kRarRedirNone;
  std::string RedirName;  // the target's name inside the archive
  // For a hard link or file copy: the file whose data it takes, at the
  // end of its chain of links; none when the chain ends in no file.
  const TRARFileEntry* Source = nullptr;
  bool Encrypted = false;
  // Seconds since the epoch, exact; -1 when the archive gives only Date.
  int64_t Modified = -1;
  // Permission bits of a file made on Unix (owner, group, others); -1 for
  // the default of a new file.
  int Mode = -1;
  // The archive's name for the entry when another entry of its folder
  // shows under it (Name is then one of its own); empty otherwise.
  std::string ListedName;
};

class TRARPass;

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
  void ExtractFiles(TOutputRun& Run, TProgressBar* FileBar, TProgressBar* TotalBar) override;
  // Skips, or decompresses into OutputStream, the archive's current file;
  // the library's result code.
  int ProcessArchiveFile(TArchiveOp Op) override;
  bool ExtractsInOnePass() const override { return true; }
  TOutputFate ArchiveOutputFate(int Code) const override;
  int64_t EntryTime(const TEntry& Entry) const override;
  void SayArchiveOutcome(int Code, const std::string& Path, const std::string& Name, bool Replacing) const override;
  // True once the archive's decoder is gone (its process died).
  bool ArchiveLost() const;

  // The pass under way (ext_rar.cpp), which the library's data and write
  // questions go to; none between passes.
  TRARPass* CurrentPass() const { return pass_; }

 private:
  friend class TRARPass;

  // The folders below the destination that the entry's file goes to, outermost first.
  std::vector<std::string> TargetFolders(const TEntry* Entry) const;
  // The listing's headers in their order: the entry of each file header,
  // the name of each other one.
  struct TListed {
    TRARFileEntry* Entry = nullptr;
    std::string Name;
  };
  std::vector<TListed> listed_;

  TRARImage* image_;
  int64_t listedHeaders_ = 0;
  TRARPass* pass_ = nullptr;
};

// A TRARImage of the archive FileName; a build without the UnRAR library
// raises EQLError instead.
std::unique_ptr<TImage> CreateRARImage(const std::string& FileName);

}  // namespace ql
