/*
 * Reads members out of parsed JSON for the decoders and throws `AppletDecodingFailure` through
 * `failMember` when one is missing or has the wrong type. Required and optional readers both look
 * up through `member`, so a null counts as absent in either. An optional reader forgives absence
 * but not a wrong type: `optionalBool` on "yes" throws.
 */
#include "VelmarApplets/AppletDecoding.h"

namespace VelmarApplets {

void failMember(std::string_view key, std::string_view problem) {
    failDecoding(AppletError::invalid("The data couldn't be read because \"" + std::string(key) + "\" " +
                                      std::string(problem) + "."));
}

const JSONValue& requireObject(const JSONValue& json) {
    if (!json.is_object())
        failDecoding(AppletError::invalid("The data couldn't be read because it isn't in the correct format."));
    return json;
}

// The pointer leads into `object`, so it must not outlive it. A value that is no object has no
// members, so `requiredMember` then reports the key as missing.
const JSONValue* member(const JSONValue& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Unlike `member`, this counts a null member as present, which lets a caller tell an explicit null
// from an absent key.
bool hasKey(const JSONValue& object, std::string_view key) {
    return object.is_object() && object.find(key) != object.end();
}

const JSONValue& requiredMember(const JSONValue& object, std::string_view key) {
    const JSONValue* v = member(object, key);
    if (!v) failMember(key, "is missing");
    return *v;
}

std::string requiredText(const JSONValue& object, std::string_view key) {
    const JSONValue& v = requiredMember(object, key);
    if (!v.is_string()) failMember(key, "is not text");
    return v.get<std::string>();
}

std::optional<std::string> optionalText(const JSONValue& object, std::string_view key) {
    const JSONValue* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) failMember(key, "is not text");
    return v->get<std::string>();
}

bool requiredBool(const JSONValue& object, std::string_view key) {
    const JSONValue& v = requiredMember(object, key);
    if (!v.is_boolean()) failMember(key, "is not a Boolean");
    return v.get<bool>();
}

std::optional<bool> optionalBool(const JSONValue& object, std::string_view key) {
    const JSONValue* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) failMember(key, "is not a Boolean");
    return v->get<bool>();
}

// One element that is not text fails the whole list; an empty array gives an empty list.
std::vector<std::string> textList(const JSONValue& value, std::string_view key) {
    if (!value.is_array()) failMember(key, "is not a list of texts");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& e : value) {
        if (!e.is_string()) failMember(key, "is not a list of texts");
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace VelmarApplets
