#pragma once
// Harness identifiers as the support report names them: anything unlisted
// is `other`, and `terminal` marks a terminal session.
#include <optional>
#include <string_view>

namespace Velmarix {

enum class DiagnosticHarness { claude, codex, opencode, gemini, terminal, other };

std::string_view caseName(DiagnosticHarness harness);
// Exact raw values only.
std::optional<DiagnosticHarness> diagnosticHarnessNamed(std::string_view name);
// An identifier of the live models reduced to the enumeration.
DiagnosticHarness diagnosticHarness(std::string_view identifier);

}  // namespace Velmarix
