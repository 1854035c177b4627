// RAR archives, read through the UnRAR library.
//
// Layout. The library reads the format (RAR 1.5 to 5, solid or not,
// encrypted data or headers, sets of volumes); we see an archive as a
// sequence of headers, each a name inside the archive ("/"-separated here),
// sizes, an MS-DOS time, attributes and flags, followed by the packed data.
// Directories have headers of their own, but a file's folders need not.
//
// Strategy. Opening lists every header once, in list mode, and builds the
// folders from the names; the archive is then opened again in extract mode
// and the handle stays before the first header. Extraction never seeks: one
// pass reads header after header, skips those not chosen and decompresses
// the chosen ones in test mode, so that the library hands the data to the
// callback, which writes the output file that ExtractFile created. Whatever
// ends a pass, the archive is reopened before its first header.
//
// The callback also answers the library's questions through the host:
// passwords in the wide-character form (our UTF-8 is decoded here, whatever
// the C locale), next volumes in the 8-bit form, which carries the bytes of
// the path we gave unchanged. Nothing read from the archive is trusted:
// names are bounded by their fields, empty, "." and ".." folder components
// are passed over, and files are named safely when they are written.

#include "ext_rar.h"

#if QL_HAVE_UNRAR

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <vector>

#ifndef _WIN32
#define _UNIX  // the library's header keys its Unix types on this
#endif
#include <unrar/dll.hpp>

namespace ql {

namespace {

// The progress unit of this tree: both bars count 256-byte steps.
constexpr int64_t kProgressUnit = 256;
// Room the library leaves for a next-volume name we hand back; its own
// buffer is at least this large in every version.
constexpr size_t kVolumeNameSize = 1024;
// Sizes beyond any real archive are capped, so that totals stay in range.
constexpr int64_t kMaxEntrySize = INT64_MAX >> 16;

constexpr unsigned kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrDirectory = 0x10,
                   kAttrArchive = 0x20;

// Archives made on Unix carry the file mode in FileAttr, not DOS attributes.
bool UnixHost(const RARHeaderDataEx& H) { return H.HostOS == 3 || H.HostOS == 5; }

bool IsDirectoryHeader(const RARHeaderDataEx& H) {
  if (H.Flags & RHDF_DIRECTORY) return true;
  return UnixHost(H) ? (H.FileAttr & 0170000) == 0040000 : (H.FileAttr & kAttrDirectory) != 0;
}

std::string AttributeText(const RARHeaderDataEx& H) {
  if (UnixHost(H)) return (H.FileAttr & 0222) ? "" : "R";
  std::string s;
  if (H.FileAttr & kAttrReadOnly) s += 'R';
  if (H.FileAttr & kAttrHidden) s += 'H';
  if (H.FileAttr & kAttrSystem) s += 'S';
  if (H.FileAttr & kAttrArchive) s += 'A';
  return s;
}

// "YYYY-MM-DD HH:MM" from an MS-DOS date (high word) and time (low word).
std::string DosTimeText(uint32_t T) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4u-%.2u-%.2u %.2u:%.2u", 1980 + (T >> 25), (T >> 21) & 15, (T >> 16) & 31,
                (T >> 11) & 31, (T >> 5) & 63);
  return b;
}

// The header's name as display text. The wide name is preferred; the
// library carries the bytes of an 8-bit name it could not decode as
// U+E080..U+E0FF after a U+FFFE mark, and those bytes are read as UTF-8 or,
// failing that, as Windows-1252.
std::string HeaderName(const RARHeaderDataEx& H) {
  const size_t n = wcsnlen(H.FileNameW, std::size(H.FileNameW));
  if (n == 0) return qlp::ToDisplayText(std::string_view(H.FileName, strnlen(H.FileName, sizeof H.FileName)));
  std::string out, raw;
  bool mapped = false;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = static_cast<uint32_t>(H.FileNameW[i]);
    if (c == 0xFFFE) {
      mapped = true;
      continue;
    }
    if (mapped && c >= 0xE080 && c <= 0xE0FF) {
      raw += static_cast<char>(c & 0xFF);
      continue;
    }
    if (!raw.empty()) {
      out += qlp::ToDisplayText(raw);
      raw.clear();
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    qlp::AppendUtf8(out, c);
  }
  return out + qlp::ToDisplayText(raw);
}

