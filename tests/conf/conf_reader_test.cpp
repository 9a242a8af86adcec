// The settings-file reader against small files written by each test.
#include "control/conf_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sends the standard output to a file while it lives.
class StdoutCapture {
public:
    explicit StdoutCapture(const std::string &path) : path_(path)
    {
        fflush(stdout);
        saved_ = dup(1);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutCapture() { text(); }
    // Restores the standard output and gives what was printed.
    std::string text()
    {
        if (saved_ >= 0) {
            fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
        }
        return read_file(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

class ConfReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/conf_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/param.txt";
    }
    void TearDown() override
    {
        unlink(path_.c_str());
        unlink((dir_ + "/stdout").c_str());
        rmdir(dir_.c_str());
    }

    void write(const std::string &bytes)
    {
        std::ofstream(path_, std::ios::binary) << bytes;
    }

    // One lookup with its messages.
    int lookup(const char *section, const char *name, std::string *value, std::string *printed)
    {
        char out[CONF_TEXT_SIZE];
        memset(out, 'X', sizeof out);
        out[sizeof out - 1] = '\0';
        int r;
        {
            StdoutCapture capture(dir_ + "/stdout");
            r = conf_lookup(path_.c_str(), section, name, out);
            *printed = capture.text();
        }
        *value = r == 0 ? out : "";
        return r;
    }

    std::string dir_;
    std::string path_;
};

const std::string k399(399, 'n');
const std::string k400(400, 'n');

TEST_F(ConfReader, LookupCases)
{
    struct {
        const char *what;
        std::string file;
        const char *section;
        const char *name;
        int result;
        std::string value;
        std::string printed;
    } cases[] = {
        {"blanks, capitals and CR LF", "[System config]\r\n  SIP_PORT   =   5890  \r\n", "System config",
         "sip_port", 0, "5890", ""},
        {"blank runs in a header name", "[ System   config ]\nsip_port=1\n", "System config", "sip_port", -1, "",
         ""},
        {"trailing space of a header name", "[ System   config ]\nsip_port=1\n", "System config ", "sip_port", 0,
         "1", ""},
        {"section names keep letter case", "[system config]\nsip_port=1\n", "System config", "sip_port", -1, "",
         ""},
        {"comment signs inside a value", "[S]\nrtp_start_port = 8400 # remark ; more\n", "S", "rtp_start_port",
         0, "8400 # remark ; more", ""},
        {"blank runs and CRs in name and value", "[S]\n  my   key \t = a \t  b\r\r c  \r\n", "S", "MY KEY", 0,
         "a b c", ""},
        {"quotes have no meaning", "[S]\nk = \"a  b\"\n", "S", "k", 0, "\"a b\"", ""},
        {"empty value", "[S]\nk =\nj=2\n", "S", "k", 0, "", ""},
        {"first of two entries counts", "[S]\nk=1\nk=2\n", "S", "k", 0, "1", ""},
        {"a repeated header is searched again", "[S]\nx=1\n[T]\ny=2\n[S]\ny=3\n", "S", "y", 0, "3", ""},
        {"the other section's entry", "[S]\nx=1\n[T]\ny=2\n[S]\ny=3\n", "T", "y", 0, "2", ""},
        {"comments", "[S]\n; k=1\n   # k=2\nk=3\n", "S", "k", 0, "3", ""},
        {"backslash where a line begins", "[S]\n\\  k=v\n", "S", "k", 0, "v", ""},
        {"null section: before the first header", "k=0\n[S]\nk=1\n", nullptr, "k", 0, "0", ""},
        {"named section after the unnamed part", "k=0\n[S]\nk=1\n", "S", "k", 0, "1", ""},
        {"null section ends at the first header", "[S]\nk=1\n", nullptr, "k", -1, "", ""},
        {"text after the header's bracket", "[S] trailing words\nk=v\n", "S", "k", 0, "v", ""},
        {"last line without LF", "[S]\nk=v", "S", "k", 0, "v", ""},
        {"line without = before the entry", "[S]\nbroken   line\nk=v\n", "S", "k", 0, "v",
         "Ignoring badly formed line in configuration file: broken line\n"},
        {"] where a line begins", "[S]\n]  k=v\n", "S", "k", 0, "v",
         "Ignoring badly formed line in configuration file\n"},
        {"= without a name", "[S]\n=v\nk=w\n", "S", "k", 0, "w",
         "Invalid parameter name in config file.\n"
         "Ignoring badly formed line in configuration file: v\n"},
        {"bad header in another section", "[S]\n[bad\nk=v\n", "S", "k", -1, "",
         "Can't fine \"]\" in configuration file.\n"},
        {"bad header after the entry is not reached", "[S]\nk=v\n[bad\n", "S", "k", 0, "v", ""},
        {"empty header", "[]\n[S]\nk=v\n", "S", "k", -1, "", "Empty section name in configuration file.\n"},
        {"header of blanks", "[  \t ]\n[S]\nk=v\n", "S", "k", -1, "", "Empty section name in configuration file.\n"},
        {"end of file inside a header", "[S]\nk=v\n[T", "T", "k", -1, "", ""},
        {"header name of 399 characters", "[" + k399 + "]\nk=v\n", k399.c_str(), "k", 0, "v", ""},
        {"header name of 400 characters", "[" + k400 + "]\nk=v\n", k400.c_str(), "k", -1, "",
         "Parameter name is too long.\n"},
        {"entry name of 399 characters", "[S]\n" + k399 + "=v\n", "S", k399.c_str(), 0, "v", ""},
        {"entry name of 400 characters", "[S]\n" + k400 + "=v\nk=w\n", "S", "k", 0, "w",
         "Parameter name is too long.\nInvalid parameter name in config file.\n"
         "Ignoring badly formed line in configuration file: v\n"},
        {"value of 399 characters", "[S]\nk=" + k399 + "\n", "S", "k", 0, k399, ""},
        {"value of 400 characters", "[S]\nk=" + k400 + "\nj=w\n", "S", "k", -1, "",
         "Parameter value is too long.\n"},
        {"end of file before =", "[S]\nabc", "S", "k", -1, "", "Unexpected end-of-file at: abc\n"},
        {"NUL byte before =", std::string("[S]\nab\0k=v\n", 11), "S", "k", 0, "v",
         "Unexpected end-of-file at: ab\n"},
        {"0xFF where a line begins", "[S]\n\xff\nk=v\n", "S", "k", -1, "", ""},
        {"0xFF after blanks", "[S]\n   \xff k=v\n", "S", "k", -1, "", ""},
        {"0xFF in a comment", "[S]\n# c \xff\nk=v\n", "S", "k", -1, "", ""},
        {"0xFF in a header", "[S\xff]\nk=v\n", "S", "k", -1, "", ""},
        {"0xFF in a name", "[S]\nab\xffk=v\n", "S", "k", 0, "v", "Unexpected end-of-file at: ab\n"},
        {"0xFF ends a value", "[S]\nk=ab\xff j=c\n", "S", "k", 0, "ab", ""},
        {"reading goes on after a value's 0xFF", "[S]\nk=ab\xff j=c\n", "S", "j", 0, "c", ""},
        {"[ inside a line of another section", "[A]\nfoo [S] rest\nk=v\n", "S", "k", 0, "v", ""},
        {"the same line read as an entry line", "[A]\nfoo [S] rest\nk=v\n", "A", "k", 0, "v",
         "Ignoring badly formed line in configuration file: foo [S] rest\n"},
        {"] inside a line of another section", "[A]\nx]y\n[S]\nk=v\n", "S", "k", 0, "v",
         "Ignoring badly formed line in configuration file\n"},
        {"# inside a line of another section", "[A]\nx # [S]\nk=v\n", "S", "k", -1, "", ""},
        {"name not present", "[S]\nk=v\n", "S", "missing", -1, "", ""},
        {"empty name never matches", "[S]\nk=v\n", "S", "", -1, "", ""},
    };
    for (const auto &c : cases) {
        write(c.file);
        std::string value, printed;
        int r = lookup(c.section, c.name, &value, &printed);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_EQ(printed, c.printed) << c.what;
    }
}

TEST_F(ConfReader, NumberGettersConvertValueOrDefault)
{
    write("[System config]\nsip_port = 5890\nport_text = 12abc\nempty =\nlevel = 0.50\nremark = 8400 # x\n");
    struct {
        const char *name;
        const char *default_text;
        int result;
        int32_t number;
    } ints[] = {
        {"sip_port", "1", 0, 5890},      {"port_text", "1", 0, 12}, {"empty", "7", 0, 0},
        {"remark", "1", 0, 8400},        {"missing", "42", -1, 42}, {"missing", "  -42x", -1, -42},
        {"missing", "+7", -1, 7},        {"missing", "abc", -1, 0}, {"missing", "", -1, 0},
        {"missing", "99999999999", -1, INT32_MAX},                  {"missing", "-99999999999", -1, INT32_MIN},
        {"missing", "2147483647", -1, INT32_MAX},                   {"missing", "-2147483648", -1, INT32_MIN},
    };
    for (const auto &c : ints) {
        int32_t n = -12345;
        EXPECT_EQ(conf_get_int(&n, c.name, path_.c_str(), "System config", c.default_text), c.result) << c.name;
        EXPECT_EQ(n, c.number) << c.name << " / " << c.default_text;
    }
    struct {
        const char *name;
        const char *default_text;
        int result;
        float number;
    } floats[] = {
        {"level", "1", 0, 0.5f},        {"empty", "3", 0, 0.0f},      {"sip_port", "0", 0, 5890.0f},
        {"missing", "1e3", -1, 1000.0f}, {"missing", "-2.5E-1", -1, -0.25f}, {"missing", ".5", -1, 0.5f},
        {"missing", "5.", -1, 5.0f},     {"missing", "  3.25xyz", -1, 3.25f}, {"missing", "1e", -1, 1.0f},
        {"missing", "abc", -1, 0.0f},    {"missing", "inf", -1, 0.0f},   {"missing", "0x10", -1, 0.0f},
        {"missing", ".", -1, 0.0f},      {"missing", "-", -1, 0.0f},
    };
    for (const auto &c : floats) {
        float f = -1.0f;
        EXPECT_EQ(conf_get_float(&f, c.name, path_.c_str(), "System config", c.default_text), c.result)
            << c.name;
        EXPECT_FLOAT_EQ(f, c.number) << c.name << " / " << c.default_text;
    }
    float huge = 0;
    conf_get_float(&huge, "missing", path_.c_str(), "System config", "1e300");
    EXPECT_TRUE(std::isinf(huge));
}

TEST_F(ConfReader, StringGetterCutsToTheField)
{
    write("[S]\nlong = " + std::string(30, 'x') + "\nk = v\n");
    char field[20];
    EXPECT_EQ(conf_get_string(field, sizeof field, "long", path_.c_str(), "S", "dflt"), 0);
    EXPECT_EQ(std::string(field), std::string(19, 'x'));

    EXPECT_EQ(conf_get_string(field, sizeof field, "missing", path_.c_str(), "S", std::string(25, 'd').c_str()),
              -1);
    EXPECT_EQ(std::string(field), std::string(19, 'd'));

    strcpy(field, "kept");
    EXPECT_EQ(conf_get_string(field, sizeof field, "missing", path_.c_str(), "S", nullptr), -1);
    EXPECT_STREQ(field, "kept");

    char one[1] = {'z'};
    EXPECT_EQ(conf_get_string(one, sizeof one, "k", path_.c_str(), "S", "d"), 0);
    EXPECT_EQ(one[0], '\0');
}

TEST_F(ConfReader, MissingFileGivesDefaults)
{
    std::string missing = dir_ + "/none.txt";
    char value[CONF_TEXT_SIZE] = "untouched";
    EXPECT_EQ(conf_lookup(missing.c_str(), "S", "k", value), -1);
    EXPECT_STREQ(value, "untouched");
    int32_t n = 0;
    EXPECT_EQ(conf_get_int(&n, "sip_port", missing.c_str(), "System config", "5890"), -1);
    EXPECT_EQ(n, 5890);
    float f = 0;
    EXPECT_EQ(conf_get_float(&f, "level", missing.c_str(), "System config", "0.5"), -1);
    EXPECT_FLOAT_EQ(f, 0.5f);
    char field[20];
    EXPECT_EQ(conf_get_string(field, sizeof field, "stun", missing.c_str(), "System config", "stun.example"), -1);
    EXPECT_STREQ(field, "stun.example");
    strcpy(field, "kept");
    EXPECT_EQ(conf_get_string(field, sizeof field, "stun", missing.c_str(), "System config", nullptr), -1);
    EXPECT_STREQ(field, "kept");
    // A folder opens for reading on Linux but reads as nothing.
    EXPECT_EQ(conf_get_int(&n, "sip_port", dir_.c_str(), "System config", "11"), -1);
    EXPECT_EQ(n, 11);
}

TEST_F(ConfReader, EmptyNameConvertsTheDefaultAndRepeatsTheFilesMessages)
{
    // An entry whose name is empty cannot exist: the getter converts its
    // default, reading the whole file (and printing its complaints) again.
    write("[System config]\n=0.25\nbroken\n");
    struct {
        bool file_present;
        std::string printed;
    } cases[] = {
        {true,
         "Invalid parameter name in config file.\n"
         "Ignoring badly formed line in configuration file: 0.25\n"
         "Ignoring badly formed line in configuration file: broken\n"},
        {false, ""},
    };
    for (const auto &c : cases) {
        if (!c.file_present)
            unlink(path_.c_str());
        for (int round = 0; round < 2; ++round) {
            float f = 0;
            int32_t n = 0;
            StdoutCapture capture(dir_ + "/stdout");
            int rf = conf_get_float(&f, "", path_.c_str(), "System config", "0.75");
            int ri = conf_get_int(&n, "", path_.c_str(), "System config", "8400");
            std::string printed = capture.text();
            EXPECT_EQ(rf, -1);
            EXPECT_FLOAT_EQ(f, 0.75f);
            EXPECT_EQ(ri, -1);
            EXPECT_EQ(n, 8400);
            EXPECT_EQ(printed, c.printed + c.printed);
        }
    }
}

}  // namespace
