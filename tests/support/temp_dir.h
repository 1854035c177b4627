// A temporary folder per test, removed with everything in it.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "ql_platform.h"

namespace ql {

// Owns a fresh folder for the object's lifetime and deletes the whole tree on destruction; copying
// is disabled so that two objects never delete one folder.
class TempDir {
 public:
  TempDir() : path_(qlp::MakeTempFolder("qltest")) {}
  ~TempDir() { qlp::DeleteTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = *this / name;
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the path is returned; an existing file is truncated.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ql
