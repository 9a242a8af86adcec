// SetValue's table of 29 names, the construction defaults and the
// "param.txt" settings read at every engine start.
#include "control/mirelda_settings.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/app_msgbox.h"
#include "control/conf_reader.h"
#include "control/text_field.h"
#include "engine/zbapi.h"
#include "logging/trace.h"
#include "platform/fs.h"

namespace {

const char kParamFile[] = "param.txt";
const char kParamSection[] = "System config";

// atol: leading white space, an optional sign and the digits up to the first
// other character; no digits give 0. Out-of-range values saturate.
int32_t text_to_long(const char *text)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (isspace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t v = 0;
    for (; isdigit(*p); ++p) {
        v = v * 10 + (*p - '0');
        if (v > static_cast<int64_t>(INT32_MAX) + 1)
            v = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    return static_cast<int32_t>(v);
}

enum class Kind { Text, Integer, ReaderInt, ReaderFloat, RecordDir };

// Where a row stores its value: one of the three.
struct Target {
    char *text = nullptr;
    size_t capacity = 0;
    int32_t *integer = nullptr;
    float *level = nullptr;
};

struct Row {
    const char *name;
    Kind kind;
    bool shared;   // read by a foreign thread: stored under m_CallLock
    Target (*target)(CMireldaSettings &);
};

#define TEXT_FIELD(member) \
    [](CMireldaSettings &s) { Target t; t.text = s.member; t.capacity = sizeof s.member; return t; }
#define INT_FIELD(member) \
    [](CMireldaSettings &s) { Target t; t.integer = &s.member; return t; }
#define LEVEL_FIELD(member) \
    [](CMireldaSettings &s) { Target t; t.level = &s.member; return t; }

// The names in the order they are compared; the first equal one wins.
const Row kRows[] = {
    {"UserName", Kind::Text, false, TEXT_FIELD(UserName)},
    {"Domain", Kind::Text, false, TEXT_FIELD(Domain)},
    {"Pwd", Kind::Text, false, TEXT_FIELD(Pwd)},
    {"AudioCodec", Kind::Text, false, TEXT_FIELD(AudioCodec)},
    {"DtmfMode", Kind::Text, false, TEXT_FIELD(DtmfMode)},
    {"Iflog", Kind::Text, false, TEXT_FIELD(Iflog)},
    {"IfRecord", Kind::Text, true, TEXT_FIELD(IfRecord)},
    {"IfCompress", Kind::Integer, false, INT_FIELD(IfCompress)},
    {"IfSendRecordMsg", Kind::Integer, false, INT_FIELD(IfSendRecordMsg)},
    {"RecordDir", Kind::RecordDir, true, TEXT_FIELD(m_userdir)},
    {"FtpServerIp", Kind::Text, true, TEXT_FIELD(FtpServerIp)},
    {"FtpPort", Kind::ReaderInt, true, INT_FIELD(FtpPort)},
    {"FtpUserName", Kind::Text, true, TEXT_FIELD(FtpUserName)},
    {"FtpPasswd", Kind::Text, true, TEXT_FIELD(FtpPasswd)},
    {"IncomingMode", Kind::Integer, false, INT_FIELD(IncomingMode)},
    {"IfUpload", Kind::Integer, false, INT_FIELD(IfUpload)},
    {"MicVolume", Kind::ReaderFloat, false, LEVEL_FIELD(MicVolume)},
    {"SpeakerVolume", Kind::ReaderFloat, false, LEVEL_FIELD(SpeakerVolume)},
    {"FtpMode", Kind::Integer, true, INT_FIELD(FtpMode)},
    {"ConnectRecord", Kind::Integer, false, INT_FIELD(ConnectRecord)},
    {"IfVAD", Kind::Text, false, TEXT_FIELD(IfVAD)},
    {"IfAEC", Kind::Text, false, TEXT_FIELD(IfAEC)},
    {"IntervalSendIdleMsg", Kind::Integer, false, INT_FIELD(IntervalSendIdleMsg)},
    {"ChannelNum", Kind::Text, false, TEXT_FIELD(ChannelNum)},
    {"RegExpires", Kind::Text, false, TEXT_FIELD(RegExpires)},
    {"CallNotifyMode", Kind::Integer, false, INT_FIELD(CallNotifyMode)},
    {"IfAutoPickUp", Kind::Integer, false, INT_FIELD(IfAutoPickUp)},
    {"HoldType", Kind::Integer, false, INT_FIELD(HoldType)},
    {"RingName", Kind::Text, false, TEXT_FIELD(RingName)},
};
static_assert(sizeof kRows / sizeof kRows[0] == 29, "SetValue knows 29 names");

#undef TEXT_FIELD
#undef INT_FIELD
#undef LEVEL_FIELD

const Row *find_row(const char *name)
{
    for (const Row &row : kRows) {
        if (strcmp(row.name, name) == 0)
            return &row;
    }
    return nullptr;
}

// The control's own logger: one shared dated file "./log/tamlin<date>".
void start_control_logger()
{
    platform::make_dir(".\\log");
    TraceConfig config;
    memset(&config, 0, sizeof config);
    config.output_flags = 6;
    config.min_level = 1;
    config.line_format = 0x73;
    korvant::copy_text_field(config.prefix, ".\\log\\tamlin");
    trace_init(config);
}

}  // namespace

CMireldaSettings::CMireldaSettings()
{
    SetSettingsDefaults();
}

void CMireldaSettings::SetSettingsDefaults()
{
    platform::Lock guard(m_CallLock);
    sip_port[0] = '\0';
    rtp_start_port[0] = '\0';
    rtp_end_port[0] = '\0';
    DisplayName[0] = '\0';
    UserName[0] = '\0';
    Domain[0] = '\0';
    Proxy[0] = '\0';
    Authorization[0] = '\0';
    Pwd[0] = '\0';
    stun_server[0] = '\0';
    AudioCodec[0] = '\0';
    korvant::copy_text_field(RegExpires, "300");
    Iflog[0] = '\0';
    korvant::copy_text_field(IfVAD, "0");
    korvant::copy_text_field(IfAEC, "1");
    korvant::copy_text_field(ChannelNum, "1");
    IncomingMode = 0;
    ConnectRecord = 0;
    IfAutoPickUp = 0;
    HoldType = 0;
    korvant::copy_text_field(RingName, "ring1.wav");
    korvant::copy_text_field(IfRecord, "0");
    korvant::copy_text_field(DtmfMode, "0");
    IfUpload = 0;
    IfCompress = 0;
    IfSendRecordMsg = 0;
    FtpServerIp[0] = '\0';
    FtpUserName[0] = '\0';
    FtpPasswd[0] = '\0';
    FtpPort = 0;
    m_userdir[0] = '\0';
    MicVolume = 1.0f;
    SpeakerVolume = 1.0f;
    FtpMode = 0;
    IntervalSendIdleMsg = 0;
    CallNotifyMode = 0;
}

int32_t CMireldaSettings::StoreSetting(const char *name, const char *value)
{
    if (!name)
        name = "";
    if (!value)
        value = "";

    const Row *row = find_row(name);
    if (!row) {
        korvant::ShowAppMessageBox(korvant::format_ansi("参数%s不存在", name));
        return -1;
    }

    // Conversions and the folder test come before the lock is taken.
    int32_t number = 0;
    float level = 0.0f;
    switch (row->kind) {
    case Kind::Text:
        break;
    case Kind::Integer:
        number = text_to_long(value);
        break;
    case Kind::ReaderInt:
        conf_get_int(&number, "", kParamFile, kParamSection, value);
        break;
    case Kind::ReaderFloat:
        conf_get_float(&level, "", kParamFile, kParamSection, value);
        break;
    case Kind::RecordDir:
        if (value[0] == '\0')
            return 1;
        if (!platform::find_first(value)) {
            korvant::ShowAppMessageBox(korvant::format_ansi("recorddir is not existing"));
            return 1;
        }
        break;
    }

    Target target = row->target(*this);
    {
        std::unique_lock<platform::Mutex> guard(m_CallLock, std::defer_lock);
        if (row->shared)
            guard.lock();
        if (target.text)
            korvant::copy_text_field(target.text, target.capacity, value);
        else if (target.integer)
            *target.integer = number;
        else if (target.level)
            *target.level = level;
    }

    if (target.text == Iflog && strcmp(Iflog, "1") == 0)
        start_control_logger();
    else if (target.level == &MicVolume)
        ZBAPI_SetMicVolume(MicVolume);
    else if (target.level == &SpeakerVolume)
        ZBAPI_SetSpeakerVolume(SpeakerVolume);
    return 1;
}

int CMireldaSettings::InitParams()
{
    // Each lookup opens and reads the file afresh; the results are not looked
    // at: a missing file, section or key leaves the default text.
    conf_get_string(sip_port, sizeof sip_port, "sip_port", kParamFile, kParamSection, "5890");
    conf_get_string(rtp_start_port, sizeof rtp_start_port, "rtp_start_port", kParamFile,
                    kParamSection, "8400");
    conf_get_string(rtp_end_port, sizeof rtp_end_port, "rtp_end_port", kParamFile,
                    kParamSection, "8800");
    korvant::copy_text_field(DisplayName, UserName);
    korvant::copy_text_field(Authorization, UserName);
    korvant::copy_text_field(Proxy, Domain);
    conf_get_string(stun_server, sizeof stun_server, "stun_server", kParamFile, kParamSection,
                    KORVANT_DEFAULT_STUN_SERVER);
    return 0;
}
