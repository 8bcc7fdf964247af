/*
 * Reads and writes the applet root's two JSON files for the workspace model, with size limits on
 * what is read back. Both readers go through one bounded read, then parse the bytes and decode
 * them into typed values. When the launch-action file is present but unusable, the reason is kept
 * in the object, and the next save moves that file aside before writing a new one. Reading must
 * therefore come before saving, or a damaged file would be overwritten without a copy. The host
 * state has no such memory: a failed read yields no id.
 */
#include "Velmarix/Applets/AppletWorkspaceFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/JSONFile.h"
#include "VelmarPlatform/FileDescriptor.h"
#include "VelmarPlatform/FileSystem.h"
#include "Velmarix/Applets/AppletLanguage.h"

namespace Velmarix {

namespace {

// An absent file is normal on a first start, so `missing` keeps it apart from failures that
// readActions has to remember as a refusal.
struct ReadFailure {
    bool missing = false;
    std::string reason;
};

// Reads at most one byte past `limit`: a FIFO, a device or a file that grows
// neither blocks the main thread nor fills memory.
std::expected<std::string, ReadFailure> readBounded(const std::filesystem::path& path, std::uint64_t limit) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the file type can be
    // checked afterwards on the descriptor itself.
    VelmarPlatform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        // Copied at once, because building the message may call functions that change errno.
        const int code = errno;
        return std::unexpected(ReadFailure{code == ENOENT, fmt::format("cannot open {}: {}", path.string(), std::strerror(code))});
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(ReadFailure{false, fmt::format("cannot inspect {}: {}", path.string(), std::strerror(errno))});
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{false, path.string() + " is not a regular file"});
    // A file of exactly `limit` bytes passes: with a limit of 4096, 4096 is read and 4097 is
    // refused before any buffer is allocated.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(ReadFailure{false, fmt::format("{} is larger than {} bytes", path.string(), limit)});
    // The extra byte reveals growth after fstat. With a limit of 4096 the buffer holds 4097, and
    // filling it proves that the file is now too large.
    std::string bytes(static_cast<std::size_t>(limit) + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            // A signal interrupted the read before any data came, so the same range is tried
            // again.
            if (errno == EINTR) continue;
            return std::unexpected(ReadFailure{false, fmt::format("cannot read {}: {}", path.string(), std::strerror(errno))});
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit)
        return std::unexpected(ReadFailure{false, fmt::format("{} grew past {} bytes", path.string(), limit)});
    bytes.resize(filled);
    return bytes;
}

}  // namespace

AppletWorkspaceFiles::AppletWorkspaceFiles(std::filesystem::path root, VelmarPlatform::WallClock clock)
    : root_(std::move(root)), clock_(std::move(clock)) {}

std::vector<AppletLaunchAction> AppletWorkspaceFiles::readActions() {
    // Each reading starts without a refusal, so an earlier reason can't make a save move aside a
    // file that has since been read well.
    refusedActions_.reset();
    auto bytes = readBounded(launchActionsFile(), maximumLaunchActionBytes);
    if (!bytes) {
        if (!bytes.error().missing) refusedActions_ = bytes.error().reason;
        return {};
    }
    auto json = VelmarCore::parseJSON(*bytes);
    if (!json) {
        refusedActions_ = json.error().message;
        return {};
    }
    if (!json->is_array()) {
        refusedActions_ = "the launch actions are not a list";
        return {};
    }
    // One bad element discards the whole list.
    std::vector<AppletLaunchAction> actions;
    for (const auto& element : *json) {
        auto action = AppletLaunchAction::fromJSON(element);
        if (!action) {
            refusedActions_ = action.error().message;
            return {};
        }
        actions.push_back(std::move(*action));
    }
    return actions;
}

// Open, parse and decode failures all end as no id, and nothing is remembered, because persistOpen
// simply replaces this file.
std::optional<VelmarCore::UUID> AppletWorkspaceFiles::readRestoreID() const {
    auto bytes = readBounded(hostStateFile(), maximumHostStateBytes);
    if (!bytes) return std::nullopt;
    auto json = VelmarCore::parseJSON(*bytes);
    if (!json) return std::nullopt;
    auto state = AppletHostState::fromJSON(*json);
    if (!state) return std::nullopt;
    return state->openInstallationID;
}

std::expected<void, std::string> AppletWorkspaceFiles::saveActions(const std::vector<AppletLaunchAction>& actions,
                                                                   const std::string& language) {
    // Puts the translated prefix before a reason, so each failing step returns a complete message
    // for the user.
    const auto failed = [&](const std::string& reason) {
        return std::unexpected(appletText(language, "Could not save launch actions: ",
                                          "Startaktionen konnten nicht gespeichert werden: ") +
                               reason);
    };
    nlohmann::json list = nlohmann::json::array();
    for (const auto& action : actions) list.push_back(action.toJSON());
    const std::string encoded = VelmarCore::encodeJSON(list);
    // A file the next start would refuse to read is not written.
    if (encoded.size() > maximumLaunchActionBytes)
        return failed(appletText(language, "The launch actions would take more than 2,000,000 bytes.",
                                 "Die Startaktionen würden mehr als 2.000.000 Bytes belegen."));
    // Runs after the size check, so a list that is too large leaves the refused file in place. The
    // reason is cleared only once the move succeeded; until then, each further save tries the move
    // again instead of overwriting the file.
    if (refusedActions_) {
        auto aside = VelmarCore::moveRefusedAside(launchActionsFile(), *refusedActions_, clock_);
        if (!aside) return failed(aside.error().message);
        refusedActions_.reset();
    }
    if (auto written = VelmarPlatform::writeFileAtomically(launchActionsFile(), encoded); !written)
        return failed(written.error().message);
    return {};
}

std::expected<void, std::string> AppletWorkspaceFiles::persistOpen(const std::optional<VelmarCore::UUID>& installationID,
                                                                   const std::string& language) {
    // Without an id the state is still written, which replaces the id of an applet opened earlier.
    const std::string encoded = VelmarCore::encodeJSON(AppletHostState{installationID}.toJSON());
    if (auto written = VelmarPlatform::writeFileAtomically(hostStateFile(), encoded); !written)
        return std::unexpected(appletText(language, "Could not save applet state: ",
                                          "Applet-Arbeitsstand konnte nicht gespeichert werden: ") +
                               written.error().message);
    return {};
}

}  // namespace Velmarix