// UTF-8 into at most Size - 1 wide characters and a NUL; a byte that
// starts no valid sequence becomes U+FFFD.
void Utf8ToWide(std::string_view S, wchar_t* Out, size_t Size) {
  if (!Out || Size == 0) return;
  size_t o = 0;
  for (size_t i = 0; i < S.size() && o + 1 < Size;) {
    const auto b = static_cast<unsigned char>(S[i]);
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + static_cast<size_t>(len) <= S.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto t = static_cast<unsigned char>(S[i + static_cast<size_t>(k)]);
      ok = (t >> 6) == 2;
      c = (c << 6) | (t & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    Out[o++] = static_cast<wchar_t>(ok ? c : 0xFFFD);
    i += ok ? static_cast<size_t>(len) : 1;
  }
  Out[o] = 0;
}

// Passwords do not linger in freed memory.
void Wipe(std::string& S) {
  std::fill(S.begin(), S.end(), '\0');
  S.clear();
}

bool IsDataError(int Code) { return Code == ERAR_BAD_DATA || Code == ERAR_BAD_PASSWORD; }

// A data error of the headers: a wrong password when one was given.
void ReportHeaderError() {
  TQLHost& host = Host();
  host.ShowMessage(host.CurrentPassword().empty() ? "CRC error in archive!" : "Incorrect password!");
}

void AnswerPassword(wchar_t* Buffer, LPARAM Size) {
  if (!Buffer || Size <= 0) return;
  TQLHost& host = Host();
  std::string password = host.CurrentPassword();
  if (password.empty() && !host.AskPassword(password)) Wipe(password);
  Utf8ToWide(password, Buffer, static_cast<size_t>(Size));
  Wipe(password);
}

int AnswerVolume(char* Name) {
  if (!Name) return -1;
  std::string volume(Name, strnlen(Name, kVolumeNameSize));
  if (!Host().AskNextVolume(volume)) return -1;
  const size_t n = std::min(volume.size(), kVolumeNameSize - 1);
  std::memcpy(Name, volume.data(), n);
  Name[n] = 0;
  return 0;
}

// The library calls this from inside its read and process calls; UserData
// is the image. 0 goes on, -1 stops the library's current operation.
int CALLBACK RARCallback(UINT Msg, LPARAM UserData, LPARAM P1, LPARAM P2) {
  try {
    switch (Msg) {
      case UCM_CHANGEVOLUME:
        return P2 == RAR_VOL_ASK ? AnswerVolume(reinterpret_cast<char*>(P1)) : 0;
      case UCM_PROCESSDATA: {
        if (P2 <= 0) return 0;
        auto* image = reinterpret_cast<TRARImage*>(UserData);
        TRARTree* tree = image ? image->Tree() : nullptr;
        return tree && tree->ReceiveData(reinterpret_cast<const uint8_t*>(P1), P2) ? 0 : -1;
      }
      case UCM_NEEDPASSWORDW:
        AnswerPassword(reinterpret_cast<wchar_t*>(P1), P2);
        return 0;
      default:
        // UCM_CHANGEVOLUMEW is left unchanged, so the library goes on to ask
        // in the 8-bit form; UCM_NEEDPASSWORD only follows an empty answer.
        return 0;
    }
  } catch (...) {
    // Nothing may unwind through the library.
    return -1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The image

TRARImage::TRARImage(const std::string& AFileName) : FileName(AFileName) {
  Host().ClearPassword();  // a newly opened archive asks for its password anew
  unsigned result = 0;
  Handle = OpenArchive(false, result);
  if (!Handle) {
    switch (result) {
      case ERAR_MISSING_PASSWORD:
        return;  // the user declined to give one
      case ERAR_EOPEN:
        throw EFOpenError(FileName);
      default:
        if (IsDataError(static_cast<int>(result)))
          ReportHeaderError();
        else
          Host().ShowMessage("Broken archive!");
        return;
    }
  }

  auto tree = std::make_unique<TRARTree>(this, Handle);
  tree->TreeType = ttData;
  if (tree->Root()->Directories.Count() > 0 || tree->Root()->Files.Count() > 0) {
    tree->Caption = "RAR Archive";
    auto track = std::make_unique<TTrackItem>();
    track->DataSize = kProgressUnit;
    track->SectorSize = kProgressUnit;
    tree->Track = track.get();
    OwnTracks.Add(std::move(track));
    Sessions.Add(std::make_unique<TSessionItem>());
    tree->Session = Sessions.Last();
    tree_ = tree.get();
    Trees.Add(std::move(tree));
  }
  if (!tree_) {
    CloseArchive();
    return;
  }
  Reopen();
  AddColumns(0);
}

TRARImage::~TRARImage() { CloseArchive(); }

void* TRARImage::OpenArchive(bool ForExtraction, unsigned& Result) {
  RAROpenArchiveDataEx data;
  std::memset(&data, 0, sizeof data);
  std::string name = FileName;
  data.ArcName = name.data();
  data.OpenMode = ForExtraction ? RAR_OM_EXTRACT : RAR_OM_LIST;
  // Archives with encrypted headers want their password while opening.
  data.Callback = RARCallback;
  data.UserData = reinterpret_cast<LPARAM>(this);
  HANDLE h = RAROpenArchiveEx(&data);
  Result = data.OpenResult;
  if (h) {
    RARSetCallback(h, RARCallback, reinterpret_cast<LPARAM>(this));
    solid_ = (data.Flags & ROADF_SOLID) != 0;
  }
  return h;
}

void TRARImage::CloseArchive() {
  if (Handle) RARCloseArchive(Handle);
  Handle = nullptr;
  if (tree_) tree_->Handle = nullptr;
}

bool TRARImage::Reopen() {
  CloseArchive();
  unsigned result = 0;
  Handle = OpenArchive(true, result);
  if (tree_) tree_->Handle = Handle;
  return Handle != nullptr;
}

void TRARImage::AddColumns(int TreeIndex) { Trees.GetItem(TreeIndex)->AddArchiveColumns(); }

// ---------------------------------------------------------------------------
// The tree

TRARTree::TRARTree(TRARImage* Image, void* AHandle) : TTree(Image, nullptr, nullptr), image_(Image) {
  Handle = AHandle;
  ReadHeaders(Root());
}

TDirectoryEntry* TRARTree::FindOrCreateFolder(TDirectoryEntry* Dir, std::string_view Path) {
  return ql::FindOrCreateFolder(Dir, Path, '/');
}

void TRARTree::ReadHeaders(TDirectoryEntry* RootDir) {
  auto h = std::make_unique<RARHeaderDataEx>();
  // Headers of one folder mostly follow each other: remember the last one.
  std::string lastFolder;
  TDirectoryEntry* lastDir = RootDir;
  while (Handle) {
    std::memset(h.get(), 0, sizeof *h);
    const int r = RARReadHeaderEx(Handle, h.get());
    if (r != 0) {
      if (IsDataError(r)) ReportHeaderError();
      break;  // the end of the archive, or an error that ends the listing
    }
    const std::string name = HeaderName(*h);
    const size_t cut = name.find_last_of("/\\:");
    const std::string folder = cut == std::string::npos ? std::string() : name.substr(0, cut);
    if (folder != lastFolder) {
      lastDir = folder.empty() ? RootDir : FindOrCreateFolder(RootDir, folder);
      lastFolder = folder;
    }
    // A directory header makes its folder part exist, not its own last component.
    if (!IsDirectoryHeader(*h)) {
      TFileEntry* f = lastDir->AddFile();
      f->Parent = lastDir;
      f->Owner = this;
      f->Name = cut == std::string::npos ? name : name.substr(cut + 1);
      f->Path = name;
      const uint64_t size = static_cast<uint64_t>(h->UnpSizeHigh) << 32 | h->UnpSize;
      f->Size = static_cast<int64_t>(std::min<uint64_t>(size, kMaxEntrySize));
      f->Attributes = AttributeText(*h);
      f->Date = DosTimeText(h->FileTime);
      f->EntryType = "File";
    }
    if (RARProcessFile(Handle, RAR_SKIP, nullptr, nullptr) != 0) break;
  }
}

namespace {

// The entry chosen under a header's name: the exact name first, so that
// names differing only in case each find their own entry.
TEntry* ChosenEntry(const std::string& Name) {
  for (const auto& [path, entry] : ExtractionList.Items())
    if (path == Name) return entry;
  return ExtractionList.Find(Name);
}

}  // namespace

void TRARTree::ExtractFiles(const std::string& Dest, TProgressBar* FileBar, TProgressBar* TotalBar) {
  TQLHost& host = Host();
  fileBar_ = FileBar;
  totalBar_ = TotalBar;
  totalBytes_ = 0;
  struct EndOfPass {
    TRARTree* t;
    ~EndOfPass() {
      t->fileBar_ = t->totalBar_ = nullptr;
      t->image_->Reopen();
    }
  } endOfPass{this};

  auto h = std::make_unique<RARHeaderDataEx>();
  int64_t headersRead = 0;
  while (Handle) {
    std::memset(h.get(), 0, sizeof *h);
    if (RARReadHeaderEx(Handle, h.get()) != 0) break;  // the end, or any error
    ++headersRead;
    TEntry* e = IsDirectoryHeader(*h) ? nullptr : ChosenEntry(HeaderName(*h));
    if (!e) {
      RARProcessFile(Handle, RAR_SKIP, nullptr, nullptr);
    } else {
      fileBytes_ = 0;
      if (FileBar) {
        FileBar->SetPosition(0);
        FileBar->SetMax(e->Size / kProgressUnit);
      }
      host.SetProgressName(e->Name);
      host.ProcessMessages();
      // The folders below the one the list shows, or all of them when the
      // entry lies elsewhere; every component is a folder name of this tree.
      std::vector<const TDirectoryEntry*> folders;
      for (const TDirectoryEntry* d = e->Parent; d && d->Parent && d != CurrentDir; d = d->Parent)
        folders.push_back(d);
      std::string target = Dest;
      for (auto it = folders.rbegin(); it != folders.rend(); ++it) target = OutputPath(target, (*it)->Name);

      std::string used;
      const int r = ExtractFile(target, e, used, FileBar, TotalBar);
      if (r == mrCancel) break;
      if (r >= 100 && r != 100) {
        // Bad data without a password is an encrypted file the user gave
        // none for (reported already): go on with the next one.
        if (r - 100 != ERAR_BAD_DATA || !host.CurrentPassword().empty()) break;
        if (missingPassword_) {
          // The library gives up on the archive after a refused password:
          // reopen and pass over what is done. Later files of a solid
          // archive need this one's data, so there the pass ends.
          if (image_->Solid() || !image_->Reopen()) break;
          bool skipped = true;
          for (int64_t i = 0; skipped && i < headersRead; ++i)
            skipped = RARReadHeaderEx(Handle, h.get()) == 0 && RARProcessFile(Handle, RAR_SKIP, nullptr, nullptr) == 0;
          if (!skipped) break;
        }
      }
      // Any other result (skipped, or not created) goes on with the next header.
    }
    if (host.Aborted()) break;
  }
}

int TRARTree::ProcessArchiveFile(TArchiveOp Op) {
  if (!Handle) return ERAR_EOPEN;
  if (Op == aoSkip) return RARProcessFile(Handle, RAR_SKIP, nullptr, nullptr);
  missingPassword_ = false;
  const int code = RARProcessFile(Handle, RAR_TEST, nullptr, nullptr);
  TQLHost& host = Host();
  if (OutputStream) {
    FlushAll(*OutputStream, OutputStream->FileName());
    // ExtractFile reports bad data and broken archives; a file that stops
    // for another reason stays as far as it came, and the user is told.
    const std::string name = OutputStream->FileName();
    if (code == ERAR_EOPEN)
      host.ShowMessage("The next volume cannot be opened; " + name + " is incomplete.");
    else if (code != 0 && code != ERAR_BAD_ARCHIVE && !IsDataError(code) && code != ERAR_MISSING_PASSWORD &&
             !host.Aborted())
      host.ShowMessage("Extraction of " + name + " failed (UnRAR error " + std::to_string(code) + "); the file is incomplete.");
  }
  // This library tells a missing or wrong password apart from bad data;
  // for the extraction they are bad data as well.
  if (code == ERAR_MISSING_PASSWORD) missingPassword_ = true;
  if (code == ERAR_MISSING_PASSWORD || code == ERAR_BAD_PASSWORD) return ERAR_BAD_DATA;
  return code;
}

bool TRARTree::ReceiveData(const uint8_t* Data, int64_t Count) {
  if (!OutputStream) return false;
  if (!WriteAll(*OutputStream, Data, Count, OutputStream->FileName())) return false;
  fileBytes_ += Count;
  totalBytes_ += Count;
  if (fileBar_) fileBar_->SetPosition(fileBytes_ / kProgressUnit);
  if (totalBar_) totalBar_->SetPosition(totalBytes_ / kProgressUnit);
  TQLHost& host = Host();
  host.ProcessMessages();
  return !host.Aborted();
}

std::unique_ptr<TImage> CreateRARImage(const std::string& FileName) { return std::make_unique<TRARImage>(FileName); }

}  // namespace ql

#else  // built without the UnRAR library

namespace ql {

std::unique_ptr<TImage> CreateRARImage(const std::string&) {
  throw EQLError("RAR archives are not supported in this build.");
}

}  // namespace ql

#endif
