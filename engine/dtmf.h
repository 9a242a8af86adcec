// DTMF sending (internal).
#ifndef ENGINE_DTMF_H
#define ENGINE_DTMF_H

#include "engine/stack/ua.h"

namespace tessaro {

// The in-band tone generator of one call, kept as the call's user data from
// its first in-band digit to its end.
struct DtmfToneCallData {
    ua_pool *pool;
    media_port *port;
    int slot;
};

// Creates the call's generator, wires it to the call and makes it the
// call's user data; the caller holds the stack's lock.
DtmfToneCallData *dtmf_tonegen_init(ua_call_id call);
// Plays the digits in band on the current call, if it is still alive.
void dtmf_tonegen_play(const char *digits);
// Once the call has audio: wires its generator, if it has one, to the call.
// A generator made while the call rang had no call slot to reach yet; the
// digits it holds play from here on.
void dtmf_tonegen_attach(ua_call_id call, int call_slot);

// At the call's end: removes the generator's slot, destroys it, releases
// its pool and clears the call's user data. Nothing without a generator.
void dtmf_tonegen_release(ua_call_id call);

}  // namespace tessaro

#endif
