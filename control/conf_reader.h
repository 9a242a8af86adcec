// Reader of the settings file "param.txt": INI-like sections and
// name = value entries, no cache (every lookup reads the file afresh).
// Problems are reported on the standard output and never stop the control.
#ifndef CONTROL_CONF_READER_H
#define CONTROL_CONF_READER_H

#include <cstddef>
#include <cstdint>

// Capacity of a name, a value and a section name (399 characters and NUL).
constexpr size_t CONF_TEXT_SIZE = 400;

// Looks up the first entry `name` of `section` (null: before the first
// header) into `out` (CONF_TEXT_SIZE bytes). 0 when found, else -1.
int conf_lookup(const char *path, const char *section, const char *name, char *out);

// The getters convert the entry's value when found (result 0), else the
// default text (result -1). With an empty name nothing is ever found, so
// they convert the default text: the control's text-to-number use.
int conf_get_int(int32_t *out, const char *name, const char *path, const char *section,
                 const char *default_text);
int conf_get_float(float *out, const char *name, const char *path, const char *section,
                   const char *default_text);
// Cuts to out_size - 1 characters; a null default leaves `out` unchanged
// when nothing is found.
int conf_get_string(char *out, size_t out_size, const char *name, const char *path,
                    const char *section, const char *default_text);

#endif
