/*
 * Carries out an applet's file methods. Open, grant and save go through the user's panel and
 * record a grant with the host; its id is the token that read, write and list must present later.
 * A token call finds the grant, checks that its bookmark still fits the disk and checks the
 * relative path before it touches content. Reading ends in `fileContent` and writing in
 * `replaceFile`, both of which work on opened descriptors. Failures come back as `AppletError`
 * values.
 */
#include "VelmarApplets/AppletFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "VelmarApplets/AppletPaths.h"
#include "VelmarCore/Text.h"
#include "VelmarPlatform/Base64.h"
#include "VelmarCore/TextRules.h"

namespace VelmarApplets {

namespace fs = std::filesystem;
using VelmarPlatform::FileDescriptor;

namespace {

const char* const expired = "Folder permission expired. Select it again in applet settings.";
// Given for a wrong file type as well as for size, so a folder or a pipe gets this message too.
const char* const tooLarge = "Only regular files up to 32 MB may be read.";

std::string lastComponent(const fs::path& path) { return path.filename().string(); }

// 32 is the distance between the two cases in ASCII. Bytes of multi-byte UTF-8 characters fall
// outside both ranges and stay as they are, whatever the locale.
std::string asciiCase(std::string text, bool upper) {
    for (auto& c : text) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

// A member that is null comes back as a pointer to a JSON null, so callers must still test the
// type.
const nlohmann::json* field(const nlohmann::json& params, const char* key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

// Only a JSON true counts; an absent member, null, 1 or "true" reads as false.
bool flag(const nlohmann::json& params, const char* key) {
    const auto* value = field(params, key);
    return value && value->is_boolean() && value->get<bool>();
}

// A member of another type reads as absent instead of failing, so the caller's default or its own
// error applies.
std::optional<std::string> text(const nlohmann::json& params, const char* key) {
    const auto* value = field(params, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Where both hold a key, the value from `more` wins.
AppletJSON::Object merged(AppletJSON::Object base, const AppletJSON::Object& more) {
    for (const auto& [key, value] : more) base[key] = value;
    return base;
}

// The folder that holds `path`, opened for reading (and for fsync).
std::expected<FileDescriptor, AppletError> openParent(const fs::path& path) {
    // O_PATH would not do here, because fsync refuses such a descriptor.
    FileDescriptor folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(AppletPaths::systemError(errno));
    return folder;
}

// The chosen item itself, never through a link in its place. Its name came
// from the user's panel, so the relative-path rule for applet paths (which
// refuses ":" and "\\") has nothing to say about it.
std::expected<AppletJSON::Object, AppletError> chosenContent(const fs::path& item) {
    // O_PATH is enough, as this folder only serves as the starting point for openat.
    FileDescriptor folder(::open(item.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(AppletPaths::systemError(errno));
    // O_NONBLOCK keeps the open from waiting for a writer if the item is a pipe; `fileContent`
    // then refuses it by type. O_NOFOLLOW covers the last component only, which is why the folder
    // is opened first.
    FileDescriptor file(::openat(folder.get(), item.filename().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        // ELOOP is how O_NOFOLLOW reports a link in the item's place; it gets a clearer message
        // than the system's.
        if (errno == ELOOP) return std::unexpected(AppletError::denied("Symbolic links cannot be followed."));
        return std::unexpected(AppletPaths::systemError(errno));
    }
    return fileContent(file);
}

}  // namespace

// Unusable entries are skipped, not reported, and the order is kept: [".PNG", 5, "tar.gz"] gives
// "*.png", "*.PNG", "*.tar.gz", "*.TAR.GZ".
std::vector<std::string> panelNameFilters(const nlohmann::json& extensions) {
    std::vector<std::string> filters;
    if (!extensions.is_array()) return filters;
    for (const auto& element : extensions) {
        if (!element.is_string()) continue;
        std::string extension = element.get<std::string>();
        // Dots are cut at both ends. In "..txt." the first other character is at 2 and the last at
        // 4, so three characters from 2 give "txt". An empty text or one of dots alone finds
        // nothing and is skipped.
        const auto first = extension.find_first_not_of('.');
        if (first == std::string::npos) continue;
        extension = extension.substr(first, extension.find_last_not_of('.') - first + 1);
        // Characters of the filter syntax would make it match more than one extension.
        if (extension.find_first_of("/*?[]() ;") != std::string::npos) continue;
        // An extension without letters, such as "7", gives the same filter in both rounds, and so
        // can a repeated entry; the search keeps one copy.
        for (bool upper : {false, true}) {
            std::string filter = "*." + asciiCase(extension, upper);
            if (std::find(filters.begin(), filters.end(), filter) == filters.end()) filters.push_back(std::move(filter));
        }
    }
    return filters;
}

// ---- bookmarks ------------------------------------------------------------------

std::expected<AppletFileBookmark, AppletError> AppletFileBookmark::make(const fs::path& path, bool directory) {
    // stat follows links, so a link must be refused before this call, as `fileGrant` does. A path
    // that does not exist fails here and gets no bookmark.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(AppletPaths::systemError(errno));
    return AppletFileBookmark{path.string(), static_cast<std::uint64_t>(st.st_dev),
                              static_cast<std::uint64_t>(st.st_ino), directory ? "folder" : "file"};
}

// The keys and the unsigned numbers must match what `decode` demands, or stored grants would read
// as expired.
std::vector<std::uint8_t> AppletFileBookmark::encoded() const {
    const std::string text = nlohmann::json{{"path", path}, {"device", device}, {"inode", inode}, {"kind", kind}}.dump();
    return {text.begin(), text.end()};
}

std::optional<AppletFileBookmark> AppletFileBookmark::decode(const std::vector<std::uint8_t>& bytes) {
    // The last argument turns parse exceptions off; broken bytes give a discarded value, tested
    // next.
    auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto path = json.find("path");
    auto device = json.find("device");
    auto inode = json.find("inode");
    auto kind = json.find("kind");
    // A negative or fractional number, such as -1 or 2.5, is not of the unsigned type and is
    // refused before the conversion below could change its value.
    if (path == json.end() || !path->is_string() || device == json.end() || !device->is_number_unsigned() ||
        inode == json.end() || !inode->is_number_unsigned() || kind == json.end() || !kind->is_string())
        return std::nullopt;
    AppletFileBookmark bookmark{path->get<std::string>(), device->get<std::uint64_t>(), inode->get<std::uint64_t>(),
                                kind->get<std::string>()};
    // `stale` treats whatever is not "file" as a folder, so other kinds must stop here.
    if (bookmark.kind != "file" && bookmark.kind != "folder") return std::nullopt;
    return bookmark;
}

// A file only has to be a regular file at its path: `replaceFile` puts a new inode there, so
// comparing inodes would expire a grant at its first write. A folder must still be the very one
// chosen, so another folder moved to the same path makes the bookmark stale.
bool AppletFileBookmark::stale() const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;
    if (kind == "file") return !S_ISREG(st.st_mode);
    return !S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != device ||
           static_cast<std::uint64_t>(st.st_ino) != inode;
}

// ---- content --------------------------------------------------------------------

std::expected<AppletJSON::Object, AppletError> fileContent(const FileDescriptor& file,
                                                           const std::function<void()>& afterCheck) {
    // The check asks the descriptor, not the path, so it speaks of the same file that is read
    // below even if the name is given to another meanwhile.
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(AppletPaths::systemError(errno));
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > maximumFileReadBytes)
        return std::unexpected(AppletError::invalid(tooLarge));
    // Runs between the check and the first read, the moment at which the file may still change
    // size.
    if (afterCheck) afterCheck();
    // Sized by the check, but read up to one byte past the limit: that byte
    // tells a file that grew since.
    const std::size_t limit = static_cast<std::size_t>(maximumFileReadBytes) + 1;
    // The extra byte also spares a resize: a 10-byte file gets 11 bytes, the first read can fill
    // 10 and the next one finds the end in the spare byte. A file that grew makes the buffer
    // double, 11 to 22 and on up to the limit.
    std::string bytes(std::min(static_cast<std::size_t>(st.st_size) + 1, limit), '\0');
    std::size_t total = 0;
    while (total < limit) {
        // There must be room before the read, because asking for zero bytes returns 0 and would
        // pass for the end of the file.
        if (total == bytes.size()) bytes.resize(std::min(bytes.size() * 2, limit));
        const ssize_t n = ::read(file.get(), bytes.data() + total, bytes.size() - total);
        // A signal came before any byte was read; nothing is lost by trying again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(AppletPaths::systemError(errno));
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    if (total > static_cast<std::size_t>(maximumFileReadBytes)) return std::unexpected(AppletError::invalid(tooLarge));
    // Cuts off the zero bytes that the buffer was filled with but the file did not supply.
    bytes.resize(total);
    // Encoding and size must be taken before `bytes` is moved into "text" below. The size counts
    // bytes, not characters.
    AppletJSON::Object content{{"base64", AppletJSON::string(VelmarPlatform::base64Encode(bytes))},
                               {"size", AppletJSON::number(static_cast<double>(bytes.size()))}};
    // Content that is not valid UTF-8 has no "text" member, and the applet must use "base64".
    if (VelmarCore::isValidUTF8(bytes)) content["text"] = AppletJSON::string(std::move(bytes));
    return content;
}

std::expected<AppletJSON::Object, AppletError> fileContent(std::string_view relative, const fs::path& base) {
    // O_NONBLOCK again, so that a pipe inside the folder cannot hold up the open.
    auto file = AppletPaths::openContained(relative, base, O_RDONLY | O_NONBLOCK);
    if (!file) return std::unexpected(file.error());
    return fileContent(*file);
}

// If both members are given, "base64" wins. A "base64" that is not text reads as absent and "text"
// is tried. An empty "text" is valid content and makes an empty file.
std::expected<std::string, AppletError> fileBytes(const nlohmann::json& params) {
    std::string bytes;
    if (auto base64 = text(params, "base64")) {
        auto decoded = VelmarPlatform::base64DecodeText(*base64);
        if (!decoded) return std::unexpected(AppletError::invalid("Invalid base64 file content."));
        bytes = std::move(*decoded);
    } else if (auto plain = text(params, "text")) {
        bytes = std::move(*plain);
    } else {
        return std::unexpected(AppletError::invalid("File content is required."));
    }
    // The bound is on the decoded bytes; the base64 text itself is about a third longer.
    if (bytes.size() > maximumFileWriteBytes) return std::unexpected(AppletError::invalid("File exceeds 64 MB."));
    return bytes;
}

// Its own writer: a file of the user's project keeps its permission bits and
// a new one gets the umask's, where the shared writer sets one fixed mode.
std::expected<void, AppletError> replaceFile(const FileDescriptor& folder, const std::string& name,
                                             std::string_view bytes) {
    // Stays empty for a new name and for anything that is not a regular file. A link under this
    // name is not followed: the rename below replaces the link itself and leaves its target alone.
    std::optional<mode_t> keptMode;
    struct stat st {};
    // The permission bits stay; set-user-ID and set-group-ID go, as they do
    // when the kernel sees a file rewritten in place.
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        keptMode = st.st_mode & 0777;
    // The temporary file lies in the target's own folder so that the rename stays on one file
    // system and swaps the content in one step. The random name together with O_EXCL keeps two
    // writers from sharing a file.
    const std::string temporary = ".velmarix-" + VelmarCore::UUID::random().lowercaseString() + ".tmp";
    // Created with 0666 so that the umask decides a new file's mode.
    FileDescriptor out(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return std::unexpected(AppletPaths::systemError(errno));
    // The code is passed in by value, so `unlinkat` cannot overwrite it through errno. A failure
    // that left errno at 0 is reported as EIO.
    auto fail = [&](int code) -> std::expected<void, AppletError> {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return std::unexpected(AppletPaths::systemError(code ? code : EIO));
    };
    // The umask has already cut the mode at creation: a file kept at 0664 under umask 022 would
    // come out as 0644 without this.
    if (keptMode && ::fchmod(out.get(), *keptMode) != 0) return fail(errno);
    // The content must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (!out.writeAll(bytes) || ::fsync(out.get()) != 0) return fail(errno);
    // Closing can still report a write error, so it is checked while the old file is in place.
    if (!out.close()) return fail(errno);
    // Until this succeeds the old file is untouched. The folder sync after it makes the new name
    // last; its result is ignored because the content has already been replaced.
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) return fail(errno);
    (void)::fsync(folder.get());
    return {};
}

// Grants are compared by id alone. As `fileGrant` draws a new id at each call, choosing the same
// item twice gives two grants.
bool appendGrantOnce(std::vector<AppletGrant>& grants, const AppletGrant& grant) {
    if (std::any_of(grants.begin(), grants.end(), [&](const AppletGrant& g) { return g.id == grant.id; })) return false;
    grants.push_back(grant);
    return true;
}

// ---- the family -----------------------------------------------------------------

std::expected<AppletGrant, AppletError> AppletFiles::fileGrant(const fs::path& item, bool writable, bool directory,
                                                               const VelmarCore::UUID& installation) {
    struct stat st {};
    // This must come before the bookmark, whose stat would follow the link. If lstat itself fails,
    // the call goes on and `make` reports the error.
    if (::lstat(item.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(AppletError::denied("Select the original file instead of a symbolic link."));
    auto bookmark = AppletFileBookmark::make(item, directory);
    if (!bookmark) return std::unexpected(bookmark.error());
    AppletGrant grant;
    // This id is the token handed to the applet.
    grant.id = VelmarCore::UUID::random().uuidString();
    grant.kind = directory ? "folder" : "file";
    grant.label = std::string(writable ? "Read/write" : "Read") + std::string(grantSeparator) + item.string();
    grant.path = item.string();
    grant.bookmark = bookmark->encoded();
    grant.writable = writable;
    // The grant is returned only once the host has stored it, so the applet gets no token that a
    // later call could not find.
    if (auto stored = host_.appendFileGrant(installation, grant); !stored) return std::unexpected(stored.error());
    return grant;
}

// The first three methods need no token because the user chooses in a panel. Any other name goes
// to `withToken`, so an unknown method without a valid grant gets the grant error first.
std::expected<AppletJSON, AppletError> AppletFiles::files(const std::string& method, const nlohmann::json& params,
                                                          const AppletInstallation& installation) {
    if (method == "files.open") return open(params, installation, false);
    if (method == "files.grant") return open(params, installation, true);
    if (method == "files.save") return save(params, installation);
    return withToken(method, params, installation);
}

std::expected<AppletJSON, AppletError> AppletFiles::open(const nlohmann::json& params,
                                                         const AppletInstallation& installation, bool grantOnly) {
    AppletOpenPanelOptions options;
    // files.grant is for folders alone. files.open can choose a folder too, through "directory",
    // and then returns it without content. Multiple choice and name filters are passed on for
    // files only.
    options.directory = grantOnly || flag(params, "directory");
    if (!options.directory) {
        options.multiple = flag(params, "multiple");
        if (const auto* extensions = field(params, "extensions")) options.nameFilters = panelNameFilters(*extensions);
    }
    options.message = VelmarCore::withVisibleMarksOnOneLine(installation.manifest.name) + ": choose " +
                      (options.directory ? "a folder to grant access to" : "files to open");
    // Without panels the call ends like a cancelled one.
    auto chosen = panels ? panels->open(options) : std::nullopt;
    if (!chosen) return std::unexpected(AppletError::denied("File selection cancelled."));
    // "write" counts for files.grant only; files.open gives read-only grants even if the applet
    // asks for more.
    const bool writable = grantOnly && flag(params, "write");
    if (writable) {
        std::string paths;
        for (const auto& item : *chosen) paths += (paths.empty() ? "" : ", ") + item.string();
        // Asked before the first grant is made, so a refusal leaves nothing stored.
        if (!host_.confirm("Allow writing to this folder?",
                           VelmarCore::withVisibleMarksOnOneLine(installation.manifest.name) + " will be able to create and change files in " + VelmarCore::withVisibleMarksOnOneLine(paths) + "."))
            return std::unexpected(AppletError::denied("Write access cancelled."));
    }
    AppletJSON::Array entries;
    for (const auto& item : *chosen) {
        auto grant = fileGrant(item, writable, options.directory, installation.id);
        if (!grant) return std::unexpected(grant.error());
        // Both directory members carry the same value, here and in files.list.
        AppletJSON::Object entry{{"name", AppletJSON::string(lastComponent(item))},
                                 {"path", AppletJSON::string(item.string())},
                                 {"token", AppletJSON::string(grant->id)},
                                 {"directory", AppletJSON::boolean(options.directory)},
                                 {"isDirectory", AppletJSON::boolean(options.directory)}};
        if (!options.directory) {
            auto content = chosenContent(item);
            if (!content) return std::unexpected(content.error());
            entry = merged(std::move(entry), *content);
        }
        entries.push_back(AppletJSON::object(std::move(entry)));
    }
    // files.open returns an array even for a single item, while files.grant returns the entry
    // itself. With nothing chosen, files.grant returns an empty object, since an empty array has
    // no front to take.
    if (!grantOnly) return AppletJSON::array(std::move(entries));
    return entries.empty() ? AppletJSON::object({}) : entries.front();
}

std::expected<AppletJSON, AppletError> AppletFiles::save(const nlohmann::json& params,
                                                         const AppletInstallation& installation) {
    // The content is checked before the panel opens, so the user is not asked where to put
    // something that cannot be written.
    auto bytes = fileBytes(params);
    if (!bytes) return std::unexpected(bytes.error());
    std::string name = text(params, "name").value_or("export.json");
    // Only the last part is offered as a name: "../out/a.json" becomes "a.json". It is a
    // suggestion; the path written is the one the panel returns.
    if (const auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    auto chosen = panels ? panels->save({name, "Save a file from " + VelmarCore::withVisibleMarksOnOneLine(installation.manifest.name)}) : std::nullopt;
    if (!chosen || chosen->empty()) return std::unexpected(AppletError::denied("Save cancelled."));
    auto folder = openParent(*chosen);
    if (!folder) return std::unexpected(folder.error());
    if (auto written = replaceFile(*folder, lastComponent(*chosen), *bytes); !written)
        return std::unexpected(written.error());
    // The grant comes after the write because its bookmark needs an existing file. It is writable,
    // so the applet can save again with files.write without another panel.
    auto grant = fileGrant(*chosen, true, false, installation.id);
    if (!grant) return std::unexpected(grant.error());
    return AppletJSON::object({{"name", AppletJSON::string(lastComponent(*chosen))},
                               {"path", AppletJSON::string(chosen->string())},
                               {"token", AppletJSON::string(grant->id)}});
}

std::expected<AppletJSON, AppletError> AppletFiles::withToken(const std::string& method, const nlohmann::json& params,
                                                              const AppletInstallation& installation) {
    // One error serves for a missing token, a failed lookup of the grants and an unknown token, so
    // the applet cannot tell them apart.
    const AppletError noGrant = AppletError::denied("A valid file or folder grant is required.");
    const auto token = text(params, "token");
    if (!token) return std::unexpected(noGrant);
    auto grants = host_.fileGrants(installation.id);
    if (!grants) return std::unexpected(noGrant);
    // Grants of other kinds or without a path are passed over even when the id fits; `grant.path`
    // is dereferenced below and relies on this.
    auto found = std::find_if(grants->begin(), grants->end(), [&](const AppletGrant& g) {
        return g.id == *token && (g.kind == "file" || g.kind == "folder") && g.path;
    });
    if (found == grants->end()) return std::unexpected(noGrant);
    const AppletGrant grant = *found;
    const bool folderGrant = grant.kind == "folder";

    // The grant's own path counts only when there is no bookmark; otherwise the path that was
    // checked with the bookmark replaces it. A bookmark that cannot be decoded is treated as
    // expired.
    fs::path root = *grant.path;
    if (grant.bookmark) {
        auto bookmark = AppletFileBookmark::decode(*grant.bookmark);
        if (!bookmark || bookmark->stale()) return std::unexpected(AppletError::denied(expired));
        root = bookmark->path;
    }

    // An absent "path", or one that is not text, means the granted item itself.
    const std::string relative = text(params, "path").value_or("");
    if (!relative.empty() && !folderGrant) return std::unexpected(AppletError::denied("This permission covers one file only."));
    if (!relative.empty()) {
        // files.write may name a file that does not exist yet, so it is not held to this.
        const bool mustExist = method == "files.read" || method == "files.list";
        if (auto inside = AppletPaths::contained(relative, root, mustExist); !inside) return std::unexpected(inside.error());
    } else {
        struct stat st {};
        // A failing lstat is let through; the open that follows reports the error.
        if (::lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return std::unexpected(AppletError::denied("Symbolic links cannot be followed."));
    }
    // Only the last component of this is used, as the name in the answer and of the file to write.
    // Folders are opened from `root` and `relative`, not from this path.
    const fs::path target = relative.empty() ? root : (root / relative).lexically_normal();

    if (method == "files.read") {
        // A folder token without a path gets as far as `fileContent`, which refuses it because it
        // is not a regular file.
        auto content = relative.empty() ? chosenContent(root) : fileContent(relative, root);
        if (!content) return std::unexpected(content.error());
        return AppletJSON::object(merged(
            {{"name", AppletJSON::string(lastComponent(target))}, {"token", AppletJSON::string(*token)}}, *content));
    }
    if (method == "files.write") {
        if (!grant.writable) return std::unexpected(AppletError::denied("This file grant is read-only."));
        auto bytes = fileBytes(params);
        if (!bytes) return std::unexpected(bytes.error());
        // The folder that holds the target, reached through the same walk.
        std::expected<FileDescriptor, AppletError> folder = std::unexpected(AppletError::invalid(""));
        // With "notes/a.txt" the slash is at 5, so "notes" is opened and "a.txt" replaced in it.
        // With "a.txt" the granted folder itself is opened, and with no path the folder around the
        // granted item.
        const auto slash = relative.rfind('/');
        if (relative.empty()) {
            // For a folder token this leads to a rename onto a directory, which the system
            // refuses, and the temporary file is removed again.
            folder = openParent(root);
        } else if (slash == std::string::npos) {
            // The root is the granted folder itself (its identity was checked above).
            FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd) folder = std::unexpected(AppletPaths::systemError(errno));
            else folder = std::move(fd);
        } else {
            folder = AppletPaths::openContained(relative.substr(0, slash), root, O_RDONLY | O_DIRECTORY);
        }
        if (!folder) return std::unexpected(folder.error());
        if (auto written = replaceFile(*folder, lastComponent(target), *bytes); !written)
            return std::unexpected(written.error());
        return AppletJSON::boolean(true);
    }
    if (method == "files.list") {
        if (!folderGrant) return std::unexpected(AppletError::denied("A folder grant is required."));
        auto opened = relative.empty()
                          ? [&]() -> std::expected<FileDescriptor, AppletError> {
                                // O_NOFOLLOW repeats the link check at the open itself, in case a
                                // link took the folder's place after the lstat above.
                                FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                                if (!fd) return std::unexpected(AppletPaths::systemError(errno));
                                return fd;
                            }()
                          : AppletPaths::openContained(relative, root, O_RDONLY | O_DIRECTORY);
        if (!opened) return std::unexpected(opened.error());
        // `fdopendir` takes over the descriptor it is given and `closedir` closes it. The copy
        // leaves `opened` usable for the lookups below.
        const int listed = ::dup(opened->get());
        DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
        if (!dir) {
            // Saved first, since close may change errno. When `fdopendir` fails, the copy still
            // has to be closed here.
            const int code = errno;
            if (listed >= 0) ::close(listed);
            return std::unexpected(AppletPaths::systemError(code));
        }
        std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
        std::vector<std::string> names;
        // `readdir` returns null both at the end and on an error; errno, cleared beforehand, tells
        // the two apart.
        errno = 0;
        while (dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            names.emplace_back(name);
            // Checked while reading, so a huge folder stops early. Links count towards the bound
            // although they are left out of the answer.
            if (names.size() > maximumListedEntries)
                return std::unexpected(AppletError::invalid("Directory contains too many entries."));
        }
        if (errno != 0) return std::unexpected(AppletPaths::systemError(errno));
        // Sorted by bytes, so "B" comes before "a".
        std::stable_sort(names.begin(), names.end());
        // Paths are relative to the granted folder: "a.txt" listed under "notes" becomes
        // "notes/a.txt", which can be sent back as "path" with the same token.
        const std::string prefix = relative.empty() ? "" : relative + "/";
        AppletJSON::Array listing;
        for (const auto& name : names) {
            struct stat st {};
            // Looked up in the opened folder, not by path, so the details belong to the folder
            // that was listed. Without the flag a link would show its target's type and escape the
            // test below.
            if (::fstatat(opened->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return std::unexpected(AppletPaths::systemError(errno));
            if (S_ISLNK(st.st_mode)) continue;
            const bool isFolder = S_ISDIR(st.st_mode);
            // Folders and special files report 0.
            const double size = S_ISREG(st.st_mode) ? static_cast<double>(st.st_size) : 0;
            listing.push_back(AppletJSON::object({{"name", AppletJSON::string(name)},
                                                  {"path", AppletJSON::string(prefix + name)},
                                                  {"directory", AppletJSON::boolean(isFolder)},
                                                  {"isDirectory", AppletJSON::boolean(isFolder)},
                                                  {"token", AppletJSON::string(*token)},
                                                  {"size", AppletJSON::number(size)}}));
        }
        return AppletJSON::array(std::move(listing));
    }
    // Reached only with a valid grant and an accepted path.
    return std::unexpected(AppletError::invalid("Unknown file method."));
}

}  // namespace VelmarApplets
