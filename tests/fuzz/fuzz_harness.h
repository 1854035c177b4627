// What every fuzz target does with its bytes: write them as a file of the
// right extension into a folder of this process, open that file through
// the engine object with a host that answers every question, list every
// tree of every session and extract every entry into a sink folder that is
// emptied after each input. A message or an exception is a normal outcome;
// a crash, a sanitizer report, a hang, or a file written outside the sink
// is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlfuzz {

// The per-process folders, made on first use and removed at exit.
const std::string& InputFolder();

// Writes bytes as InputFolder()/name and returns the path.
std::string WriteInput(const std::string& Name, std::string_view Bytes);
std::string WriteInput(const std::string& Name, const uint8_t* Data, size_t Size);

struct Options {
  bool AllStructures = true;  // list the ISO 9660, Joliet and UDF trees alike
};

// Opens, lists and extracts FileName as described above; aborts the
// process when the sink's surroundings changed.
void OpenListExtract(const std::string& FileName, const Options& Opt = {});

// Removes every file of the input folder except those named in Keep.
void ClearInputs(std::initializer_list<std::string_view> Keep = {});

}  // namespace qlfuzz
