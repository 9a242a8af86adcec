#!/usr/bin/env bash
# The main job's demo: the reference host drives the built control through
# an agent's day in small, against sipp (registrar, caller and called party)
# and the CTI test server, all on 127.0.0.1: login, an incoming call taken
# with PickUp and ended by the caller, a call placed with DialoutIp and
# ended with HangUp, both recorded, logoff. Exits 0 when every expectation
# of the host script and of the peers was met.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
host=$build/host/korvant-host
lib=$build/control/libkorvant.so
scenarios=$top/tests/sip/scenarios
run=$(mktemp -d "${TMPDIR:-/tmp}/korvant-demo-XXXXXX")
mkdir -p "$run/work" "$run/rec"

# Private registry and session folder; calls on the null sound device.
export KORVANT_REGISTRY=$run/registry.reg KORVANT_SESSION_DIR=$run/session
export TESSARO_SOUND_DEVICE=null

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# Free UDP ports, told apart, and a free block of 20 for the engine's RTP.
read -r sip_port reg_port caller_port reg_media caller_media rtp_start < <(python3 - <<'EOF'
import random, socket
held = []
def free():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    held.append(s)
    return s.getsockname()[1]
def block(n):
    for _ in range(200):
        base = random.randrange(20000, 30000, 2)
        socks = []
        try:
            for p in range(base, base + n):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks.append(s)
                s.bind(("127.0.0.1", p))
            held.extend(socks)
            return base
        except OSError:
            for s in socks:
                s.close()
    raise SystemExit("no free port block")
print(free(), free(), free(), block(4), block(4), block(20))
EOF
)

cat > "$run/work/param.txt" <<EOF
[System config]
sip_port = $sip_port
rtp_start_port = $rtp_start
rtp_end_port = $((rtp_start + 19))
EOF

echo "== registering the control"
"$host" --register "$lib"

echo "== CTI test server"
# After the login answer it tells the agent of two calls in the queue.
printf 'expect 1\nqueue 2\n' > "$run/cti_script.txt"
python3 "$top/tests/e2e/cti_server.py" "$run/cti.log" --script "$run/cti_script.txt" \
  > "$run/cti.port" &
cti_pid=$!
pids+=("$cti_pid")
for _ in $(seq 100); do [ -s "$run/cti.port" ] && break; sleep 0.1; done
cti_port=$(cat "$run/cti.port")
echo "listening on 127.0.0.1:$cti_port"

echo "== sipp: registrar and called party on 127.0.0.1:$reg_port"
# Two dialogs: the registration (ended by the unregistration) and the call
# the agent places.
sipp -sf "$scenarios/e2e_server.xml" -i 127.0.0.1 -p "$reg_port" -mp "$reg_media" \
  -rtp_echo -key rtpport "$reg_media" -m 2 -nostdin -timeout 60s -timeout_error \
  -trace_err -error_file "$run/sipp_server_errors.log" > "$run/sipp_server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")

cat > "$run/demo_script.txt" <<EOF
SetValue "UserName" "1001"
SetValue "Pwd" "secret"
SetValue "Domain" "127.0.0.1:$reg_port"
SetValue "IfRecord" "1"
SetValue "IfSendRecordMsg" "1"
SetValue "RecordDir" "$run/rec"
InitIp
ConnectServer "127.0.0.1" $cti_port
Login "7001" "pw7001" "8001" 0
expect LoginResponse 1
expect QueueNumNotify 2
# An incoming call from 2000: answered, ended by the caller.
expect CallIncomeNotify "2000" within 20000
expect ChangeState 2
PickUp
expect ChangeState 1
expect RecordCompleteNotify within 15000
expect ChangeState 0
# A call to 2000 placed by the agent, ended by the agent.
DialoutIp "2000"
expect ChangeState 1 within 10000
wait 2000
HangUp
expect RecordCompleteNotify
expect ChangeState 0
LogOff "7001" 0 "demo"
expect LogoffResponse "7001"
wait 500
release
EOF

echo "== korvant-host running the script"
(cd "$run/work" && exec "$host" "$run/demo_script.txt") > "$run/host.out" 2> "$run/host.err" &
host_pid=$!
pids+=("$host_pid")
for _ in $(seq 150); do grep -q "^event LoginResponse" "$run/host.out" 2>/dev/null && break; sleep 0.1; done

echo "== sipp: caller 2000 -> 127.0.0.1:$sip_port"
sipp -sf "$scenarios/engine_uac_call.xml" -i 127.0.0.1 -p "$caller_port" -mp "$caller_media" \
  -rtp_echo -key rtpport "$caller_media" -d 2000 -m 1 -nostdin -timeout 60s -timeout_error \
  -trace_err -error_file "$run/sipp_caller_errors.log" "127.0.0.1:$sip_port" \
  > "$run/sipp_caller.out" 2>&1 &
caller_pid=$!
pids+=("$caller_pid")

failed=0
host_status=0
wait "$host_pid" || host_status=$?
cat "$run/host.out"
grep "^korvant-host:" "$run/host.err" || true
[ "$host_status" -eq 0 ] || { echo "korvant-host: exit status $host_status"; failed=1; }

caller_status=0
wait "$caller_pid" || caller_status=$?
[ "$caller_status" -eq 0 ] || { echo "sipp caller: exit status $caller_status"; failed=1; }
server_status=0
wait "$server_pid" || server_status=$?
[ "$server_status" -eq 0 ] || { echo "sipp registrar: exit status $server_status"; failed=1; }
kill -TERM "$cti_pid"
cti_status=0
wait "$cti_pid" || cti_status=$?
[ "$cti_status" -eq 0 ] || { echo "CTI server: exit status $cti_status"; failed=1; }

echo "== what the CTI server received"
python3 - "$run/cti.log" <<'EOF'
import sys
names = {1: "login", 3: "logoff", 23: "agent state", 48: "record", 255: "heartbeat"}
for line in open(sys.argv[1]):
    words = line.split()
    if words[0] != "recv":
        continue
    frame = bytes.fromhex(words[3])
    what = names.get(frame[1], "type %d" % frame[1])
    if frame[1] == 23:
        what += " %d" % int.from_bytes(frame[24:28], "big")
    elif frame[1] == 48:
        what += " " + frame[56:456].split(b"\0", 1)[0].decode("utf-8", "replace")
    print("  %6d ms  %s" % (int(words[2]), what))
EOF
records=$(grep -c '^recv [0-9]* [0-9]* 0130' "$run/cti.log" || true)
[ "$records" -eq 2 ] || { echo "expected 2 record frames, got $records"; failed=1; }

echo "== recordings"
wavs=$(find "$run/rec" -name '*.wav' | sort)
ls -l $wavs 2>/dev/null || true
[ "$(echo "$wavs" | grep -c '_2000\.wav$')" -eq 2 ] || { echo "expected 2 recordings"; failed=1; }

if [ "$failed" -eq 0 ]; then
  echo "== demo passed (files in $run)"
else
  echo "== demo FAILED (files in $run)"
fi
exit "$failed"
