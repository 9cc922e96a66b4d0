// Certificates made by openssl for the certificate tests, and a registration server on loopback:
// Python's http.server over TLS with a server certificate the test made, answering the two
// JSON-RPC requests as its mode says.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/BrokerProcess.h"

namespace certs_test {

using settings_test::ReadFile;
using settings_test::WaitUntil;

// A text as the body of a JSON string.
inline std::string Json(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += std::string("\\") + c;
        } else {
            out += c;
        }
    }
    return out;
}

// The HTTPS certificate upload's payload.
inline std::string Upload(const std::string& ca, const std::string& cert, const std::string& key) {
    return "{\"caCert\":\"" + Json(ca) + "\",\"serverCert\":\"" + Json(cert) +
           "\",\"serverKey\":\"" + Json(key) + "\"}";
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Runs a shell line of the test's own (openssl); true on exit status 0.
inline bool Shell(const std::string& line) {
    return std::system((line + " >/dev/null 2>&1").c_str()) == 0;
}

// The base64 body of a PEM text: the lines between header and footer, joined.
inline std::string PemBody(const std::string& pem) {
    std::istringstream in(pem);
    std::string line;
    std::string body;
    while (std::getline(in, line)) {
        if (line.rfind("-----", 0) != 0) {
            body += line;
        }
    }
    return body;
}

// Keys and certificates in a folder of their own: a CA with CA:TRUE, a server certificate for
// "localhost" and 127.0.0.1 signed by it, one for another name, one signed by a CA nobody trusts,
// a foreign key and a self-signed end-entity certificate without basic constraints.
class CertificateSet {
public:
    explicit CertificateSet(const std::string& folder) : dir_(folder) {
        ok_ = MakeCa("ca") && MakeCa("rogue") && MakeServer("server", "ca", "localhost", true) &&
              MakeServer("misnamed", "ca", "other.example", false) &&
              MakeServer("untrusted", "rogue", "localhost", true) &&
              Shell("openssl genrsa -traditional -out " + Path("foreign.key") + " 2048") &&
              Shell("openssl req -new -key " + Path("foreign.key") + " -subj /CN=ee -out " +
                    Path("ee.csr")) &&
              Shell("openssl x509 -req -in " + Path("ee.csr") + " -signkey " + Path("foreign.key") +
                    " -days 2 -out " + Path("ee.crt"));
    }
    bool Ok() const { return ok_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Text(const std::string& name) const { return ReadFile(Path(name)); }

private:
    bool MakeCa(const std::string& name) {
        return Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + Path(name + ".key") +
                     " -out " + Path(name + ".crt") + " -days 2 -subj /CN=" + name +
                     "-test-ca -addext basicConstraints=critical,CA:TRUE");
    }
    bool MakeServer(const std::string& name, const std::string& ca, const std::string& host,
                    bool withIp) {
        WriteText(Path(name + ".ext"),
                  "subjectAltName=DNS:" + host + (withIp ? ",IP:127.0.0.1" : "") + "\n");
        return Shell("openssl genrsa -traditional -out " + Path(name + ".key") + " 2048") &&
               Shell("openssl req -new -key " + Path(name + ".key") + " -subj /CN=" + host +
                     " -out " + Path(name + ".csr")) &&
               Shell("openssl x509 -req -in " + Path(name + ".csr") + " -CA " + Path(ca + ".crt") +
                     " -CAkey " + Path(ca + ".key") + " -CAcreateserial -days 2 -out " +
                     Path(name + ".crt") + " -extfile " + Path(name + ".ext"));
    }

    std::string dir_;
    bool ok_ = false;
};

// The registration server. Modes: "ok" (flash_result answered "SUCCESS"), "wrongid" (get_certs
// answered with another id), "404", "big" (9000 bytes), "silent" (the start of an answer, then
// nothing), "refused" (flash_result answered "refused"). Every request body is appended to
// requests.log.
constexpr char kServerScript[] = R"PY(
import http.server, json, ssl, sys, time
folder, mode, cert, key, ca_body, cert_body, key_body = sys.argv[1:8]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def reply(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        with open(folder + "/requests.log", "a") as log:
            log.write(self.path + " " + body + "\n")
        if mode == "silent":
            # Half an answer, then nothing.
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b'{"jsonrpc":')
            self.wfile.flush()
            time.sleep(60)
            return
        if mode == "404":
            self.reply(404, "no such registration")
            return
        if mode == "big":
            self.reply(200, "x" * 9000)
            return
        request = json.loads(body)
        rid = request["id"]
        if request["method"] == "get_certs":
            if mode == "wrongid":
                rid += 1
            result = {"ca": ca_body, "cert": cert_body, "key": key_body}
        else:
            result = {"uuid": request["params"]["uuid"],
                      "status": "refused" if mode == "refused" else "SUCCESS"}
        self.reply(200, json.dumps({"jsonrpc": "2.0", "id": rid, "result": result}))

server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(folder + "/port.tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(folder + "/port.tmp", folder + "/port")
server.serve_forever()
)PY";

class RegistrationServer {
public:
    RegistrationServer(const std::string& folder, const std::string& mode, const std::string& cert,
                       const std::string& key, const std::vector<std::string>& bodies)
        : folder_(folder) {
        WriteText(folder_ + "/server.py", kServerScript);
        std::vector<std::string> argv = {
            "/usr/bin/python3", folder_ + "/server.py", folder_, mode, cert, key};
        argv.insert(argv.end(), bodies.begin(), bodies.end());
        const int out = open((folder_ + "/server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_ = child_process::Spawn(argv, out);
        close(out);
        WaitUntil([&] { return !ReadFile(folder_ + "/port").empty(); }, 60000);
        port_ = std::atoi(ReadFile(folder_ + "/port").c_str());
    }
    ~RegistrationServer() {
        if (pid_ > 0) {
            child_process::End(pid_);
        }
    }
    int Port() const { return port_; }
    std::vector<std::string> Requests() const {
        std::istringstream in(ReadFile(folder_ + "/requests.log"));
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace certs_test
