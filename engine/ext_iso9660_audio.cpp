// Placeholder until the audio-track tree lands.
#include "ext_readers.h"

namespace ql {

void AddAudioTrack(TISOImage&, TTrackItem*, int) {}

}  // namespace ql
