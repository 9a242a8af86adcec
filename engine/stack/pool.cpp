// Arenas for per-call records: zeroed blocks that live until the pool is
// released as a whole.
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/stack/ua.h"

// Hands out memory from a chain of blocks, newest first. Single allocations cannot be given back;
// ua_pool_release frees the whole chain at once without running destructors, which makes every
// pointer from the pool invalid.
struct ua_pool_block {
    ua_pool_block *next;
    size_t size;
    size_t used;
    alignas(std::max_align_t) unsigned char data[1];
};

struct ua_pool {
    std::string name;
    size_t increment;
    ua_pool_block *blocks;
};

namespace {

constexpr size_t ALIGN = alignof(std::max_align_t);

ua_pool_block *block_new(size_t size)
{
    void *mem = calloc(1, offsetof(ua_pool_block, data) + size);
    if (!mem)
        return nullptr;
    auto *b = static_cast<ua_pool_block *>(mem);
    b->size = size;
    return b;
}

}  // namespace

ua_pool *ua_pool_create(const char *name, size_t initial, size_t increment)
{
    auto *pool = new ua_pool{name ? name : "", increment ? increment : 512, nullptr};
    pool->blocks = block_new(initial ? initial : 512);
    if (!pool->blocks) {
        delete pool;
        return nullptr;
    }
    return pool;
}

void *ua_pool_zalloc(ua_pool *pool, size_t size)
{
    if (!pool)
        return nullptr;
    // Rounding keeps used a multiple of ALIGN, and so the next address aligned: with an ALIGN of
    // 16, a request for 20 bytes takes 32.
    size = (size + ALIGN - 1) / ALIGN * ALIGN;
    ua_pool_block *b = pool->blocks;
    // Only the newest block is tried, so space left in older ones stays unused. A request above
    // the increment gets a block of exactly its rounded size.
    if (!b || b->size - b->used < size) {
        size_t want = pool->increment > size ? pool->increment : size;
        ua_pool_block *nb = block_new(want);
        if (!nb)
            return nullptr;
        nb->next = pool->blocks;
        pool->blocks = nb;
        b = nb;
    }
    void *p = b->data + b->used;
    b->used += size;
    memset(p, 0, size);
    return p;
}

void ua_pool_release(ua_pool *pool)
{
    if (!pool)
        return;
    for (ua_pool_block *b = pool->blocks; b;) {
        ua_pool_block *next = b->next;
        free(b);
        b = next;
    }
    delete pool;
}
