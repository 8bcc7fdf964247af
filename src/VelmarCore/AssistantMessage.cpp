/*
 * Gives the assistant's records their equality and JSON forms, and its phases and roles their text
 * names. Names are found by position in two tables, while text fields are compared through
 * canonicallyEquivalent instead of byte by byte. The records nest: an approval holds questions, so
 * comparing or converting an approval also does so for its questions. Each fromJSON reads the keys
 * that its toJSON writes, and the two must stay in step.
 */
#include "VelmarCore/AssistantMessage.h"

#include <algorithm>
#include <array>

#include "VelmarCore/Text.h"

namespace VelmarCore {

namespace {

// The position of a name is the numeric value of its enumerator, so the order must match
// AssistantPhase: "working" sits at index 2, as AssistantPhase::working does. Reordering one
// without the other would silently change which phase a text means.
constexpr std::array<std::string_view, 6> phaseNames{"starting", "ready", "working", "question", "stopped", "failed"};
// Follows the order of AssistantRole in the same way; "notice" is index 3 in both.
constexpr std::array<std::string_view, 5> roleNames{"user", "assistant", "activity", "notice", "error"};

// Scans for an exact, case-sensitive match and casts its index to the enum. On an unknown name it
// returns false and leaves out untouched, so callers must check the result before using it.
template <typename E, std::size_t N>
bool lookUp(const std::array<std::string_view, N>& names, std::string_view text, E& out) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) {
            out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The four-iterator form of std::equal also returns false when the lengths differ, so neither
    // list is read past its end. Order matters: the same texts in another order are unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return canonicallyEquivalent(x, y); });
}

bool sameTexts(const std::optional<std::vector<std::string>>& a, const std::optional<std::vector<std::string>>& b) {
    // An absent list differs from a present but empty one. Past this check both are present or
    // both absent, which makes the dereference of b valid.
    if (a.has_value() != b.has_value()) return false;
    return !a || sameTexts(*a, *b);
}

}  // namespace

// A phase value beyond the table makes at() throw std::out_of_range, so a new enumerator needs its
// name added here as well.
std::string_view toString(AssistantPhase phase) { return phaseNames.at(static_cast<std::size_t>(phase)); }
bool fromString(std::string_view text, AssistantPhase& out) { return lookUp(phaseNames, text, out); }
std::string_view toString(AssistantRole role) { return roleNames.at(static_cast<std::size_t>(role)); }
bool fromString(std::string_view text, AssistantRole& out) { return lookUp(roleNames, text, out); }

JSON AssistantSelection::toJSON() const {
    return ObjectWriter().set("projectID", projectID).set("personaID", personaID).json();
}

std::expected<AssistantSelection, DecodingError> AssistantSelection::fromJSON(const JSON& json) {
    return decodeRecord<AssistantSelection>(json, "AssistantSelection", [](const ObjectReader& r) {
        // The braces fill the members by position, so this order must follow the declaration; both
        // are UUIDs, and a swap would still compile.
        return AssistantSelection{r.required<UUID>("projectID"), r.required<UUID>("personaID")};
    });
}

bool AssistantQuestion::operator==(const AssistantQuestion& o) const {
    return canonicallyEquivalent(id, o.id) && canonicallyEquivalent(text, o.text) && sameTexts(options, o.options) &&
           multiple == o.multiple && secret == o.secret;
}

JSON AssistantQuestion::toJSON() const {
    return ObjectWriter()
        .set("id", id)
        .set("text", text)
        .set("options", options)
        .set("multiple", multiple)
        .set("secret", secret)
        .json();
}

std::expected<AssistantQuestion, DecodingError> AssistantQuestion::fromJSON(const JSON& json) {
    return decodeRecord<AssistantQuestion>(json, "AssistantQuestion", [](const ObjectReader& r) {
        AssistantQuestion q;
        q.id = r.required<std::string>("id");
        q.text = r.required<std::string>("text");
        q.options = r.required<std::vector<std::string>>("options");
        q.multiple = r.required<bool>("multiple");
        q.secret = r.required<bool>("secret");
        return q;
    });
}

bool AssistantApproval::operator==(const AssistantApproval& o) const {
    // The questions are compared as a vector, which needs equal counts and the same order and uses
    // AssistantQuestion's own operator== for each pair.
    return canonicallyEquivalent(id, o.id) && canonicallyEquivalent(title, o.title) &&
           canonicallyEquivalent(detail, o.detail) && questions == o.questions;
}

JSON AssistantApproval::toJSON() const {
    return ObjectWriter().set("id", id).set("title", title).set("detail", detail).set("questions", questions).json();
}

std::expected<AssistantApproval, DecodingError> AssistantApproval::fromJSON(const JSON& json) {
    return decodeRecord<AssistantApproval>(json, "AssistantApproval", [](const ObjectReader& r) {
        AssistantApproval a;
        a.id = r.required<std::string>("id");
        a.title = r.required<std::string>("title");
        a.detail = r.required<std::string>("detail");
        a.questions = r.required<std::vector<AssistantQuestion>>("questions");
        return a;
    });
}

bool AssistantMessage::operator==(const AssistantMessage& o) const {
    return canonicallyEquivalent(id, o.id) && role == o.role && canonicallyEquivalent(text, o.text) &&
           sameTexts(files, o.files) && date == o.date && sameTexts(images, o.images);
}

JSON AssistantMessage::toJSON() const {
    return ObjectWriter()
        .set("id", id)
        .set("role", role)
        .set("text", text)
        .set("files", files)
        .set("date", date)
        .set("images", images)
        .json();
}

std::expected<AssistantMessage, DecodingError> AssistantMessage::fromJSON(const JSON& json) {
    return decodeRecord<AssistantMessage>(json, "AssistantMessage", [](const ObjectReader& r) {
        AssistantMessage m;
        m.id = r.required<std::string>("id");
        m.role = r.required<AssistantRole>("role");
        m.text = r.required<std::string>("text");
        m.files = r.required<std::vector<std::string>>("files");
        m.date = r.required<Date>("date");
        // Images may be missing from the JSON and then stay nullopt, which operator== tells apart
        // from an empty list; files, by contrast, must be present.
        m.images = r.optional<std::vector<std::string>>("images");
        return m;
    });
}

}  // namespace VelmarCore
