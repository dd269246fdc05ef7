#!/usr/bin/env python3
"""TLS in front of the Windows tests' plain loopback servers.

The Windows test programs have no OpenSSL, so an HTTPS test server is this Linux process
terminating TLS on loopback (Wine programs share it) and passing the bytes on to the test's
plain server. A test asks on the control port, one line per front: "<cert.pem> <key.pem>
<backend port>", and gets back the port of a new TLS listener with that certificate.

    tls_front.py start <dir>   run in the background; the control port goes to <dir>/port
    tls_front.py stop <dir>    end it
"""

import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time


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


def relay(raw, context, backend_port):
    try:
        with context.wrap_socket(raw, server_side=True) as client:
            with socket.create_connection(("127.0.0.1", backend_port)) as backend:
                back = threading.Thread(target=pipe, args=(backend, client), daemon=True)
                back.start()
                pipe(client, backend)
                back.join()
    except (OSError, ssl.SSLError):
        pass  # a refused certificate or a client that hung up is the test's business
    finally:
        raw.close()


def serve_front(listener, context, backend_port):
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=relay, args=(raw, context, backend_port), daemon=True).start()


def control(conn):
    with conn:
        line = conn.makefile("r").readline().split()
        cert, key, backend_port = line[0], line[1], int(line[2])
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        threading.Thread(target=serve_front, args=(listener, context, backend_port),
                         daemon=True).start()
        conn.sendall(f"{listener.getsockname()[1]}\n".encode())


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
        threading.Thread(target=control, args=(conn,), daemon=True).start()


def stop(folder):
    try:
        with open(os.path.join(folder, "pid")) as pid_file:
            os.kill(int(pid_file.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    for name in ("pid", "port"):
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
    sys.exit("tls_front: the front did not start")


if __name__ == "__main__":
    {"start": start, "stop": stop, "serve": serve}[sys.argv[1]](sys.argv[2])
