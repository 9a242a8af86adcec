"""A small FTP server for the upload tests.

Usage: ftp_server.py ROOT USER PASSWORD EVENTS [PORT] [--reply-delay S] [--silent-after CMD]
Serves ROOT on 127.0.0.1 at PORT (default: a free one), with USER starting in ROOT/login,
prints the port on stdout and appends one line per event to EVENTS.
--reply-delay S: every reply, the banner too, goes S seconds late (one client at a time).
--silent-after CMD: once CMD has been answered, no further reply goes out; each one
held back is an event "HELD <code>".
"""
import argparse
import os
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("user")
parser.add_argument("password")
parser.add_argument("events")
parser.add_argument("port", nargs="?", type=int, default=0)
parser.add_argument("--reply-delay", type=float, default=0.0)
parser.add_argument("--silent-after", default=None)
args = parser.parse_args()
root, user, password, events, port = args.root, args.user, args.password, args.events, args.port
os.makedirs(os.path.join(root, "login"), exist_ok=True)


def log(line):
    with open(events, "a") as f:
        f.write(line + "\n")


class Handler(FTPHandler):
    silent = False

    def respond(self, resp, *rest, **kw):
        if self.silent:
            log("HELD " + resp[:3])
            return
        if args.reply_delay > 0:
            # Holds the whole server: the tests have one client at a time.
            time.sleep(args.reply_delay)
        return FTPHandler.respond(self, resp, *rest, **kw)

    def process_command(self, cmd, *rest, **kw):
        FTPHandler.process_command(self, cmd, *rest, **kw)
        if cmd == args.silent_after:
            self.silent = True

    def on_connect(self):
        log("CONNECT")

    def on_login(self, username):
        # The login folder is below the server's root, so a path that goes
        # to the root instead lands somewhere else.
        self.fs.cwd = "/login"
        log("LOGIN " + username)

    def on_login_failed(self, username, password):
        log("LOGINFAIL " + username)

    def ftp_PORT(self, line):
        log("PORT")
        return FTPHandler.ftp_PORT(self, line)

    def ftp_EPRT(self, line):
        log("EPRT")
        return FTPHandler.ftp_EPRT(self, line)

    def ftp_PASV(self, line):
        log("PASV")
        return FTPHandler.ftp_PASV(self, line)

    def ftp_EPSV(self, line):
        log("EPSV")
        return FTPHandler.ftp_EPSV(self, line)

    def ftp_TYPE(self, line):
        log("TYPE " + line)
        return FTPHandler.ftp_TYPE(self, line)

    def ftp_MKD(self, path):
        log("MKD " + os.path.relpath(path, root))
        return FTPHandler.ftp_MKD(self, path)

    def on_file_received(self, file):
        log("STORED " + os.path.relpath(file, root))

    def on_incomplete_file_received(self, file):
        log("INCOMPLETE " + os.path.relpath(file, root))


authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.banner = "test server ready"
Handler.auth_failed_timeout = 0.1
server = FTPServer(("127.0.0.1", port), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever(timeout=0.2)
