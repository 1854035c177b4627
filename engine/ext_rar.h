// RAR archives, read through the UnRAR library (ext_rar_backend.h: in the
// helper program). This header needs none of the library's types.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ext_api.h"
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
  bool Encrypted = false;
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
  bool ArchiveLost() const override;

  // The library wrote Count more bytes of the current file: both bars
  // advance. False stops the library (aborted).
  bool ReceiveData(int64_t Count);
  // The file being written, for the write-error question.
  std::string OutputName;

 private:
  // Data of an earlier header that links and file copies of this pass take.
  // Each is read back through a descriptor held since it was written, so
  // nothing put in place of its file meanwhile is read instead.
  struct TLinkSources {
    std::unordered_map<std::string, qlp::FileHandle> written;  // header name -> its data
    std::unordered_map<std::string, int> wanted;  // names of targets to keep: the count of files taking them
  };
  int CopyLinkTarget();
  void KeepLinkTarget(const std::string& Name, const std::string& Dest);
  // The folder in Dest that the entry's file goes to.
  std::string TargetFolder(const TEntry* Entry, const std::string& Dest) const;
  // The library's result for the current file as the extraction takes it.
  int ArchiveCode(int Code);
  // A header the run ahead read but left to the header loop: its read result and fields.
  struct THandedOver {
    int Read = 0;
    TRARHeader Header;
  };
  // The listing's headers in their order: the entry of each file header,
  // the name of each other one.
  struct TListed {
    TRARFileEntry* Entry = nullptr;
    std::string Name;
  };
  std::vector<TListed> listed_;

  // The chosen entries of a pass, each met by one header: by the listing's
  // entry at that header's place while the archive is as it was listed,
  // else by the first entry of that exact name not met yet. Names that
  // differ in case, and entries of one name, stay apart.
  struct TChosen {
    std::unordered_set<const TEntry*> waiting;
    std::unordered_map<std::string, std::vector<TEntry*>> byName;
    // The chosen entry of the header Index (from 0) named Name, or none;
    // Take marks it met.
    TEntry* Find(const std::vector<TListed>& Listed, const std::string& Name, int64_t Index) const;
    TEntry* Take(const std::vector<TListed>& Listed, const std::string& Name, int64_t Index);
  };
  bool RunAhead(const std::string& Dest, TChosen& Chosen, int64_t& HeadersRead, std::optional<THandedOver>& Handed);
  // What a pass that read to the archive's end says: the archive cut
  // short, the chosen files it did not hold, or (FewerHeaders) that it
  // held fewer headers than were listed.
  void ReportEndOfPass(const TChosen& Chosen, bool FewerHeaders) const;

  TRARImage* image_;
  TProgressBar* fileBar_ = nullptr;
  TProgressBar* totalBar_ = nullptr;
  int64_t fileBytes_ = 0;
  int64_t totalBytes_ = 0;
  int64_t listedHeaders_ = 0;
  bool counting_ = true;              // data of the current file moves the bars
  bool missingPassword_ = false;      // the last file failed for want of a password
  const TRARFileEntry* current_ = nullptr;  // the chosen entry of the current header
  TLinkSources* links_ = nullptr;     // during a pass
  bool keepData_ = false;             // the current file is a target: its descriptor goes to kept_
  qlp::FileHandle kept_;
};

// A TRARImage of the archive FileName; a build without the UnRAR library
// raises EQLError instead.
std::unique_ptr<TImage> CreateRARImage(const std::string& FileName);

}  // namespace ql
