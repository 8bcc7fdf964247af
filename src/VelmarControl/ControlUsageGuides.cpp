#include "VelmarControl/ControlUsageGuides.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>
#include <vector>

#include "VelmarControl/ControlUsageGuideDefaults.h"
#include "VelmarPlatform/Crypto.h"

namespace VelmarControl {

using VelmarCore::JSON;

namespace {

// Scalars of well-formed UTF-8; none for malformed bytes.
std::optional<std::vector<UChar32>> scalars(std::string_view text) {
    std::vector<UChar32> out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    if (static_cast<std::size_t>(length) != text.size()) return std::nullopt;
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return std::nullopt;
        out.push_back(c);
    }
    return out;
}

bool isTrimmable(UChar32 c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    return (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

void appendPart(std::string& buffer, std::string_view part) {
    buffer += std::to_string(part.size());
    buffer += ':';
    buffer += part;
}

}  // namespace

std::string ControlUsageGuides::key(std::string_view harnessID, ControlUsageGuideRole role) {
    std::string out(harnessID);
    out += ':';
    out += toString(role);
    return out;
}

std::string ControlUsageGuides::text(std::string_view harnessID, ControlUsageGuideRole role) const {
    auto it = overrides.find(key(harnessID, role));
    if (it != overrides.end()) return it->second;
    return ControlUsageGuideDefaults::text(harnessID, role);
}

bool ControlUsageGuides::isCustomized(std::string_view harnessID, ControlUsageGuideRole role) const {
    return overrides.contains(key(harnessID, role));
}

std::string ControlUsageGuides::revision(std::string_view harnessID, ControlUsageGuideRole role) const {
    // Each part is length-prefixed so that no two inputs share a buffer.
    std::string buffer;
    appendPart(buffer, "Velmarix usage guide v1");
    appendPart(buffer, harnessID);
    appendPart(buffer, toString(role));
    appendPart(buffer, text(harnessID, role));
    return VelmarPlatform::sha256Hex(buffer);
}

bool ControlUsageGuides::validText(std::string_view text) {
    auto cs = scalars(text);
    if (!cs) return false;
    bool hasContent = false;
    for (UChar32 c : *cs) {
        if (!isTrimmable(c)) {
            hasContent = true;
            break;
        }
    }
    if (!hasContent) return false;
    if (text.size() > maximumTextBytes) return false;
    for (UChar32 c : *cs) {
        if (c == 0x09 || c == 0x0A) continue;
        auto category = u_charType(c);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return false;
    }
    return true;
}

bool ControlUsageGuides::isValid() const {
    if (overrides.size() > harnessIDs.size() * allControlUsageGuideRoles.size()) return false;
    for (const auto& [k, text] : overrides) {
        bool known = false;
        for (auto harness : harnessIDs)
            for (auto role : allControlUsageGuideRoles)
                if (k == key(harness, role)) known = true;
        if (!known || !validText(text)) return false;
    }
    return true;
}

JSON ControlUsageGuides::toJSON() const {
    return VelmarCore::ObjectWriter().set("overrides", overrides).json();
}

std::expected<ControlUsageGuides, VelmarCore::DecodingError> ControlUsageGuides::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlUsageGuides>(json, "ControlUsageGuides", [](const VelmarCore::ObjectReader& r) {
        return ControlUsageGuides(r.required<std::map<std::string, std::string>>("overrides"));
    });
}

}  // namespace VelmarControl
