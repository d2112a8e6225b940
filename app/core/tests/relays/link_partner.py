#!/usr/bin/python3
"""A partner application of the station's digital-I/O link, written from the documented
wire format only (socket and struct).

usage: link_partner.py <folder> <own title> <partner title> <mode> [args...]
  serve [n]            listen on the own endpoint, answer 12 with 1 and others with 0,
                       print "got <msg> <text>" per request; stop after n requests
  silent               listen, accept, never answer
  stale                leave a dead endpoint under the own title, then exit
  send <text>          send <text> (message 12) to the partner, print "answer <n>"
  raw <msg> <length>   send a header with that length and no text, print "answer <n>"
                       or "closed"
  asuser <uid> <text>  switch to uid first, then as send (prints "refused" when it cannot)
Prints "ready" once listening.
"""
import os
import socket
import struct
import sys


def endpoint(folder, title):
    title = title.split("\0", 1)[0].strip(" ")
    out = ""
    for b in title.encode("cp1252"):
        c = chr(b)
        if c.isascii() and (c.isalnum() or c in "-_"):
            out += c
        else:
            out += "%%%02X" % b
    return os.path.join(folder, out)


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def listen(path):
    if os.path.exists(path):
        os.unlink(path)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(4)
    return s


def serve(path, limit):
    s = listen(path)
    print("ready", flush=True)
    served = 0
    while limit is None or served < limit:
        conn, _ = s.accept()
        with conn:
            while limit is None or served < limit:
                head = read_exact(conn, 12)
                if head is None:
                    break
                msg, _wparam, length = struct.unpack("<III", head)
                text = read_exact(conn, length) or b""
                print("got %d %s" % (msg, text.decode("cp1252")), flush=True)
                conn.sendall(struct.pack("<i", 1 if msg == 12 else 0))
                served += 1
    os.unlink(path)


def send(path, header, text):
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.settimeout(5)
    try:
        c.connect(path)
    except OSError:
        print("refused", flush=True)
        return
    c.sendall(header + text)
    try:
        answer = read_exact(c, 4)
    except OSError:
        answer = None
    print("closed" if answer is None else "answer %d" % struct.unpack("<i", answer)[0], flush=True)


def main():
    folder, own, partner, mode = sys.argv[1:5]
    args = sys.argv[5:]
    if mode == "serve":
        serve(endpoint(folder, own), int(args[0]) if args else None)
    elif mode == "silent":
        s = listen(endpoint(folder, own))
        print("ready", flush=True)
        conn, _ = s.accept()
        sys.stdin.read()  # until the test closes our input
    elif mode == "stale":
        s = listen(endpoint(folder, own))
        s.close()  # the file stays, nobody listens
        print("ready", flush=True)
    elif mode == "send":
        text = args[0].encode("cp1252")
        send(endpoint(folder, partner), struct.pack("<III", 12, 0, len(text)), text)
    elif mode == "raw":
        send(endpoint(folder, partner), struct.pack("<III", int(args[0]), 0, int(args[1])), b"")
    elif mode == "asuser":
        os.setgid(int(args[0]))
        os.setuid(int(args[0]))
        text = args[1].encode("cp1252")
        send(endpoint(folder, partner), struct.pack("<III", 12, 0, len(text)), text)


if __name__ == "__main__":
    main()
