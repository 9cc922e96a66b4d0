// Checks of PEM texts before the cloud bridge relies on them: a certificate, a CA certificate, a
// certificate that belongs to a private key. Failures give false without a log line.
#pragma once

#include <cstddef>

// A length of 0 means the text runs up to its terminator; otherwise its first length bytes.
bool IsCertificatePemValid(const char* pem, size_t length = 0);
// The certificate's basic constraints mark it as a certificate authority.
bool IsCaCertificatePem(const char* pem, size_t length = 0);
inline bool IsCaCertificate(const char* pem, size_t length = 0) {
    return IsCaCertificatePem(pem, length);
}
// Both are RSA and the certificate's public modulus is the private key's. Encrypted keys are not
// read (no passphrase prompt).
bool CertificateMatchesKey(const char* certificatePem, const char* keyPem);
