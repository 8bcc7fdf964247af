/*
 * Gives applets read access to files on an SFTP server, one approved file or folder at a time. A
 * grant request is checked, confirmed through the host, resolved on the server and stored as an
 * `AppletGrant` whose `path` holds the source as JSON; the grant's id is the token that later
 * requests carry. Listing turns the token back into a source and passes every folder through
 * `target`, which refuses links and paths outside the root. Remote work runs through
 * `withRemoteClient`, and its completion step checks the applet's standing again before handing
 * out a result. Clients, jobs and the active job are kept per installation.
 */
#include "VelmarApplets/AppletRemoteFiles.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "VelmarApplets/AppletPatterns.h"
#include "VelmarApplets/SFTPSSHConfiguration.h"
#include "VelmarPlatform/Process.h"
#include "VelmarCore/TextRules.h"

namespace VelmarApplets {

namespace {

const char* const changedSource = "The remote source changed. Select and authorize it again.";
const char* const revoked = "Remote permission was revoked. Select the source again.";
const char* const busy = "Another remote operation is active. Wait or cancel it first.";

// Invisible characters could make a path look different in a confirmation from what it is. Format
// characters include zero-width joiners and the marks that change writing direction, not just line
// breaks and tabs.
bool hasControlOrFormat(const std::string& text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        // `U8_NEXT` gives a negative value for malformed UTF-8, which is treated like a forbidden
        // character.
        if (c < 0) return true;
        const auto category = u_charType(c);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return true;
    }
    return false;
}

// Composes text to NFC, so that "e" followed by U+0301 compares equal to the single character
// U+00E9. If ICU reports an error the input comes back unchanged, which suits a sort key but gives
// no promise of normal form.
std::string normalized(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString out = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string bytes;
    out.toUTF8String(bytes);
    return bytes;
}

// Trailing slashes are dropped first, so "/var/log/" gives "log" and not an empty name. The root
// has no last component and stands for itself.
std::string lastComponent(const std::string& path) {
    if (path == "/") return "/";
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// JSON numbers are doubles here, so a size is exact up to 2^53 bytes. A missing modification time
// becomes null, not zero, which would read as a real date.
AppletJSON entryObject(const std::string& path, const std::string& name, const SFTPAttributes& a) {
    return AppletJSON::object({{"path", AppletJSON::string(path)},
                               {"name", AppletJSON::string(name)},
                               {"type", AppletJSON::string(a.type)},
                               {"size", AppletJSON::number(static_cast<double>(a.size))},
                               {"modifiedAt", a.modifiedAt ? AppletJSON::number(*a.modifiedAt) : AppletJSON::null()}});
}

}  // namespace

AppletError remoteFailure(const SFTPError& error) { return AppletError::unavailable(error.description()); }

// Adds the user and port just when they are set, for example "ann@files:2222" or plain "files".
// The text is for display in the confirmation and the grant's label.
std::string connectionText(const SFTPConnection& c) {
    std::string text = c.user ? *c.user + "@" : "";
    text += c.host;
    if (c.port) text += ":" + std::to_string(*c.port);
    return text;
}

nlohmann::json AppletRemoteSource::toJSON() const {
    return {{"connection", connection.toJSON()}, {"requestedPath", requestedPath}, {"root", root}, {"directory", directory}};
}

// Reads what `toJSON` wrote. A missing member or a wrong type gives `nullopt` without a reason,
// and callers treat such a grant as not usable.
std::optional<AppletRemoteSource> AppletRemoteSource::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto c = json.find("connection");
    auto r = json.find("requestedPath");
    auto root = json.find("root");
    auto d = json.find("directory");
    if (c == json.end() || r == json.end() || !r->is_string() || root == json.end() || !root->is_string() ||
        d == json.end() || !d->is_boolean())
        return std::nullopt;
    auto connection = SFTPConnection::fromJSON(*c);
    if (!connection) return std::nullopt;
    return AppletRemoteSource{*connection, r->get<std::string>(), root->get<std::string>(), d->get<bool>()};
}

