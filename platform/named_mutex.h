// Named mutexes in the namespace of the user's session: a name exists while
// any process of the session holds a handle to it. A handle stays until
// CloseHandle or the end of the process; the runtime keeps the open file
// behind it, so it outlives the library that created it.
//
// The session's folder is $KORVANT_SESSION_DIR, else $XDG_RUNTIME_DIR, else
// /tmp/korvant-<uid>; each name is a lock file there. Only existence is
// modelled (the single-instance check): no waiting or ownership.
#ifndef PLATFORM_NAMED_MUTEX_H
#define PLATFORM_NAMED_MUTEX_H

#include "platform/com.h"

extern "C" {
// A handle to the named mutex, or null (GetLastError tells why). When the
// name existed already, GetLastError() is ERROR_ALREADY_EXISTS (183),
// otherwise 0.
PLATFORM_API HANDLE CreateMutexA(void *security, BOOL initial_owner, const char *name);
PLATFORM_API BOOL CloseHandle(HANDLE handle);
PLATFORM_API DWORD GetLastError();
PLATFORM_API void SetLastError(DWORD error);
}
#define CreateMutex CreateMutexA

#endif
