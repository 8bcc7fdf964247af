#pragma once
// The `files.*` family of the applet host API: files and folders the user
// picks in an open or save panel become grants in the applet's record, and
// later calls read, write and list through those grants only.
//
// Linux has no security-scoped bookmarks: a grant's bookmark is a small JSON
// record of the item's path, device, inode and kind. A folder grant ends when
// its folder is replaced; a file keeps its grant through an editor's atomic
// save. Every read opens the item through the confinement walk without
// following links and checks the open descriptor, so a FIFO or a file that
// grows while it is read never blocks or overruns the main thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletJSON.h"
#include "VelmarApplets/AppletRegistry.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/FileDescriptor.h"

namespace VelmarApplets {

inline constexpr std::int64_t maximumFileReadBytes = 33'554'432;
inline constexpr std::size_t maximumFileWriteBytes = 67'108'864;
inline constexpr std::size_t maximumListedEntries = 10'000;

struct AppletOpenPanelOptions {
    bool directory = false;  // folders only, one of them
    bool multiple = false;
    std::vector<std::string> nameFilters;  // "*.ext"; empty: any file
    std::string message;
    bool operator==(const AppletOpenPanelOptions&) const = default;
};

struct AppletSavePanelOptions {
    std::string name;  // pre-filled
    std::string message;
    bool operator==(const AppletSavePanelOptions&) const = default;
};

// The system's open and save panels; the application shows file dialogs,
// tests script the answers. Modal on the main thread.
class AppletFilePanels {
public:
    virtual ~AppletFilePanels() = default;
    // The chosen items in panel order; none when the panel was not confirmed.
    virtual std::optional<std::vector<std::filesystem::path>> open(const AppletOpenPanelOptions& options) = 0;
    virtual std::optional<std::filesystem::path> save(const AppletSavePanelOptions& options) = 0;
};

// The panel's filters for "extensions": dots trimmed, each as "*.ext" in
// lower and upper case. Empty when nothing usable is given.
std::vector<std::string> panelNameFilters(const nlohmann::json& extensions);

// What a grant keeps of the chosen item.
struct AppletFileBookmark {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string kind;  // "file" or "folder"

    static std::expected<AppletFileBookmark, AppletError> make(const std::filesystem::path& path, bool directory);
    static std::optional<AppletFileBookmark> decode(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> encoded() const;
    // Gone, of another kind, or (for a folder) another folder in its place.
    bool stale() const;
};

// The content object of a read from an open descriptor: a regular file of at
// most 32 MiB, read no further than one byte past the limit. `afterCheck`
// runs between the size check and the read (tests change the file there).
std::expected<AppletJSON::Object, AppletError> fileContent(const VelmarPlatform::FileDescriptor& file,
                                                           const std::function<void()>& afterCheck = {});
// The same through the confinement walk of `relative` below `base`.
std::expected<AppletJSON::Object, AppletError> fileContent(std::string_view relative, const std::filesystem::path& base);

// The bytes a write or an import carries: "base64" when it is a string, else "text".
std::expected<std::string, AppletError> fileBytes(const nlohmann::json& params);

// Replaces `name` in the open folder through a temporary file and a rename.
// The folder's mode is left alone; an existing file keeps its permission
// bits, a new one gets 0666 less the umask.
std::expected<void, AppletError> replaceFile(const VelmarPlatform::FileDescriptor& folder, const std::string& name,
                                             std::string_view bytes);

// Appends unless a grant with the same id is already there; true when appended.
bool appendGrantOnce(std::vector<AppletGrant>& grants, const AppletGrant& grant);

// What the family needs of the applet service.
class AppletFilesHost {
public:
    virtual ~AppletFilesHost() = default;
    // The record's grants, or the record lookup's failure.
    virtual std::expected<std::vector<AppletGrant>, AppletError> fileGrants(const VelmarCore::UUID& id) = 0;
    // Appends to the record and writes the registry; a failed write is the
    // error while the grant stays in memory.
    virtual std::expected<void, AppletError> appendFileGrant(const VelmarCore::UUID& id, const AppletGrant& grant) = 0;
    // The consent prompt; true only for "Allow".
    virtual bool confirm(const std::string& title, const std::string& message) = 0;
};

class AppletFiles {
public:
    explicit AppletFiles(AppletFilesHost& host) : host_(host) {}

    // No panels installed: every panel counts as cancelled.
    AppletFilePanels* panels = nullptr;

    // Every method whose name begins with "files.".
    std::expected<AppletJSON, AppletError> files(const std::string& method, const nlohmann::json& params,
                                                 const AppletInstallation& installation);
    std::expected<AppletGrant, AppletError> fileGrant(const std::filesystem::path& item, bool writable, bool directory,
                                                      const VelmarCore::UUID& installation);

private:
    std::expected<AppletJSON, AppletError> open(const nlohmann::json& params, const AppletInstallation& installation,
                                                bool grantOnly);
    std::expected<AppletJSON, AppletError> save(const nlohmann::json& params, const AppletInstallation& installation);
    std::expected<AppletJSON, AppletError> withToken(const std::string& method, const nlohmann::json& params,
                                                     const AppletInstallation& installation);

    AppletFilesHost& host_;
};

}  // namespace VelmarApplets
