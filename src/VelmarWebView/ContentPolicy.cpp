#include <string_view>

#include "VelmarWebView/WebView.h"

namespace VelmarWebView {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Every label the Encoding Standard resolves to UTF-16LE or UTF-16BE.
bool utf16Label(std::string_view label) {
    if (label.starts_with("utf-16")) return true;
    for (const char* name : {"unicode", "ucs-2", "csunicode", "iso-10646-ucs-2", "unicodefeff", "unicodefffe"})
        if (label == name) return true;
    return false;
}

// The attribute text of the policy: it never holds markup, but a quote in
// it must not end the attribute.
std::string attribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else if (c == '<') out += "&lt;";
        else out.push_back(c);
    }
    return out;
}

}  // namespace

std::optional<SchemeResponse> withContentPolicy(SchemeResponse response, const std::string& policy) {
    if (policy.empty()) return response;
    const std::string type = lowered(response.contentType);
    std::string_view rest = type;
    const auto semicolon = rest.find(';');
    if (trimmed(rest.substr(0, semicolon)) != "text/html") return response;
    // A UTF-16 page by its label or its byte-order mark.
    if (semicolon != std::string_view::npos) {
        for (std::string_view parameters = rest.substr(semicolon + 1); !parameters.empty();) {
            const auto end = parameters.find(';');
            const auto parameter = trimmed(parameters.substr(0, end));
            const auto equals = parameter.find('=');
            if (equals != std::string_view::npos && trimmed(parameter.substr(0, equals)) == "charset") {
                auto charset = trimmed(parameter.substr(equals + 1));
                if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
                    charset = trimmed(charset.substr(1, charset.size() - 2));
                if (utf16Label(charset)) return std::nullopt;
            }
            if (end == std::string_view::npos) break;
            parameters = parameters.substr(end + 1);
        }
    }
    auto& body = response.body;
    if (body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE")) return std::nullopt;
    const std::string prefix =
        "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"" + attribute(policy) + "\">";
    // A UTF-8 byte-order mark stays first, where the engine reads the encoding from it.
    const std::size_t at = body.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    body.insert(at, prefix);
    return response;
}

}  // namespace VelmarWebView
