// A scratch device root for one benchmark run: a temporary folder as PANEL_ROOT holding the
// factory-defaults file, with operating-system commands recorded instead of run. Puts back the
// environment and removes the folder afterwards.
#pragma once

#include <string>

class BenchDevice {
public:
    BenchDevice();
    ~BenchDevice();
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;

    // False when the folder or the factory-defaults file could not be made.
    bool Ready() const { return ready_; }
    const std::string& Path() const { return path_; }

private:
    struct SavedVariable {
        const char* name;
        std::string value;
        bool present = false;
    };
    static SavedVariable Save(const char* name);
    static void Restore(const SavedVariable& saved);

    std::string path_;
    bool ready_ = false;
    SavedVariable root_;
    SavedVariable commands_;
};
