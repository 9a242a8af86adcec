// The stack's event handlers (internal).
#ifndef ENGINE_EVENTS_H
#define ENGINE_EVENTS_H

#include "engine/stack/ua.h"

namespace tessaro {

// Installs on_incoming_call, on_call_state, on_call_media_state,
// on_reg_state and a do-nothing registration-started notice.
void install_stack_handlers(ua_callback *cb);

}  // namespace tessaro

#endif
