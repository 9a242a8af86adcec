// The current call and its recording; the upload queue holds copies.
#ifndef CONTROL_RECORD_INFO_H
#define CONTROL_RECORD_INFO_H

#include <cstddef>
#include <cstdint>

struct RecordInfo {
    int32_t duration;       // seconds from recording start to call end
    int32_t starttime;      // seconds since 1970 when the recording started
    int32_t calltype;       // 1 outgoing, 0 incoming
    char callerid[20];      // the other party's number
    char recfilename[256];  // full path of the recording file
    char filename[50];      // file name without its folder
};

// Copies a record field by field; each text is cut to its field less one
// and always ends with a NUL.
void record_info_copy(RecordInfo *dst, const RecordInfo &src);

#endif
