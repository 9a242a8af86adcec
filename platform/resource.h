// Resources of a library as data: the library exports one table
// (DEFINE_MODULE_RESOURCES), and the runtime finds it by the library's
// handle or path.
#ifndef PLATFORM_RESOURCE_H
#define PLATFORM_RESOURCE_H

#include "platform/com.h"

#include <string>

namespace platform {

struct TypeLibData;

enum class ResourceType {
    TypeLib,   // data: const TypeLibData*
    Registry,  // data: the registration script, UTF-8 text of `size` bytes
    Bitmap,    // data: the bitmap file's bytes
    String,    // data: UTF-8 text of `size` bytes
};

struct Resource {
    ResourceType type;
    int id;
    const void *data;
    size_t size;
};

struct ResourceTable {
    const Resource *items;
    size_t count;
};

// The resource of that type and id in the library of `module` (a handle
// from load_library or dlopen), or null.
PLATFORM_API const Resource *find_resource(HMODULE module, ResourceType type, int id);

// The same for the library that contains `address`.
PLATFORM_API const Resource *find_own_resource(const void *address, ResourceType type, int id);

// The full path of the library that contains `address` ("" when unknown).
PLATFORM_API std::string module_path_of(const void *address);

}  // namespace platform

#define PLATFORM_RESOURCES_SYMBOL "platform_module_resources"
typedef const platform::ResourceTable *(*platform_resources_fn)();

// Exports the library's resource table, an array of platform::Resource.
#define DEFINE_MODULE_RESOURCES(array)                                            \
    extern "C" __attribute__((visibility("default"))) const platform::ResourceTable * \
    platform_module_resources()                                                   \
    {                                                                             \
        static const platform::ResourceTable table{array, sizeof(array) / sizeof(array[0])}; \
        return &table;                                                            \
    }

// A string resource copied into `buffer` (cut to its size less one); the
// number of bytes copied, 0 when there is none.
extern "C" PLATFORM_API int LoadStringA(HINSTANCE module, UINT id, char *buffer, int size);

#endif
