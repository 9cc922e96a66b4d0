// The whole JSON text of a model or a list, as every program publishes, stores and compares it.
#pragma once

#include <string>

class JsonArray;
class JsonObject;

// Sized to the text, never cut: a cut text would no longer parse.
std::string JsonText(JsonObject& model);
std::string JsonText(JsonArray& list);
