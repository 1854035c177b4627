// A tree built in memory, for tests of everything above the readers:
// browsing, extraction and the overwrite questions. File data is the byte
// sequence ID, ID + 1, ... (mod 256), served in blocks of the track's
// DataSize, or, when RunSource is set, as runs copied from that file.
#pragma once

#include <memory>
#include <string>

#include "ext_api.h"

namespace ql {

class FakeTree : public TTree {
 public:
  FakeTree(TImage* Image, TTrackItem* Track) : TTree(Image, nullptr, Track) {
    TreeType = ttData;
    Caption = "Fake";
    AddFileSystemColumns();
  }
  const char* ClassName() const override { return "TFakeTree"; }

  // Bytes the tree serves before it pretends the image ended; -1: no end.
  int64_t TruncateAt = -1;
  // A file whose byte k is k mod 256: the data of an entry are then runs of
  // at most RunLength bytes from its offset ID on, as plain sectors would be.
  const TFileStream* RunSource = nullptr;
  int64_t RunLength = 3000;
  // Every run asked for is a hole of no bytes, as a damaged reader might give.
  bool EmptyHoles = false;
  // False: the tree stands for one that decompresses its data.
  bool Stored = true;
  bool CopiesStoredData() const override { return Stored; }

  TFileEntry* File(TDirectoryEntry* Dir, const std::string& Name, int64_t Size, const std::string& Date = {}) {
    TFileEntry* f = Dir->AddFile();
    f->Name = Name;
    f->Size = Size;
    f->Date = Date;
    f->Owner = this;
    f->Parent = Dir;
    f->ID = static_cast<int32_t>(Size % 251);
    return f;
  }
  TDirectoryEntry* Folder(TDirectoryEntry* Dir, const std::string& Name) {
    TDirectoryEntry* d = Dir->AddDirectory();
    d->Name = Name;
    d->AddUpLink();
    return d;
  }

  int64_t BeginRead(TEntry*) override {
    Buffer.resize(static_cast<size_t>(Track->DataSize));
    served_ = 0;
    return 0;
  }
  int64_t ReadBlock(TEntry* E) override {
    int64_t left = E->Size - served_;
    if (TruncateAt >= 0 && served_ >= TruncateAt) return 0;
    int64_t n = std::min<int64_t>(left, Track->DataSize);
    for (int64_t i = 0; i < n; ++i) Buffer[static_cast<size_t>(i)] = static_cast<uint8_t>((served_ + i + E->ID) & 0xFF);
    served_ += n;
    return n;
  }
  void EndRead(TEntry*) override { Buffer.clear(); }
  bool NextRun(TEntry* E, const TFileStream*& Source, int64_t& Offset, int64_t& Length) override {
    if (EmptyHoles) {
      Source = nullptr;
      Length = 0;
      return true;
    }
    if (!RunSource) return false;
    Source = RunSource;
    Offset = served_ + E->ID;
    Length = std::min(RunLength, E->Size - served_);
    if (TruncateAt >= 0) {
      // The image ends: the run starts at the end of the file.
      if (served_ >= TruncateAt) Offset = RunSource->Size();
      Length = std::min(Length, std::max<int64_t>(TruncateAt - served_, 1));
    }
    return Length > 0;
  }
  void SkipRun(int64_t Count) override { served_ += Count; }

 private:
  int64_t served_ = 0;
};

// An image holding fake trees; one session, one 2048-byte track.
class FakeImage : public TImage {
 public:
  FakeImage() {
    Sessions.Add(std::make_unique<TSessionItem>());
    auto t = std::make_unique<TTrackItem>();
    t->DataSize = 2048;
    t->SectorSize = 2048;
    Track = t.get();
    OwnTracks.Add(std::move(t));
  }
  FakeTree* AddTree(const std::string& Caption) {
    auto tree = std::make_unique<FakeTree>(this, Track);
    tree->Caption = Caption;
    tree->Session = Sessions.GetItem(0);
    FakeTree* raw = tree.get();
    Trees.Add(std::move(tree));
    return raw;
  }
  TSessionItem* AddSession() {
    Sessions.Add(std::make_unique<TSessionItem>());
    return Sessions.Last();
  }
};

}  // namespace ql
