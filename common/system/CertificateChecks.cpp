/*
 * Answers yes or no about PEM texts using OpenSSL. Each check wraps the text in a memory BIO,
 * parses it into an object owned by a unique_ptr, and looks at one property: that it parses, its
 * CA flag, or its RSA modulus. Early returns therefore free whatever was opened so far. Parse
 * failures clear the thread's error queue.
 */
#include "common/system/CertificateChecks.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <memory>

#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#include <openssl/core_names.h>
#else
#include <openssl/rsa.h>
#endif

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

void InitLibrary() {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

// Refuses any passphrase request: the texts checked here are never encrypted, and the library's
// default would prompt on the terminal.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

BioPtr OpenText(const char* pem, size_t length) {
    // BIO_new_mem_buf takes an int, so a longer text is refused before the cast could change its
    // length.
    if (pem == nullptr || length > static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    // With -1 the library measures the text by its terminator. The BIO reads the caller's memory
    // without copying it, so pem must stay in place while the BIO is used.
    int size = length == 0 ? -1 : static_cast<int>(length);
    return BioPtr(BIO_new_mem_buf(pem, size));
}

X509Ptr ReadCertificate(const char* pem, size_t length) {
    InitLibrary();
    BioPtr bio = OpenText(pem, length);
    if (!bio) {
        return nullptr;
    }
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!certificate) {
        // Not for the next user of the thread's error queue to find.
        ERR_clear_error();
    }
    return certificate;
}

// The RSA modulus, or null for a key of another kind.
BnPtr RsaModulus(const EVP_PKEY* key) {
    if (key == nullptr || EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
        return nullptr;
    }
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    // Starting from null makes the library allocate the number, which the returned pointer then
    // owns.
    BIGNUM* modulus = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus) != 1) {
        return nullptr;
    }
    return BnPtr(modulus);
#else
    const RSA* rsa = EVP_PKEY_get0_RSA(const_cast<EVP_PKEY*>(key));
    const BIGNUM* modulus = nullptr;
    if (rsa == nullptr) {
        return nullptr;
    }
    // This call only lends the modulus, which lives inside the key. The copy below gives the
    // caller its own number, so both branches hand out something BN_free may release.
    RSA_get0_key(rsa, &modulus, nullptr, nullptr);
    return BnPtr(modulus != nullptr ? BN_dup(modulus) : nullptr);
#endif
}

}  // namespace

bool IsCertificatePemValid(const char* pem, size_t length) {
    return ReadCertificate(pem, length) != nullptr;
}

bool IsCaCertificatePem(const char* pem, size_t length) {
    X509Ptr certificate = ReadCertificate(pem, length);
    // The flag comes from the parsed extensions; neither the signature nor the validity dates are
    // looked at here.
    return certificate && (X509_get_extension_flags(certificate.get()) & EXFLAG_CA) != 0;
}

bool CertificateMatchesKey(const char* certificatePem, const char* keyPem) {
    if (certificatePem == nullptr || keyPem == nullptr) {
        return false;
    }
    X509Ptr certificate = ReadCertificate(certificatePem, 0);
    if (!certificate) {
        return false;
    }
    BioPtr keyBio = OpenText(keyPem, 0);
    if (!keyBio) {
        return false;
    }
    // An encrypted key needs a passphrase, NoPassphrase answers -1, and the read gives null, so
    // such a key counts as no match.
    PkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr));
    if (!key) {
        ERR_clear_error();
        return false;
    }
    // A null modulus, as for an elliptic curve key, makes the result false even when both sides
    // are of that same kind.
    BnPtr certificateModulus = RsaModulus(X509_get0_pubkey(certificate.get()));
    BnPtr keyModulus = RsaModulus(key.get());
    return certificateModulus && keyModulus &&
           BN_cmp(certificateModulus.get(), keyModulus.get()) == 0;
}
