// The text of one element of a parsed JSON array, for a list that keeps elements it does not read.
#pragma once

#include <string>

// Appends the compact text of the element (the untyped pointer a ProcessParsedItem gets), written
// as the framework writes its own text.
void AppendJsonElementText(void* element, std::string& text);
