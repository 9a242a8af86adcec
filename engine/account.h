// The engine's one account (internal).
#ifndef ENGINE_ACCOUNT_H
#define ENGINE_ACCOUNT_H

#include "engine/stack/ua.h"

namespace tessaro {

// Adds the account from the configuration as the default account and starts
// its registration; sets g_acc_id.
ua_status add_account();

// Points the account's identity at one with the given display name, and
// back at the plain identity (the user name as display name).
void use_display_identity(const char *display);
void use_plain_identity();

}  // namespace tessaro

#endif
