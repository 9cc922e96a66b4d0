// Removes the shared-memory segments that this test process and the programs it ran made, once its
// tests are over, whether they passed or failed: the segments outlive every process and would pile
// up in /dev/shm run after run. Each test names its segments' prefix (PANEL_SHM_PREFIX) after its
// own process id: "<letters><pid>_" or "<letters>-<pid>-", so such names are this process's alone.
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Whether name is "<letters and dashes><pid>" followed by '_' or '-'.
bool MadeUnder(const std::string& name, const std::string& pid) {
    size_t at = 0;
    while (at < name.size() &&
           (std::isalpha(static_cast<unsigned char>(name[at])) != 0 || name[at] == '-')) {
        ++at;
    }
    return name.compare(at, pid.size(), pid) == 0 && at + pid.size() < name.size() &&
           (name[at + pid.size()] == '_' || name[at + pid.size()] == '-');
}

void SweepSegments() {
    const std::string pid = std::to_string(getpid());
    const char* prefix = getenv("PANEL_SHM_PREFIX");
    std::vector<std::string> names;
    if (DIR* dir = opendir("/dev/shm")) {
        while (const struct dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (MadeUnder(name, pid) ||
                (prefix != nullptr && prefix[0] != '\0' && name.rfind(prefix, 0) == 0)) {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    for (const std::string& name : names) {
        shm_unlink(("/" + name).c_str());
    }
}

class ShmSweep : public ::testing::EmptyTestEventListener {
    // At the end of the run, not of each test: a suite may keep a program for all its tests.
    void OnTestProgramEnd(const ::testing::UnitTest&) override { SweepSegments(); }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ShmSweep);
    return true;
}();

}  // namespace
