#include "intercom/registration/CloudCertificateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/system/SystemHelper.h"
#include "platform/os/DevicePath.h"

namespace {

constexpr size_t kPemLine = 64;

bool WriteAll(int fd, const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

std::string PemText(const char* body, size_t length, const char* header, const char* footer) {
    std::string text = header;
    for (size_t at = 0; at < length; at += kPemLine) {
        const size_t n = length - at < kPemLine ? length - at : kPemLine;
        text.append(body + at, n);
        text += '\n';
    }
    text += footer;
    return text;
}

bool MakeCertificateFolder(const char* devicePath) {
    const std::string path = DevicePath(devicePath);
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            const std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReplaceCertificateFiles(const std::vector<CertificateFile>& files, size_t* failed) {
    // A target that no file can be renamed over would stop the set halfway.
    for (size_t i = 0; i < files.size(); ++i) {
        struct stat info;
        const std::string target = DevicePath(files[i].devicePath);
        if (lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            if (failed != nullptr) {
                *failed = i;
            }
            return false;
        }
    }
    std::vector<std::string> temporaries;
    bool ok = true;
    for (const CertificateFile& file : files) {
        if (failed != nullptr) {
            *failed = temporaries.size();
        }
        std::string temporary = DevicePath(file.devicePath) + ".XXXXXX";
        int fd = mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            ok = false;
            break;
        }
        temporaries.push_back(temporary);
        bool written = fchmod(fd, file.mode) == 0 &&
                       WriteAll(fd, file.contents.data(), file.contents.size()) && fsync(fd) == 0;
        if (close(fd) != 0 || !written) {
            ok = false;
            break;
        }
    }
    for (size_t i = 0; ok && i < files.size(); ++i) {
        const std::string target = DevicePath(files[i].devicePath);
        if (failed != nullptr) {
            *failed = i;
        }
        ok = rename(temporaries[i].c_str(), target.c_str()) == 0;
        if (ok) {
            SyncFolderOf(target);
        }
    }
    // Whatever was not renamed goes.
    for (const std::string& temporary : temporaries) {
        unlink(temporary.c_str());
    }
    return ok;
}

bool WritePemFile(const char* devicePath, const char* body, size_t length, const char* header,
                  const char* footer) {
    return ReplaceCertificateFiles({{devicePath, PemText(body, length, header, footer), 0644}});
}

bool CloudCertFilesExist() {
    return SystemHelper::FileExists(kCloudCaFile) && SystemHelper::FileExists(kCloudCertFile) &&
           SystemHelper::FileExists(kCloudKeyFile);
}
