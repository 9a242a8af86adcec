// Template exports of the engine library.
#ifndef ENGINE_TESSARO_H
#define ENGINE_TESSARO_H

#include <cstdint>

// Keeps a symbol exported from the shared library even when the build hides symbols by default.
#define TESSARO_API __attribute__((visibility("default")))

class TESSARO_API CTessaro {
public:
    CTessaro();
    CTessaro &operator=(const CTessaro &);
};

extern "C" TESSARO_API int32_t nTessaro;
extern "C" TESSARO_API int32_t fnTessaro();

#endif
