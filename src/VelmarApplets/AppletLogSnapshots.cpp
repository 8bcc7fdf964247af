/*
 * Keeps copies of log files for each applet, filled by local import or by a batch download over
 * SFTP. A snapshot is a pair in the applet's `log-snapshots` folder: `<id>.data` with the content
 * and `<id>.json` with the record. Listing starts from the records, so writers place the data
 * first and the record last, and remove goes the other way. download checks the request, stages
 * files in a `transfer-` folder and then commits them as a whole. Meanwhile the applet's entry in
 * the family's `mutations` makes import, remove and a second download refuse.
 */
#include "VelmarApplets/AppletLogSnapshots.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>

#include "VelmarApplets/AppletFiles.h"
#include "VelmarApplets/AppletPaths.h"
#include "VelmarPlatform/Folder.h"

namespace VelmarApplets {

namespace fs = std::filesystem;
using VelmarCore::UUID;

namespace {

const char* const notFound = "Snapshot was not found in this applet.";
const char* const batchTooLarge =
    "Download exceeds the 256 MiB batch limit or the available 512 MiB snapshot storage. Select fewer files or remove "
    "older snapshots.";

// The text is UTC and of fixed width, so comparing two stamps as strings orders them by time;
// storedSnapshots sorts on that.
std::string nowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return stamp;
}

// "/var/log/app.log" gives "app.log"; a path without a slash comes back whole, and one that ends
// in a slash gives an empty string.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Null means that `params` is no object or lacks the key. A member holding JSON null still yields
// a pointer, so callers test the type as well.
const nlohmann::json* field(const nlohmann::json& params, const char* key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

bool isUUIDText(const std::string& text) { return UUID::fromString(text).has_value(); }

// The names of a folder, one level, hidden ones included.
std::expected<std::vector<std::string>, AppletError> names(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::unexpected(AppletPaths::systemError(errno));
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<std::string> out;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // has to be cleared before the loop.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") out.emplace_back(name);
    }
    if (errno != 0) return std::unexpected(AppletPaths::systemError(errno));
    return out;
}

// A path that does not exist is no error here, and a symbolic link is removed itself rather than
// followed.
std::expected<void, AppletError> removeTree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(AppletPaths::systemError(ec.value()));
    return {};
}

// The name is only a label in the record, as files are named by ID, yet it must be well-formed
// UTF-8 without slashes, control characters or format characters. The 512 limit counts bytes, so a
// name of 200 three-byte characters, 600 bytes, is refused.
bool validName(const std::string& name) {
    if (name.empty() || name.size() > 512 || name.find('/') != std::string::npos) return false;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(name.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(name.data(), i, length, c);
        // U8_NEXT advances `i` itself and sets `c` negative on a malformed sequence.
        if (c < 0) return false;
        const auto category = u_charType(c);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return false;
    }
    return true;
}

AppletError cancellation() { return remoteFailure(SFTPError::cancelled()); }

}  // namespace

// ---- the record -----------------------------------------------------------------

nlohmann::json AppletLogSnapshot::toJSON() const {
    nlohmann::json json{{"id", id}, {"name", name}, {"host", host}, {"size", size}, {"downloadedAt", downloadedAt},
                        {"changedDuringDownload", changedDuringDownload}};
    // The stored record leaves an unset path out, whereas object() reports it as null; fromJSON
    // reads both forms as unset.
    if (remotePath) json["remotePath"] = *remotePath;
    return json;
}

// Gives nullopt when a required member is absent or of the wrong type, so a half-valid record is
// never returned. Members it does not know are ignored.
std::optional<AppletLogSnapshot> AppletLogSnapshot::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto textOf = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto id = textOf("id");
    auto name = textOf("name");
    auto host = textOf("host");
    auto downloadedAt = textOf("downloadedAt");
    auto size = json.find("size");
    auto changed = json.find("changedDuringDownload");
    if (!id || !name || !host || !downloadedAt || size == json.end() || !size->is_number_integer() ||
        changed == json.end() || !changed->is_boolean())
        return std::nullopt;
    std::optional<std::string> remotePath;
    if (auto path = json.find("remotePath"); path != json.end() && !path->is_null()) {
        if (!path->is_string()) return std::nullopt;
        remotePath = path->get<std::string>();
    }
    return AppletLogSnapshot{*id, *name, remotePath, *host, size->get<std::int64_t>(), *downloadedAt, changed->get<bool>()};
}

