// An HTTP and an FTP server on loopback that misbehave as a hostile or broken LAN peer would: they
// trickle, flood, hang after the connect, cut an answer short or answer a status nobody asked for.
// Written in Python (run with /usr/bin/python3) over plain sockets, so every byte is the script's.
//
// HTTP, by path: "/whole" (a 200 with its length), "/chunked" (a whole chunked 200),
// "/status/<n>" (that status), "/cut" (a 200 whose body stops short of its length),
// "/chunked-cut" (a chunked 200 that stops without its last chunk), "/flood" (a 200 that never
// ends), "/flood-length" (a 200 announcing a gigabyte), "/trickle" (a byte every 200 ms),
// "/hang" (no answer at all). FTP, by the mode written with SetFtpMode: "whole" (the file written
// with PutImage), "trickle", "flood" (a small size announced, then no end), "big" (a size past any
// limit), "nofinal" (the whole file and no final reply), "hang" (no greeting).
//
// Held answers: "/whole", "/chunked", "/status/<n>", "/cut" and "/chunked-cut" stop before their
// end (or before their status) until the test calls Release, so that the test can show what the
// program serves meanwhile. Every request, connection, command and leave is noted (Notes):
// "http <path>", "ftp connect", "ftp <command line>", "gone http <path>", "gone ftp" and
// "gone ftp-data".
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BrokerProcess.h"
#include "tests/support/ProgramUnderTest.h"

