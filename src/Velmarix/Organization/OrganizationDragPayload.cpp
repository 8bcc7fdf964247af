/*
 * Turns a drag payload into colon-separated text and back. Both directions share one layout: two
 * fixed words, the case word, then one identifier for a workspace or project and two for a
 * resource. Decoding checks the piece count as well as the words, so trailing text after another
 * colon is refused.
 */
#include "Velmarix/Organization/OrganizationDragPayload.h"

#include <vector>

namespace Velmarix {

namespace {
constexpr std::string_view prefix = "velmarix:organization:";
}

std::string OrganizationDragPayload::encoded() const {
    switch (kind) {
        case Case::workspace: return std::string(prefix) + "workspace:" + id.uuidString();
        case Case::project: return std::string(prefix) + "project:" + id.uuidString();
        case Case::resource:
            // Without a resourceID the text ends in a colon, and decode() refuses it because the
            // empty fifth piece is not 36 characters long.
            return std::string(prefix) + "resource:" + id.uuidString() + ":" + (resourceID ? resourceID->uuidString() : "");
    }
    return {};
}

namespace {

// Only the 36-character form, either case: no braces, no blanks.
std::optional<VelmarCore::UUID> identifier(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    return VelmarCore::UUID::fromString(text);
}

}  // namespace

std::optional<OrganizationDragPayload> OrganizationDragPayload::decode(std::string_view text) {
    // Every colon splits; empty pieces count.
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto colon = text.find(':', start);
        pieces.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // The size test must come first: it makes pieces[0] to pieces[3] valid to read here and below.
    if (pieces.size() < 4 || pieces[0] != "velmarix" || pieces[1] != "organization") return std::nullopt;
    const auto first = identifier(pieces[3]);
    if (!first) return std::nullopt;
    if (pieces[2] == "workspace" && pieces.size() == 4) return workspace(*first);
    if (pieces[2] == "project" && pieces.size() == 4) return project(*first);
    if (pieces[2] == "resource" && pieces.size() == 5)
        if (const auto second = identifier(pieces[4])) return resource(*first, *second);
    return std::nullopt;
}

}  // namespace Velmarix
