// The library's handle, records and callback. Headers are decoded here
// into display text; the callback's questions go to TRARCallbacks:
// passwords in the wide-character form (our UTF-8 is decoded here, whatever
// the C locale), next volumes in the 8-bit form, which carries the bytes of
// the path we gave unchanged. Data goes straight from the library's window
// into the output descriptor, as the library delivers it.

#include "rar_direct.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <vector>

#include "ql_platform.h"

#ifndef _WIN32
#define _UNIX  // the library's header keys its Unix types on this
#endif
#include <unrar/dll.hpp>

namespace ql {

namespace {

// Room the library leaves for a next-volume name we hand back; its own
// buffer is at least this large in every version.
constexpr size_t kVolumeNameSize = 1024;
constexpr size_t kRedirNameSize = 1024;

// A name as display text, and as the bytes stored where those are no text.
struct TNameText {
  std::string Text, Raw;
};

// A wide name as display text. The library carries the bytes of an 8-bit
// name it could not decode as U+E080..U+E0FF after a U+FFFE mark, and those
// bytes are read as UTF-8 or, failing that, as Windows-1252; Raw then
// holds the name with those bytes as they are.
TNameText WideName(const wchar_t* W, size_t Size) {
  const size_t n = wcsnlen(W, Size);
  TNameText out;
  std::string bytes, raw;
  bool converted = false;
  const auto flush = [&] {
    if (bytes.empty()) return;
    const std::string text = qlp::ToDisplayText(bytes);
    converted = converted || text != bytes;
    out.Text += text;
    bytes.clear();
  };
  bool mapped = false;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<uint32_t>(W[i]);
    if (c == 0xFFFE) {
      mapped = true;
    } else if (mapped && c >= 0xE080 && c <= 0xE0FF) {
      bytes += static_cast<char>(c & 0xFF);
      raw += static_cast<char>(c & 0xFF);
    } else {
      flush();
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
      qlp::AppendUtf8(out.Text, c);
      qlp::AppendUtf8(raw, c);
    }
  }
  flush();
  if (converted) out.Raw = std::move(raw);
  return out;
}

std::string WideText(const wchar_t* W, size_t Size) { return WideName(W, Size).Text; }

// The header's name: the wide one is preferred.
TNameText HeaderName(const RARHeaderDataEx& H) {
  const size_t wide = wcsnlen(H.FileNameW, std::size(H.FileNameW));
  if (wide == 0) {
    const std::string bytes(H.FileName, strnlen(H.FileName, sizeof H.FileName));
    TNameText t{qlp::ToDisplayText(bytes), {}};
    if (t.Text != bytes) t.Raw = bytes;
    return t;
  }
  return WideName(H.FileNameW, std::size(H.FileNameW));
}

// True when the name we read filled the library's field, which cuts what
// is longer.
bool NameFilled(const RARHeaderDataEx& H) {
  const size_t wide = wcsnlen(H.FileNameW, std::size(H.FileNameW));
  if (wide > 0) return wide + 1 >= std::size(H.FileNameW);
  return strnlen(H.FileName, sizeof H.FileName) + 1 >= sizeof H.FileName;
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

class TDirectArchive final : public TRARArchive {
 public:
  explicit TDirectArchive(TRARCallbacks& C) : cb_(C), header_(std::make_unique<RARHeaderDataEx>()) {}
  ~TDirectArchive() override { Close(); }

  int Open(const std::string& Name, bool ForExtraction, uint32_t& Flags) override {
    Close();
    RAROpenArchiveDataEx data;
    std::memset(&data, 0, sizeof data);
    std::string name = Name;
    data.ArcName = name.data();
    data.OpenMode = ForExtraction ? RAR_OM_EXTRACT : RAR_OM_LIST;
    // Archives with encrypted headers want their password while opening.
    data.Callback = Callback;
    data.UserData = reinterpret_cast<LPARAM>(this);
    handle_ = RAROpenArchiveEx(&data);
    Flags = data.Flags;
    if (!handle_) return data.OpenResult ? static_cast<int>(data.OpenResult) : kRarUnknown;
    RARSetCallback(handle_, Callback, reinterpret_cast<LPARAM>(this));
    return kRarSuccess;
  }

  int ReadHeader(TRARHeader& H) override {
    H = TRARHeader{};
    if (!handle_) return kRarEOpen;
    RARHeaderDataEx& h = *header_;
    std::memset(&h, 0, sizeof h);
    redir_.assign(kRedirNameSize, 0);
    h.RedirName = redir_.data();
    h.RedirNameSize = static_cast<unsigned>(redir_.size());
    const int r = RARReadHeaderEx(handle_, &h);
    if (r != 0) return r;
    TNameText name = HeaderName(h);
    H.Name = std::move(name.Text);
    H.RawName = std::move(name.Raw);
    H.NameCut = NameFilled(h);
    H.WinTime = static_cast<uint64_t>(h.MtimeHigh) << 32 | h.MtimeLow;
    H.UnpSize = static_cast<uint64_t>(h.UnpSizeHigh) << 32 | h.UnpSize;
    H.Flags = h.Flags;
    H.HostOS = h.HostOS;
    H.FileTime = h.FileTime;
    H.FileAttr = h.FileAttr;
    H.RedirType = h.RedirType;
    if (h.RedirType != 0) H.RedirName = WideText(redir_.data(), redir_.size());
    return r;
  }

  int Process(int Output) override {
    if (!handle_) return kRarEOpen;
    output_ = Output;
    const int r = RARProcessFile(handle_, Output < 0 ? RAR_SKIP : RAR_TEST, nullptr, nullptr);
    output_ = -1;
    return r;
  }

  void Close() override {
    if (handle_) RARCloseArchive(handle_);
    handle_ = nullptr;
  }

 private:
  // The library calls this from inside its read and process calls.
  // 0 goes on, -1 stops the library's current operation.
  static int CALLBACK Callback(UINT Msg, LPARAM UserData, LPARAM P1, LPARAM P2) {
    try {
      auto* self = reinterpret_cast<TDirectArchive*>(UserData);
      switch (Msg) {
        case UCM_CHANGEVOLUME:
          return P2 == RAR_VOL_ASK ? self->AnswerVolume(reinterpret_cast<char*>(P1)) : 0;
        case UCM_PROCESSDATA:
          return P2 <= 0 || self->Write(reinterpret_cast<const uint8_t*>(P1), P2) ? 0 : -1;
        case UCM_NEEDPASSWORDW:
          self->AnswerPassword(reinterpret_cast<wchar_t*>(P1), P2);
          return 0;
        default:
          // UCM_CHANGEVOLUMEW is left unchanged, so the library goes on to
          // ask in the 8-bit form; UCM_NEEDPASSWORD only follows an empty answer.
          return 0;
      }
    } catch (...) {
      return -1;  // nothing may unwind through the library
    }
  }

  int AnswerVolume(char* Name) {
    if (!Name) return -1;
    std::string volume(Name, strnlen(Name, kVolumeNameSize));
    if (!cb_.AskNextVolume(volume)) return -1;
    const size_t n = std::min(volume.size(), kVolumeNameSize - 1);
    std::memcpy(Name, volume.data(), n);
    Name[n] = 0;
    return 0;
  }

  void AnswerPassword(wchar_t* Buffer, LPARAM Size) {
    if (!Buffer || Size <= 0) return;
    std::string password;
    if (!cb_.AskPassword(password)) Wipe(password);
    Utf8ToWide(password, Buffer, static_cast<size_t>(Size));
    Wipe(password);
  }

  // The whole block reaches the output, or the user gives up on it.
  bool Write(const uint8_t* Data, int64_t Count) {
    if (output_ < 0) return false;
    int64_t done = 0;
    while (done < Count) {
      const ssize_t n = ::write(output_, Data + done, static_cast<size_t>(Count - done));
      if (n > 0) {
        done += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (!cb_.WriteFailed(n < 0 ? errno : ENOSPC)) return false;
    }
    return cb_.Written(Count);
  }

  TRARCallbacks& cb_;
  HANDLE handle_ = nullptr;
  std::unique_ptr<RARHeaderDataEx> header_;
  std::vector<wchar_t> redir_;
  int output_ = -1;
};

}  // namespace

std::unique_ptr<TRARArchive> CreateDirectRARArchive(TRARCallbacks& Callbacks) {
  return std::make_unique<TDirectArchive>(Callbacks);
}

}  // namespace ql