// Builds the form handed to callers, with the same seven keys for each snapshot. The size becomes
// a double, which holds integers exactly up to 2^53, far above the 32 MiB allowed per file.
AppletJSON AppletLogSnapshot::object() const {
    return AppletJSON::object({{"id", AppletJSON::string(id)},
                               {"name", AppletJSON::string(name)},
                               {"remotePath", remotePath ? AppletJSON::string(*remotePath) : AppletJSON::null()},
                               {"host", AppletJSON::string(host)},
                               {"size", AppletJSON::number(static_cast<double>(size))},
                               {"downloadedAt", AppletJSON::string(downloadedAt)},
                               {"changedDuringDownload", AppletJSON::boolean(changedDuringDownload)}});
}

// ---- the store ------------------------------------------------------------------

std::shared_ptr<AppletLogSnapshots> AppletLogSnapshots::make(std::function<fs::path()> root,
                                                             std::weak_ptr<AppletRemoteFiles> family) {
    // The object must be owned by a shared_ptr because download takes weak_from_this; otherwise
    // its commit step would find no store and return without replying.
    return std::shared_ptr<AppletLogSnapshots>(new AppletLogSnapshots(std::move(root), std::move(family)));
}

// True while the family lists this applet in `mutations`, as download does from staging until its
// commit ends. With the family gone it is false.
bool AppletLogSnapshots::busy(const UUID& id) const {
    auto family = family_.lock();
    return family && family->mutations.contains(id);
}

// Called just before a file is put at `destination`. It writes nothing itself; it lets an
// installed storeWriteFault turn that step into an error, and succeeds when none is set.
std::expected<void, AppletError> AppletLogSnapshots::place(const fs::path& destination) const {
    if (storeWriteFault)
        if (auto fault = storeWriteFault(destination)) return std::unexpected(*fault);
    return {};
}

// Resolves the applet's store, preparing the data folder before the folder inside it. Every public
// operation comes through here, so staging folders left by an interrupted download are cleared on
// the next use.
std::expected<fs::path, AppletError> AppletLogSnapshots::snapshotDirectory(const UUID& id) {
    auto data = AppletPaths::contained("data/" + id.uuidString(), root_(), false);
    if (!data) return std::unexpected(data.error());
    if (auto ok = AppletPaths::privateDirectory(*data); !ok) return std::unexpected(ok.error());
    auto store = AppletPaths::contained("log-snapshots", *data, false);
    if (!store) return std::unexpected(store.error());
    if (auto ok = AppletPaths::privateDirectory(*store); !ok) return std::unexpected(ok.error());
    // The sweep has to wait while the applet is busy, since a running download keeps its files in
    // a folder of this same naming pattern.
    if (!busy(id)) {
        auto entries = names(*store);
        if (!entries) return std::unexpected(entries.error());
        for (const auto& name : *entries) {
            // "transfer-" is 9 characters long, and the rest must parse as a UUID, so other
            // entries that merely share the prefix are left alone.
            if (!name.starts_with("transfer-") || !isUUIDText(name.substr(9))) continue;
            auto staging = AppletPaths::contained(name, *store, true);
            if (!staging) continue;  // a link, say: never followed
            if (auto ok = removeTree(*staging); !ok) return std::unexpected(ok.error());
        }
    }
    return *store;
}

