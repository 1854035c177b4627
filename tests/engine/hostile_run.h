// Opening, listing and extracting an image the way a user would, for the
// hostile input tests and the fuzz targets: every tree of every session is
// walked (each folder shown, each cell read) and every entry is extracted
// into a destination folder.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "ext_api.h"
#include "ext_extract.h"
#include "opened_image.h"
#include "ql_platform.h"
#include "recording_host.h"

namespace hostile {

struct Listing {
  std::vector<std::string> Paths;  // "<caption>:<path>", folders end in "/"
  size_t Cells = 0;                // bytes of every cell text read
};

// Shows every folder of every tree (the list fill, sort and cells) and
// records every entry. Iterative, so deep trees do not exhaust the stack here.
inline void ListEveryTree(ql::TQLApi& Api, ql::RecordingHost& Host, Listing* Out) {
  for (int page = 0; page < Host.PageCount(); ++page) Host.SetPageIndex(page);
  for (ql::TTree* tree : Api.Image->Trees) {
    struct Item {
      ql::TDirectoryEntry* Dir;
      std::string Path;
    };
    std::vector<Item> todo{{tree->Root(), ""}};
    while (!todo.empty()) {
      Item it = std::move(todo.back());
      todo.pop_back();
      Api.ShowDirectory(it.Dir);
      for (ql::TDirectoryEntry* d : it.Dir->Directories) {
        for (ql::TColumnItem* c : tree->Columns) Out->Cells += ql::CellText(*d, *c).size();
        if (d->IsUpLink()) continue;
        std::string path = it.Path + d->Name + "/";
        Out->Paths.push_back(tree->Caption + ":" + path);
        todo.push_back({d, std::move(path)});
      }
      for (ql::TFileEntry* f : it.Dir->Files) {
        for (ql::TColumnItem* c : tree->Columns) Out->Cells += ql::CellText(*f, *c).size();
        Out->Paths.push_back(tree->Caption + ":" + it.Path + f->Name);
      }
    }
  }
}

// Extracts every tree into Dest/<tree index>, as the extract-all command does.
inline void ExtractEveryTree(ql::TQLApi& Api, ql::RecordingHost& Host, const std::string& Dest) {
  int n = 0;
  for (ql::TTree* t : Api.Image->Trees) {
    const std::string out = qlp::JoinPath(Dest, std::to_string(n++));
    qlp::CreateDirectory(out);
    std::vector<ql::TEntry*> items;
    for (ql::TDirectoryEntry* d : t->Root()->Directories) items.push_back(d);
    for (ql::TFileEntry* f : t->Root()->Files) items.push_back(f);
    Host.AbortFlag = false;
    try {
      ql::RunExtractionItems(items, t, out, &Host.FileBar, &Host.TotalBar);
    } catch (const std::exception& e) {
      Host.Messages.push_back(e.what());
    }
  }
}

struct Outcome {
  bool Opened = false;
  std::string Error;  // the message of an error that ended the opening
  std::vector<std::string> Messages;
  Listing List;
  int Steps = 0;  // the host's ProcessMessages calls: one per file, block or run piece
};

// Opens Image with a host that answers every question (yes to all), lists
// it and extracts it into Dest; errors end up in the outcome, as the main
// window would show them.
inline Outcome OpenListExtract(const std::string& Image, const std::string& Dest, bool AllStructures = true) {
  Outcome o;
  ql::RecordingHost host;
  host.DefaultReplace = ql::mrYesToAll;
  host.ShowAllStructuresSetting = AllStructures;
  ql::HostScope scope(host);
  try {
    ql::OpenedImage api;
    struct ClearList {
      ~ClearList() { ql::ExtractionList.Clear(); }
    } clearList;
    o.Opened = api.Open(Image);
    if (o.Opened) {
      ListEveryTree(*api, host, &o.List);
      qlp::CreateDirectory(Dest);
      ExtractEveryTree(*api, host, Dest);
    }
  } catch (const std::exception& e) {
    o.Error = e.what();
  }
  o.Messages = host.Messages;
  o.Steps = host.ProcessCount;
  return o;
}

}  // namespace hostile
