// Looking entries up in a tree the way tests read them: by name, and the
// names of a folder in list order (folders first, each with a "/").
#pragma once

#include <string>
#include <vector>

#include "ext_api.h"

namespace ql {

inline TDirectoryEntry* FolderIn(const TDirectoryEntry* Dir, const std::string& Name) {
  for (TDirectoryEntry* d : Dir->Directories)
    if (d->Name == Name) return d;
  return nullptr;
}

inline TFileEntry* FileIn(const TDirectoryEntry* Dir, const std::string& Name) {
  for (TFileEntry* f : Dir->Files)
    if (f->Name == Name) return f;
  return nullptr;
}

inline std::vector<std::string> EntryNames(const TDirectoryEntry* Dir) {
  std::vector<std::string> r;
  for (TDirectoryEntry* d : Dir->Directories) r.push_back(d->Name + "/");
  for (TFileEntry* f : Dir->Files) r.push_back(f->Name);
  return r;
}

}  // namespace ql
