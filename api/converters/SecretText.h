// How a secret travels in the REST API: a set one is shown as "****", and "****" sent back keeps
// the stored one, so that a read-modify-write never wipes a password nor stores the mask.
#pragma once

#include <string>

extern const char kShownSecret[];

// "" when nothing is set, "****" otherwise.
std::string ShownSecret(const std::string& stored);
// Whether a sent text is the mask that stands for the stored secret.
bool IsShownSecret(const std::string& sent);
// The secret a request means: the stored one for the mask, what it sent otherwise.
std::string KeptSecret(const std::string& sent, const std::string& stored);
