/*
 * Works out the program's folders from environment variables, with defaults built on the home
 * folder or the user identifier. The functions only compute paths, except
 * privateTemporaryDirectory(), which also checks the folder it returns and may create it.
 */
#include "VelmarPlatform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Process.h"

namespace VelmarPlatform {
namespace {

std::filesystem::path environmentFolder(const char* name) {
    const char* v = std::getenv(name);
    // A relative value counts as unset, since it would change meaning with the working directory;
    // an empty one fails the same test.
    if (v == nullptr || *v != '/') return {};
    return std::filesystem::path(v);
}

}  // namespace

std::filesystem::path homeDirectory() {
    if (auto home = environmentFolder("HOME"); !home.empty()) return home;
    // The entry lies in static storage that a later lookup may overwrite; the returned path takes
    // its own copy of the text.
    if (const passwd* pw = ::getpwuid(currentUser()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path applicationSupportDirectory() {
    auto base = environmentFolder("XDG_DATA_HOME");
    if (base.empty()) base = homeDirectory() / ".local/share";
    return base / "Velmarix";
}

std::filesystem::path configurationDirectory() {
    auto base = environmentFolder("XDG_CONFIG_HOME");
    if (base.empty()) base = homeDirectory() / ".config";
    return base / "Velmarix";
}

std::filesystem::path privateSocketDirectory() {
    return std::filesystem::path("/tmp/velmarix-" + std::to_string(currentUser()));
}

std::filesystem::path backgroundSocketDirectory() {
    return std::filesystem::path("/tmp/velmarix-background-" + std::to_string(currentUser()));
}

std::expected<std::filesystem::path, std::string> privateTemporaryDirectory() {
    if (auto runtime = environmentFolder("XDG_RUNTIME_DIR"); !runtime.empty()) {
        // A runtime folder that fails the check is passed over without an error; only a failure of
        // the fallback reaches the caller.
        if (checkPrivateDirectory(runtime)) return runtime;
    }
    const std::filesystem::path fallback = privateSocketDirectory();
    if (auto ok = ensurePrivateDirectory(fallback); !ok) {
        return std::unexpected("private temporary folder " + fallback.string() + ": " + ok.error().message);
    }
    return fallback;
}

}  // namespace VelmarPlatform
