/*
 * Points PANEL_ROOT at a new folder while the object lives and puts the former state back
 * afterwards, so nested objects have to end in reverse order.
 */
#include "tests/support/ScratchRoot.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

ScratchRoot::ScratchRoot() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/panel-root-XXXXXX";
    // mkdtemp fills in the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    // The flag tells a variable set to empty from one not set at all, which the destructor has to
    // unset.
    if (const char* old = getenv("PANEL_ROOT")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("PANEL_ROOT", path_.c_str(), 1);
}

ScratchRoot::~ScratchRoot() {
    if (hadPrevious_) {
        setenv("PANEL_ROOT", previous_.c_str(), 1);
    } else {
        unsetenv("PANEL_ROOT");
    }
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchRoot::Make(const std::string& devicePath) const {
    // Joined as text, because the path operator / would drop path_ before an absolute devicePath.
    std::filesystem::path p = path_ + devicePath;
    std::filesystem::create_directories(p.parent_path());
    return p.string();
}
