/*
 * Masks secrets on the way out and resolves the mask on the way in, both through the same
 * constant.
 */
#include "api/converters/SecretText.h"

const char kShownSecret[] = "****";

std::string ShownSecret(const std::string& stored) {
    return stored.empty() ? stored : std::string(kShownSecret);
}

bool IsShownSecret(const std::string& sent) {
    return sent == kShownSecret;
}

std::string KeptSecret(const std::string& sent, const std::string& stored) {
    return IsShownSecret(sent) ? stored : sent;
}
