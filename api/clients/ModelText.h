// The text a shared payload model writes, as the broker clients publish it.
#pragma once

#include <string>

class JsonArray;
class JsonObject;

std::string ModelText(JsonObject& model);
std::string ModelText(JsonArray& list);
