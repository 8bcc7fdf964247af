#include "VelmarRuntime/OpenCodeV2Modules.h"

// The modules themselves are embedded from plugins/*.mjs; markers
// "@@NAME@@" stand where a launch embeds its values.
namespace VelmarRuntime::OpenCodeV2Modules {

const std::string_view packageManifest =
    R"({"name":"velmarix-status-v2","type":"module","exports":{".":"./index.mjs","./tui":"./tui.mjs"}})";

std::string compose(std::string_view text, const std::map<std::string, std::string, std::less<>>& values) {
    std::string result;
    while (true) {
        const auto start = text.find("@@");
        if (start == std::string_view::npos) break;
        const auto end = text.find("@@", start + 2);
        if (end == std::string_view::npos) break;
        const auto value = values.find(text.substr(start + 2, end - start - 2));
        if (value == values.end()) {
            result.append(text.substr(0, start + 2));
            text.remove_prefix(start + 2);
            continue;
        }
        result.append(text.substr(0, start));
        result.append(value->second);
        text.remove_prefix(end + 2);
    }
    result.append(text);
    return result;
}

}  // namespace VelmarRuntime::OpenCodeV2Modules
