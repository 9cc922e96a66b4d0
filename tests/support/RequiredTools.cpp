/*
 * Looks up each program a test asks for and gathers the absent ones into a single failure text, so
 * one run shows all that has to be installed. The package names come from a fixed table that is
 * read for absent tools and shapes the wording, not the verdict.
 */
#include "tests/support/RequiredTools.h"

#include <cstring>
#include <string>

#include "tests/support/BrokerProcess.h"

namespace test_support {

namespace {

const char* PackageOf(const char* tool) {
    static const struct {
        const char* tool;
        const char* package;
    } kPackages[] = {{"route", "net-tools"},
                     {"ip", "iproute2"},
                     {"iptables", "iptables"},
                     {"mosquitto", "mosquitto"},
                     {"mosquitto_pub", "mosquitto-clients"},
                     {"mosquitto_sub", "mosquitto-clients"},
                     {"mosquitto_passwd", "mosquitto"},
                     {"socat", "socat"},
                     {"curl", "curl"},
                     {"openssl", "openssl"},
                     {"wrk", "wrk"},
                     {"unshare", "util-linux"}};
    for (const auto& entry : kPackages) {
        if (strcmp(entry.tool, tool) == 0) {
            return entry.package;
        }
    }
    // A tool outside the table still counts as missing; its name then stands without a package.
    return nullptr;
}

}  // namespace

::testing::AssertionResult HasTools(std::initializer_list<const char*> tools) {
    std::string missing;
    for (const char* tool : tools) {
        if (!child_process::FindProgram(tool).empty()) {
            continue;
        }
        // The separator goes before the second and later names: "wrk (package wrk), foo" when wrk
        // and an unlisted foo are absent.
        missing += missing.empty() ? "" : ", ";
        missing += tool;
        if (const char* package = PackageOf(tool)) {
            missing += std::string(" (package ") + package + ")";
        }
    }
    if (missing.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "missing tool: " << missing;
}

}  // namespace test_support
