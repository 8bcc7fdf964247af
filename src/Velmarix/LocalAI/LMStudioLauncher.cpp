/*
 * Finds a desktop entry whose name is exactly "LM Studio" and hands it to gio as a detached
 * process. open asks desktopEntry, which walks the folders given to the constructor or, without
 * them, those derived from the environment, and tests each entry with namesLMStudio. Nothing is
 * cached, so each call searches again.
 */
#include "Velmarix/LocalAI/LMStudioLauncher.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/ChildProcess.h"

namespace Velmarix {

namespace fs = std::filesystem;

LMStudioLauncher::LMStudioLauncher(fs::path gio, std::optional<std::vector<fs::path>> applicationFolders)
    : gio_(std::move(gio)), folders_(std::move(applicationFolders)) {}

std::vector<fs::path> LMStudioLauncher::xdgApplicationFolders(const VelmarRuntime::Environment& environment) {
    std::vector<fs::path> folders;
    auto value = [&](const char* name) -> std::string {
        auto found = environment.find(name);
        return found == environment.end() ? std::string() : found->second;
    };
    std::string dataHome = value("XDG_DATA_HOME");
    // An empty variable counts as unset. With HOME=/home/a and no XDG_DATA_HOME the first folder
    // is /home/a/.local/share/applications; without either, no user folder is added.
    if (dataHome.empty() && !value("HOME").empty()) dataHome = value("HOME") + "/.local/share";
    if (!dataHome.empty()) folders.push_back(fs::path(dataHome) / "applications");
    std::string dataDirs = value("XDG_DATA_DIRS");
    if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
    // For "/a::b:/c" the pieces are "/a", "", "b" and "/c". The empty and the relative one are
    // dropped, which leaves /a/applications and /c/applications.
    for (std::size_t start = 0; start <= dataDirs.size();) {
        const auto colon = dataDirs.find(':', start);
        const auto piece = dataDirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!piece.empty() && fs::path(piece).is_absolute()) folders.push_back(fs::path(piece) / "applications");
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return folders;
}

bool LMStudioLauncher::namesLMStudio(const fs::path& entry) {
    std::ifstream in(entry);
    bool mainGroup = false;
    for (std::string line; std::getline(in, line);) {
        // getline keeps the carriage return of a CRLF file, which would make both the group and
        // the name comparison fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            mainGroup = line == "[Desktop Entry]";
            continue;
        }
        // The first Name= in the main group decides. Translated keys such as Name[de]= do not
        // match the prefix.
        if (mainGroup && line.starts_with("Name=")) return line.substr(5) == "LM Studio";
    }
    return false;
}

std::optional<fs::path> LMStudioLauncher::desktopEntry() const {
    std::vector<fs::path> folders;
    if (folders_) {
        folders = *folders_;
    } else {
        folders = xdgApplicationFolders(VelmarPlatform::processEnvironment());
    }
    for (const auto& folder : folders) {
        std::error_code error;
        std::vector<fs::path> entries;
        for (const auto& item : fs::recursive_directory_iterator(folder, error))
            if (item.path().extension() == ".desktop") entries.push_back(item.path());
        // Directory iteration has no defined order; sorting makes the choice among several matches
        // in one folder repeatable. Between folders, the earlier one wins.
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries)
            if (namesLMStudio(entry)) return entry;
    }
    return std::nullopt;
}

bool LMStudioLauncher::open() const {
    auto entry = desktopEntry();
    if (!entry) return false;
    // The application outlives gio and us: it starts detached, its
    // standard streams on the null device.
    auto environment = VelmarPlatform::processEnvironment();
    return VelmarRuntime::startDetachedProcess(gio_.string(), {"launch", entry->string()},
                                               VelmarRuntime::Environment(environment.begin(), environment.end()))
        .has_value();
}

}  // namespace Velmarix
