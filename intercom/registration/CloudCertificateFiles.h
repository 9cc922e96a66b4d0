// Certificate files of the panel: PEM texts, sets of files replaced together, and the test for
// the cloud broker's three files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

constexpr char kCloudCaFile[] = "/storage0/certs/mqtt/cafile.pem";
constexpr char kCloudCertFile[] = "/storage0/certs/mqtt/certfile.pem";
constexpr char kCloudKeyFile[] = "/storage0/certs/mqtt/keyfile.pem";

struct CertificateFile {
    std::string devicePath;
    std::string contents;
    mode_t mode;
};

// The header line, the body cut into lines of 64 characters, then the footer line; each line
// ends with a line feed.
std::string PemText(const char* body, size_t length, const char* header, const char* footer);

// Creates the device folder and its missing parents with mode 0755; true when it exists.
bool MakeCertificateFolder(const char* devicePath);

// Writes every file to a temporary file beside it and renames them over the old ones only when
// all were written: a failure leaves the old set whole. True when all are in place; otherwise
// *failed (when given) is the index of the file that could not be written.
bool ReplaceCertificateFiles(const std::vector<CertificateFile>& files, size_t* failed = nullptr);

// One PEM file written whole (mode 0644) or not at all.
bool WritePemFile(const char* devicePath, const char* body, size_t length, const char* header,
                  const char* footer);

// All three files of the cloud broker's connection exist.
bool CloudCertFilesExist();
