// Fixed text fields of the control: a field of n bytes keeps at most n - 1
// characters and always ends with a NUL.
#ifndef CONTROL_TEXT_FIELD_H
#define CONTROL_TEXT_FIELD_H

#include <cstddef>
#include <cstring>

namespace korvant {

// Copies `src` into the field of `capacity` bytes, cut to capacity - 1
// characters, and terminates it. A null source gives the empty text.
inline void copy_text_field(char *dst, size_t capacity, const char *src)
{
    if (capacity == 0)
        return;
    size_t n = src ? strnlen(src, capacity - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

template <size_t N>
inline void copy_text_field(char (&dst)[N], const char *src)
{
    copy_text_field(dst, N, src);
}

}  // namespace korvant

#endif
