/*
 * Finds the executables of tools on the local machine. Bundled tools go to the managed provider
 * registered under their identifier; external ones are looked up through a user override or an
 * ordered list of candidate paths, where the first executable file wins. The order in which
 * folders are collected is therefore the order of preference. External searches run under the
 * mutex, provider calls outside it.
 */
#include "VelmarDiscovery/LocalToolDiscovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"

namespace VelmarDiscovery {

namespace fs = std::filesystem;
using VelmarCore::ToolDescriptor;
using VelmarCore::ToolDetection;

namespace {

// Every entry of a folder, hidden ones included, in listing order; a folder
// that cannot be listed gives nothing.
std::vector<std::string> listEntries(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    // The entry belongs to the directory stream and may be overwritten by the next readdir, so the
    // name is copied into a string at once.
    while (auto* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

std::string trimSpacesAndTabs(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    // Both positions are inclusive, hence the 1: with two leading spaces before "/bin/zsh", b is 2
    // and e is 9, which gives 8 characters.
    return std::string(s.substr(b, e - b + 1));
}

std::vector<fs::path> shellsListing(const std::string& executable) {
    std::vector<fs::path> out;
    auto text = VelmarPlatform::readFile("/etc/shells", 1 << 20);
    if (!text) return out;
    // This view points into text, which must stay alive until the loop ends.
    std::string_view rest = *text;
    while (!rest.empty()) {
        // A last line without a line feed gives npos, and substr then takes everything that is
        // left.
        const auto nl = rest.find('\n');
        const auto line = trimSpacesAndTabs(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        // Asking for a leading slash also passes over comment lines, which begin with "#".
        if (line.empty() || line.front() != '/') continue;
        if (fs::path(line).filename() == executable) out.emplace_back(line);
    }
    return out;
}

}  // namespace

LocalToolDiscovery::LocalToolDiscovery(std::optional<std::vector<fs::path>> directories, ManagedTools managedTools)
    : configuredDirectories_(std::move(directories)), managedTools_(std::move(managedTools)) {}

bool LocalToolDiscovery::newerVersionFolder(const std::string& a, const std::string& b) {
    // Runs of digits compare as numbers, everything else byte by byte.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string_view na(a.data() + i, ie - i), nb(b.data() + j, je - j);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            // With leading zeros gone, the longer run is the larger number. For "v20.11.1" and
            // "v20.9.0" the runs 11 and 9 have 2 and 1 digits, so the first is newer. Nothing is
            // converted to an integer, so long runs cannot overflow.
            if (na.size() != nb.size()) return na.size() > nb.size();
            if (na != nb) return na > nb;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) > static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One name is used up here. The one with more left is newer, so "v18.1" comes before "v18".
    // Equal names give false, which sorting requires of its comparison.
    return a.size() - i > b.size() - j;
}

std::vector<fs::path> LocalToolDiscovery::defaultDirectories() {
    std::vector<std::string> list;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (true) {
            const auto colon = rest.find(':');
            const auto piece = rest.substr(0, colon);
            // Empty and relative PATH entries are left out, since they would depend on the current
            // folder: ":/usr/bin:." yields only /usr/bin.
            if (!piece.empty() && piece.front() == '/') list.emplace_back(piece);
            // Must come before the next substr: npos + 1 wraps to 0, and the last piece would
            // repeat forever.
            if (colon == std::string_view::npos) break;
            rest = rest.substr(colon + 1);
        }
    }
    const fs::path home = VelmarPlatform::homeDirectory();
    for (const char* sub : {".local/bin", ".opencode/bin", ".lmstudio/bin", ".bun/bin", ".cargo/bin", ".npm-global/bin"})
        list.push_back((home / sub).string());
    for (const char* fixed : {"/usr/local/bin", "/usr/bin", "/bin"}) list.emplace_back(fixed);

    const fs::path nvm = home / ".nvm/versions/node";
    auto versions = listEntries(nvm);
    // Listing order is arbitrary, so sorting puts the newest Node version first and its tools are
    // preferred over those of older versions.
    std::stable_sort(versions.begin(), versions.end(), newerVersionFolder);
    for (const auto& v : versions) list.push_back((nvm / v / "bin").string());

    const fs::path harnesses = VelmarPlatform::applicationSupportDirectory() / "Harnesses";
    for (const auto& entry : listEntries(harnesses)) list.push_back((harnesses / entry / "current").string());

    std::vector<fs::path> out;
    std::set<std::string> seen;
    // The first occurrence keeps its place, so PATH order outranks the fixed folders added later.
    // Paths compare as text: "/usr/bin" and "/usr/bin/" count as two.
    for (auto& p : list)
        if (seen.insert(p).second) out.emplace_back(p);
    return out;
}

bool LocalToolDiscovery::isExecutable(const fs::path& path) {
    // Anything but a folder that the user may execute, links followed.
    return VelmarPlatform::isExecutableFile(path, VelmarPlatform::ExecutableRule::notFolder);
}

std::optional<fs::path> LocalToolDiscovery::findExternal(const ToolDescriptor& tool,
                                                        const std::map<std::string, std::string>& overrides) {
    if (auto it = overrides.find(tool.id); it != overrides.end()) {
        // The user's choice is the only candidate: no fall-back to the search.
        const fs::path chosen(it->second);
        return isExecutable(chosen) ? std::optional(chosen) : std::nullopt;
    }
    std::vector<fs::path> candidates;
    // For zsh this path comes before even the configured folders.
    if (tool.id == "shell.zsh") candidates.emplace_back("/bin/zsh");
    // Configured folders replace the defaults entirely, and an empty list counts as configured.
    // The defaults are worked out anew on each search, so a Node version installed meanwhile is
    // noticed.
    const auto directories = configuredDirectories_ ? *configuredDirectories_ : defaultDirectories();
    for (const auto& dir : directories) candidates.push_back(dir / tool.executable);
    if (tool.category == VelmarCore::ToolCategory::shell)
        for (auto& p : shellsListing(tool.executable)) candidates.push_back(std::move(p));
    for (const auto& c : candidates)
        if (isExecutable(c)) return c;
    return std::nullopt;
}

std::vector<ToolDetection> LocalToolDiscovery::discover(const std::vector<ToolDescriptor>& tools,
                                                        const std::map<std::string, std::string>& overrides) {
    std::vector<ToolDetection> detections;
    detections.reserve(tools.size());
    for (const auto& tool : tools) {
        if (tool.provisioning == VelmarCore::ToolProvisioning::bundled) {
            auto it = managedTools_.find(tool.id);
            // A null provider is treated like a missing one. The tool still gets an entry with a
            // failure, so the result has one detection per requested tool, in the same order.
            if (it == managedTools_.end() || !it->second) {
                detections.emplace_back(tool, std::nullopt, std::nullopt, missingProviderFailure);
                continue;
            }
            // The provider may wait (it prepares the runtime); other calls run meanwhile.
            detections.push_back(it->second->resolve(tool));
            continue;
        }
        // Taken per tool and released at the end of the pass, so the lock isn't held when the next
        // tool turns out to be bundled and its provider waits.
        std::lock_guard lock(mutex_);
        // An external tool that isn't found has neither path nor failure text; callers recognise
        // it by the missing path.
        detections.emplace_back(tool, findExternal(tool, overrides), std::nullopt, std::nullopt);
    }
    return detections;
}

}  // namespace VelmarDiscovery
