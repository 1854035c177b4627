// The one place that knows every reader: the image builders of the format
// rows and the readers of the disc descriptions.
#include "ext_formats.h"

#include "ext_api.h"

#include <stdexcept>

#include "ext_atari.h"
#include "ext_cab.h"
#include "ext_ccd.h"
#include "ext_cue.h"
#include "ext_iso9660.h"
#include "ext_mds.h"
#include "ext_nrg.h"
#include "ext_rar.h"

namespace ql {

namespace {

std::unique_ptr<TImage> NewST(const std::string&, TStream* S) { return CreateSTImage(*S, false); }
std::unique_ptr<TImage> NewMSA(const std::string&, TStream* S) { return CreateSTImage(*S, true); }
std::unique_ptr<TImage> NewDisc(const std::string&, TStream* S) { return CreateISOImage(*S); }
std::unique_ptr<TImage> NewRAR(const std::string& FileName, TStream*) { return CreateRARImage(FileName); }
std::unique_ptr<TImage> NewCAB(const std::string&, TStream* S) { return CreateCABImage(*S); }

enum : int { kAtari, kDisc, kArchive, kInstaller };

const TFormatGroup kGroups[] = {
    {"Atari ST images"},
    {"CD/DVD Images"},
    {"Archives"},
    {"Installer archives"},
};

// clang-format off
const TFormat kFormats[] = {
// ext    kind    builder  stream group       box text   icon   MIME type                            declared as              fuzz seeds
  {"st",  ikST,   NewST,   true,  kAtari,     2,  "ST",  "st",  "application/x-st-disk-image",       "Atari ST disk image",   "st"},
  {"msa", ikMSA,  NewMSA,  true,  kAtari,     3,  "MSA", "msa", "application/vnd.msa-disk-image",    "MSA disk image",        "msa"},
  {"iso", ikDisc, NewDisc, true,  kDisc,      0,  "ISO", "iso", "application/x-cd-image",            "",                      "iso udf"},
  {"nrg", ikDisc, NewDisc, true,  kDisc,      1,  "NRG", "nrg", "application/x-nrg",                 "NRG disc image",        "nrg"},
  {"bin", ikDisc, NewDisc, true,  kDisc,      8,  "BIN", "bin", "application/x-bin-disc-image",      "BIN disc image",        "iso desc_data"},
  {"cue", ikDisc, NewDisc, true,  kDisc,      10, "CUE", "cue", "application/x-cue",                 "",                      "desc"},
  {"mdf", ikDisc, NewDisc, true,  kDisc,      5,  "MDF", "mdf", "application/x-mdf",                 "MDF disc image",        "desc_data"},
  {"mds", ikDisc, NewDisc, true,  kDisc,      4,  "MDS", "mds", "application/x-mds",                 "Media descriptor file", "desc"},
  {"ccd", ikDisc, NewDisc, true,  kDisc,      6,  "CCD", "ccd", "application/x-ccd",                 "CCD control file",      "desc"},
  {"img", ikDisc, NewDisc, true,  kDisc,      7,  "IMG", "img", "application/x-raw-disk-image",      "",                      "iso desc_data"},
  // The UnRAR library opens the archive (and its volumes) by name.
  {"rar", ikRAR,  NewRAR,  false, kArchive,   9,  "RAR", "rar", "application/vnd.rar",               "",                      "rar"},
  // The one kind without a type icon of its own.
  {"cab", ikCAB,  NewCAB,  true,  kInstaller, 11, "CAB", "",    "application/vnd.ms-cab-compressed", "",                      "cab_volume"},
};
// clang-format on

static_assert(std::size(kFormats) == FormatCount);

template <class TReader>
std::unique_ptr<TDetection> NewReader() {
  return std::make_unique<TReader>();
}

// In the order of the disc image's attempts: each one either reads its
// description or, for its data file, moves to the description beside it.
// clang-format off
const TDescriptionFormat kDescriptionFormats[] = {
// ext    data   names its data files  reader
  {"ccd", "img", false,                NewReader<TCCDDetection>},
  {"mds", "mdf", false,                NewReader<TMDSDetection>},
  {"nrg", "",    false,                NewReader<TNRGDetection>},
  {"cue", "bin", true,                 NewReader<TCUEDetection>},
};
// clang-format on

}  // namespace

std::span<const TFormat> Formats() { return kFormats; }
std::span<const TFormatGroup> FormatGroups() { return kGroups; }
std::span<const TDescriptionFormat> DescriptionFormats() { return kDescriptionFormats; }

const TFormat* FindFormat(std::string_view Ext) {
  if (!Ext.empty() && Ext.front() == '.') Ext.remove_prefix(1);
  for (const TFormat& f : kFormats)
    if (f.Extension == Ext) return &f;
  return nullptr;
}

const TFormat& BoxFormat(int Index) {
  for (const TFormat& f : kFormats)
    if (f.Box == Index) return f;
  throw std::out_of_range("no association box " + std::to_string(Index));
}

std::string FormatPatterns(int Group) {
  std::string out;
  for (const TFormat& f : kFormats) {
    if (Group >= 0 && f.Group != Group) continue;
    if (!out.empty()) out += ';';
    out += "*.";
    out += f.Extension;
  }
  return out;
}

}  // namespace ql
