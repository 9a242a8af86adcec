// The conference bridge: a matrix of slots mixed once per 20 ms tick, slot 0
// the sound device. Also the media lifecycle (init and destroy).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/stack/media_internal.h"
#include "engine/stack/ua.h"

namespace {

constexpr int MAX_SLOTS = 254;
constexpr int LEVEL_UNITY = 128;

struct conf_slot {
    bool used = false;
    media_port *port = nullptr;  // null for slot 0 (the sound device)
    media_clocked_port *clocked = nullptr;
    int rx_adj = LEVEL_UNITY;  // (level - 1) * 128 + 128
    int tx_adj = LEVEL_UNITY;
    unsigned rx_level = 0;
    unsigned tx_level = 0;
    std::vector<bool> listeners;  // sinks this slot is connected to
    int listener_cnt = 0;
    int transmitter_cnt = 0;
    // Frame of this tick as received from the port (after the rx level).
    int16_t frame[MEDIA_SAMPLES_PER_FRAME];
    bool has_frame = false;
};

struct bridge_state {
    std::mutex lock;
    bool initialised = false;
    media_config cfg;
    std::vector<conf_slot> slots;
};

bridge_state g_bridge;
// Held across init and destroy so that they do not interleave.
std::mutex g_lifecycle_lock;

void reset_slot(conf_slot &s) {
    s = conf_slot();
    s.listeners.assign(MAX_SLOTS, false);
}

bool valid_slot(int slot) {
    return slot >= 0 && slot < int(g_bridge.slots.size()) && g_bridge.slots[slot].used;
}

void apply_level(int16_t *frame, int adj) {
    if (adj == LEVEL_UNITY) return;
    for (unsigned i = 0; i < MEDIA_SAMPLES_PER_FRAME; i++)
        frame[i] = media_clip16(int32_t(int64_t(frame[i]) * adj / LEVEL_UNITY));
}

// Level from a float: refuses negatives, NaN and what would not fit an int.
bool level_to_adj(float level, int *adj) {
    if (!(level >= 0.0f) || level > 1.0e6f) return false;
    *adj = int((level - 1.0f) * 128.0f + 128.0f);
    return true;
}

void unlink_slot(int slot) {
    conf_slot &s = g_bridge.slots[slot];
    for (int i = 0; i < int(g_bridge.slots.size()); i++) {
        conf_slot &o = g_bridge.slots[i];
        if (!o.used) continue;
        if (s.listeners[i]) {
            s.listeners[i] = false;
            o.transmitter_cnt--;
        }
        if (o.listeners[slot]) {
            o.listeners[slot] = false;
            o.listener_cnt--;
        }
    }
    reset_slot(s);
}

}  // namespace

media_config media_current_config() {
    std::lock_guard<std::mutex> g(g_bridge.lock);
    return g_bridge.cfg;
}

media_status media_init(const media_config *cfg) {
    std::lock_guard<std::mutex> life(g_lifecycle_lock);
    media_config c = cfg ? *cfg : media_config();
    if (c.clock_rate != MEDIA_CLOCK_RATE) return UA_ENOTSUP;
    if (c.rtp_port_end == 0) c.rtp_port_end = uint16_t(std::min(65534, c.rtp_port_start + 2000));
    if (c.rtp_port_end < c.rtp_port_start) return UA_EINVAL;
    {
        std::lock_guard<std::mutex> g(g_bridge.lock);
        if (g_bridge.initialised) return UA_EINVALIDOP;
        g_bridge.cfg = c;
        g_bridge.slots.assign(MAX_SLOTS, conf_slot());
        for (auto &s : g_bridge.slots) reset_slot(s);
        g_bridge.slots[0].used = true;  // the sound device
        g_bridge.initialised = true;
    }
    codec_table_reset();
    media_status st = sound_clock_start(c);
    if (st != UA_SUCCESS) {
        std::lock_guard<std::mutex> g(g_bridge.lock);
        g_bridge.initialised = false;
        g_bridge.slots.clear();
    }
    return st;
}

