/*
 * Runs the engine's host calls without a window. The list keeps its rows and selection mark in
 * memory, and the mark is dropped by ListClear. Every message passes through Printable, goes to
 * standard error under the program's name and adds one to Failures. Questions are answered from
 * DefaultReplace, the fixed box defaults and the Passwords queue. RunExtraction hands the list's
 * rows, all or only the selected ones, to RunExtractionItems with the two bars.
 */
#include "headless_host.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace ql {

namespace {

// The bidirectional formatting character (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069) whose UTF-8 bytes start at S[At]; 0 for anything else.
uint32_t BidiControlAt(std::string_view S, size_t At) {
  // Bytes past the end read as 0, so a truncated sequence at the tail matches no pattern and
  // returns 0.
  const auto at = [&](size_t k) { return At + k < S.size() ? static_cast<unsigned char>(S[At + k]) : 0u; };
  if (at(0) == 0xD8 && at(1) == 0x9C) return 0x061C;
  if (at(0) != 0xE2) return 0;
  // Rebuilds the code point of a three-byte sequence led by 0xE2: E2 80 8E gives 0x2000 | 0<<6 |
  // 0x0E = 0x200E.
  const uint32_t c = 0x2000 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F);
  // Both following bytes must be continuation bytes (10xxxxxx), or it is not a valid sequence
  // here.
  if ((at(1) & 0xC0) != 0x80 || (at(2) & 0xC0) != 0x80) return 0;
  const bool bidi = c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  return bidi ? c : 0;
}

}  // namespace

std::string Printable(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    const auto c = static_cast<unsigned char>(S[i]);
    char b[8];
    // The backslash is escaped first, so an escape in the output cannot be confused with the same
    // characters in the name.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else if (c == 0xC2 && i + 1 < S.size() && static_cast<unsigned char>(S[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(S[i + 1]) <= 0x9F) {
      // U+0080..U+009F: control characters too, in UTF-8.
      std::snprintf(b, sizeof b, "\\u%04X", static_cast<unsigned char>(S[++i]));
      out += b;
    } else if (const uint32_t bidi = BidiControlAt(S, i)) {
      // They reorder what follows them on a terminal: a name could show
      // as another, or hide a part of the line.
      std::snprintf(b, sizeof b, "\\u%04X", static_cast<unsigned>(bidi));
      out += b;
      // Skips the rest of the sequence besides the loop's own ++i: one more byte for the two-byte
      // U+061C, two more for the three-byte E2 forms.
      i += bidi == 0x061C ? 1 : 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

HeadlessHost::HeadlessHost(std::string Program) : program_(std::move(Program)) {}
HeadlessHost::~HeadlessHost() = default;

void HeadlessHost::ListClear() {
  Items.clear();
  mark_ = nullptr;
}

void HeadlessHost::ListAddItem(TEntry* Entry, int ImageIndex, const std::vector<std::string>& Cells, bool Select) {
  Items.push_back(Item{Entry, ImageIndex, Cells, Select});
  if (Select) mark_ = Entry;
}

void HeadlessHost::ListSort() {
  const int col = SortColumn;
  auto cell = [col](const Item& i) {
    // A column out of range for a row sorts as an empty cell. The stable sort keeps rows that
    // compare equal in the order they were added.
    return col >= 0 && col < static_cast<int>(i.Cells.size()) ? i.Cells[static_cast<size_t>(col)] : std::string();
  };
  std::stable_sort(Items.begin(), Items.end(), [&](const Item& a, const Item& b) {
    return CompareListItems(a.Entry, cell(a), b.Entry, cell(b), col) < 0;
  });
}

void HeadlessHost::ListSelectFirst() {
  if (Items.empty()) return;
  for (auto& i : Items) i.Selected = false;
  Items.front().Selected = true;
  mark_ = Items.front().Entry;
}

void HeadlessHost::PagesReset() {
  // Keeps only the first page. CurrentPage is pulled back to 0 without calling PageChanged.
  Pages.resize(1);
  if (CurrentPage > 0) CurrentPage = 0;
}

void HeadlessHost::SetPageIndex(int Index) {
  if (Index == CurrentPage) return;
  CurrentPage = Index;
  PageChanged();
}

// Any message fails the run: the tools say it and count it.
void HeadlessHost::ShowMessage(const std::string& Text) {
  std::fprintf(stderr, "%s: %s\n", program_.c_str(), Printable(Text).c_str());
  ++Failures;
}

int HeadlessHost::MessageBox(const std::string& Text, const std::string& Caption, TMsgButtons Buttons, TMsgIcon) {
  std::fprintf(stderr, "%s: %s: %s\n", program_.c_str(), Printable(Caption).c_str(), Printable(Text).c_str());
  ++Failures;
  // Nobody is asked, so the box returns DefaultAnswer: Yes for YesNo, Cancel for RetryCancel, OK
  // otherwise.
  return DefaultAnswer(Buttons);
}

int HeadlessHost::DefaultAnswer(TMsgButtons Buttons) {
  switch (Buttons) {
    case TMsgButtons::YesNo:
      return mrYes;
    case TMsgButtons::RetryCancel:
      return mrCancel;
    default:
      return mrOk;
  }
}

int HeadlessHost::Answer(TReplaceQuestion& Q, int Code, const std::string& NewName) {
  // The flags stay set for the rest of the run, and Code itself is returned unchanged.
  if (Code == mrYesToAll) flags_.YesToAll = true;
  if (Code == mrNoToAll) flags_.NoToAll = true;
  if (Code == mrCancel) flags_.Cancelled = true;
  if (Code == mrRetry) Q.NewName = NewName;
  return Code;
}

bool HeadlessHost::AskPassword(std::string& Pw) {
  // Each call uses up one queued password. Once the queue is empty it returns false and leaves Pw
  // untouched.
  if (Passwords.empty()) return false;
  Pw = Passwords.front();
  Passwords.pop_front();
  Password = Pw;
  PasswordGiven = true;
  return true;
}

std::vector<TEntry*> HeadlessHost::ListItems(bool SelectedOnly) const {
  std::vector<TEntry*> chosen;
  for (const auto& i : Items)
    if (!SelectedOnly || i.Selected) chosen.push_back(i.Entry);
  return chosen;
}

void HeadlessHost::RunExtraction(TDirectoryEntry* Dir, const std::string& Dest, bool SelectedOnly) {
  // Clears any earlier abort so this run is not stopped before it starts.
  AbortFlag = false;
  RunExtractionItems(ListItems(SelectedOnly), Dir ? Dir->Owner : nullptr, Dest, &FileBar, &TotalBar);
}

void HeadlessHost::RunExtractionInto(TDirectoryEntry* Dir, int DestFd, const std::string& DestPath,
                                     bool SelectedOnly) {
  AbortFlag = false;
  RunExtractionItems(ListItems(SelectedOnly), Dir ? Dir->Owner : nullptr, DestFd, DestPath, &FileBar, &TotalBar);
}

}  // namespace ql