// Builds a connection from an applet's request. The character set for the host leaves out "@", "/"
// and white space, so "ann@files" is refused and the user has to come in its own field. Colons and
// "%" are allowed because IPv6 addresses and their zones use them. A leading "-" is refused for
// host and user, since command-line tools read such a word as an option.
std::expected<SFTPConnection, AppletError> AppletRemoteSource::parseConnection(const nlohmann::json& params) {
    SFTPConnection result;
    auto host = params.find("host");
    if (host == params.end() || !host->is_string() || host->get_ref<const std::string&>().empty() ||
        host->get_ref<const std::string&>().size() > 255 || host->get_ref<const std::string&>().front() == '-' ||
        !matchesWhole("[A-Za-z0-9._:%-]+", host->get_ref<const std::string&>()))
        return std::unexpected(
            AppletError::invalid("Enter an SSH host alias or hostname, with user and port in their separate fields."));
    result.host = host->get<std::string>();
    // A user that is missing, empty or not text counts as not given, which leaves the choice to
    // the SSH configuration.
    if (auto user = params.find("user"); user != params.end() && user->is_string() && !user->get_ref<const std::string&>().empty()) {
        const auto& u = user->get_ref<const std::string&>();
        if (u.size() > 128 || u.front() == '-' || !matchesWhole("[A-Za-z0-9._-]+", u))
            return std::unexpected(AppletError::invalid("Invalid SSH user."));
        result.user = u;
    }
    if (auto port = params.find("port"); port != params.end() && !port->is_null()) {
        // A value that is not a number fails on its type; the 0 merely avoids converting it.
        // Comparing with `floor` refuses fractions: 22.5 becomes 22 and differs. The range test
        // comes before the cast to `int`, so the cast cannot overflow.
        const double value = port->is_number() ? port->get<double>() : 0;
        if (!port->is_number() || value != std::floor(value) || value < 1 || value > 65535)
            return std::unexpected(AppletError::invalid("SSH port must be between 1 and 65535."));
        result.port = static_cast<int>(value);
    }
    std::string agent = "system";
    // An agent that is missing or not text falls back to "system", while an unknown name is
    // refused.
    if (auto a = params.find("agent"); a != params.end() && a->is_string()) agent = a->get<std::string>();
    if (agent != "system" && agent != "1password")
        return std::unexpected(AppletError::invalid("Choose the existing SSH agent or 1Password."));
    result.agent = agent;
    return result;
}

// Checks the text of a path without asking the server. `absolute` must agree with the leading
// slash in both directions, so a relative path is refused where an absolute one is due and the
// reverse. An empty path passes as relative, and doubled slashes pass too; `target` refuses the
// latter for relative paths.
std::expected<void, AppletError> AppletRemoteSource::validatePath(const std::string& path, bool absolute) {
    bool valid = path.size() <= 4096 && isValidUTF8(path) && !hasControlOrFormat(path) &&
                 path.starts_with("/") == absolute;
    // Walks the components between slashes. For "/a/.." the parts are "", "a" and "..", and the
    // last one makes the path invalid. A name such as "..a" passes because whole components are
    // compared. The walk ends because `start` becomes one more than the length after the last
    // part.
    for (std::size_t start = 0; valid && start <= path.size();) {
        std::size_t stop = path.find('/', start);
        if (stop == std::string::npos) stop = path.size();
        const auto component = std::string_view(path).substr(start, stop - start);
        if (component == "." || component == "..") valid = false;
        start = stop + 1;
    }
    if (!valid)
        return std::unexpected(
            AppletError::invalid("Use an absolute remote path without dot segments or control characters."));
    return {};
}

