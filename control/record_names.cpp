// Recording folder and file names, from the local time of the start.
#include "control/record_names.h"

#include <cstdio>

namespace korvant {

const char kDefaultRecordRoot[] = "./record_wav";

std::string record_day(const struct tm &local)
{
    char text[32];
    snprintf(text, sizeof text, "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday);
    return text;
}

std::string record_day_folder(const std::string &root, const struct tm &local)
{
    return root + "/" + record_day(local);
}

std::string record_file_name(const struct tm &local, const std::string &naming)
{
    char text[64];
    snprintf(text, sizeof text, "%s_%02d-%02d-%02d_", record_day(local).c_str(), local.tm_hour,
             local.tm_min, local.tm_sec);
    return text + naming + ".wav";
}

std::string gsm_form(const std::string &name)
{
    std::string stem = name.size() >= 4 ? name.substr(0, name.size() - 4) : std::string();
    return stem + "_gsm.wav";
}

std::string record_frame_path(const struct tm &local, const std::string &file_name,
                              const std::string &sid, const std::string &extra)
{
    // A wire text: the CTI server reads these backslashes as they stand.
    std::string text = ".\\record_wav\\" + record_day(local) + "\\" + file_name;
    if (!sid.empty()) {
        text += "|" + sid;
        if (!extra.empty())
            text += "|" + extra;
    }
    return text;
}

}  // namespace korvant
