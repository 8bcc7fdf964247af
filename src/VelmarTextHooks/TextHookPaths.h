#pragma once
// Finds file paths in terminal text and turns a path text into an existing
// file or folder, with the line and column of a ":line[:column]" suffix. Only
// looks at the file system (existence, folder test, links); never opens or
// changes a file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarTextHooks/TextHookRecords.h"

namespace VelmarTextHooks {

struct TextHookPathCandidate {
    std::u16string text;
    TextRange range;
    bool operator==(const TextHookPathCandidate&) const = default;
};

// How many existence tests a caller may still make; each stat counts one.
// When none are left, paths resolve to nothing.
struct TextHookFileTests {
    std::int64_t left = 0;
};

class TextHookPaths {
public:
    // Ordered most promising first: quoted candidates as found, then the
    // unquoted ones longest first.
    static std::vector<TextHookPathCandidate> candidates(std::u16string_view text, std::int64_t offset,
                                                         std::stop_token stop = {});
    static std::optional<TextHookFile> resolve(std::string_view path, const TextHookContext& context,
                                               std::stop_token stop = {}, TextHookFileTests* tests = nullptr);
    static std::vector<std::string> editableRoots(std::string_view projectRoot,
                                                  const std::vector<std::string>& documentationDirectories);
    // Strictly inside one of the roots, both sides with links resolved.
    static bool contains(const std::filesystem::path& url, const std::vector<std::string>& roots);

    static const std::set<std::string>& noteExtensions();      // md, markdown, txt
    static const std::set<std::string>& markdownExtensions();  // md, markdown

    // The parts below are used by the matcher and the tests.
    static std::vector<TextHookPathCandidate> quotedCandidates(std::u16string_view text, std::int64_t offset,
                                                               std::int64_t low, std::int64_t high,
                                                               std::stop_token stop = {});
    static std::optional<TextHookFile> existingPath(std::string_view path, const TextHookContext& context,
                                                    std::stop_token stop = {}, TextHookFileTests* tests = nullptr);
    static std::string withoutQuotes(std::string_view text);
    // "~" and "~/…" to the home folder, "~user[/…]" to that user's; unchanged otherwise.
    static std::string expandingTilde(std::string_view path);
    // "." and ".." removed lexically, no trailing separator.
    static std::filesystem::path standardized(const std::filesystem::path& path);
    // Links resolved where the path exists; standardized otherwise.
    static std::filesystem::path resolvingSymlinks(const std::filesystem::path& path);
    // Lower-cased extension without the dot.
    static std::string extension(const std::filesystem::path& path);
};

}  // namespace VelmarTextHooks