// Turns a path relative to this source into an absolute remote path and confirms with the server
// that it still lies inside. It needs a working client and asks about the root, each component and
// the final path, so deep paths cost more requests. The answer describes the server at the time of
// the call, which is why `list` calls it again for each folder.
std::expected<std::string, AppletError> AppletRemoteSource::target(const std::string& relative, SFTPClient& client) const {
    auto checkRoot = [&]() -> std::expected<void, AppletError> {
        auto canonical = client.canonicalPath(root);
        if (!canonical) return std::unexpected(remoteFailure(canonical.error()));
        auto attributes = client.attributes(root, false);
        if (!attributes) return std::unexpected(remoteFailure(attributes.error()));
        // `root` was stored in canonical form when access was granted. If it now resolves
        // elsewhere or is a link, the approval no longer describes the same place and has to be
        // given again.
        if (*canonical != root || attributes->type == "symlink")
            return std::unexpected(AppletError::denied(changedSource));
        return {};
    };
    // An empty path means the source itself, and it is the one form accepted when the source is a
    // single file.
    if (relative.empty()) {
        if (auto ok = checkRoot(); !ok) return std::unexpected(ok.error());
        return root;
    }
    if (!directory) return std::unexpected(AppletError::denied("This permission covers one remote file only."));
    if (auto ok = validatePath(relative, false); !ok) return std::unexpected(ok.error());
    // These forms would yield empty components, so that "a//b" and "a/b" were two spellings of one
    // path. The comparison with the canonical path below needs a single spelling.
    if (relative.ends_with("/") || relative.find("//") != std::string::npos)
        return std::unexpected(AppletError::invalid("Invalid relative remote path."));
    if (auto ok = checkRoot(); !ok) return std::unexpected(ok.error());
    // Each step below adds its own slash. Starting from an empty text turns root "/" and "etc"
    // into "/etc" and not "//etc".
    std::string path = root == "/" ? "" : root;
    // Checks each prefix in turn: root "/srv" with "logs/app" looks at "/srv/logs" and then
    // "/srv/logs/app". Checking just the end would miss a link in the middle, and a component that
    // cannot be queried ends the walk with an error.
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t stop = relative.find('/', start);
        if (stop == std::string::npos) stop = relative.size();
        path += "/" + relative.substr(start, stop - start);
        auto attributes = client.attributes(path, false);
        if (!attributes) return std::unexpected(remoteFailure(attributes.error()));
        if (attributes->type == "symlink") return std::unexpected(AppletError::denied("Remote symbolic links are not followed."));
        start = stop + 1;
    }
    auto canonical = client.canonicalPath(path);
    if (!canonical) return std::unexpected(remoteFailure(canonical.error()));
    // The slash added to the root matters: without it "/srv/logs-old" would count as inside
    // "/srv/logs". For root "/" each absolute path is inside, and "//" would match none of them.
    if (*canonical != path || (root != "/" && !path.starts_with(root + "/")))
        return std::unexpected(AppletError::denied("Remote path escapes the authorized source."));
    return path;
}

void AppletRemoteJob::setState(const std::string& state) {
    std::lock_guard lock(lock_);
    // Cancellation is final, so a worker that reports its next stage late cannot make the job look
    // active again.
    if (!cancelled_) state_ = state;
}
void AppletRemoteJob::progress(std::int64_t bytes, std::optional<std::int64_t> total) {
    std::lock_guard lock(lock_);
    bytes_ = bytes;
    if (total) total_ = *total;
    // Keeps the total from falling below what has arrived. If 100 bytes were announced and 150
    // came, both numbers read 150, so a display does not go past the end. Without a new total the
    // earlier one stays.
    total_ = std::max(total_, bytes_);
}
void AppletRemoteJob::setFile(const std::string& file) {
    std::lock_guard lock(lock_);
    file_ = file;
}
void AppletRemoteJob::fail(const std::string& message) {
    std::lock_guard lock(lock_);
    // Stopping a client can make its running operation fail; that error is dropped here so the job
    // stays "cancelled" and does not turn into "failed".
    if (cancelled_) return;
    state_ = "failed";
    error_ = message;
}
void AppletRemoteJob::markCancelled() {
    std::lock_guard lock(lock_);
    // The flag and the state change under one lock, so a reader does not see one without the
    // other.
    cancelled_ = true;
    state_ = "cancelled";
}
bool AppletRemoteJob::cancelled() const {
    std::lock_guard lock(lock_);
    return cancelled_;
}
std::string AppletRemoteJob::state() const {
    std::lock_guard lock(lock_);
    return state_;
}
// Takes all fields under one lock, so a status reply does not mix the byte count of one moment
// with the file name of another. The error is null until `fail` has stored a message.
AppletJSON AppletRemoteJob::object() const {
    std::lock_guard lock(lock_);
    return AppletJSON::object({{"state", AppletJSON::string(state_)},
                               {"bytes", AppletJSON::number(static_cast<double>(bytes_))},
                               {"totalBytes", AppletJSON::number(static_cast<double>(total_))},
                               {"currentFile", AppletJSON::string(file_)},
                               {"error", error_ ? AppletJSON::string(*error_) : AppletJSON::null()}});
}

