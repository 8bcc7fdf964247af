/*
 * Installs the bundle into the runtime root and hands out its path only once the installed copy
 * has passed its checks. A request comes in through resolve or prepare: the first caller does the
 * work, and callers that arrive meanwhile wait on its future. The work checks the source's
 * signature before reading its manifest, because the manifest's id becomes a folder name. A new
 * copy is built in a staging folder and renamed into place, so a half-written bundle never stands
 * under the final name. The mutex guards only the shared future, not the installation.
 */
#include "VelmarRuntime/BundledTmux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>


#include "VelmarCore/JSONFile.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/FileDescriptor.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/SystemLog.h"

namespace VelmarRuntime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t maxManifestBytes = 64 * 1024;
// Applies to each command on its own, not to the whole check. One preparation can run up to five:
// "-V", the three probe steps and a cleanup kill when the last step fails.
constexpr auto checkTimeout = 5s;
constexpr std::int64_t checkOutputLimit = 65536;

const VelmarPlatform::SystemLog& log() {
    static const VelmarPlatform::SystemLog instance("local.dravenli.velmarix", "TmuxRuntime");
    return instance;
}

// Takes the code as an argument, so that callers read errno right after the failed call, before
// the formatting here can change it.
CommandFailure fileFailure(int code, std::string_view what, const fs::path& path) {
    return CommandFailure::system(code, fmt::format("{} {}: {}", what, path.string(), std::strerror(code)));
}

CommandFailure fileFailure(const VelmarPlatform::FileError& error) {
    return CommandFailure::system(error.code, error.message);
}

std::expected<RuntimeManifest, CommandFailure> readManifest(const fs::path& bundle) {
    auto manifest = VelmarCore::readRecordFile<RuntimeManifest>(bundle / "Contents/Resources/runtime.json",
                                                                maxManifestBytes);
    if (!manifest) {
        // Only a missing manifest gets an errno, ENOENT. Other read failures carry code 0 and are
        // told apart by their message.
        int code = manifest.error().kind == VelmarCore::JSONFileError::Kind::missing ? ENOENT : 0;
        return std::unexpected(CommandFailure::system(code, manifest.error().message));
    }
    return *manifest;
}

// The id becomes a single path component, so "/" must not pass: "3.5a-1" is accepted, "a/b", "a_b"
// and any non-ASCII byte are not.
bool validGenerationIdentifier(std::string_view id) {
    // "." and ".." would name the runtime root or its parent.
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Looks at the entry itself, so a dangling link counts as present. Any lstat failure, not just a
// missing entry, counts as absent.
bool entryExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Best effort: an error is dropped, and what could not be removed stays behind.
void removeTree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Copies a tree as it is: folders, regular files with their modes and times,
// symbolic links as links (so that a check of the copy sees them). Anything
// else fails.
std::expected<void, CommandFailure> copyTree(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return std::unexpected(fileFailure(errno, "Cannot inspect", from));
    // Taken before the contents are read, since reading can move the access time.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISDIR(st.st_mode)) {
        // Fails when the target exists, so a copy never merges into an older tree. The folder
        // stays writable by its owner while it is filled; a source mode such as 0555 would block
        // new entries if set now.
        if (::mkdir(to.c_str(), 0700) != 0) return std::unexpected(fileFailure(errno, "Cannot create folder", to));
        std::error_code ec;
        for (fs::directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
            if (ec) break;
            if (auto copied = copyTree(it->path(), to / it->path().filename()); !copied) return copied;
        }
        // Catches a failed open as well as a failed step: either error turns the iterator into the
        // end one, so the loop stops without reporting it.
        if (ec) return std::unexpected(fileFailure(ec.value(), "Cannot read folder", from));
        // Set once the entries are in, and by chmod because mkdir's mode is cut by the umask. The
        // times follow last, since each added entry moves the folder's modification time.
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0) {
            return std::unexpected(fileFailure(errno, "Cannot set the mode of", to));
        }
        ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        // The target text is copied unresolved, so a relative link now points relative to its new
        // place.
        auto target = fs::read_symlink(from, ec);
        if (ec) return std::unexpected(fileFailure(ec.value(), "Cannot read link", from));
        if (::symlink(target.c_str(), to.c_str()) != 0) return std::unexpected(fileFailure(errno, "Cannot link", to));
        return {};
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(fileFailure(EINVAL, "Cannot copy special file", from));
    // O_NOFOLLOW makes the open fail if a link has replaced the file since the lstat above.
    VelmarPlatform::FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return std::unexpected(fileFailure(errno, "Cannot open", from));
    // O_EXCL refuses an existing file instead of overwriting it. The final mode waits until the
    // contents are written.
    VelmarPlatform::FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::unexpected(fileFailure(errno, "Cannot create", to));
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(fileFailure(errno, "Cannot read", from));
        if (n == 0) break;
        if (!out.writeAll(std::string_view(buffer, static_cast<std::size_t>(n))))
            return std::unexpected(fileFailure(errno, "Cannot write", to));
    }
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return std::unexpected(fileFailure(errno, "Cannot set the mode of", to));
    ::futimens(out.get(), times);
    // Some file systems report a failed write only on close, so its result decides whether the
    // copy succeeded.
    if (!out.close()) return std::unexpected(fileFailure(errno, "Cannot close", to));
    return {};
}

}  // namespace

