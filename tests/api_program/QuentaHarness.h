// Requests to the REST API program by curl, with the body through a file.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/ProgramUnderTest.h"

namespace quenta_test {

using Clock = std::chrono::steady_clock;
using test_support::CountOf;
using test_support::WaitUntil;

struct CurlReply {
    int status = 0;
    std::string body;
};

// One request by curl (at most maxSeconds); the body goes through a file, so no shell quoting
// touches it. An empty user sends no credentials; upload sends the body as the multipart file
// "file".
inline CurlReply Curl(const std::string& folder, int port, const std::string& method,
                      const std::string& path, const std::string& body,
                      const std::string& user = "api", const std::string& password = "pw",
                      int maxSeconds = 20, bool upload = false) {
    static std::atomic<int> serial{0};
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++serial);
    const std::string in = folder + "/curl-in-" + tag;
    const std::string out = folder + "/curl-out-" + tag;
    std::ofstream(in, std::ios::binary) << body;
    std::string command = "curl -s -m " + std::to_string(maxSeconds) + " -o '" + out +
                          "' -w '%{http_code}' -X " + method;
    if (upload) {
        command += " -F 'file=@" + in + "'";
    } else {
        command += " -H 'Content-Type: application/json' --data-binary @'" + in + "'";
    }
    if (!user.empty()) {
        command += " -u '" + user + ":" + password + "'";
    }
    command += " 'http://127.0.0.1:" + std::to_string(port) + path + "'";
    CurlReply reply;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return reply;
    }
    char code[16] = {};
    size_t n = fread(code, 1, sizeof code - 1, pipe);
    pclose(pipe);
    code[n] = '\0';
    reply.status = std::atoi(code);
    std::ifstream text(out, std::ios::binary);
    std::stringstream content;
    content << text.rdbuf();
    reply.body = content.str();
    std::remove(in.c_str());
    std::remove(out.c_str());
    return reply;
}

}  // namespace quenta_test
