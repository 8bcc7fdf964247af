// Every text key the application's views and models hand to the lookup has
// wording in both shipped tables; a missing one shows up as the raw key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "Velmarix/Overview/OverviewSelection.h"
#include "VelmarOnboarding/TextTables.h"

namespace {

const std::filesystem::path sourceRoot = VELMAR_SOURCE_ROOT;
const std::regex keyLiteral(R"re("([a-z][a-z0-9_]*(?:\.[a-z0-9_]+)+)")re");

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The argument text of each `.text(` call, up to its closing parenthesis.
std::vector<std::string> lookupArguments(const std::string& source) {
    std::vector<std::string> calls;
    for (auto at = source.find(".text("); at != std::string::npos; at = source.find(".text(", at + 1)) {
        std::size_t i = at + 6;
        int depth = 1;
        bool quoted = false;
        for (; i < source.size() && depth > 0; ++i) {
            const char c = source[i];
            if (quoted) {
                if (c == '\\') ++i;
                else if (c == '"') quoted = false;
            } else if (c == '"') quoted = true;
            else if (c == '(') ++depth;
            else if (c == ')') --depth;
        }
        calls.push_back(source.substr(at + 6, i - at - 6));
    }
    return calls;
}

// Keys the models keep (error, phase and feedback keys) and the views show later.
bool heldKey(const std::string& key) {
    static const std::set<std::string> families{"projects", "organization", "overview", "terminal", "persona",
                                                "resource",  "agent",        "color",    "git",      "launch",
                                                "notes",     "health",       "system_notifications"};
    return families.contains(key.substr(0, key.find('.')));
}

std::set<std::string> usedKeys() {
    std::set<std::string> keys;
    for (const char* module : {"src/Velmarix", "src/VelmarTerminal"}) {
        // The features' own folders, not their tests.
        for (auto it = std::filesystem::recursive_directory_iterator(sourceRoot / module);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            const auto& entry = *it;
            const auto name = entry.path().filename();
            if (entry.is_directory() && (name == "tests" || name == "TestSupport")) {
                it.disable_recursion_pending();
                continue;
            }
            const auto extension = entry.path().extension();
            if (extension != ".cpp" && extension != ".h") continue;
            const std::string source = read(entry.path());
            for (const auto& call : lookupArguments(source))
                for (std::sregex_iterator m(call.begin(), call.end(), keyLiteral), end; m != end; ++m)
                    keys.insert((*m)[1]);
            for (std::sregex_iterator m(source.begin(), source.end(), keyLiteral), end; m != end; ++m) {
                // A symbol's name ("terminal.fill") is no text key.
                const auto at = static_cast<std::size_t>(m->position());
                const auto lineStart = source.rfind('\n', at);
                const auto before = source.substr(lineStart == std::string::npos ? 0 : lineStart, at - (lineStart == std::string::npos ? 0 : lineStart));
                if (before.find("Symbol") != std::string::npos) continue;
                if (heldKey((*m)[1])) keys.insert((*m)[1]);
            }
        }
    }
    for (auto tool : Velmarix::OverviewProjectTools::allCases())
        keys.insert("overview.tool." + Velmarix::OverviewProjectTools::rawValue(tool));
    return keys;
}

TEST(ViewTexts, EveryKeyTheViewsLookUpHasTextsInBothTables) {
    const auto keys = usedKeys();
    // The scan must see the views at all, or it proves nothing.
    for (const char* known : {"projects.title", "color.hue", "terminal.overflow.title", "projects.git.receiving"})
        EXPECT_TRUE(keys.contains(known)) << known;
    const auto resources = sourceRoot / "src/VelmarOnboarding/resources";
    for (const char* code : {"en", "de"}) {
        auto table = VelmarOnboarding::TextTables::read(resources / (std::string(code) + ".lproj/Localizable.json"));
        ASSERT_TRUE(table) << code;
        for (const auto& key : keys) EXPECT_TRUE(table->contains(key)) << code << " lacks " << key;
    }
}

// A card and the branch section show these keys whenever git's answer is
// missing: no repository, but also git failing or its output over the limit.
// Their wording must hold for each of those.
TEST(ViewTexts, TheTextsForAMissingGitAnswerClaimNoMoreThanThat) {
    const auto resources = sourceRoot / "src/VelmarOnboarding/resources";
    const std::map<std::string, std::map<std::string, std::string>> expected{
        {"en", {{"overview.git_unavailable", "Git status unavailable"},
                {"project.branch.no_repository", "Branches unavailable"}}},
        {"de", {{"overview.git_unavailable", "Git-Status nicht verfügbar"},
                {"project.branch.no_repository", "Branches nicht verfügbar"}}}};
    for (const auto& [code, texts] : expected) {
        auto table = VelmarOnboarding::TextTables::read(resources / (code + ".lproj/Localizable.json"));
        ASSERT_TRUE(table) << code;
        for (const auto& [key, text] : texts) {
            ASSERT_TRUE(table->contains(key)) << code << " " << key;
            EXPECT_EQ(table->at(key), text) << code << " " << key;
        }
    }
}

}  // namespace
