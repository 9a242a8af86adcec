// The ring player (sndPlaySound): one WAV file at a time, played on the
// default output device on a thread of its own, once or in a loop.
// TESSARO_SOUND_DEVICE "null", or no output device: the player is silent but
// keeps its state, so what plays can still be asked.
#ifndef PLATFORM_SOUND_H
#define PLATFORM_SOUND_H

#include <string>

#define SND_SYNC 0x0000u
#define SND_ASYNC 0x0001u
#define SND_NODEFAULT 0x0002u
#define SND_LOOP 0x0008u

// Stops what plays, then plays `name` (a WAV file). A null name only stops.
// SND_ASYNC returns at once; without it the call returns when the file has
// played once (SND_LOOP needs SND_ASYNC). FALSE (0) when the file cannot be
// read; the sound stopped all the same.
int sndPlaySoundA(const char *name, unsigned flags);

namespace platform {

// The file that plays now, or the empty text.
std::string sound_playing();

// How many sndPlaySoundA calls started a sound since the process began.
unsigned sound_start_count();

}  // namespace platform

#endif
