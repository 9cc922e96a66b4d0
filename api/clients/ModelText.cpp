/*
 * Turns a JSON model or list into a string, giving an empty one when the writer reports no length.
 */
#include "api/clients/ModelText.h"

#include <vector>

#include "json/JsonArray.h"
#include "json/JsonObject.h"

std::string ModelText(JsonObject& model) {
    std::vector<char> text;
    const int length = model.ToJsonText(text);
    return std::string(text.data(), length > 0 ? static_cast<size_t>(length) : 0);
}

std::string ModelText(JsonArray& list) {
    // Sized from the list itself, so that no item is cut.
    std::vector<char> text(static_cast<size_t>(list.GetSize()) + 1);
    // The buffer has one char beyond GetSize: a size of 10 gives 11.
    const int length = list.ToJsonString(text.data(), static_cast<int>(text.size()));
    return std::string(text.data(), length > 0 ? static_cast<size_t>(length) : 0);
}
