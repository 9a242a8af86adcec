// Folders and files: creation, deletion, the find-first test and the
// system directory that stands in for the Windows one.
#ifndef PLATFORM_FS_H
#define PLATFORM_FS_H

#include <string>

namespace platform {

// A path written with "\" separators as the local file system spells it.
std::string native_path(const std::string &path);

// Creates one folder (_mkdir). An existing folder is no error. True on success.
bool make_dir(const std::string &path);

// Deletes a file (DeleteFile). True on success.
bool delete_file(const std::string &path);

// True when a name or a wildcard pattern matches at least one existing file
// or folder (_findfirst succeeding). As there, "*" and "?" are the only
// wildcards, "*" also matches names that begin with a dot, wildcards count
// only in the last part of the path, and a pattern that ends in a separator
// ("dir/", "dir\", "/") matches nothing.
bool find_first(const std::string &pattern);

// The system directory (GetSystemDirectory): the installation's data folder,
// or the folder named by the environment variable TESSARO_SYSTEM_DIR.
std::string system_directory();

}  // namespace platform

#endif
