"""A CTI server for the end-to-end runs.

Usage: cti_server.py LOG [--script FILE] [--login-result N] [--port N]

Listens on 127.0.0.1 (PORT, or a free port), prints the port on stdout and
takes one client at a time. It answers every login frame (type 1) with a
login answer (type 2) carrying N (default 1), and every logoff frame (type 3)
with a logoff answer (type 4) carrying the frame's work number. Each event
goes to LOG as one line, times in ms since the start:

    accept CONN MS
    recv CONN MS HEX      a whole frame from the client, header included
    sent CONN MS HEX
    close CONN MS
    flood CONN MS COUNT   the end of a flood step, COUNT notices sent whole
                          (in place of a sent line each)
    error TEXT            a script step that failed
    end ok | end failed   at SIGTERM; the exit status is 0 or 1 to match

The script starts with the first client. One step a line, # for comments:

    wait MS
    expect TYPE [COUNT] [within MS]   until COUNT frames of TYPE came in (10 s)
    send HEX...                       raw bytes to the client
    queue N                           a queue count (type 6)
    income CALLER [INPUT]             a call notice (type 5)
    flood MS CALLER [INPUT]           call notices without pause for MS, or
                                      until the client is gone
    announce TEXT PHONE               an announcement (type 18)
    close                             closes the client's connection
"""
import argparse
import shlex
import signal
import socket
import struct
import sys
import threading
import time

START = time.monotonic()


def now_ms():
    return int((time.monotonic() - START) * 1000)


def frame(msg_type, body):
    return struct.pack(">BBH", 1, msg_type, len(body)) + body


def text(value, width):
    raw = value.encode("utf-8")[:width]
    return raw + b"\0" * (width - len(raw))


class Server:
    def __init__(self, log_path, login_result, port):
        self.log_file = open(log_path, "a", buffering=1)
        self.login_result = login_result
        self.lock = threading.Condition()
        # Held from a send until its log line is written, so that a stop
        # never ends the log between the two.
        self.send_lock = threading.Lock()
        self.peer = None
        self.conn_no = 0
        self.counts = {}
        self.failed = False
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]

    def log(self, line):
        with self.lock:
            self.log_file.write(line + "\n")

    def send(self, data):
        with self.lock:
            peer, conn = self.peer, self.conn_no
        if peer is None:
            return False
        with self.send_lock:
            try:
                peer.sendall(data)
            except OSError:
                return False
            self.log("sent %d %d %s" % (conn, now_ms(), data.hex()))
        return True

    def flood(self, ms, data):
        """Sends data over and over for ms or until the client goes."""
        with self.lock:
            peer, conn = self.peer, self.conn_no
        if peer is None:
            return False
        batch = data * 64
        count = 0
        end = time.monotonic() + ms / 1000.0
        while time.monotonic() < end:
            # A batch at a time under the send lock, so that the answers go
            # between whole frames.
            with self.send_lock:
                try:
                    peer.sendall(batch)
                except OSError:
                    break
            count += 64
        with self.send_lock:
            self.log("flood %d %d %d" % (conn, now_ms(), count))
        return True

    def close_peer(self):
        with self.lock:
            peer, self.peer = self.peer, None
        if peer is not None:
            try:
                peer.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            peer.close()

    def answer(self, data):
        msg_type = data[1]
        if msg_type == 1:
            self.send(frame(2, struct.pack(">ii", self.login_result, 0)))
        elif msg_type == 3:
            work_no = data[4:54].split(b"\0", 1)[0]
            self.send(frame(4, work_no + b"\0" * (52 - len(work_no))))

    def serve_peer(self, peer, conn):
        buf = b""
        while True:
            try:
                chunk = peer.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            buf += chunk
            while len(buf) >= 4:
                size = 4 + struct.unpack(">H", buf[2:4])[0]
                if len(buf) < size:
                    break
                data, buf = buf[:size], buf[size:]
                self.log("recv %d %d %s" % (conn, now_ms(), data.hex()))
                # Answered before the script sees it, so its next step
                # comes after the answer.
                self.answer(data)
                with self.lock:
                    self.counts[data[1]] = self.counts.get(data[1], 0) + 1
                    self.lock.notify_all()
        self.log("close %d %d" % (conn, now_ms()))
        with self.lock:
            if self.peer is peer:
                self.peer = None
            self.lock.notify_all()
        peer.close()

    def accept_loop(self):
        while True:
            peer, _ = self.listener.accept()
            # One client at a time: a new one replaces the old.
            self.close_peer()
            with self.lock:
                self.conn_no += 1
                conn = self.conn_no
                self.peer = peer
                self.lock.notify_all()
            self.log("accept %d %d" % (conn, now_ms()))
            threading.Thread(target=self.serve_peer, args=(peer, conn), daemon=True).start()

    def fail(self, lineno, reason):
        self.failed = True
        self.log("error line %d: %s" % (lineno, reason))

    def run_script(self, lines):
        with self.lock:
            self.lock.wait_for(lambda: self.peer is not None)
        for lineno, raw in enumerate(lines, 1):
            try:
                words = shlex.split(raw, comments=True)
            except ValueError as e:
                self.fail(lineno, str(e))
                return
            if not words:
                continue
            if not self.step(lineno, words):
                return

    def step(self, lineno, words):
        op, args = words[0], words[1:]
        try:
            if op == "wait":
                time.sleep(int(args[0]) / 1000.0)
            elif op == "expect":
                within = 10000
                if "within" in args:
                    at = args.index("within")
                    within = int(args[at + 1])
                    args = args[:at]
                msg_type = int(args[0])
                count = int(args[1]) if len(args) > 1 else 1
                with self.lock:
                    met = self.lock.wait_for(lambda: self.counts.get(msg_type, 0) >= count,
                                             within / 1000.0)
                if not met:
                    self.fail(lineno, "no %d frame(s) of type %d within %d ms" %
                              (count, msg_type, within))
                    return False
            elif op == "send":
                if not self.send(bytes.fromhex("".join(args))):
                    self.fail(lineno, "no client to send to")
                    return False
            elif op == "queue":
                self.send(frame(6, struct.pack(">i", int(args[0]))))
            elif op == "income":
                user_input = args[1] if len(args) > 1 else ""
                self.send(frame(5, text(args[0], 50) + text(user_input, 50)))
            elif op == "flood":
                user_input = args[2] if len(args) > 2 else ""
                notice = frame(5, text(args[1], 50) + text(user_input, 50))
                if not self.flood(int(args[0]), notice):
                    self.fail(lineno, "no client to send to")
                    return False
            elif op == "announce":
                self.send(frame(18, text(args[0], 400) + text(args[1], 20)))
            elif op == "close":
                self.close_peer()
            else:
                self.fail(lineno, "unknown step " + op)
                return False
        except (IndexError, ValueError) as e:
            self.fail(lineno, "bad step: %s" % e)
            return False
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--script")
    parser.add_argument("--login-result", type=int, default=1)
    parser.add_argument("--port", type=int, default=0)
    opts = parser.parse_args()
    server = Server(opts.log, opts.login_result, opts.port)

    def finish(signum, frame_):
        server.send_lock.acquire()
        server.log("end failed" if server.failed else "end ok")
        sys.stdout.flush()
        sys.exit(1 if server.failed else 0)

    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)
    if opts.script:
        with open(opts.script) as f:
            lines = f.read().splitlines()
        threading.Thread(target=server.run_script, args=(lines,), daemon=True).start()
    threading.Thread(target=server.accept_loop, daemon=True).start()
    print(server.port, flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
