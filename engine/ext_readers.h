// Seams between the disc-image unit and the readers it drives: the UDF
// file system and the audio tracks each live in units of their own, and the
// disc image reaches them only through these. The description readers it
// finds in the format table (ext_formats.h).
#pragma once

#include <memory>
#include <string>

#include "ext_model.h"

namespace ql {

class TISOImage;

// The UDF tree of a data track whose anchor volume descriptor pointer is in
// AnchorSector; none when no UDF structure can be read there.
std::unique_ptr<TTree> CreateUDFTree(TISOImage& Image, TStream& Stream, TTrackItem* Track, int AnchorSector);

// Adds audio track Track (Index: its place in the description, from 0) to
// the image's "Audio tracks" tree, creating that tree for the first one.
void AddAudioTrack(TISOImage& Image, TTrackItem* Track, int Index);

}  // namespace ql