// Adds up the regular files directly in the store, records and orphaned data included. Folders are
// not entered, so files in staging do not count; download budgets for those itself.
std::expected<std::int64_t, AppletError> AppletLogSnapshots::snapshotUsage(const fs::path& store) {
    auto entries = names(store);
    if (!entries) return std::unexpected(entries.error());
    std::int64_t usage = 0;
    for (const auto& name : *entries) {
        // lstat looks at the entry and not at what it points to, which is what lets the link test
        // below work.
        struct stat st {};
        if (::lstat((store / name).c_str(), &st) != 0) continue;  // its size cannot be read: 0
        if (S_ISLNK(st.st_mode))
            return std::unexpected(AppletError::denied("Symbolic links are not allowed in snapshot storage."));
        if (S_ISREG(st.st_mode)) usage += st.st_size;
    }
    return usage;
}

// Lists the snapshots whose record and data both hold up. A damaged, oversized or mismatched
// record is skipped, so one bad file does not hide the others; only failing to reach or read the
// folder is an error.
std::expected<std::vector<AppletLogSnapshot>, AppletError> AppletLogSnapshots::storedSnapshots(const UUID& id) {
    auto store = snapshotDirectory(id);
    if (!store) return std::unexpected(store.error());
    auto entries = names(*store);
    if (!entries) return std::unexpected(entries.error());
    std::vector<AppletLogSnapshot> list;
    for (const auto& name : *entries) {
        if (!name.ends_with(".json")) continue;
        const std::string base = name.substr(0, name.size() - 5);
        if (!isUUIDText(base)) continue;
        // O_NONBLOCK keeps the open from hanging if the entry turns out to be a FIFO with no
        // writer.
        auto file = AppletPaths::openContained(name, *store, O_RDONLY | O_NONBLOCK);
        if (!file) continue;
        auto text = file->readUpTo(static_cast<std::size_t>(snapshotRecordReserve));
        // The read is capped at the reserve, so a text that fills it may have been cut off and is
        // skipped. Usable records are therefore smaller than the space the budgets set aside for
        // each.
        if (!text || text->size() >= static_cast<std::size_t>(snapshotRecordReserve)) continue;
        auto json = nlohmann::json::parse(*text, nullptr, false);
        if (json.is_discarded()) continue;
        auto record = AppletLogSnapshot::fromJSON(json);
        // The ID inside must equal the file name, because read and remove build their paths from
        // the record's ID.
        if (!record || record->id != base) continue;
        if (!AppletPaths::contained(record->id + ".data", *store, true)) continue;
        list.push_back(std::move(*record));
    }
    // Newest first. Snapshots stamped in the same second keep the order in which the folder listed
    // them.
    std::stable_sort(list.begin(), list.end(),
                     [](const AppletLogSnapshot& a, const AppletLogSnapshot& b) { return a.downloadedAt > b.downloadedAt; });
    return list;
}

// Finds the snapshot named by `params`. A malformed ID and an unknown one give the same message,
// and the match is on exact text, so a different letter case does not match.
std::expected<AppletLogSnapshot, AppletError> AppletLogSnapshots::snapshot(const nlohmann::json& params, const UUID& id) {
    const auto* given = field(params, "id");
    if (!given || !given->is_string() || !isUUIDText(given->get<std::string>()))
        return std::unexpected(AppletError::unavailable(notFound));
    auto list = storedSnapshots(id);
    if (!list) return std::unexpected(list.error());
    for (const auto& s : *list)
        if (s.id == given->get<std::string>()) return s;
    return std::unexpected(AppletError::unavailable(notFound));
}

std::expected<AppletJSON, AppletError> AppletLogSnapshots::snapshots(const UUID& id) {
    auto list = storedSnapshots(id);
    if (!list) return std::unexpected(list.error());
    AppletJSON::Array out;
    for (const auto& s : *list) out.push_back(s.object());
    return AppletJSON::array(std::move(out));
}

std::expected<AppletJSON, AppletError> AppletLogSnapshots::read(const nlohmann::json& params, const UUID& id) {
    auto found = snapshot(params, id);
    if (!found) return std::unexpected(found.error());
    auto store = snapshotDirectory(id);
    if (!store) return std::unexpected(store.error());
    // The path is built from the ID of a listed record, which storedSnapshots has already found to
    // be a UUID, so it holds no separators.
    auto content = fileContent(found->id + ".data", *store);
    if (!content) return std::unexpected(content.error());
    return AppletJSON::object(std::move(*content));
}

