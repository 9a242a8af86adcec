// Start and stop: the logger, the user agent with its transport, the one
// account, the preferred codec and the looping hold-music player.
#include <string>

#include "engine/engine_state.h"
#include "engine/account.h"
#include "engine/events.h"
#include "engine/stack/ua.h"
#include "platform/fs.h"

namespace tessaro {

namespace {

// Set from the stack's creation until ZBAPI_StopServer: a second start in
// between is refused.
bool g_started = false;

// Runs before ua_create so that a failure there already reaches the trace. The directory is made
// first, as the trace prefix lies inside it. Both paths are relative to the process's working
// directory.
void start_logger()
{
    platform::make_dir("./log");
    TraceConfig tc{};
    tc.output_flags = TRACE_OUT_FILE | TRACE_OUT_DAILY;
    tc.min_level = TRACE_DEBUG;
    tc.line_format = 0x73;
    copy_field(tc.prefix, sizeof tc.prefix, "./log/tessaro_trace");
    trace_init(tc);
}

// A missing player does not fail the start: the failure is only traced and g_hold_slot stays -1,
// which stands for no hold music.
void create_hold_player()
{
    // A slot left from an earlier run would name another port now.
    g_hold_slot = -1;
    const char *name = "hold.wav";
    ua_player_id player = -1;
    ua_status st = ua_player_create(name, 0, &player);
    ENGINE_TRACE("pjsua_player_create  code=%d filename=%s", st, name);
    std::string sys_path = platform::system_directory() + "/hold.wav";
    // Only "not found" leads to the second place, the system directory. With any other error on
    // the first file, that status stands and no second file is tried.
    if (st == UA_ENOTFOUND)
        st = ua_player_create(sys_path.c_str(), 0, &player);
    if (st != UA_SUCCESS) {
        ENGINE_TRACE("pjsua_player_create error status %d, filename is %s", st,
                     sys_path.c_str());
        return;
    }
    g_hold_slot = ua_player_get_conf_port(player);
}

// Each step needs the one before it, and an error returns at once without undoing the earlier
// steps. If adding the account fails, for example, the result is -4 while the stack and its UDP
// transport stay up until ZBAPI_StopServer.
int32_t start_server()
{
    if (g_started) {
        ENGINE_TRACE("ZBAPI_StartServer: already started, stop it first");
        return ZBAPI_START_ESTACK;
    }
    bool iflog = text_equals(g_cfg.iflog, "1");
    if (iflog)
        start_logger();

    ua_status st = ua_create();
    if (st != UA_SUCCESS) {
        ENGINE_TRACE("pjsua_create error code=%d", st);
        return ZBAPI_START_ESTACK;
    }
    // Set here and not at the end, because from now on there is a stack to destroy. A failed
    // ua_create leaves it false, so the host may start again without stopping first.
    g_started = true;

    ua_config cfg;
    ua_config_default(&cfg);
    // A negative channel count becomes 0; cast directly, -1 would turn into the largest unsigned
    // value.
    cfg.max_calls = static_cast<unsigned>(g_cfg.channels > 0 ? g_cfg.channels : 0);
    install_stack_handlers(&cfg.cb);

    ua_logging_config log_cfg;
    ua_logging_config_default(&log_cfg);
    log_cfg.console_level = 4;
    // This file shares the ./log directory that start_logger made above under the same condition.
    if (iflog)
        log_cfg.log_filename = "./log/pjsip.log";

    media_config media_cfg;
    ua_media_config_default(&media_cfg);
    if (g_cfg.ifaec == 0) {
        ENGINE_TRACE("aec disabled");
        media_cfg.ec_tail_len = 0;
    }
    if (g_cfg.ifvad == 0) {
        ENGINE_TRACE("vad disabled");
        media_cfg.no_vad = true;
    }

    st = ua_init(&cfg, &log_cfg, &media_cfg);
    if (st != UA_SUCCESS) {
        ENGINE_TRACE("pjsua_init error code=%d", st);
        return ZBAPI_START_ESTACK;
    }

    ua_transport_config tcfg;
    ua_transport_config_default(&tcfg);
    tcfg.port = static_cast<uint16_t>(g_cfg.ip_port);
    int transport = -1;
    st = ua_transport_create_udp(&tcfg, &transport);
    if (st != UA_SUCCESS) {
        ENGINE_TRACE("pjsua_transport_create error code=%d", st);
        return ZBAPI_START_ETRANSPORT;
    }

    st = ua_start();
    if (st != UA_SUCCESS) {
        ENGINE_TRACE("pjsua_start error code=%d", st);
        return ZBAPI_START_ESTART;
    }

    st = add_account();
    if (st != UA_SUCCESS) {
        ENGINE_TRACE("pjsua_acc_add error code=%d", st);
        return ZBAPI_START_EACCOUNT;
    }

    st = ua_codec_set_priority(g_cfg.prefered_codec, 250);
    if (st != UA_SUCCESS) {
        ENGINE_TRACE("pjsua_codec_set_priority error code=%d", st);
        return ZBAPI_START_ECODEC;
    }

    create_hold_player();

    if (!ua_thread_is_registered() && ua_thread_register() != UA_SUCCESS) {
        ENGINE_TRACE("pj_thread_register fail");
        return ZBAPI_START_ETHREAD;
    }

    ENGINE_TRACE("pjsip init ok,regtimeout:%d", g_cfg.reg1_expire);
    return ZBAPI_START_OK;
}

}  // namespace

}  // namespace tessaro

using namespace tessaro;

extern "C" ZBAPI int32_t ZBAPI_StartServer(void)
{
    return start_server();
}

extern "C" ZBAPI int32_t ZBAPI_StopServer(void)
{
    // Destroyed before the ids are cleared, because host callbacks can still run on this thread
    // inside the call. Its outcome is not passed on: the result is 0 either way.
    ua_destroy();
    g_started = false;
    // The stack took its calls, recorders and players with it.
    g_call_id = -1;
    g_rec_id = -1;
    g_rec_port = -1;
    return 0;
}
