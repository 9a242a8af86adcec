// Exports left from the library's project template; nothing uses them.
#include "engine/tessaro.h"

extern "C" {
TESSARO_API int32_t nTessaro = 0;
}

extern "C" TESSARO_API int32_t fnTessaro()
{
    return 42;
}

CTessaro::CTessaro() = default;

CTessaro &CTessaro::operator=(const CTessaro &)
{
    return *this;
}