std::expected<AppletJSON, AppletError> AppletLogSnapshots::remove(const nlohmann::json& params, const UUID& id) {
    // Removing during a download would change the usage from which that download worked out its
    // budget.
    if (busy(id))
        return std::unexpected(AppletError::unavailable("Wait until the active import finishes before removing snapshots."));
    auto found = snapshot(params, id);
    if (!found) return std::unexpected(found.error());
    auto store = snapshotDirectory(id);
    if (!store) return std::unexpected(store.error());
    // The record first, so the snapshot leaves listings before its content goes.
    for (const char* extension : {".json", ".data"}) {
        auto file = AppletPaths::contained(found->id + extension, *store, false);
        if (!file) return std::unexpected(file.error());
        struct stat st {};
        // A file that lstat cannot find counts as already gone; only a failed unlink of one that
        // is there stops the removal.
        if (::lstat(file->c_str(), &st) == 0 && ::unlink(file->c_str()) != 0)
            return std::unexpected(AppletPaths::systemError(errno));
    }
    return AppletJSON::boolean(true);
}

std::expected<AppletJSON, AppletError> AppletLogSnapshots::importSnapshot(const nlohmann::json& params, const UUID& id) {
    if (busy(id)) return std::unexpected(AppletError::unavailable("Another import is active."));
    const auto* text = field(params, "text");
    const auto* base64 = field(params, "base64");
    // Equal flags mean both or neither were given as strings. {"text": "a"} compares true with
    // false and goes on; {"text": 5} compares false with false and is refused.
    if ((text && text->is_string()) == (base64 && base64->is_string()))
        return std::unexpected(AppletError::invalid("Provide either text or base64 content, not both."));
    auto bytes = fileBytes(params);
    if (!bytes) return std::unexpected(bytes.error());
    const auto size = static_cast<std::int64_t>(bytes->size());
    if (size > snapshotFileLimit) return std::unexpected(AppletError::invalid("Log files are limited to 32 MiB each."));
    auto store = snapshotDirectory(id);
    if (!store) return std::unexpected(store.error());
    auto usage = snapshotUsage(*store);
    if (!usage) return std::unexpected(usage.error());
    // The record's reserve is counted along with the content, so there is room for the `.json`
    // file too.
    if (*usage + size + snapshotRecordReserve > snapshotStoreLimit)
        return std::unexpected(AppletError::invalid("Snapshot storage is full (512 MiB). Remove older snapshots first."));
    const auto* given = field(params, "name");
    const std::string name = given && given->is_string() ? given->get<std::string>() : "import.log";
    if (!validName(name)) return std::unexpected(AppletError::invalid("Invalid file name."));

    // An import has no remote path, and its host reads "Local".
    AppletLogSnapshot record{UUID::random().uuidString(), name, std::nullopt, "Local", size, nowText(), false};
    auto data = AppletPaths::contained(record.id + ".data", *store, false);
    if (!data) return std::unexpected(data.error());
    if (auto ok = place(*data); !ok) return std::unexpected(ok.error());
    if (auto ok = AppletPaths::atomic(*bytes, *data); !ok) return std::unexpected(ok.error());
    // The lambda gathers each way the record can fail into one result, so the data file is cleaned
    // up in a single place.
    auto written = [&]() -> std::expected<void, AppletError> {
        auto meta = AppletPaths::contained(record.id + ".json", *store, false);
        if (!meta) return std::unexpected(meta.error());
        if (auto ok = place(*meta); !ok) return ok;
        return AppletPaths::atomic(record.toJSON().dump(), *meta);
    }();
    // Data without a record would never be listed, and so could not be removed by ID, yet would
    // still count towards usage.
    if (!written) {
        ::unlink(data->c_str());
        return std::unexpected(written.error());
    }
    return record.object();
}

// ---- the download batch ---------------------------------------------------------