void media_destroy() {
    std::lock_guard<std::mutex> life(g_lifecycle_lock);
    {
        std::lock_guard<std::mutex> g(g_bridge.lock);
        if (!g_bridge.initialised) return;
    }
    // The clock first: no tick runs while the ports go away.
    sound_clock_stop();
    player_destroy_all();
    recorder_destroy_all();
    stream_forget_slots();
    std::lock_guard<std::mutex> g(g_bridge.lock);
    g_bridge.slots.clear();
    g_bridge.initialised = false;
}

bool media_is_initialised() {
    std::lock_guard<std::mutex> g(g_bridge.lock);
    return g_bridge.initialised;
}

void bridge_tick(const int16_t *mic, int16_t *spk) {
    std::lock_guard<std::mutex> g(g_bridge.lock);
    if (!g_bridge.initialised) {
        if (spk) std::memset(spk, 0, MEDIA_SAMPLES_PER_FRAME * sizeof(int16_t));
        return;
    }
    auto &slots = g_bridge.slots;
    const int n = int(slots.size());

    // Gather what every source gives this tick.
    for (int i = 0; i < n; i++) {
        conf_slot &s = slots[i];
        s.has_frame = false;
        if (!s.used) continue;
        if (i == 0) {
            if (mic) {
                std::memcpy(s.frame, mic, sizeof(s.frame));
                s.has_frame = true;
            }
        } else if (s.listener_cnt > 0 || s.clocked) {
            s.has_frame = s.port->get_frame(s.frame);
        }
        if (s.has_frame) {
            apply_level(s.frame, s.rx_adj);
            s.rx_level = media_signal_level(s.frame, MEDIA_SAMPLES_PER_FRAME);
            if (s.listener_cnt == 0) s.has_frame = false;
        } else {
            s.rx_level = 0;
        }
    }

    // Mix into every sink.
    int32_t sum[MEDIA_SAMPLES_PER_FRAME];
    int16_t out[MEDIA_SAMPLES_PER_FRAME];
    for (int k = 0; k < n; k++) {
        conf_slot &sink = slots[k];
        if (!sink.used) continue;
        bool any = false;
        if (sink.transmitter_cnt > 0) {
            std::memset(sum, 0, sizeof(sum));
            for (int i = 0; i < n; i++) {
                const conf_slot &src = slots[i];
                if (!src.used || !src.has_frame || !src.listeners[k]) continue;
                for (unsigned j = 0; j < MEDIA_SAMPLES_PER_FRAME; j++) sum[j] += src.frame[j];
                any = true;
            }
        }
        if (!any && sink.transmitter_cnt > 0) std::memset(sum, 0, sizeof(sum));
        if (sink.transmitter_cnt == 0) {
            sink.tx_level = 0;
            if (k == 0) {
                if (spk) std::memset(spk, 0, MEDIA_SAMPLES_PER_FRAME * sizeof(int16_t));
            } else if (sink.clocked) {
                sink.clocked->idle_tick();
            }
            continue;
        }
        for (unsigned j = 0; j < MEDIA_SAMPLES_PER_FRAME; j++) out[j] = media_clip16(sum[j]);
        apply_level(out, sink.tx_adj);
        sink.tx_level = media_signal_level(out, MEDIA_SAMPLES_PER_FRAME);
        if (k == 0) {
            if (spk) std::memcpy(spk, out, sizeof(out));
        } else {
            sink.port->put_frame(out);
        }
    }
}

bool bridge_detach_port(media_port *port) {
    if (!port) return false;
    std::lock_guard<std::mutex> g(g_bridge.lock);
    if (!g_bridge.initialised) return false;
    for (int i = 1; i < int(g_bridge.slots.size()); i++) {
        if (g_bridge.slots[i].used && g_bridge.slots[i].port == port) {
            unlink_slot(i);
            return true;
        }
    }
    return false;
}

