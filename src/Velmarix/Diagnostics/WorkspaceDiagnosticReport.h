#pragma once
// The support report's shared values. The report itself is captured and
// encoded elsewhere; its harness enumeration is used by every section.
#include <optional>
#include <string_view>

namespace Velmarix {

struct WorkspaceDiagnosticReport {
    // Harness identifiers as the report names them: anything unlisted is `other`.
    enum class Harness { claude, codex, opencode, gemini, terminal, other };
};

std::string_view caseName(WorkspaceDiagnosticReport::Harness harness);
// Exact raw values only.
std::optional<WorkspaceDiagnosticReport::Harness> diagnosticHarnessNamed(std::string_view name);
// An identifier of the live models reduced to the enumeration.
WorkspaceDiagnosticReport::Harness diagnosticHarness(std::string_view identifier);

}  // namespace Velmarix
