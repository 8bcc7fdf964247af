#include "VelmarPlatform/JSONText.h"

namespace VelmarPlatform {

bool jsonNestingWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maxDepth) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

std::expected<nlohmann::json, std::string> parseJSONText(std::string_view text, std::size_t maxDepth) {
    if (!jsonNestingWithin(text, maxDepth))
        return std::unexpected("JSON nesting deeper than " + std::to_string(maxDepth) + " levels");
    // No JSON text holds a zero byte (inside strings it must be escaped), and
    // the parser would take one for the end of its input and ignore the rest.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("malformed JSON: a zero byte"));
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("malformed JSON: ") + e.what());
    }
}

}  // namespace VelmarPlatform
