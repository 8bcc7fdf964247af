/*
 * Resolves the guide for a harness and role: a replacement stored under the pair's key wins,
 * otherwise the built-in text is used. Lookup, the customization test and validation share that
 * key format. The revision digests the resolved text, so it also covers built-in guides.
 */
#include "VelmarControl/ControlUsageGuides.h"

#include "VelmarControl/ControlUsageGuideDefaults.h"
#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/Crypto.h"

namespace VelmarControl {

using VelmarCore::JSON;

namespace {

// For example, "agent" becomes "5:agent". The size counts bytes, so a part may itself hold digits
// or colons without blurring where it ends.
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
    // Changing this literal or the order of the parts changes every revision, even where the guide
    // text stays the same.
    appendPart(buffer, "Velmarix usage guide v1");
    appendPart(buffer, harnessID);
    appendPart(buffer, toString(role));
    appendPart(buffer, text(harnessID, role));
    return VelmarPlatform::sha256Hex(buffer);
}

bool ControlUsageGuides::validText(std::string_view text) {
    if (!VelmarCore::isValidUTF8(text)) return false;
    if (VelmarCore::trimmingWhitespaceAndNewlines(text).empty()) return false;
    // Counts the bytes of the untrimmed text: 16000 pass, 16001 fail.
    if (text.size() > maximumTextBytes) return false;
    // Tabs and line feeds are the only controls a guide may hold.
    return !VelmarCore::containsScalar(
        text, [](char32_t c) { return c != 0x09 && c != 0x0A && VelmarCore::isControlOrFormat(c); });
}

bool ControlUsageGuides::isValid() const {
    // Four harnesses times two roles allow at most 8 entries, so a larger map is refused before
    // its texts are scanned.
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
    // Checks the shape only; known keys and text limits are left to isValid.
    return VelmarCore::decodeRecord<ControlUsageGuides>(json, "ControlUsageGuides", [](const VelmarCore::ObjectReader& r) {
        return ControlUsageGuides(r.required<std::map<std::string, std::string>>("overrides"));
    });
}

}  // namespace VelmarControl
