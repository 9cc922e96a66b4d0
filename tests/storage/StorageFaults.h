// Storage that refuses writes for a while, for the tests of failed stores: a full disk (a small
// tmpfs mounted as the device's storage folder, root only), a storage folder taken by a plain
// file (no mount needed), a storage mounted read-only or one with free blocks and no free file
// entries (tmpfs, root only).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace storage_test {

enum class StorageFaultKind { kDiskFull, kFolderTaken, kReadOnly, kNoFileEntries };

inline const char* FaultName(StorageFaultKind kind) {
    switch (kind) {
        case StorageFaultKind::kDiskFull:
            return "DiskFull";
        case StorageFaultKind::kFolderTaken:
            return "FolderTaken";
        case StorageFaultKind::kReadOnly:
            return "ReadOnly";
        case StorageFaultKind::kNoFileEntries:
            return "NoFileEntries";
    }
    return "";
}

class StorageFault {
public:
    // root: the device root (PANEL_ROOT); its storage folder must not exist yet. size: of the
    // full disk; the default leaves room for a few copies of the main record (19136 bytes each)
    // and not much more, a whole program needs more.
    StorageFault(StorageFaultKind kind, const std::string& root, const std::string& size = "160k")
        : kind_(kind), folder_(root + "/storage0") {
        std::filesystem::create_directories(folder_);
        if (kind_ != StorageFaultKind::kFolderTaken) {
            // Mounts of a private namespace end with the process, also when a test is killed
            // midway; it is only to be had while the process has one thread (else the mount is
            // made in the shared namespace and undone by the destructor alone).
            static const bool privateMounts =
                geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            (void)privateMounts;
            std::string options = "size=" + size + ",mode=0755";
            if (kind_ == StorageFaultKind::kNoFileEntries) {
                options += ",nr_inodes=" + std::to_string(kFileEntries);
            }
            mounted_ =
                geteuid() == 0 && mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        }
    }
    ~StorageFault() {
        Mend();
        if (mounted_) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    StorageFault(const StorageFault&) = delete;
    StorageFault& operator=(const StorageFault&) = delete;

    // False when this kind cannot be made here (the test is then skipped).
    bool Usable() const { return kind_ == StorageFaultKind::kFolderTaken || mounted_; }
    // Where the stored records are now.
    std::string RecordFolder() const {
        return broken_ && kind_ == StorageFaultKind::kFolderTaken ? folder_ + ".away" : folder_;
    }

    // From now on no record can be written.
    bool Break() {
        if (kind_ == StorageFaultKind::kDiskFull) {
            return FillDisk();
        }
        if (kind_ == StorageFaultKind::kReadOnly) {
            broken_ =
                mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
            return broken_;
        }
        if (kind_ == StorageFaultKind::kNoFileEntries) {
            return UseFileEntries();
        }
        broken_ = true;
        std::error_code ec;
        std::filesystem::rename(folder_, folder_ + ".away", ec);
        std::ofstream(folder_) << "not a folder";
        return !ec && std::filesystem::is_regular_file(folder_);
    }

    // Writes work again.
    void Mend() {
        if (!broken_) {
            return;
        }
        broken_ = false;
        if (kind_ == StorageFaultKind::kDiskFull) {
            unlink((folder_ + "/filler").c_str());
            return;
        }
        if (kind_ == StorageFaultKind::kReadOnly) {
            mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT, nullptr);
            return;
        }
        if (kind_ == StorageFaultKind::kNoFileEntries) {
            for (int i = 0; i < kFileEntries; ++i) {
                unlink((folder_ + "/entry" + std::to_string(i)).c_str());
            }
            return;
        }
        std::filesystem::remove(folder_);
        std::filesystem::rename(folder_ + ".away", folder_);
    }

private:
    static constexpr int kFileEntries = 256;

    // Empty files until the file system has no entry left: its blocks stay free.
    bool UseFileEntries() {
        broken_ = true;
        for (int i = 0; i < kFileEntries; ++i) {
            int fd = open((folder_ + "/entry" + std::to_string(i)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                return errno == ENOSPC;
            }
            close(fd);
        }
        return false;
    }

    bool FillDisk() {
        int fd =
            open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        broken_ = true;
        std::vector<char> block(4096, 'f');
        bool full = false;
        for (int i = 0; i < 4096 && !full; ++i) {
            full = write(fd, block.data(), block.size()) < 0 && errno == ENOSPC;
        }
        close(fd);
        return full;
    }

    StorageFaultKind kind_;
    std::string folder_;
    bool mounted_ = false;
    bool broken_ = false;
};

}  // namespace storage_test
