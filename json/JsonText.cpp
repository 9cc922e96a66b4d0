#include "json/JsonText.h"

#include <vector>

#include "json/JsonArray.h"
#include "json/JsonDom.h"
#include "json/JsonObject.h"

namespace {

// One pass through the growing writer: no measuring pass before it.
template <class Model>
std::string WholeText(Model& model) {
    std::vector<char> text;
    const int length =
        jsondom::WriteGrowing(text, [&model](void* writer) { model.WriteJson(writer); });
    return std::string(text.data(), length > 0 ? static_cast<size_t>(length) : 0);
}

}  // namespace

std::string JsonText(JsonObject& model) {
    return WholeText(model);
}

std::string JsonText(JsonArray& list) {
    return WholeText(list);
}
