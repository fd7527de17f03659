#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the download tests.

  http_server.py --info FILE [--lifetime S]   start in the background
  http_server.py --stop FILE                  stop the one FILE describes

Starting binds 127.0.0.1 on a port the system picks, writes FILE with three
lines (the port, the folder it serves, a loopback port nobody listens on)
and leaves the server running detached, so a test runner can go on. The
server ends on --stop or after --lifetime seconds, whichever comes first,
and removes its folder.

Paths (a query string is ignored; NAME is a plain file name in the folder):
  /f/NAME         the file
  /redirect/NAME  302 to /f/NAME
  /404/...        404 with an HTML error page, as real servers send
  /slow/NAME      the file in 20 pieces over about 2 seconds
  /stall/NAME     headers and a first piece, then nothing for up to 30 s
  /cut/NAME       the full length announced, half the file sent, then closed
"""
import argparse
import http.server
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import time
import urllib.request

NAME = re.compile(r"^[A-Za-z0-9._-]+$")
STALL_MAX = 30.0
stopping = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    root = ""

    def log_message(self, *args):
        pass

    def file(self, name):
        if not NAME.match(name) or name.startswith("."):
            return None
        try:
            with open(os.path.join(self.root, name), "rb") as f:
                return f.read()
        except OSError:
            return None

    def head(self, code, length, extra=()):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()

    def not_found(self):
        page = b"<html><body><h1>404 Not Found</h1></body></html>\n"
        self.send_response(404)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def do_GET(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        parts = path.strip("/").split("/")
        kind = parts[0] if parts else ""
        name = parts[1] if len(parts) == 2 else ""
        if kind == "__stop":
            self.head(200, 0)
            stopping.set()
            return
        if kind == "redirect" and name:
            self.send_response(302)
            self.send_header("Location", "/f/" + name)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = self.file(name) if kind in ("f", "slow", "stall", "cut") else None
        if data is None:
            self.not_found()
            return
        try:
            if kind == "f":
                self.head(200, len(data))
                self.wfile.write(data)
            elif kind == "slow":
                self.head(200, len(data))
                step = max(1, (len(data) + 19) // 20)
                for i in range(0, len(data), step):
                    self.wfile.write(data[i:i + step])
                    self.wfile.flush()
                    time.sleep(0.1)
            elif kind == "stall":
                self.head(200, len(data))
                self.wfile.write(data[: len(data) // 10])
                self.wfile.flush()
                stopping.wait(STALL_MAX)
            elif kind == "cut":
                self.head(200, len(data))
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def closed_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start(info, lifetime):
    root = tempfile.mkdtemp(prefix="tundrel-http-")
    Handler.root = root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    tmp = info + ".new"
    with open(tmp, "w") as f:
        f.write("%d\n%s\n%d\n" % (port, root, closed_port()))
    os.replace(tmp, info)
    print(port, flush=True)

    # Detach, so that whoever started us (a test runner) sees us end.
    if os.fork() > 0:
        os._exit(0)
    os.setsid()
    if os.fork() > 0:
        os._exit(0)
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)

    threading.Thread(target=server.serve_forever, daemon=True).start()
    stopping.wait(lifetime)
    stopping.set()
    server.shutdown()
    server.server_close()
    shutil.rmtree(root, ignore_errors=True)
    os._exit(0)


def stop(info):
    try:
        with open(info) as f:
            port = int(f.readline())
    except (OSError, ValueError):
        return 0
    try:
        urllib.request.build_opener(urllib.request.ProxyHandler({})).open(
            "http://127.0.0.1:%d/__stop" % port, timeout=10).read()
    except OSError:
        pass
    os.remove(info)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--info")
    ap.add_argument("--stop")
    ap.add_argument("--lifetime", type=float, default=1800)
    a = ap.parse_args()
    if a.stop:
        return stop(a.stop)
    if not a.info:
        ap.error("--info or --stop is needed")
    start(a.info, a.lifetime)
    return 0


if __name__ == "__main__":
    sys.exit(main())
