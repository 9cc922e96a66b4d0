// A fresh device root for one test: a temporary folder set as PANEL_ROOT, removed afterwards.
#pragma once

#include <string>

class ScratchRoot {
public:
    ScratchRoot();
    ~ScratchRoot();
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    const std::string& Path() const { return path_; }
    // The real path of a device path under this root; parent folders are created.
    std::string Make(const std::string& devicePath) const;

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};