void AppletLogSnapshots::download(const nlohmann::json& params, const UUID& id, AppletRemoteReply reply) {
    // The checks run in order, and each refusal replies and returns before the family's state is
    // touched, so nothing there needs undoing. The work is then split in two: transferStep talks
    // to the server and fills staging, and commit moves the result into the store.
    auto family = family_.lock();
    if (!family) return reply(std::unexpected(AppletError::unavailable("Log snapshots are not available.")));
    auto resolved = family->remoteSource(params, id);
    if (!resolved) return reply(std::unexpected(resolved.error()));
    const std::string token = resolved->first;
    const AppletRemoteSource source = resolved->second;

    const auto* transferValue = field(params, "id");
    // Looked up with find because operator[] would create an empty job table even for a request
    // that is refused.
    const auto jobs = family->jobs.find(id);
    if (!transferValue || !transferValue->is_string() || !isUUIDText(transferValue->get<std::string>()) ||
        (jobs != family->jobs.end() && jobs->second.contains(transferValue->get<std::string>())))
        return reply(std::unexpected(AppletError::invalid("Use a fresh transfer ID.")));
    const std::string transfer = transferValue->get<std::string>();

    const AppletError badPaths = AppletError::invalid("Select between 1 and 64 different files.");
    const auto* pathsValue = field(params, "paths");
    if (!pathsValue || !pathsValue->is_array() || pathsValue->empty() || pathsValue->size() > snapshotBatchFiles)
        return reply(std::unexpected(badPaths));
    std::vector<std::string> paths;
    for (const auto& p : *pathsValue) {
        if (!p.is_string()) return reply(std::unexpected(badPaths));
        paths.push_back(p.get<std::string>());
    }
    // A set drops repeats, so a smaller size shows that a path was given twice.
    if (std::set<std::string>(paths.begin(), paths.end()).size() != paths.size()) return reply(std::unexpected(badPaths));
    for (const auto& p : paths)
        if (!p.empty())
            if (auto ok = AppletRemoteSource::validatePath(p, false); !ok) return reply(std::unexpected(ok.error()));
    // A source that is a single file accepts only the empty path. As repeats are already refused,
    // the list must then be exactly one empty string.
    if (!source.directory && std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return !p.empty(); }))
        return reply(std::unexpected(AppletError::denied("This permission covers one file only.")));
    if (family->mutations.contains(id) || family->hasClient(id))
        return reply(std::unexpected(AppletError::unavailable("Another remote operation is active.")));

    auto store = snapshotDirectory(id);
    if (!store) return reply(std::unexpected(store.error()));
    auto usage = snapshotUsage(*store);
    if (!usage) return reply(std::unexpected(usage.error()));
    // Space left in the store before this batch. It stays valid during the transfer because import
    // and remove refuse while the applet is busy.
    const std::int64_t budget = snapshotStoreLimit - *usage;
    // The prefix and UUID must keep the form snapshotDirectory looks for, or leftovers would never
    // be swept.
    const fs::path staging = *store / ("transfer-" + UUID::random().uuidString());
    if (auto ok = AppletPaths::privateDirectory(staging); !ok) return reply(std::unexpected(ok.error()));

    // From here on the applet is busy, and commit is what releases it.
    family->mutations.insert(id);
    auto job = std::make_shared<AppletRemoteJob>();
    auto& table = family->jobs[id];
    // Finished jobs stay in the table, so it is emptied once it holds snapshotBatchFiles entries.
    // Transfer IDs from before that count as fresh again.
    if (table.size() > snapshotBatchFiles - 1) table.clear();
    table[transfer] = job;
    family->activeJob[id] = transfer;

    using Staged = std::vector<AppletLogSnapshot>;
    auto afterPlan = afterPlanning;
    // Captures copies and the shared job but not `this`, so the step does not need the store to
    // outlive it.
    auto transferStep = [source, paths, job, staging, budget, afterPlan](SFTPClient& client) -> std::expected<Staged, AppletError> {
        const auto count = static_cast<std::int64_t>(paths.size());
        // Right before each request: a cancelled or closed client goes no further.
        auto ready = [&]() -> std::expected<void, AppletError> {
            if (client.isCancelled()) return std::unexpected(cancellation());
            if (!client.isConnected()) return std::unexpected(remoteFailure(SFTPError::transport("The SFTP connection is not open.")));
            return {};
        };
        // Closes the client for errors that concern the connection or the protocol itself. Other
        // errors concern only the request, and the client is left open.
        auto failure = [&](const SFTPError& error) {
            using Kind = SFTPError::Kind;
            const auto kind = error.kind();
            if (kind == Kind::protocolFailure || kind == Kind::transport || kind == Kind::timeout || kind == Kind::cancelled)
                client.close();
            return std::unexpected(remoteFailure(error));
        };
        struct Planned {
            std::string relative;
            std::string remote;
        };
        // The whole batch is measured before the first download, so a selection that is too large
        // fails without fetching any content.
        std::vector<Planned> plan;
        std::int64_t planned = 0;
        for (const auto& relative : paths) {
            if (job->cancelled()) return std::unexpected(cancellation());
            auto remote = source.target(relative, client);
            if (!remote) return std::unexpected(remote.error());
            if (auto ok = ready(); !ok) return std::unexpected(ok.error());
            auto attributes = client.attributes(*remote, false);
            if (!attributes) return failure(attributes.error());
            // The unsigned cast turns a negative size into a huge one: -1 becomes
            // 18446744073709551615 and fails the limit, so it cannot lower the running total.
            if (attributes->type != "file" ||
                static_cast<std::uint64_t>(attributes->size) > static_cast<std::uint64_t>(snapshotFileLimit))
                return std::unexpected(
                    AppletError::invalid("Only regular log files up to 32 MiB can be downloaded: " + relative));
            planned += attributes->size;
            // Three files of 30 MiB plan 90 MiB, and the budget must cover that plus three record
            // reserves.
            if (planned > snapshotBatchLimit || budget < planned + count * snapshotRecordReserve)
                return std::unexpected(AppletError::invalid(batchTooLarge));
            plan.push_back({relative, *remote});
        }
        job->progress(0, planned);
        job->setState("downloading");
        if (afterPlan) afterPlan();

        Staged staged;
        std::int64_t done = 0;
        for (const auto& item : plan) {
            if (job->cancelled()) return std::unexpected(cancellation());
            auto again = source.target(item.relative, client);
            if (!again) return std::unexpected(again.error());
            // The path is resolved afresh before each download and must match the one that was
            // measured, or a different file could be fetched under the plan's approval.
            if (*again != item.remote) return std::unexpected(AppletError::denied("Remote path changed during download."));
            const std::string snapshotID = UUID::random().uuidString();
            const fs::path destination = staging / (snapshotID + ".data");
            job->setFile(lastComponent(item.remote));
            // Files can grow after planning, so the cap is worked out again from the bytes really
            // received. With 240 MiB done, the 256 MiB batch limit leaves at most 16 MiB for the
            // next file. Reserves for all records are held back throughout.
            const std::int64_t cap = std::min({budget - done - count * snapshotRecordReserve, snapshotBatchLimit - done,
                                               snapshotFileLimit});
            if (auto ok = ready(); !ok) return std::unexpected(ok.error());
            auto result = client.download(item.remote, destination.string(), cap,
                                          [&](std::int64_t n) { job->progress(done + n); });
            if (!result) return failure(result.error());
            if (job->cancelled()) return std::unexpected(cancellation());
            // Resolved once more after the download, so the batch fails if the source stopped
            // yielding a target meanwhile.
            if (auto after = source.target(item.relative, client); !after) return std::unexpected(after.error());
            done += result->size;
            // The total never falls below what has arrived: 10 MiB planned and 12 MiB received
            // reports 12 of 12.
            job->progress(done, std::max(planned, done));
            // The record carries the ID that names the staged data file, which is how commit finds
            // it again.
            staged.push_back({snapshotID, lastComponent(item.remote), item.remote, source.connection.host, result->size,
                              nowText(), result->changedDuringDownload});
        }
        return staged;
    };

    auto commit = [weak = weak_from_this(), id, token, job, staging, store = *store,
                   reply = std::move(reply)](std::expected<Staged, AppletError> transferred) {
        auto self = weak.lock();
        auto family = self ? self->family_.lock() : nullptr;
        // With the store or family gone there is no state to release, so it returns without
        // replying.
        if (!family) return;
        // Every failure becomes this lambda's result, so the clean-up after it runs for success
        // and failure alike.
        auto result = [&]() -> std::expected<AppletJSON, AppletError> {
            if (!transferred) return std::unexpected(transferred.error());
            if (job->cancelled()) return std::unexpected(cancellation());
            // The grant is checked again because it may have been withdrawn while the files were
            // being transferred.
            if (auto ok = family->requireRemoteGrant(token, id); !ok) return std::unexpected(ok.error());
            // Files that reached the store, in order. If the second of three snapshots fails, the
            // first one's data and record and whatever the second had placed are unlinked, so a
            // batch arrives whole or not at all.
            std::vector<fs::path> placed;
            auto committed = [&]() -> std::expected<void, AppletError> {
                for (const auto& snapshot : *transferred) {
                    auto data = AppletPaths::contained(snapshot.id + ".data", store, false);
                    if (!data) return std::unexpected(data.error());
                    if (auto ok = self->place(*data); !ok) return ok;
                    // A fresh name in the store: the shared exclusive rename, so
                    // nothing that stands there is ever replaced.
                    const std::string dataName = snapshot.id + ".data";
                    auto stagingFolder = VelmarPlatform::Folder(staging, {.isPrivate = true, .create = false}).open();
                    if (!stagingFolder) return std::unexpected(AppletPaths::systemError(stagingFolder.error().code));
                    auto storeFolder = VelmarPlatform::Folder(store, {.isPrivate = true, .create = false}).open();
                    if (!storeFolder) return std::unexpected(AppletPaths::systemError(storeFolder.error().code));
                    if (!VelmarPlatform::renameExclusively(stagingFolder->descriptor(), dataName.c_str(),
                                                           storeFolder->descriptor(), data->filename().c_str()))
                        return std::unexpected(AppletPaths::systemError(errno));
                    // Noted straight after the rename and before chmod, so that a failing chmod
                    // still gets the file rolled back.
                    placed.push_back(*data);
                    if (::chmod(data->c_str(), 0600) != 0) return std::unexpected(AppletPaths::systemError(errno));
                    auto meta = AppletPaths::contained(snapshot.id + ".json", store, false);
                    if (!meta) return std::unexpected(meta.error());
                    if (auto ok = self->place(*meta); !ok) return ok;
                    // The record goes last, once its data stands in the store with its final mode.
                    if (auto ok = AppletPaths::atomic(snapshot.toJSON().dump(), *meta); !ok) return ok;
                    placed.push_back(*meta);
                }
                return {};
            }();
            if (!committed) {
                for (const auto& file : placed) ::unlink(file.c_str());
                return std::unexpected(committed.error());
            }
            // Set only after every file is in place; any failure ends in job->fail below instead.
            job->setState("complete");
            AppletJSON::Array objects;
            for (const auto& snapshot : *transferred) objects.push_back(snapshot.object());
            return AppletJSON::object({{"snapshots", AppletJSON::array(std::move(objects))}});
        }();
        if (!result) job->fail(result.error().message);
        // The applet is released before the reply, so a handler that starts another operation at
        // once does not find it busy. The job itself stays in the table for later queries. A
        // failed removal of staging is ignored, as the next idle snapshotDirectory call tries
        // again.
        family->mutations.erase(id);
        family->activeJob.erase(id);
        (void)removeTree(staging);
        reply(std::move(result));
    };

    // Staged ties the halves together: it is what transferStep returns and what commit receives,
    // or the error in its place.
    family->withRemoteClient<Staged>(source.connection, id, std::move(transferStep), std::move(commit));
}

}  // namespace VelmarApplets
