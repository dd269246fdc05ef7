#!/usr/bin/env python3
"""A CONNECT proxy on loopback for the Windows tests of the system's proxy settings.

Wine programs share this Linux process's loopback. Every tunnel it opens is appended to
<dir>/log as "CONNECT <host>:<port>". Whatever host a tunnel names is reached on 127.0.0.1, so
a test can name a host that only a request through this proxy can reach.

    connect_proxy.py start <dir>   run in the background; its port goes to <dir>/port
    connect_proxy.py stop <dir>    end it
"""

import os
import signal
import socket
import subprocess
import sys
import threading
import time

LOG_LOCK = threading.Lock()


def pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for sock, how in ((sink, socket.SHUT_WR), (source, socket.SHUT_RD)):
            try:
                sock.shutdown(how)
            except OSError:
                pass


def tunnel(client, folder):
    with client:
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                return
            head += data
            if len(head) > 65536:
                return
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = request_line.split()
        if len(parts) != 3 or parts[0] != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        target = parts[1]
        with LOG_LOCK, open(os.path.join(folder, "log"), "a") as log:
            log.write(f"CONNECT {target}\n")
        port = int(target.rsplit(":", 1)[1])
        try:
            backend = socket.create_connection(("127.0.0.1", port))
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with backend:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                backend.sendall(rest)
            back = threading.Thread(target=pipe, args=(backend, client), daemon=True)
            back.start()
            pipe(client, backend)
            back.join()


def serve(folder):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(os.path.join(folder, "pid"), "w") as out:
        out.write(f"{os.getpid()}\n")
    with open(os.path.join(folder, "port.part"), "w") as out:
        out.write(f"{listener.getsockname()[1]}\n")
    os.replace(os.path.join(folder, "port.part"), os.path.join(folder, "port"))
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=tunnel, args=(conn, folder), daemon=True).start()


def stop(folder):
    try:
        with open(os.path.join(folder, "pid")) as pid_file:
            os.kill(int(pid_file.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    for name in ("pid", "port", "log"):
        try:
            os.remove(os.path.join(folder, name))
        except OSError:
            pass


def start(folder):
    os.makedirs(folder, exist_ok=True)
    stop(folder)
    subprocess.Popen([sys.executable, __file__, "serve", folder], start_new_session=True,
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    for _ in range(500):
        if os.path.exists(os.path.join(folder, "port")):
            return
        time.sleep(0.02)
    sys.exit("connect_proxy: the proxy did not start")


if __name__ == "__main__":
    {"start": start, "stop": stop, "serve": serve}[sys.argv[1]](sys.argv[2])
