// The kinds of file the program opens, in one table.
//
// One row per extension: which kind of image it is and which reader builds
// it, where the open dialog lists it, its box in the association dialog
// (whose position also selects its type icon), the desktop's MIME type for
// it, and the fuzz targets its files seed. Beside it, the description
// formats of disc images: which data file each one describes and which
// reader reads it. Everything that needs a list of formats reads it from
// here, and only the table's own unit knows the readers, so that a format
// is added in its own unit and one row here.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ext_model.h"

namespace ql {

struct TFormat {
  std::string_view Extension;  // lower case, without its dot: "iso"
  TImageKind Kind;
  // The reader's image builder. Stream is the opened file, null for the
  // kinds whose library opens the file itself (OpensStream false).
  std::unique_ptr<TImage> (*Create)(const std::string& FileName, TStream* Stream);
  bool OpensStream;
  int Group;                    // index into FormatGroups()
  int Box;                      // position in the association dialog, 0 first
  std::string_view BoxCaption;  // the box's text: "ISO"
  std::string_view Icon;        // the type icon's base name, empty for none
  std::string_view Mime;        // the desktop's MIME type for the extension
  // Set for the types the shared MIME database does not define, which the
  // program declares itself while it is associated with them.
  std::string_view MimeComment;
  std::string_view FuzzSeeds;  // fuzz targets seeded with such files, space-separated
};

// A file that says where the tracks and sessions of a disc lie in its data
// file. Its extension and its data file's extension are rows of Formats()
// too, both of kind ikDisc.
struct TDescriptionFormat {
  std::string_view Extension;  // lower case, without its dot: "ccd"
  // The data file beside it, the same base name with this extension ("img");
  // empty when the description is part of the data file (an NRG footer).
  std::string_view DataExtension;
  // The description names its data files itself (a cue sheet): they are
  // opened from its tracks, and DataExtension only leads to it.
  bool NamesDataFiles;
  // A new reader of the description.
  std::unique_ptr<TDetection> (*CreateReader)();
};

// An entry of the open dialog after "All supported file types".
struct TFormatGroup {
  std::string_view Description;  // "Atari ST images"
};

inline constexpr int FormatCount = 12;

// Every format, in the order of the open dialog's "All supported file types".
std::span<const TFormat> Formats();
std::span<const TFormatGroup> FormatGroups();
inline constexpr std::string_view AllFormatsDescription = "All supported file types";
// Every description format, in the order a disc file is tried against them.
std::span<const TDescriptionFormat> DescriptionFormats();

// The row of an extension given with or without its dot, compared exactly
// (the caller lowers it); null for an extension no reader takes.
const TFormat* FindFormat(std::string_view Ext);
// The row of association box Index (0 .. FormatCount - 1): every format
// has its box.
const TFormat& BoxFormat(int Index);

// "*.st;*.msa": the patterns of one group, or of every format for -1.
std::string FormatPatterns(int Group);

}  // namespace ql
