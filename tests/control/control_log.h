// The control's log files under "./log" as the tests read them back: the
// texts of one module's lines and the raw bytes of every file.
#ifndef TESTS_CONTROL_CONTROL_LOG_H
#define TESTS_CONTROL_CONTROL_LOG_H

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace control_test {

inline std::string read_log_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The files under "./log" whose names begin with prefix, sorted.
inline std::vector<std::string> log_files(const std::string &prefix)
{
    std::vector<std::string> files;
    if (DIR *d = opendir("log")) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && name.rfind(prefix, 0) == 0)
                files.push_back("log/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The texts of the control's log lines ("./log/tamlin*") under one module,
// in order, without the line ends.
inline std::vector<std::string> log_texts(const std::string &module = "tamlin")
{
    std::vector<std::string> texts;
    std::string tag = "[" + module + "]\t";
    for (const std::string &file : log_files("tamlin")) {
        std::stringstream all(read_log_file(file));
        std::string line;
        while (std::getline(all, line)) {
            size_t at = line.find(tag);
            if (at == std::string::npos)
                continue;
            std::string text = line.substr(at + tag.size());
            while (!text.empty() && text.back() == '\r')
                text.pop_back();
            texts.push_back(text);
        }
    }
    return texts;
}

inline bool has_log_text(const std::string &text, const std::string &module = "tamlin")
{
    std::vector<std::string> texts = log_texts(module);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Every file under "./log", concatenated.
inline std::string all_log_bytes()
{
    std::string bytes;
    for (const std::string &file : log_files(""))
        bytes += read_log_file(file);
    return bytes;
}

}  // namespace control_test

#endif