BundledTmux::BundledTmux(fs::path appBundleURL, std::optional<fs::path> runtimeRoot)
    : BundledTmux(std::move(appBundleURL), std::move(runtimeRoot), tmuxSigningPublicKey()) {}

// Checks and copies nothing: a missing or altered bundle shows only in prepare().
BundledTmux::BundledTmux(fs::path appBundleURL, std::optional<fs::path> runtimeRoot, const SigningPublicKey& signingKey,
                         fs::path probeParent)
    : source_(appBundleURL / "Contents/Helpers/VelmarTmux.bundle"),
      destinationRoot_(runtimeRoot ? *runtimeRoot : VelmarPlatform::applicationSupportDirectory() / "Runtimes"),
      signingKey_(signingKey),
      probeParent_(std::move(probeParent)) {}

BundledTmux::Result BundledTmux::prepare() {
    std::unique_lock lock(mutex_);
    if (preparation_) {
        // The copy is taken under the lock because the working caller resets preparation_ when
        // done; it keeps the result alive after that. Waiting happens unlocked, so further callers
        // can still join.
        auto shared = *preparation_;
        lock.unlock();
        return shared.get();
    }
    std::promise<Result> promise;
    // Published before the lock is released, so a second caller finds it and does not start its
    // own installation.
    preparation_ = promise.get_future().share();
    auto shared = *preparation_;
    lock.unlock();

    // Runs on the calling thread without the lock, so that others may join.
    Result result = installAndCheck();
    // A caller that arrives between this and the reset below gets the finished result at once;
    // after the reset, the next one starts a new check.
    promise.set_value(result);
    lock.lock();
    preparation_.reset();
    lock.unlock();
    return shared.get();
}

// Runs or joins a full preparation on each call. A failure is not returned as an error but as the
// text in the last field, with path and version left empty.
ToolDetection BundledTmux::resolve(const ToolDescriptor& tool) {
    auto installed = prepare();
    if (!installed) return ToolDetection{tool, std::nullopt, std::nullopt, installed.error().errorDescription()};
    auto manifest = readManifest(*installed);
    if (!manifest) return ToolDetection{tool, std::nullopt, std::nullopt, manifest.error().errorDescription()};
    return ToolDetection{tool, *installed / "Contents/MacOS/tmux", manifest->version, std::nullopt};
}

