// Where a call's recording lies and how it is named: the day folder under
// the recording root, the PCM file, its GSM form and the path text that the
// record frame gives the CTI server.
#ifndef CONTROL_RECORD_NAMES_H
#define CONTROL_RECORD_NAMES_H

#include <ctime>
#include <string>

namespace korvant {

// The recording root when RecordDir is empty (the working directory's
// "record_wav" folder).
extern const char kDefaultRecordRoot[];

// "%d-%02d-%02d" of a local time.
std::string record_day(const struct tm &local);

// "<root>/<day>".
std::string record_day_folder(const std::string &root, const struct tm &local);

// "%d-%02d-%02d_%02d-%02d-%02d_%s.wav" with the naming text.
std::string record_file_name(const struct tm &local, const std::string &naming);

// The GSM form of a recording's path or name: the last four characters
// (".wav") replaced by "_gsm.wav".
std::string gsm_form(const std::string &name);

// The record frame's path text: ".\record_wav\<day>\<file>", then "|sid"
// when sid is not empty and "|extra" behind a non-empty sid.
std::string record_frame_path(const struct tm &local, const std::string &file_name,
                              const std::string &sid, const std::string &extra);

}  // namespace korvant

#endif