// The object must be owned by a `shared_ptr`, because `grant` and `list` take a `weak_from_this`
// for their completion steps.
std::shared_ptr<AppletRemoteFiles> AppletRemoteFiles::make(AppletRemoteHost& host, VelmarPlatform::Executor& executor,
                                                           std::optional<std::string> askPassProgram) {
    return std::shared_ptr<AppletRemoteFiles>(new AppletRemoteFiles(host, executor, std::move(askPassProgram)));
}

// Compares in lower case and by prefix, so "de", "DE" and "de-AT" select the German texts; other
// settings get English.
bool AppletRemoteFiles::german() const {
    std::string lower = language;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.starts_with("de");
}

// An owner whose inner map is empty counts as having no client, the same as an owner without an
// entry.
bool AppletRemoteFiles::hasClient(const VelmarCore::UUID& owner) const {
    auto entry = clients_.find(owner);
    return entry != clients_.end() && !entry->second.empty();
}

// A factory, when set, replaces the real client completely and does not receive the language or
// the askpass program.
std::shared_ptr<SFTPClient> AppletRemoteFiles::makeClient(const SFTPConnection& connection) {
    if (clientFactory) return clientFactory(connection);
    return std::make_shared<SFTPClient>(connection, askPassFor(askPass_), language);
}

// The file is checked each time a client is made, so a program that has been removed is left out
// instead of passed on.
std::optional<std::string> AppletRemoteFiles::askPassFor(const std::optional<std::string>& program) {
    if (program && VelmarPlatform::isExecutableFile(*program)) return program;
    return std::nullopt;
}

// Stops the remote work of one installation: its clients are told to cancel and its active job is
// marked. Nothing is erased here, so a later status request can still find the job and report
// "cancelled".
void AppletRemoteFiles::cancel(const VelmarCore::UUID& id) {
    if (auto entry = clients_.find(id); entry != clients_.end())
        for (auto& [_, client] : entry->second) client->cancel();
    if (auto active = activeJob.find(id); active != activeJob.end()) {
        if (auto js = jobs.find(id); js != jobs.end())
            if (auto job = js->second.find(active->second); job != js->second.end()) job->second->markCancelled();
    }
}