BundledTmux::Result BundledTmux::installAndCheck() {
    if (auto verified = verifySignature(source_); !verified) return std::unexpected(verified.error());
    auto manifest = readManifest(source_);
    if (!manifest) return std::unexpected(manifest.error());
    if (!validGenerationIdentifier(manifest->id)) {
        return std::unexpected(CommandFailure("Invalid runtime generation identifier"));
    }
    if (auto made = VelmarPlatform::createDirectories(destinationRoot_, 0700); !made) {
        return std::unexpected(fileFailure(made.error()));
    }
    const fs::path generation = destinationRoot_ / manifest->id;
    const fs::path installed = generation / "VelmarTmux.bundle";

    // Tests for the bundle, not just its generation folder, so an empty folder still counts as not
    // installed. An existing copy is not replaced: if it was altered, the checks below fail.
    if (!entryExists(installed)) {
        // Lies in the runtime root so that the rename stays within one file system. The random
        // name keeps concurrent installs apart.
        const fs::path staging = destinationRoot_ / (".install-" + VelmarCore::UUID::random().uuidString());
        if (::mkdir(staging.c_str(), 0700) != 0) return std::unexpected(fileFailure(errno, "Cannot create folder", staging));
        // A lambda, so that each early return still reaches the staging cleanup below.
        auto installing = [&]() -> std::expected<void, CommandFailure> {
            const fs::path staged = staging / "VelmarTmux.bundle";
            if (auto copied = copyTree(source_, staged); !copied) return copied;
            // Checks what was actually copied, in case the source changed after its own check.
            if (auto verified = verifySignature(staged); !verified) return verified;
            // A rename onto a non-empty folder fails, so a finished install is never overwritten.
            const bool moved = ::rename(staging.c_str(), generation.c_str()) == 0;
            if (!moved) {
                // Saved first, because the lstat in entryExists can change errno.
                int code = errno;
                // Another install finished first: its copy is as good as ours.
                if (!entryExists(installed)) {
                    return std::unexpected(fileFailure(code, "Cannot move into place", staging));
                }
            }
            log().info(fmt::format("installed the tmux runtime {} into {}{}", manifest->id, generation.string(),
                                   moved ? "" : " (another install finished first)"));
            return {};
        }();
        // Gone after a successful rename; still there after a failure or a lost race.
        if (entryExists(staging)) removeTree(staging);
        if (!installing) return std::unexpected(installing.error());
    }

    if (auto verified = verifySignature(installed); !verified) return std::unexpected(verified.error());
    auto installedManifest = readManifest(installed);
    if (!installedManifest) return std::unexpected(installedManifest.error());
    // Catches an application bundle whose manifest changed while its id stayed the same: the older
    // copy is still validly signed, so the signature alone would not show it.
    if (*installedManifest != *manifest) return std::unexpected(CommandFailure("Installed runtime manifest mismatch"));

    // The complete environment of the checks: nothing set in this process, such as the user's own
    // TERMINFO, reaches tmux.
    const Environment environment = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", VelmarPlatform::homeDirectory().string()},
        {"LANG", "en_US.UTF-8"},
        {"TERM", "xterm-256color"},
        {"TERMINFO", (installed / "Contents/Resources/terminfo").string()},
    };
    auto printed = runner_.run(installed / "Contents/MacOS/tmux", {"-V"}, environment, checkTimeout, checkOutputLimit);
    if (!printed) return std::unexpected(printed.error());
    // An exact comparison: for version "3.4" only "tmux 3.4" passes.
    if (*printed != "tmux " + manifest->version) {
        return std::unexpected(CommandFailure("Unexpected tmux version: " + *printed));
    }
    if (auto probed = probe(installed, environment); !probed) return std::unexpected(probed.error());
    return installed;
}

// The exact reason goes only to the log; the caller gets a general message with the path.
std::expected<void, CommandFailure> BundledTmux::verifySignature(const fs::path& bundle) const {
    if (auto verified = BundleSignature::verify(bundle, codeIdentifier, signingKey_); !verified) {
        log().error(fmt::format("signature check of {} failed: {}", bundle.string(), verified.error()));
        return std::unexpected(CommandFailure("Bundled tmux signature verification failed: " + bundle.string()));
    }
    return {};
}

std::expected<void, CommandFailure> BundledTmux::probe(const fs::path& bundle, const Environment& environment) {
    // Kept short because a Unix socket path is limited to about 108 bytes on Linux:
    // "/tmp/vx-check-" (14), the UUID (36) and "/s" (2) make 52.
    const fs::path folder = probeParent_ / ("vx-check-" + VelmarCore::UUID::random().uuidString());
    if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(fileFailure(errno, "Cannot create folder", folder));
    // The parent is shared: use the folder only as the private one just made.
    if (!VelmarPlatform::checkPrivateDirectory(folder)) {
        removeTree(folder);
        return std::unexpected(fileFailure(EPERM, "Not a private folder", folder));
    }
    const fs::path tmux = bundle / "Contents/MacOS/tmux";
    auto step = [&](std::vector<std::string> arguments) {
        // An own socket and an empty configuration keep the user's running tmux server and
        // settings out of the test.
        std::vector<std::string> all = {"-S", (folder / "s").string(), "-f", "/dev/null"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runner_.run(tmux, all, environment, checkTimeout, checkOutputLimit);
    };
    // Order matters: create, find, remove. "=" asks for the exact name instead of a prefix match,
    // and the sleep ends the session after 15 s even if no kill gets through.
    const std::vector<std::vector<std::string>> steps = {
        {"new-session", "-d", "-s", "health", "/bin/sleep", "15"},
        {"has-session", "-t", "=health"},
        {"kill-session", "-t", "=health"},
    };
    std::expected<void, CommandFailure> result;
    for (const auto& arguments : steps) {
        // A failed step can leave the server running, so a kill is tried and its outcome ignored;
        // the first error is the one returned.
        if (auto ran = step(arguments); !ran) {
            (void)step({"kill-session", "-t", "=health"});
            result = std::unexpected(ran.error());
            break;
        }
    }
    removeTree(folder);
    return result;
}

}  // namespace VelmarRuntime
