// The library's resources: type library 1, registration scripts 101 and 104,
// bitmap 103 and string 100.
#ifndef CONTROL_KORVANT_RESOURCES_H
#define CONTROL_KORVANT_RESOURCES_H

#include <cstddef>

namespace korvant {

enum : int {
    IDS_PROJNAME = 100,
    IDR_KORVANT = 101,   // AppID script
    IDB_MIRELDA = 103,   // toolbox bitmap
    IDR_MIRELDA = 104,   // class script
    IDR_TYPELIB = 1,
};

extern const char kAppIdScript[];
extern const char kClassScript[];
extern const unsigned char kToolboxBitmap[];
extern const size_t kToolboxBitmapSize;
extern const char kProjectName[];

// The miscellaneous status of the control, written as %OLEMISC%.
constexpr unsigned kOleMisc = 0x20191;  // 131473

}  // namespace korvant

#endif
