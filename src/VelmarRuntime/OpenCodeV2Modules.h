#pragma once
// The OpenCode plug-in modules: version 1's status module and the
// version-2 package. The JavaScript lives in plugins/*.mjs beside this
// header and is embedded at build time.
#include <map>
#include <string>
#include <string_view>

namespace VelmarRuntime::OpenCodeV2Modules {

extern const std::string_view rootModule;       // "root.mjs"
extern const std::string_view questionsModule;  // "questions.mjs"
extern const std::string_view terminalTemplate; // "tui.mjs" before embedding
extern const std::string_view serverTemplate;   // "index.mjs" before embedding
extern const std::string_view packageManifest;  // "package.json"
extern const std::string_view statusTemplate;   // "opencode-status.mjs" (version 1) before embedding

// Replaces each "@@NAME@@" marker with its value in one pass, so an embedded
// value is never scanned again.
std::string compose(std::string_view text, const std::map<std::string, std::string, std::less<>>& values);

}  // namespace VelmarRuntime::OpenCodeV2Modules
