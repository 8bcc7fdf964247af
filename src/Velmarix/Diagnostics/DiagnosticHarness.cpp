/*
 * Maps harness values to their report texts and back by scanning one shared table, so both
 * directions agree. Matching is exact and case-sensitive; an unlisted text gives nullopt from the
 * strict lookup, which diagnosticHarness turns into `other`.
 */
#include "Velmarix/Diagnostics/DiagnosticHarness.h"

#include <array>
#include <utility>

namespace Velmarix {

namespace {

using Harness = DiagnosticHarness;

constexpr std::array<std::pair<Harness, std::string_view>, 6> harnesses{{
    {Harness::claude, "claude"},
    {Harness::codex, "codex"},
    {Harness::opencode, "opencode"},
    {Harness::gemini, "gemini"},
    {Harness::terminal, "terminal"},
    {Harness::other, "other"},
}};

}  // namespace

std::string_view caseName(Harness harness) {
    for (const auto& [value, name] : harnesses)
        if (value == harness) return name;
    // Reached only by a value outside the table, such as one cast from a stray integer.
    return "other";
}

std::optional<Harness> diagnosticHarnessNamed(std::string_view name) {
    for (const auto& [value, text] : harnesses)
        if (text == name) return value;
    return std::nullopt;
}

Harness diagnosticHarness(std::string_view identifier) {
    return diagnosticHarnessNamed(identifier).value_or(Harness::other);
}

}  // namespace Velmarix
