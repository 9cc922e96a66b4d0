// The programs' local broker accounts: user names, passwords keyed by the device secret, ACL
// blocks.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "platform/saffrel/DeviceSecret.h"
#include "platform/saffrel/Saffrel.h"

using saffrel::kDeviceSecretSize;
using saffrel::SecretStatus;

namespace {

constexpr size_t kFieldSize = 64;  // user and password buffers, NUL included

// The user name ends up in "name:password" lines and "user name" lines of the broker files.
bool IsNameText(const char* text) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p <= ' ' || *p == ':' || *p == 0x7f) {
            return false;
        }
    }
    return true;
}

// A missing secret is made here, and one of the wrong size made anew, the same way as
// StoreLocalAccountsPassword would: a program must never be left without a broker login.
bool LoadOrCreateSecret(uint8_t key[kDeviceSecretSize]) {
    if (saffrel::ReadDeviceSecret(key) == SecretStatus::kGood) {
        return true;
    }
    uint8_t fresh[kDeviceSecretSize];
    bool ok = saffrel::RandomBytes(fresh, sizeof(fresh)) &&
              saffrel::InstallDeviceSecret(fresh, key, nullptr);
    OPENSSL_cleanse(fresh, sizeof(fresh));
    return ok;
}

// base64url without padding: no ':' or blanks, so it fits the password file as it stands.
std::string Base64Url(const uint8_t* data, size_t size) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < size; ++i) {
        bits = (bits << 8) | data[i];
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3f];
        }
    }
    if (count > 0) {
        out += kAlphabet[(bits << (6 - count)) & 0x3f];
    }
    return out;
}

bool StartsWithRoleComment(const char* line, const char* end) {
    while (line < end && (*line == ' ' || *line == '\t')) {
        ++line;
    }
    static const char kRole[] = "#role_";
    size_t size = sizeof(kRole) - 1;
    return static_cast<size_t>(end - line) >= size && memcmp(line, kRole, size) == 0;
}

}  // namespace

int BuildMqttLocalAccountCredentials(const char* account, const char* suffix, char* user,
                                     char* password) {
    if (account == nullptr || *account == '\0' || user == nullptr) {
        return 0;
    }
    std::string name = std::string(account) + (suffix != nullptr ? suffix : "");
    if (name.size() >= kFieldSize || !IsNameText(name.c_str())) {
        return 0;
    }
    std::string secretText;
    if (password != nullptr) {
        uint8_t key[kDeviceSecretSize];
        if (!LoadOrCreateSecret(key)) {
            return 0;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestSize = 0;
        bool ok = HMAC(EVP_sha256(), key, sizeof(key),
                       reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest,
                       &digestSize) != nullptr;
        OPENSSL_cleanse(key, sizeof(key));
        if (!ok) {
            return 0;
        }
        secretText = Base64Url(digest, digestSize);
        OPENSSL_cleanse(digest, sizeof(digest));
        if (secretText.size() >= kFieldSize) {
            return 0;
        }
        memcpy(password, secretText.c_str(), secretText.size() + 1);
        OPENSSL_cleanse(secretText.data(), secretText.size());
    }
    memcpy(user, name.c_str(), name.size() + 1);
    return 1;
}

int BuildMqttLocalAccountAcl(const char* localUser, const char* aclRules, char* out) {
    if (out == nullptr) {
        return 0;
    }
    out[0] = '\0';
    if (!IsNameText(localUser)) {
        return 0;
    }
    char* p = out;
    size_t size = strlen(localUser);
    memcpy(p, "user ", 5);
    p += 5;
    memcpy(p, localUser, size);
    p += size;
    *p++ = '\n';
    const char* rules = aclRules != nullptr ? aclRules : "";
    while (*rules != '\0') {
        const char* end = strchr(rules, '\n');
        const char* next = end != nullptr ? end + 1 : rules + strlen(rules);
        if (end == nullptr) {
            end = next;
        }
        if (!StartsWithRoleComment(rules, end)) {
            memcpy(p, rules, static_cast<size_t>(next - rules));
            p += next - rules;
        }
        rules = next;
    }
    *p++ = '\n';
    *p++ = '\n';
    *p = '\0';
    return static_cast<int>(p - out);
}

int StoreLocalAccountsPassword(uint64_t value) {
    uint8_t key[kDeviceSecretSize];
    SecretStatus status = saffrel::ReadDeviceSecret(key);
    OPENSSL_cleanse(key, sizeof(key));
    if (status == SecretStatus::kGood) {
        return 0;
    }
    // The caller's number alone is not trusted to be random: it only adds to fresh kernel bytes.
    uint8_t material[kDeviceSecretSize + sizeof(value)];
    if (!saffrel::RandomBytes(material, kDeviceSecretSize)) {
        return 0;
    }
    memcpy(material + kDeviceSecretSize, &value, sizeof(value));
    uint8_t fresh[kDeviceSecretSize];
    unsigned int freshSize = 0;
    bool made = false;
    bool ok =
        EVP_Digest(material, sizeof(material), fresh, &freshSize, EVP_sha256(), nullptr) == 1 &&
        freshSize == sizeof(fresh) && saffrel::InstallDeviceSecret(fresh, key, &made);
    OPENSSL_cleanse(material, sizeof(material));
    OPENSSL_cleanse(fresh, sizeof(fresh));
    OPENSSL_cleanse(key, sizeof(key));
    return ok && made ? 1 : 0;
}
