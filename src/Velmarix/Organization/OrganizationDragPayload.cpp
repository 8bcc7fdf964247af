#include "Velmarix/Organization/OrganizationDragPayload.h"

namespace Velmarix {

namespace {
constexpr std::string_view prefix = "velmarix:organization:";
}

std::string OrganizationDragPayload::encoded() const {
    switch (kind) {
        case Case::workspace: return std::string(prefix) + "workspace:" + id.uuidString();
        case Case::project: return std::string(prefix) + "project:" + id.uuidString();
        case Case::resource:
            return std::string(prefix) + "resource:" + id.uuidString() + ":" + (resourceID ? resourceID->uuidString() : "");
    }
    return {};
}

std::optional<OrganizationDragPayload> OrganizationDragPayload::decode(std::string_view text) {
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    auto take = [&](std::string_view word) {
        if (!text.starts_with(word)) return false;
        text.remove_prefix(word.size());
        return true;
    };
    if (take("workspace:")) {
        if (auto id = VelmarCore::UUID::fromString(text)) return workspace(*id);
        return std::nullopt;
    }
    if (take("project:")) {
        if (auto id = VelmarCore::UUID::fromString(text)) return project(*id);
        return std::nullopt;
    }
    if (take("resource:")) {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        auto first = VelmarCore::UUID::fromString(text.substr(0, colon));
        auto second = VelmarCore::UUID::fromString(text.substr(colon + 1));
        if (first && second) return resource(*first, *second);
    }
    return std::nullopt;
}

}  // namespace Velmarix
