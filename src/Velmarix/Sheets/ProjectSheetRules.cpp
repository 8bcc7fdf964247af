/*
 * Decides, from plain values, what the edit and persona sheets offer, accept and report. The
 * functions keep no state, so a sheet can ask again after each keystroke. Failures are sorted into
 * duplicate and everything else.
 */
#include "Velmarix/Sheets/ProjectSheetRules.h"

#include <unicode/unistr.h>

#include <algorithm>

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"
#include "VelmarRuntime/PersonaResumeAdapter.h"
#include "Velmarix/Sheets/ProjectCreationModel.h"

namespace Velmarix {

namespace {

bool isDuplicate(const VelmarProjects::ProjectError& error) {
    // The error is a variant; get_if yields null when it holds something other than a
    // ProjectFailure, and that counts as no duplicate.
    const auto* failure = std::get_if<VelmarProjects::ProjectFailure>(&error);
    return failure && *failure == VelmarProjects::ProjectFailure::duplicate;
}

}  // namespace

std::vector<std::string> editHarnesses(const std::string& projectHarness, const std::vector<std::string>& available) {
    std::vector<std::string> list{projectHarness};
    list.insert(list.end(), available.begin(), available.end());
    // Sorting comes first because std::unique removes only neighbouring equals.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

std::string normalizedAbbreviation(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper();
    std::string upper;
    unicode.toUTF8String(upper);
    // Cut after the case mapping, which can lengthen the text: "straße" has six characters,
    // becomes "STRASSE" with seven, and is kept as "STRASS".
    return VelmarCore::graphemePrefix(upper, 6).first;
}

bool projectEditValid(std::string_view name, std::string_view abbreviation, std::string_view root,
                      const std::string& harness, const std::vector<std::string>& harnesses) {
    if (VelmarCore::trimmingWhitespaceAndNewlines(name).empty()) return false;
    // Letters and digits of ASCII are single bytes, so a byte count is the
    // character count here; anything wider fails the letter test.
    if (!ProjectCreationModel::validAbbreviation(abbreviation)) return false;
    // Only emptiness is tested; whether the folder exists is not looked at here.
    if (root.empty()) return false;
    return std::find(harnesses.begin(), harnesses.end(), harness) != harnesses.end();
}

std::string projectEditErrorKey(const VelmarProjects::ProjectError& error) {
    return isDuplicate(error) ? "projects.duplicate" : "projects.edit_error";
}

bool personaNameValid(std::string_view name) {
    const auto trimmed = VelmarCore::trimmingWhitespaceAndNewlines(name);
    // Malformed bytes are refused before characters are counted.
    if (!VelmarCore::isValidUTF8(trimmed)) return false;
    const auto count = VelmarCore::graphemeCount(trimmed);
    // Counted after the trim, so 40 letters with blanks around them pass and 41 letters do not.
    if (count < 1 || count > 40) return false;
    return !VelmarCore::containsScalar(trimmed, VelmarCore::isControlOrFormat);
}

bool personaCreationValid(const std::optional<VelmarCore::AgentLaunchConfiguration>& configuration,
                          std::string_view name) {
    // Must come first, since the next check reads through the optional.
    if (!configuration) return false;
    if (!VelmarRuntime::PersonaResumeAdapter::supports(configuration->harnessID())) return false;
    return personaNameValid(name);
}

std::string personaCreationErrorKey(const VelmarProjects::ProjectError& error) {
    return isDuplicate(error) ? "persona.duplicate" : "persona.create_error";
}

}  // namespace Velmarix
