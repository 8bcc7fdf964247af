/*
 * Prepares the launch of an assistant bridge and clears away what dead bridges left behind. A
 * launch gets a folder named by a fresh id, a configuration file in it, a current record beside it
 * and a shell script that waits for the previous bridge's marker to go before it starts the new
 * one. For Codex it also picks a socket path, after sweeping the socket folder. The cleaning rests
 * on two tests: a marker is stale when its lock can be taken, and a socket when a connection to it
 * is refused. Markers and sockets that fail their test are left in place.
 */
#include "VelmarRuntime/AssistantLaunchPreparation.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/AssistantLaunchInfo.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/FileDescriptor.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarRuntime/CodexBackgroundScripts.h"

namespace VelmarRuntime::AssistantLaunchPreparation {

namespace fs = std::filesystem;
using VelmarCore::AssistantFileError;

namespace {

// Only a system error keeps its error code; a decoding error keeps its message. Any other kind is
// reported as a path that is not private to the user.
CommandFailure failure(std::string_view what, const fs::path& path, const AssistantFileError& error) {
    std::string text = std::string(what) + " " + path.string();
    if (error.kind == AssistantFileError::Kind::system) return CommandFailure::system(error.code, text + ": " + error.message);
    if (error.kind == AssistantFileError::Kind::decoding) return CommandFailure(text + ": " + error.message);
    return CommandFailure(text + ": not a private file or folder of the user");
}

}  // namespace

// An empty optional equals neither kind, so an unknown harness is unsupported.
bool supportsHarness(std::optional<HarnessKind> harness) {
    return harness == HarnessKind::claude || harness == HarnessKind::codex;
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// is written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string quote(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'";
    return out;
}

// Writes everything the bridge needs and returns the command without running it. Any failure to
// prepare or write returns early, so a command is handed out only when the whole set is in place.
std::expected<AssistantLaunchCommand, SessionError> prepare(const HarnessStatusContext& context,
                                                            const VelmarCore::VelmarProject& project,
                                                            const VelmarCore::AgentSession& session,
                                                            const fs::path& identityDirectory, const std::string& bridge,
                                                            const std::vector<std::string>& arguments) {
    namespace files = VelmarCore::AssistantFiles;
    if (!session.personaID()) return std::unexpected(PersonaActivationFailure::unsupportedHarness);
    // The session's own harness wins over the project's.
    const std::string harnessID = session.harnessID().value_or(project.harnessID());
    const auto harness = harnessKind(harnessID);
    if (!supportsHarness(harness)) return std::unexpected(PersonaActivationFailure::unsupportedHarness);

    const fs::path assistant = identityDirectory / "assistant";
    if (auto made = files::prepareDirectory(assistant); !made)
        return std::unexpected(failure("Cannot prepare", assistant, made.error()));

    // Anything wrong with the previous record just means there is none.
    std::optional<VelmarCore::AssistantLaunchInfo> previous;
    // Looked up before the new record is written below, because the script has to wait for the
    // launch that came before this one.
    if (auto found = files::launch(session.id(), project.id(), assistant)) previous = *found;

    // A fresh id per launch keeps the folder, its commands and the socket apart from those of a
    // bridge that may still be running.
    const auto launchID = VelmarCore::UUID::random();
    const fs::path launchFolder = assistant / launchID.lowercaseString();
    if (auto made = files::prepareDirectory(launchFolder / "commands"); !made)
        return std::unexpected(failure("Cannot prepare", launchFolder / "commands", made.error()));

    std::optional<std::string> endpoint;
    if (harness == HarnessKind::codex) {
        const fs::path sockets = CodexBackgroundLaunchConfiguration::defaultSocketRoot();
        if (auto made = files::prepareDirectory(sockets); !made)
            return std::unexpected(failure("Cannot prepare", sockets, made.error()));
        // Housekeeping only: the count is ignored and a failed sweep does not stop the launch.
        sweepSocketFolder(sockets);
        endpoint = "unix://" + (sockets / ("codex-" + launchID.lowercaseString() + ".sock")).string();
    }

    VelmarCore::AssistantLaunchInfo info{project.id(), session.id(), launchID, harnessID, launchFolder.string(), endpoint};

    std::optional<std::string> resume = session.resumeConversationID();
    if (harness == HarnessKind::codex) {
        // A record still marked pending means there is no Codex conversation to resume yet, so a
        // new one is started. For Claude the session's resume id is kept as it is.
        if (auto record = VelmarCore::PersonaConversation::read(session.id()); record && record->pending.value_or(false))
            resume.reset();
    }

    VelmarCore::AssistantLaunchConfiguration configuration{info, session.harnessPath(), arguments, project.rootPath(),
                                                           resume, identityDirectory.string()};
    // The configuration goes first, so that current.json never names a launch whose configuration
    // failed to be written.
    if (auto written = files::write(configuration, launchFolder / "config.json", true); !written)
        return std::unexpected(failure("Cannot write", launchFolder / "config.json", written.error()));
    if (auto written = files::write(info, assistant / "current.json", true); !written)
        return std::unexpected(failure("Cannot write", assistant / "current.json", written.error()));

    // The mask carries over to the bridge, so files it creates are closed to other users by
    // default.
    std::string script = "#!/bin/sh\numask 077\n";
    // A killed bridge's marker would hold the next start for 160 checks and
    // then refuse it: one nobody holds goes before the script waits.
    if (previous) removeUnheldMarker(fs::path(previous->directory) / "active");
    // The loop gives up on its 160th check, before sleeping again. That makes 159 sleeps of 0.05
    // seconds, or about 8 seconds, for the old bridge to remove its marker; then the script exits
    // with 69 and starts nothing.
    if (previous) {
        const std::string marker = quote((fs::path(previous->directory) / "active").string());
        script += "attempt=0\n";
        script += "while [ -e " + marker + " ]; do\n";
        script += "  attempt=$((attempt + 1))\n";
        script += "  if [ \"$attempt\" -ge 160 ]; then exit 69; fi\n";
        script += "  sleep 0.05\n";
        script += "done\n";
    }
    // exec puts the bridge in the shell's place, so it keeps the process id that was launched.
    // Each word is quoted, since paths may hold spaces or quotes.
    script += "exec " + quote(bridge) + " " + quote("--assistant-bridge") + " " +
              quote((launchFolder / "config.json").string()) + "\n";
    auto written = context.write(script, "assistant-launch.sh");
    if (!written) return std::unexpected(written.error());
    // Naming the shell here means the script needs no execute permission.
    return AssistantLaunchCommand{{"/bin/sh", written->string()}, endpoint};
}

}  // namespace VelmarRuntime::AssistantLaunchPreparation

