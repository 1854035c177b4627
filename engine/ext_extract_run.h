// Extraction as the program's drivers start it (the progress dialog, drag
// and drop, the headless extractor): a run over chosen list items, and the
// path an entry's name takes in a folder. Defined in ext_extract.cpp; the
// shell sees these through ext_api.h, and none of the readers' output API
// (ext_extract.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ext_model.h"

namespace ql {

// Output path of an entry name inside Dest; the name is made safe first.
std::string OutputPath(const std::string& Dest, const std::string& Name);

// One extraction run over chosen list items, as the progress dialog drives
// it: totals their sizes (building ExtractionList), then extracts them.
// Tree is the tree of the folder the list shows; the unit of the total bar
// is its track's DataSize.
int64_t CalculateTotal(const std::vector<TEntry*>& Items, TTree* Tree);
void ExtractItems(const std::vector<TEntry*>& Items, TTree* Tree, const std::string& Dest, TProgressBar* FileBar,
                  TProgressBar* TotalBar);
// The same into a folder the caller holds open: DestFd is its descriptor,
// DestPath its path for the messages. Nothing is opened by that path.
void ExtractItems(const std::vector<TEntry*>& Items, TTree* Tree, int DestFd, const std::string& DestPath,
                  TProgressBar* FileBar, TProgressBar* TotalBar);
// Sets both bars up for a run of Total bytes: the file bar empty, the total
// bar counting in the unit of Tree's track.
void PrepareProgressBars(int64_t Total, TTree* Tree, TProgressBar* FileBar, TProgressBar* TotalBar);
// Both together, with the bars set up first.
void RunExtractionItems(const std::vector<TEntry*>& Items, TTree* Tree, const std::string& Dest,
                        TProgressBar* FileBar, TProgressBar* TotalBar);
void RunExtractionItems(const std::vector<TEntry*>& Items, TTree* Tree, int DestFd, const std::string& DestPath,
                        TProgressBar* FileBar, TProgressBar* TotalBar);

}  // namespace ql