namespace test_support {

constexpr char kMisbehavingPeerScript[] = R"PY(
import os, socket, sys, threading, time
folder, portfile = sys.argv[1:3]
lock = threading.Lock()

def note(line):
    with lock:
        with open(os.path.join(folder, "notes"), "a") as f:
            f.write(line + "\n")

def released():
    until = time.time() + 120
    while time.time() < until and not os.path.exists(os.path.join(folder, "go")):
        time.sleep(0.02)

def sound(n):
    return bytes((i * 7) & 0xFF for i in range(n))

def send(conn, data):
    try:
        conn.sendall(data)
        return True
    except OSError:
        return False

def until_gone(conn, tag):
    conn.settimeout(120)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass
    note("gone " + tag)

def pour(conn, tag, block, pause):
    while send(conn, block):
        if pause:
            time.sleep(pause)
    note("gone " + tag)

def head(status, fields):
    text = "HTTP/1.1 %d Peer\r\n" % status
    for field in fields:
        text += field + "\r\n"
    return (text + "Connection: close\r\n\r\n").encode()

def serve_http(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        got = conn.recv(4096)
        if not got:
            return
        data += got
    path = data.split(b" ")[1].decode()
    tag = "http " + path
    note(tag)
    body = sound(1000)
    if path == "/whole":
        send(conn, head(200, ["Content-Length: 1000"]) + body[:500])
        released()
        send(conn, body[500:])
    elif path == "/chunked":
        send(conn, head(200, ["Transfer-Encoding: chunked"]) + b"1f4\r\n" + body[:500] + b"\r\n")
        released()
        send(conn, b"1f4\r\n" + body[500:] + b"\r\n0\r\n\r\n")
    elif path.startswith("/status/"):
        released()
        status = int(path[len("/status/"):])
        if status == 204:
            send(conn, head(status, []))
        else:
            send(conn, head(status, ["Content-Length: 1000", "Location: /whole"]) + body)
    elif path == "/cut":
        send(conn, head(200, ["Content-Length: 100000"]) + sound(2000))
        released()
    elif path == "/chunked-cut":
        send(conn, head(200, ["Transfer-Encoding: chunked"]) + b"7d0\r\n" + sound(2000) + b"\r\n")
        released()
    elif path == "/flood":
        send(conn, head(200, []))
        pour(conn, tag, b"\x01" * 65536, 0)
        return
    elif path == "/flood-length":
        send(conn, head(200, ["Content-Length: 1000000000"]))
        pour(conn, tag, b"\x01" * 65536, 0)
        return
    elif path == "/trickle":
        send(conn, head(200, ["Content-Length: 100000"]))
        pour(conn, tag, b"\x01", 0.2)
        return
    elif path == "/hang":
        until_gone(conn, tag)
        return
    try:
        conn.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    until_gone(conn, tag)

def ftp_mode():
    try:
        with open(os.path.join(folder, "ftp-mode")) as f:
            return f.read().strip()
    except OSError:
        return "whole"

def serve_ftp(conn):
    note("ftp connect")
    mode = ftp_mode()
    if mode == "hang":
        until_gone(conn, "ftp")
        return
    reader = conn.makefile("rb")
    send(conn, b"220 peer\r\n")
    listener = None
    image = b""
    try:
        with open(os.path.join(folder, "image"), "rb") as f:
            image = f.read()
    except OSError:
        pass
    sizes = {"whole": len(image), "nofinal": len(image), "trickle": 100000, "flood": 1000,
             "big": 1000000000}
    while True:
        try:
            line = reader.readline()
        except OSError:
            line = b""
        if not line:
            break
        text = line.decode(errors="replace").strip()
        note("ftp " + text)
        verb = text.split(" ")[0].upper()
        if verb == "USER":
            send(conn, b"331 password\r\n")
        elif verb == "PASS":
            send(conn, b"230 in\r\n")
        elif verb in ("TYPE", "CWD"):
            send(conn, b"250 ok\r\n" if verb == "CWD" else b"200 ok\r\n")
        elif verb == "SIZE":
            send(conn, b"213 %d\r\n" % sizes.get(mode, 0))
        elif verb == "PASV":
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            send(conn, b"227 passive (127,0,0,1,%d,%d)\r\n" % (port // 256, port % 256))
        elif verb == "RETR" and listener is not None:
            listener.settimeout(30)
            try:
                data, _ = listener.accept()
            except OSError:
                send(conn, b"425 no data\r\n")
                continue
            send(conn, b"150 sending\r\n")
            if mode == "trickle":
                pour(data, "ftp-data", b"\x01", 0.2)
            elif mode == "flood":
                pour(data, "ftp-data", b"\x01" * 65536, 0)
            else:
                send(data, image)
                data.close()
                if mode != "nofinal":
                    send(conn, b"226 done\r\n")
        elif verb == "QUIT":
            send(conn, b"221 bye\r\n")
            break
        else:
            send(conn, b"502 no\r\n")
    note("gone ftp")

def accept_forever(server, serve):
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()

servers = []
for serve in (serve_http, serve_ftp):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    servers.append(server)
    threading.Thread(target=accept_forever, args=(server, serve), daemon=True).start()
with open(portfile + ".tmp", "w") as f:
    f.write("%d %d" % (servers[0].getsockname()[1], servers[1].getsockname()[1]))
os.rename(portfile + ".tmp", portfile)
while True:
    time.sleep(3600)
)PY";

class MisbehavingPeer {
public:
    // Serves from its own files in folder (an empty folder of the test's).
    explicit MisbehavingPeer(const std::string& folder) : folder_(folder) {
        const std::string script = folder + "/peer.py";
        const std::string portFile = folder + "/ports";
        std::ofstream(script) << kMisbehavingPeerScript;
        std::vector<std::string> argv = {"/usr/bin/python3", script, folder, portFile};
        int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = child_process::Spawn(argv, out);
        close(out);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            if (sscanf(ReadBytes(portFile).c_str(), "%d %d", &httpPort_, &ftpPort_) == 2) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~MisbehavingPeer() {
        if (pid_ > 0) {
            child_process::End(pid_);
        }
    }
    MisbehavingPeer(const MisbehavingPeer&) = delete;
    MisbehavingPeer& operator=(const MisbehavingPeer&) = delete;

    int HttpPort() const { return httpPort_; }
    int FtpPort() const { return ftpPort_; }
    void SetFtpMode(const std::string& mode) const {
        std::ofstream(folder_ + "/ftp-mode", std::ios::trunc) << mode;
    }
    void PutImage(const std::string& bytes) const {
        std::ofstream(folder_ + "/image", std::ios::binary | std::ios::trunc) << bytes;
    }
    // Lets the held answers go on; Hold holds the next ones again.
    void Release() const { std::ofstream(folder_ + "/go") << "go"; }
    void Hold() const { std::remove((folder_ + "/go").c_str()); }
    // One line per request, command and leave, in order.
    std::string Notes() const { return ReadBytes(folder_ + "/notes"); }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int httpPort_ = 0;
    int ftpPort_ = 0;
};

}  // namespace test_support