namespace VelmarRuntime::AssistantLaunchPreparation {

namespace fs = std::filesystem;

namespace {

// Nobody listens on (or, for a datagram socket, is bound to) the socket.
bool abandonedSocket(const fs::path& path) {
    // lstat does not follow links, so a link to a socket fails the test, as do other file types
    // and sockets not private to the user.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || !VelmarPlatform::isUserOnlyStatus(st)) return false;
    struct sockaddr_un address {};
    // A path that fills sun_path leaves no room for the ending zero, and a shortened one would ask
    // about a different socket. Such a path is never reported as abandoned.
    if (path.native().size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        // Non-blocking, so that a live server with a full queue cannot hold up the sweep.
        VelmarPlatform::FileDescriptor fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return false;
        // Someone accepted the connection, so the socket is in use.
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return false;
        if (errno == EPROTOTYPE) continue;  // the other kind of socket
        // Only a refusal shows that nobody is there. Other errors, such as a full queue, leave the
        // socket alone.
        return errno == ECONNREFUSED;
    }
    return false;
}

// The folder's remove takes files only; a socket goes by its name.
bool unlinkSocket(const VelmarPlatform::OpenFolder& folder, const std::string& name) {
    return ::unlinkat(folder.descriptor(), name.c_str(), 0) == 0;
}

}  // namespace

// Returns true only when the marker was there, nobody held it and it was removed. A missing folder
// is not created on the way.
bool removeUnheldMarker(const fs::path& marker) {
    VelmarPlatform::FolderRules rules;
    rules.create = false;
    auto folder = VelmarPlatform::Folder(marker.parent_path(), rules).open();
    if (!folder) return false;
    const std::string name = marker.filename().string();
    // Without a marker there is nothing to lock or remove.
    if (!folder->status(name)) return false;
    // Taken without waiting: a live bridge's lock refuses it at once.
    auto lock = folder->lock(name);
    if (!lock) return false;
    // The lock is still held during the removal, so no bridge can take the marker between the test
    // and the removal.
    return folder->remove(name).has_value();
}

// Goes over one listing twice: first bridge markers with the sockets that belong to them, then
// sockets that have no marker. Returns the number of names removed, or zero when the folder cannot
// be opened or listed.
std::size_t sweepSocketFolder(const fs::path& folder) {
    VelmarPlatform::FolderRules rules;
    rules.create = false;
    auto opened = VelmarPlatform::Folder(folder, rules).open();
    if (!opened) return 0;
    auto names = opened->names(4096);
    if (!names) return 0;
    std::size_t removed = 0;
    const std::set<std::string> present(names->begin(), names->end());
    for (const auto& name : *names) {
        if (!name.starts_with("codex-")) continue;
        // Only a bridge's marker ("true") has an owner to ask; the session
        // server's script marks its socket with an empty file and no lock.
        if (name.ends_with(".sock.active")) {
            auto content = opened->read(name, 64);
            if (!content || *content != "true") continue;
            // A marker that is still held protects its sockets as well.
            if (!removeUnheldMarker(folder / name)) continue;
            ++removed;
            // codex-1.sock.active gives codex-1.sock, and with it codex-1.sock.voice and
            // codex-1.sock.vui. Each one in the listing is still tested on its own before it goes.
            const std::string socket = name.substr(0, name.size() - std::string_view(".active").size());
            for (const std::string& left : {socket, socket + ".voice", socket + ".vui"})
                if (present.contains(left) && abandonedSocket(folder / left) && unlinkSocket(*opened, left)) ++removed;
        }
    }
    // Sockets without any marker that nobody serves any longer.
    for (const auto& name : *names) {
        if (!name.starts_with("codex-")) continue;
        const bool voice = name.ends_with(".sock.voice") || name.ends_with(".sock.vui");
        if (!voice && !name.ends_with(".sock")) continue;
        // Voice sockets share the main socket's marker, so codex-1.sock.voice is looked up as
        // codex-1.sock.
        const std::string socket = voice ? name.substr(0, name.rfind('.')) : name;
        // Asks the disk and not the listing, which still holds markers removed above and lacks
        // those made since. Any marker spares the socket, whatever its content.
        if (fs::exists(folder / (socket + ".active"))) continue;
        // A socket already removed in the first pass is still in the listing, but its lstat fails
        // here, so it is not counted twice.
        if (abandonedSocket(folder / name) && unlinkSocket(*opened, name)) ++removed;
    }
    return removed;
}

}  // namespace VelmarRuntime::AssistantLaunchPreparation