std::optional<AppletRemoteSource> AppletRemoteFiles::decodeRemoteSource(const AppletGrant& grant) {
    if (grant.kind != "remote-files" || !grant.path) return std::nullopt;
    // Parsing runs without exceptions and gives a discarded value on bad text, so damaged stored
    // data ends as `nullopt`.
    auto json = nlohmann::json::parse(*grant.path, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return AppletRemoteSource::fromJSON(json);
}

// What the applet learns about a grant. The user, port, agent and requested path are left out; the
// token stands for them in later calls.
AppletJSON AppletRemoteFiles::remoteGrantObject(const std::string& token, const AppletRemoteSource& source) {
    return AppletJSON::object({{"token", AppletJSON::string(token)},
                               {"host", AppletJSON::string(source.connection.host)},
                               {"path", AppletJSON::string(source.root)},
                               {"kind", AppletJSON::string(source.directory ? "directory" : "file")},
                               {"name", AppletJSON::string(lastComponent(source.root))}});
}

// Checks the current state with the host and keeps nothing between calls, so a revoked grant or a
// disabled applet takes effect on the next check. `list` calls it before the remote work, through
// `remoteSource`, and again after it.
std::expected<void, AppletError> AppletRemoteFiles::requireRemoteGrant(const std::string& token, const VelmarCore::UUID& id) {
    auto grants = host_.remoteGrants(id);
    if (!grants) return std::unexpected(grants.error());
    auto installation = host_.installation(id);
    if (!installation || !installation->enabled) return std::unexpected(AppletError::denied(revoked));
    for (const auto& g : *grants)
        if (g.id == token && g.kind == "remote-files") return {};
    return std::unexpected(AppletError::denied(revoked));
}

// Finds the source behind a request's token. The token is looked up among the grants of
// installation `id` alone, so one that belongs to another installation is refused like an unknown
// one. A grant that exists but does not decode gives a different error from a revoked one.
std::expected<std::pair<std::string, AppletRemoteSource>, AppletError> AppletRemoteFiles::remoteSource(
    const nlohmann::json& params, const VelmarCore::UUID& id) {
    auto token = params.is_object() ? params.find("token") : params.end();
    if (!params.is_object() || token == params.end() || !token->is_string())
        return std::unexpected(AppletError::denied("Select and authorize a remote source first."));
    const auto text = token->get<std::string>();
    if (auto ok = requireRemoteGrant(text, id); !ok) return std::unexpected(ok.error());
    auto grants = host_.remoteGrants(id);
    if (!grants) return std::unexpected(grants.error());
    for (const auto& g : *grants) {
        if (g.id != text) continue;
        if (auto source = decodeRemoteSource(g)) return std::pair{text, *source};
        break;
    }
    return std::unexpected(AppletError::denied("Invalid remote file permission."));
}

// Dispatches one applet request by its method name. Each branch either replies itself or passes
// `reply` on; `grant` and `list` may answer after this function has returned.
void AppletRemoteFiles::handle(const std::string& method, const nlohmann::json& params, const VelmarCore::UUID& id,
                               AppletRemoteReply reply) {
    const nlohmann::json empty = nlohmann::json::object();
    // Parameters that are not an object are replaced by an empty one, so the branches can use
    // `find` directly. `p` may refer to the local `empty`, so work that outlives this call has to
    // copy what it needs.
    const nlohmann::json& p = params.is_object() ? params : empty;
    if (method == "remoteFiles.agents") {
        bool available = false;
        // One existing socket is enough to offer 1Password as the default; this does not show that
        // the agent behind it will answer.
        for (const auto& path : SFTPSSHConfiguration::onePasswordSocketPaths())
            if (SFTPSSHConfiguration::isSocket(path)) available = true;
        reply(AppletJSON::object({{"defaultAgent", AppletJSON::string(available ? "1password" : "system")},
                                  {"onePasswordAvailable", AppletJSON::boolean(available)}}));
    } else if (method == "remoteFiles.grant") {
        grant(p, id, std::move(reply));
    } else if (method == "remoteFiles.list") {
        list(p, id, std::move(reply));
    } else if (method == "remoteFiles.status") {
        // Jobs are looked up under the installation first, so an applet cannot read another's
        // transfer by knowing its id. An unknown id and a missing one get the same answer.
        auto key = p.find("id");
        if (key != p.end() && key->is_string())
            if (auto js = jobs.find(id); js != jobs.end())
                if (auto job = js->second.find(key->get<std::string>()); job != js->second.end())
                    return reply(job->second->object());
        reply(std::unexpected(AppletError::unavailable("Transfer is no longer available.")));
    } else if (method == "remoteFiles.cancel") {
        auto key = p.find("id");
        auto active = activeJob.find(id);
        // Just the active job can be cancelled. A request for another id changes nothing and is
        // still answered with true, so cancelling a finished transfer is not an error for the
        // applet.
        if (key != p.end() && key->is_string() && active != activeJob.end() && active->second == key->get<std::string>()) {
            if (auto js = jobs.find(id); js != jobs.end())
                if (auto job = js->second.find(active->second); job != js->second.end()) {
                    // Marked before the clients are stopped, so that an error caused by the stop
                    // meets a job that is already cancelled and is ignored by `fail`.
                    job->second->markCancelled();
                    if (auto entry = clients_.find(id); entry != clients_.end())
                        for (auto& [_, client] : entry->second) client->cancel();
                }
        }
        reply(AppletJSON::boolean(true));
    } else if (method == "remoteFiles.download" || method == "remoteFiles.snapshots" || method == "remoteFiles.read" ||
               method == "remoteFiles.remove" || method == "remoteFiles.import") {
        if (!snapshots) return reply(std::unexpected(AppletError::unavailable("Log snapshots are not available.")));
        if (method == "remoteFiles.download") return snapshots->download(p, id, std::move(reply));
        if (method == "remoteFiles.snapshots") return reply(snapshots->snapshots(id));
        if (method == "remoteFiles.read") return reply(snapshots->read(p, id));
        if (method == "remoteFiles.remove") return reply(snapshots->remove(p, id));
        reply(snapshots->importSnapshot(p, id));
    } else {
        reply(std::unexpected(AppletError::invalid("Unknown remote file method.")));
    }
}

// Obtains permission for one remote file or folder. The order is input checks, search for an equal
// grant, confirmation, resolution on the server, a second confirmation if the path differs, and
// storing. No connection is made before the first confirmation, and a token for a new grant is
// handed out after the host has stored it.
void AppletRemoteFiles::grant(const nlohmann::json& params, const VelmarCore::UUID& id, AppletRemoteReply reply) {
    auto connection = AppletRemoteSource::parseConnection(params);
    if (!connection) return reply(std::unexpected(connection.error()));
    auto pathValue = params.find("path");
    if (pathValue == params.end() || !pathValue->is_string() || pathValue->get_ref<const std::string&>().empty())
        return reply(std::unexpected(AppletError::invalid("A remote file or folder path is required.")));
    const std::string requested = pathValue->get<std::string>();
    if (auto ok = AppletRemoteSource::validatePath(requested, true); !ok) return reply(std::unexpected(ok.error()));

    auto grants = host_.remoteGrants(id);
    if (!grants) return reply(std::unexpected(grants.error()));
    // An equal request reuses the existing grant and asks nothing again. The requested path is
    // compared, not the root, because the root is unknown until the server has resolved it. An
    // unset agent counts as "system", the value `parseConnection` fills in.
    for (const auto& g : *grants) {
        auto source = decodeRemoteSource(g);
        if (!source) continue;
        const auto& c = source->connection;
        if (c.host == connection->host && c.user == connection->user && c.port == connection->port &&
            c.agent.value_or("system") == connection->agent.value_or("system") && source->requestedPath == requested)
            return reply(remoteGrantObject(g.id, *source));
    }

    const bool de = german();
    const auto installation = host_.installation(id);
    const std::string agentLabel = connection->agent == "1password" ? "1Password"
                                   : de                             ? "Vorhandener SSH-Agent"
                                                                    : "Existing SSH agent";
    const std::string message =
        (installation ? VelmarCore::withVisibleMarksOnOneLine(installation->name) : std::string()) + "\n\n" +
        VelmarCore::withVisibleMarksOnOneLine(connectionText(*connection)) + "\n" +
        VelmarCore::withVisibleMarksOnOneLine(requested) + "\n" + agentLabel + "\n\n" +
        (de ? "Nur lesen/herunterladen mit deiner SSH-Konfiguration. Hostbezogene IdentityAgent-Einstellungen behalten "
              "Vorrang. Serveridentität und Schlüsselzugriff können eine Bestätigung erfordern."
            : "Read/download only using your SSH configuration. Host-specific IdentityAgent settings take precedence. "
              "Server identity and key access may require approval.");
    if (!host_.confirm(de ? "Remote-Dateizugriff erlauben?" : "Allow remote file access?", message))
        return reply(std::unexpected(AppletError::denied("Remote file access cancelled.")));

    // The work may run after this function has returned, so the lambdas hold copies and not
    // references to `params` or `connection`.
    const SFTPConnection destination = *connection;
    withRemoteClient<AppletRemoteSource>(
        destination, id,
        [destination, requested](SFTPClient& client) -> std::expected<AppletRemoteSource, AppletError> {
            // The canonical path is queried for its type, not the requested one, so what is stored
            // and later compared by `target` is the resolved location. Devices, sockets and other
            // special types are refused.
            auto root = client.canonicalPath(requested);
            if (!root) return std::unexpected(remoteFailure(root.error()));
            auto attributes = client.attributes(*root, false);
            if (!attributes) return std::unexpected(remoteFailure(attributes.error()));
            if (attributes->type != "file" && attributes->type != "directory")
                return std::unexpected(AppletError::invalid("Select a regular remote file or directory."));
            return AppletRemoteSource{destination, requested, *root, attributes->type == "directory"};
        },
        [weak = weak_from_this(), id, reply, de](std::expected<AppletRemoteSource, AppletError> resolved) {
            // The completion step holds a weak reference and so does not keep this object alive.
            // If it is gone by then, the step ends without calling `reply`.
            auto self = weak.lock();
            if (!self) return;
            if (!resolved) return reply(std::unexpected(resolved.error()));
            const auto& source = *resolved;
            // Asks again when the server resolved the path to another place, for example "/data"
            // to "/srv/data". A difference of one trailing slash, "/srv/logs/" against
            // "/srv/logs", is the same place and needs no question.
            if (source.root != source.requestedPath && source.root + "/" != source.requestedPath) {
                const std::string text = VelmarCore::withVisibleMarksOnOneLine(source.requestedPath) + "\n\u2192 " + VelmarCore::withVisibleMarksOnOneLine(source.root) + "\n\n" +
                                         (de ? "Diesen tatsächlichen Remote-Pfad freigeben?"
                                             : "Authorize this actual remote location?");
                if (!self->host_.confirm(de ? "Aufgelösten Pfad bestätigen" : "Confirm resolved path", text))
                    return reply(std::unexpected(AppletError::denied("Resolved path was not approved.")));
            }
            // The applet may have been disabled while the server answered or the confirmation was
            // open, so its state is read again just before storing.
            auto installation = self->host_.installation(id);
            if (!installation || !installation->enabled)
                return reply(std::unexpected(AppletError::denied("Applet is no longer enabled.")));
            // The fields follow the order of `AppletGrant`: id, kind, label, path, bookmark,
            // writable. The random id doubles as the token, and the grant is stored as not
            // writable.
            AppletGrant grant{"remote:" + VelmarCore::UUID::random().uuidString(), "remote-files",
                              "SFTP \u00B7 " + connectionText(source.connection) + " \u00B7 " + source.root,
                              source.toJSON().dump(), std::nullopt, false};
            // If the host cannot store the grant, the applet gets the error and no token that
            // would fail later.
            if (auto stored = self->host_.appendRemoteGrant(id, grant); !stored)
                return reply(std::unexpected(stored.error()));
            reply(remoteGrantObject(grant.id, source));
        });
}

// Lists a source, either one level or with its subfolders. An error in one folder fails the whole
// request, while reaching a limit returns what was found with "truncated" set.
void AppletRemoteFiles::list(const nlohmann::json& params, const VelmarCore::UUID& id, AppletRemoteReply reply) {
    auto resolved = remoteSource(params, id);
    if (!resolved) return reply(std::unexpected(resolved.error()));
    auto [token, source] = *resolved;
    auto recursiveValue = params.find("recursive");
    // Just a boolean true turns this on; a number or the text "true" counts as false.
    const bool recursive = recursiveValue != params.end() && recursiveValue->is_boolean() && recursiveValue->get<bool>();
    withRemoteClient<AppletJSON>(
        source.connection, id,
        [source, recursive](SFTPClient& client) -> std::expected<AppletJSON, AppletError> {
            AppletJSON::Array entries;
            bool truncated = false;
            if (!source.directory) {
                auto path = source.target("", client);
                if (!path) return std::unexpected(path.error());
                auto attributes = client.attributes(*path, false);
                if (!attributes) return std::unexpected(remoteFailure(attributes.error()));
                // The path is empty because entry paths are relative to the source, and an empty
                // relative path is how `target` names the source itself.
                entries.push_back(entryObject("", lastComponent(*path), *attributes));
            } else {
                // Holds folders still to be read, with their depth below the source. It is a
                // stack, so the last folder pushed is read first: with subfolders "a" and "b", the
                // contents of "b" come before those of "a".
                std::vector<std::pair<std::string, int>> stack{{"", 0}};
                while (!stack.empty()) {
                    auto [folder, depth] = stack.back();
                    stack.pop_back();
                    // Each folder is checked again when its turn comes, since it may have been
                    // replaced by a link after its parent was listed.
                    auto path = source.target(folder, client);
                    if (!path) return std::unexpected(path.error());
                    auto listed = client.list(*path, 10'000);
                    if (!listed) return std::unexpected(remoteFailure(listed.error()));
                    std::vector<std::pair<std::string, SFTPEntry>> sorted;
                    // The key is composed before `e` is moved, because the move itself happens
                    // inside `emplace_back`. The original name is kept beside the key, as the
                    // server knows the file by those exact bytes.
                    for (auto& e : *listed) sorted.emplace_back(normalized(e.name), std::move(e));
                    std::stable_sort(sorted.begin(), sorted.end(),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
                    for (const auto& [_, entry] : sorted) {
                        const auto& name = entry.name;
                        // "." and ".." would lead back to a folder already seen or above it, and a
                        // name with a slash would change the path it is joined to.
                        if (name == "." || name == ".." || name.empty() || name.find('/') != std::string::npos) continue;
                        const std::string relative = folder.empty() ? name : folder + "/" + name;
                        // Names with control or format characters, malformed UTF-8 or a path over
                        // 4096 bytes are skipped. Such skips do not set "truncated".
                        if (!AppletRemoteSource::validatePath(relative, false)) continue;
                        // Tested before adding, so exactly 10,000 entries still count as complete;
                        // the next usable one ends the listing at once, across all folders
                        // together.
                        if (entries.size() >= 10'000)
                            return AppletJSON::object(
                                {{"entries", AppletJSON::array(std::move(entries))}, {"truncated", AppletJSON::boolean(true)}});
                        entries.push_back(entryObject(relative, name, entry.attributes));
                        if (recursive && entry.attributes.type == "directory") {
                            // The source has depth 0. A folder read at depth 14 may still push its
                            // subfolders at 15; those found at depth 15 are listed but not opened,
                            // and "truncated" tells the applet so.
                            if (depth <= 14) stack.emplace_back(relative, depth + 1);
                            else truncated = true;
                        }
                    }
                }
            }
            return AppletJSON::object(
                {{"entries", AppletJSON::array(std::move(entries))}, {"truncated", AppletJSON::boolean(truncated)}});
        },
        [weak = weak_from_this(), id, token, reply](std::expected<AppletJSON, AppletError> listing) {
            auto self = weak.lock();
            if (!self) return;
            if (!listing) return reply(std::unexpected(listing.error()));
            // Permission may have been revoked while the server was answering. The finished
            // listing is then dropped and the applet gets the denial instead.
            if (auto ok = self->requireRemoteGrant(token, id); !ok) return reply(std::unexpected(ok.error()));
            reply(std::move(*listing));
        });
}

}  // namespace VelmarApplets
