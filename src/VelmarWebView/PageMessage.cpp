#include "VelmarPlatform/JSONText.h"
#include "VelmarWebView/WebView.h"

namespace VelmarWebView {

std::optional<nlohmann::json> pageMessage(std::string_view text) {
    if (!VelmarPlatform::jsonNestingWithin(text, maximumMessageDepth)) return std::nullopt;
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace VelmarWebView