media_status media_port_destroy(media_port *port) {
    if (!port) return UA_EINVAL;
    bridge_detach_port(port);
    delete port;
    return UA_SUCCESS;
}

media_status ua_conf_add_port(media_port *port, int *slot) {
    if (!port) return UA_EINVAL;
    std::lock_guard<std::mutex> g(g_bridge.lock);
    if (!g_bridge.initialised) return UA_EINVALIDOP;
    for (int i = 1; i < int(g_bridge.slots.size()); i++)
        if (g_bridge.slots[i].used && g_bridge.slots[i].port == port) return UA_EEXISTS;
    for (int i = 1; i < int(g_bridge.slots.size()); i++) {
        conf_slot &s = g_bridge.slots[i];
        if (s.used) continue;
        reset_slot(s);
        s.used = true;
        s.port = port;
        s.clocked = dynamic_cast<media_clocked_port *>(port);
        if (slot) *slot = i;
        return UA_SUCCESS;
    }
    return UA_ETOOMANY;
}

media_status ua_conf_remove_port(int slot) {
    std::lock_guard<std::mutex> g(g_bridge.lock);
    if (!g_bridge.initialised || slot == 0 || !valid_slot(slot)) return UA_EINVAL;
    unlink_slot(slot);
    return UA_SUCCESS;
}

media_status ua_conf_connect(int source, int sink) {
    std::lock_guard<std::mutex> g(g_bridge.lock);
    if (!g_bridge.initialised || !valid_slot(source) || !valid_slot(sink)) return UA_EINVAL;
    conf_slot &src = g_bridge.slots[source];
    if (!src.listeners[sink]) {
        src.listeners[sink] = true;
        src.listener_cnt++;
        g_bridge.slots[sink].transmitter_cnt++;
    }
    return UA_SUCCESS;
}

media_status ua_conf_disconnect(int source, int sink) {
    std::lock_guard<std::mutex> g(g_bridge.lock);
    if (!g_bridge.initialised || !valid_slot(source) || !valid_slot(sink)) return UA_EINVAL;
    conf_slot &src = g_bridge.slots[source];
    if (src.listeners[sink]) {
        src.listeners[sink] = false;
        src.listener_cnt--;
        g_bridge.slots[sink].transmitter_cnt--;
    }
    return UA_SUCCESS;
}

media_status ua_conf_adjust_rx_level(int slot, float level) {
    int adj = 0;
    std::lock_guard<std::mutex> g(g_bridge.lock);
    if (!g_bridge.initialised || !valid_slot(slot) || !level_to_adj(level, &adj)) return UA_EINVAL;
    g_bridge.slots[slot].rx_adj = adj;
    return UA_SUCCESS;
}

media_status ua_conf_adjust_tx_level(int slot, float level) {
    int adj = 0;
    std::lock_guard<std::mutex> g(g_bridge.lock);
    if (!g_bridge.initialised || !valid_slot(slot) || !level_to_adj(level, &adj)) return UA_EINVAL;
    g_bridge.slots[slot].tx_adj = adj;
    return UA_SUCCESS;
}

media_status ua_conf_get_signal_level(int slot, unsigned *tx_level, unsigned *rx_level) {
    std::lock_guard<std::mutex> g(g_bridge.lock);
    if (!g_bridge.initialised || !valid_slot(slot)) return UA_EINVAL;
    if (tx_level) *tx_level = g_bridge.slots[slot].tx_level;
    if (rx_level) *rx_level = g_bridge.slots[slot].rx_level;
    return UA_SUCCESS;
}

unsigned ua_conf_get_active_ports() {
    std::lock_guard<std::mutex> g(g_bridge.lock);
    unsigned n = 0;
    for (const auto &s : g_bridge.slots) n += s.used ? 1 : 0;
    return n;
}
