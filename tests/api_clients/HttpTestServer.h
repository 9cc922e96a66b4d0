// Python's http.server on loopback for download tests, plain or TLS with a certificate signed by
// a CA the test makes. It serves a scratch folder; "/silent" accepts and never answers, "/nolength"
// answers without a length and keeps sending.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BrokerProcess.h"
#include "tests/support/ProgramUnderTest.h"

namespace http_test {

// Takes the folder, port file, certificate and key; an empty certificate means plain HTTP. Port 0
// lets the system pick a free port, which is written to a temporary name and renamed, so a reader
// never sees half a number. The socket already listens by then. Each request is logged before it
// is answered, so "/silent" shows up in requests.log too, and it runs in its own thread.
constexpr char kServerScript[] = R"PY(
import http.server, os, ssl, sys, time
folder, portfile, cert, key = sys.argv[1:5]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=folder, **k)
    def log_message(self, *a):
        pass
    def note(self):
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(self.command + " " + self.path + " " + str(self.headers.get("Accept")) + "\n")
    def do_GET(self):
        self.note()
        if self.path == "/silent":
            time.sleep(60)
            return
        if self.path == "/nolength":
            self.send_response(200)
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x" * 4096)
                    time.sleep(0.01)
            except Exception:
                return
        return super().do_GET()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
)PY";

inline std::string ReadText(const std::string& path) {
    return test_support::ReadBytes(path);
}

// Output is discarded; true means that the shell ran the command and it exited with 0.
inline bool Run(const std::string& command) {
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A CA and a server certificate for 127.0.0.1 and localhost under the folder: ca.pem, server.pem,
// server.key.
inline bool MakeCertificates(const std::string& folder) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openssl reads it. Clients match the address against subjectAltName, hence both names here.
    std::ofstream(folder + "/ext.cnf")
        << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The steps depend on each other: the CA is made first, then the server's key and request,
    // then the CA signs that request. The first failure ends the chain. The folder is put in
    // single quotes, so its path must not contain one.
    return Run("openssl req -x509" + ec + "-keyout '" + folder + "/ca.key' -out '" + folder +
               "/ca.pem' -days 2 -subj /CN=PanelTestCA") &&
           Run("openssl req" + ec + "-keyout '" + folder + "/server.key' -out '" + folder +
               "/server.csr' -subj /CN=127.0.0.1") &&
           Run("openssl x509 -req -in '" + folder + "/server.csr' -CA '" + folder +
               "/ca.pem' -CAkey '" + folder + "/ca.key' -CAcreateserial -days 2 -out '" + folder +
               "/server.pem' -extfile '" + folder + "/ext.cnf'");
}

// Owns the Python process from construction to destruction. Copying is deleted because two owners
// would end the same process twice.
class HttpTestServer {
public:
    // tls: serve with <certFolder>/server.pem and server.key.
    HttpTestServer(const std::string& folder, bool tls, const std::string& certFolder = "")
        : folder_(folder) {
        const std::string script = folder + "/.server.py";
        const std::string portFile = folder + "/.port";
        std::ofstream(script) << kServerScript;
        // A port file left in the folder by an earlier server would otherwise be read as this
        // one's port.
        std::remove(portFile.c_str());
        // The script unpacks exactly four arguments, so without TLS the last two are passed as
        // empty strings instead of being dropped.
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         script,
                                         folder,
                                         portFile,
                                         tls ? certFolder + "/server.pem" : "",
                                         tls ? certFolder + "/server.key" : ""};
        int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = child_process::Spawn(argv, out);
        close(out);
        // Polls every 20 ms for up to 15 seconds. A failed spawn skips the wait, and in either
        // failure the port stays 0.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            std::string text = ReadText(portFile);
            if (!text.empty()) {
                port_ = std::atoi(text.c_str());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~HttpTestServer() {
        if (pid_ > 0) {
            child_process::End(pid_);
        }
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // 0 means that the server did not come up, so a test should check it before building a URL.
    int Port() const { return port_; }
    // The stream is closed before this returns, so a request made afterwards finds the whole file.
    void Put(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
    }
    // "GET /path Accept" lines, one per request.
    std::string Requests() const { return ReadText(folder_ + "/requests.log"); }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace http_test
