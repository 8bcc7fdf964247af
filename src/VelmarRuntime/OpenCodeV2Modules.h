#pragma once
// The module texts of the OpenCode version-2 plug-in package.
#include <map>
#include <string>
#include <string_view>

namespace VelmarRuntime::OpenCodeV2Modules {

extern const std::string_view rootModule;       // "root.mjs"
extern const std::string_view questionsModule;  // "questions.mjs"
extern const std::string_view terminalTemplate; // "tui.mjs" before embedding
extern const std::string_view serverTemplate;   // "index.mjs" before embedding
extern const std::string_view packageManifest;  // "package.json"

// Replaces each "@@NAME@@" marker with its value in one pass, so an embedded
// value is never scanned again.
std::string compose(std::string_view text, const std::map<std::string, std::string, std::less<>>& values);

}  // namespace VelmarRuntime::OpenCodeV2Modules
