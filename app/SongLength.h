#pragma once
// How long the open song plays, for the desktop's media controls.

#include <cstdint>

namespace tunewell {

class TMP3Player;

// Microseconds of audio in the file the player has open: the frame count of its VBR header where
// that gives one, otherwise the audio extent at the bit rate of the first audio frame. 0 when
// nothing is open or the length cannot be known.
int64_t SongLengthMicroseconds(const TMP3Player& player);

}  // namespace tunewell
