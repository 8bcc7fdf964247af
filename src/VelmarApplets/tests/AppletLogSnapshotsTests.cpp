/*
 * Exercises an applet's log snapshots through the service's dispatcher: importing, listing,
 * reading and removing them locally, then downloading batches over SFTP from a test SSH server. A
 * snapshot is a pair of files named by its id, a .json record and a .data file, in the
 * installation's log-snapshots folder, and the tests check both the replies and that folder. Some
 * plant files there, set fault hooks or mark the installation as busy in the service's shared
 * state. Replies arrive only as the manual executor is run, so a test that must act during a
 * transfer calls the service directly instead of waiting.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SFTPFixture.h"
#include "ServiceFixture.h"
#include "VelmarApplets/AppletLogSnapshots.h"

using namespace VelmarApplets;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using Reply = std::expected<json, AppletError>;

// Reduces a reply to one string, so that a table can list successes and exact error texts in the
// same column.
std::string message(const Reply& r) { return r ? "ok" : r.error().message; }

// Calls through the dispatcher and waits, in bounded steps, for the reply.
Reply callService(AppletService& service, VelmarPlatform::ManualExecutor& executor, const VelmarCore::UUID& id,
                  const std::string& method, const json& params) {
    // A reply given before handle returns skips the loop altogether. Otherwise the executor gets
    // at most 1,200 turns, and a reply that stays away becomes the error "no reply" instead of a
    // hanging test.
    std::optional<Reply> out;
    service.handle(method, params, id, [&](Reply r) { out = std::move(r); });
    for (int i = 0; i < 1200 && !out; ++i) executor.waitAndRun(0.1);
    if (!out) return std::unexpected(AppletError::invalid("no reply"));
    return *out;
}

// Builds a record that the listing accepts. The optional "padding" key serves only to bring the
// text to an exact byte length.
std::string record(const std::string& id, const std::string& downloadedAt, const std::string& extra = "") {
    json r{{"id", id}, {"name", "n.log"}, {"host", "Local"}, {"size", 1}, {"downloadedAt", downloadedAt},
           {"changedDuringDownload", false}};
    if (!extra.empty()) r["padding"] = extra;
    return r.dump();
}

// Keeps the order of the listing, so callers can check the sorting. A failed listing gives an
// empty vector.
std::vector<std::string> ids(const Reply& listing) {
    std::vector<std::string> out;
    if (listing)
        for (const auto& s : *listing) out.push_back(s["id"]);
    return out;
}

class SnapshotStoreTest : public VelmarAppletsTesting::ServiceFixture {
protected:
    void SetUp() override {
        // The package has to be on disk before start(), since the installation looked up next
        // comes from it.
        VelmarAppletsTesting::writePackage(root / "packages/p", VelmarAppletsTesting::manifestJSON("com.example.p", "Logs", "1"));
        start();
        id = installation("com.example.p")->id;
        service->setEnabled(id, true);
        store = service->root() / "data" / id.uuidString() / "log-snapshots";
    }
    Reply call(const std::string& method, const json& params) { return callService(*service, executor, id, method, params); }

    VelmarCore::UUID id;
    fs::path store;
};

}  // namespace

TEST_F(SnapshotStoreTest, ImportsFollowTheirLimits) {
    // 33,554,432 is 32 x 1,048,576, the largest accepted log file; one more byte is refused.
    const std::string full(33'554'432, 'a');
    struct Case {
        json params;
        std::string reply;
    };
    // 67,108,865 bytes is one over 64 MiB and meets a different, more general limit than 32 MiB
    // plus one. An empty text still counts as given, so it clashes with base64, whereas a text of
    // the wrong type counts as absent and base64 alone is used. The zero-width space U+200B is
    // refused in names just like a tab.
    for (const auto& c : std::vector<Case>{
             {{{"text", "abc"}}, "ok"},
             {{{"text", full}}, "ok"},
             {{{"text", full + "a"}}, "Log files are limited to 32 MiB each."},
             {{{"text", std::string(67'108'865, 'a')}}, "File exceeds 64 MB."},
             {{{"text", ""}, {"base64", "YQ=="}}, "Provide either text or base64 content, not both."},
             {json::object(), "Provide either text or base64 content, not both."},
             {{{"base64", "YQ==\n"}}, "Invalid base64 file content."},
             {{{"base64", "YQ=="}, {"text", 3}}, "ok"},
             {{{"text", "x"}, {"name", std::string(512, 'n')}}, "ok"},
             {{{"text", "x"}, {"name", std::string(513, 'n')}}, "Invalid file name."},
             {{{"text", "x"}, {"name", "a/b.log"}}, "Invalid file name."},
             {{{"text", "x"}, {"name", "a\tb.log"}}, "Invalid file name."},
             {{{"text", "x"}, {"name", "a\u200Bb.log"}}, "Invalid file name."},
             {{{"text", "x"}, {"name", ""}}, "Invalid file name."},
         })
        EXPECT_EQ(message(call("remoteFiles.import", c.params)), c.reply) << c.params.dump().substr(0, 60);

    // A name that is not a string falls back to "import.log", unlike the empty string, which is
    // refused in the table above.
    auto imported = call("remoteFiles.import", {{"text", "line\n"}, {"name", 7}});
    ASSERT_TRUE(imported) << message(imported);
    const std::string sid = (*imported)["id"];
    EXPECT_EQ((*imported)["name"], "import.log");
    EXPECT_EQ((*imported)["host"], "Local");
    EXPECT_TRUE((*imported)["remotePath"].is_null());
    EXPECT_EQ((*imported)["size"], 5);
    EXPECT_EQ((*imported)["changedDuringDownload"], false);
    EXPECT_EQ((*imported)["downloadedAt"].get<std::string>().size(), 20u);  // 2026-12-27T16:00:00Z
    // The reply shows a missing remote path as null, while the stored record leaves the key out.
    const auto stored = json::parse(VelmarTesting::readText(store / (sid + ".json")));
    EXPECT_FALSE(stored.contains("remotePath"));
    // Logs may hold private data, so files are readable by their owner only, and the folder
    // likewise.
    for (const char* extension : {".json", ".data"}) EXPECT_EQ(VelmarTesting::modeOf(store / (sid + extension)), 0600u);
    EXPECT_EQ(VelmarTesting::modeOf(store), 0700u);
    EXPECT_EQ(call("remoteFiles.read", {{"id", sid}})->at("text"), "line\n");

    // A failed record write takes its data file with it.
    service->logSnapshots().storeWriteFault = [](const fs::path& destination) -> std::optional<AppletError> {
        // Failing only the .json write lets the .data write go through first, which leaves
        // something to clean up.
        if (destination.extension() == ".json") return AppletError::unavailable("Disk full.");
        return std::nullopt;
    };
    // Earlier imports have left files here, so the check compares the number of entries before and
    // after instead of expecting an empty folder.
    const auto before = std::distance(fs::directory_iterator(store), fs::directory_iterator());
    EXPECT_EQ(message(call("remoteFiles.import", {{"text", "x"}})), "Disk full.");
    EXPECT_EQ(std::distance(fs::directory_iterator(store), fs::directory_iterator()), before);
}

TEST_F(SnapshotStoreTest, TheStoreFillsToItsLimitExactly) {
    // The listing runs first because the direct writes below need the store folder to exist.
    ASSERT_TRUE(call("remoteFiles.snapshots", json::object()));
    // An unlisted regular file counts towards the usage.
    std::ofstream(store / "filler").close();
    // An import needs its data plus 16,384 bytes kept back for the record. The filler is
    // 536,854,518 bytes; with 10 of data and the reserve that makes 536,870,912, exactly 512 MiB,
    // which must still fit. Resizing sets the length without writing that much content.
    fs::resize_file(store / "filler", 536'870'912 - 16'384 - 10);
    auto exact = call("remoteFiles.import", {{"text", std::string(10, 'x')}});
    ASSERT_TRUE(exact) << message(exact);
    // Only the filler may remain for the next step, where a single extra byte takes the sum to
    // 536,870,913.
    ASSERT_TRUE(call("remoteFiles.remove", {{"id", (*exact)["id"]}}));
    fs::resize_file(store / "filler", 536'870'912 - 16'384 - 10 + 1);
    EXPECT_EQ(message(call("remoteFiles.import", {{"text", std::string(10, 'x')}})),
              "Snapshot storage is full (512 MiB). Remove older snapshots first.");

    // A link in the store stops imports; the listing skips it.
    fs::remove(store / "filler");
    fs::create_symlink("/etc/hostname", store / "link");
    EXPECT_EQ(message(call("remoteFiles.import", {{"text", "x"}})), "Symbolic links are not allowed in snapshot storage.");
    EXPECT_EQ(message(call("remoteFiles.snapshots", json::object())), "ok");
}

TEST_F(SnapshotStoreTest, ListingKeepsOnlyCompleteSnapshotsNewestFirst) {
    ASSERT_TRUE(call("remoteFiles.snapshots", json::object()));
    // Writes a record and, unless told otherwise, its data file under the same stem. The name is
    // cut at the last dot, so this works for .JSON too.
    auto put = [&](const std::string& name, const std::string& text, bool data = true) {
        VelmarTesting::writeText(store / name, text);
        if (data) VelmarTesting::writeText(store / (name.substr(0, name.rfind('.')) + ".data"), "d");
    };
    const std::string older = "0A000000-0000-4000-8000-000000000001";
    const std::string newer = "0A000000-0000-4000-8000-000000000002";
    const std::string upper = "0A000000-0000-4000-8000-00000000000A";
    // The dates run against the order of writing, so the expected order can come only from sorting
    // on downloadedAt.
    put(older + ".json", record(older, "2026-01-01T00:00:00Z"));
    put(newer + ".json", record(newer, "2026-06-01T00:00:00Z"));
    put(upper + ".json", record(upper, "2025-01-01T00:00:00Z"));
    // The largest record read is one byte under the reserve.
    const std::string edge = "0B000000-0000-4000-8000-000000000001";
    // The record's length with an empty padding value: it is built with one "x" and that byte is
    // taken off again. Each further padding byte adds exactly one, and the id and date have a
    // fixed width, so the figure also holds for the oversized record below.
    const auto base = record(edge, "2024-01-01T00:00:00Z", "x").size() - 1;
    // Padding of 16,383 - base brings the file to exactly 16,383 bytes.
    put(edge + ".json", record(edge, "2024-01-01T00:00:00Z", std::string(16'383 - base, 'x')));
    // Left out without an error:
    const std::string big = "0C000000-0000-4000-8000-000000000001";
    // At 16,384 bytes this record is one too long. It carries a 2027 date, as do the other dated
    // records that must be left out, so any that slipped through would head the list.
    put(big + ".json", record(big, "2027-01-01T00:00:00Z", std::string(16'384 - base, 'x')));
    const std::string other = "0C000000-0000-4000-8000-000000000002";
    // The id inside the record differs from the one in the file name.
    put(other + ".json", record("0C000000-0000-4000-8000-000000000009", "2027-01-01T00:00:00Z"));
    const std::string orphan = "0C000000-0000-4000-8000-000000000003";
    // A record without its data file is not a complete snapshot.
    put(orphan + ".json", record(orphan, "2027-01-01T00:00:00Z"), false);
    const std::string broken = "0C000000-0000-4000-8000-000000000004";
    put(broken + ".json", "{\"id\":\"" + broken + "\"}");
    const std::string shouting = "0C000000-0000-4000-8000-000000000005";
    // The extension is matched with its case, so .JSON is not a record.
    put(shouting + ".JSON", record(shouting, "2027-01-01T00:00:00Z"));
    put("notes.json", record("notes", "2027-01-01T00:00:00Z"));
    // Staging folders: one left by a crash goes, others stay.
    const fs::path crashed = store / "transfer-0D000000-0000-4000-8000-000000000001";
    fs::create_directories(crashed);
    VelmarTesting::writeText(crashed / "x.data", "partial");
    // The part after "transfer-" is not a UUID, so this folder is not taken for a staging folder.
    fs::create_directories(store / "transfer-nope");

    // The listing also does the clearing up, which is why the crashed folder is checked only after
    // this call.
    auto listing = call("remoteFiles.snapshots", json::object());
    ASSERT_TRUE(listing) << message(listing);
    // Newest first: June 2026, January 2026, 2025, 2024.
    EXPECT_EQ(ids(listing), (std::vector<std::string>{newer, older, upper, edge}));
    EXPECT_FALSE(fs::exists(crashed));
    EXPECT_TRUE(fs::exists(store / "transfer-nope"));
    EXPECT_TRUE((*listing)[0]["remotePath"].is_null());

    struct Case {
        json id;
        std::string reply;
    };
    // Ids are compared with their case, so the lower-case form of an existing id finds nothing. A
    // wrong type gets the same reply as an unknown id.
    for (const auto& c : std::vector<Case>{{older, "ok"},
                                           {"0a000000-0000-4000-8000-00000000000a", "Snapshot was not found in this applet."},
                                           {orphan, "Snapshot was not found in this applet."},
                                           {"not a uuid", "Snapshot was not found in this applet."},
                                           {5, "Snapshot was not found in this applet."}}) {
        EXPECT_EQ(message(call("remoteFiles.read", {{"id", c.id}})), c.reply) << c.id;
        // The accepted id is not removed here because later steps still need that snapshot.
        if (c.reply != "ok") {
            EXPECT_EQ(message(call("remoteFiles.remove", {{"id", c.id}})), c.reply) << c.id;
        }
    }
    // The refused removal must leave the lone record where it was.
    EXPECT_TRUE(fs::exists(store / (orphan + ".json")));

    // A data file that is not a regular file is never read.
    fs::remove(store / (newer + ".data"));
    // A plain open of a FIFO for reading waits until a writer appears, so reading this one without
    // checking its type could hang the service.
    ASSERT_EQ(::mkfifo((store / (newer + ".data")).c_str(), 0600), 0);
    EXPECT_EQ(message(call("remoteFiles.read", {{"id", newer}})), "Only regular files up to 32 MB may be read.");

    // While a batch runs, the store only reads.
    service->remoteFiles().mutations.insert(id);
    // The staging folder is created again while the installation is marked busy. It could now
    // belong to the running batch, so the listing below must leave it alone.
    fs::create_directories(crashed);
    EXPECT_EQ(message(call("remoteFiles.remove", {{"id", older}})),
              "Wait until the active import finishes before removing snapshots.");
    EXPECT_EQ(message(call("remoteFiles.import", {{"text", "x"}})), "Another import is active.");
    // Still four: the snapshot whose data is now a FIFO stays listed, although reading it fails.
    EXPECT_EQ(ids(call("remoteFiles.snapshots", json::object())).size(), 4u);
    EXPECT_TRUE(fs::exists(crashed));
    // The busy mark has to go before the removal below can succeed.
    service->remoteFiles().mutations.erase(id);

    ASSERT_TRUE(call("remoteFiles.remove", {{"id", older}}));
    EXPECT_FALSE(fs::exists(store / (older + ".json")));
    EXPECT_FALSE(fs::exists(store / (older + ".data")));
    EXPECT_EQ(ids(call("remoteFiles.snapshots", json::object())), (std::vector<std::string>{newer, upper, edge}));
}

// ---- downloads against a real sshd ---------------------------------------------------

namespace {

// Sets up the service against a test SSH server, with one enabled installation whose permission
// requests are all granted.
class SnapshotDownloadTest : public SFTPTesting::SSHTest {
protected:
    void SetUp() override {
        // The base class goes first, since the home folder and the server used below come from it.
        SSHTest::SetUp();
        root = home->dataHome() / "Velmarix/Applets";
        VelmarAppletsTesting::writePackage(root / "packages/p", VelmarAppletsTesting::manifestJSON("com.example.p", "Logs", "1"));
        AppletServiceOptions options;
        options.executor = &executor;
        options.watchPackages = false;
        service = AppletService::make(options);
        // Just one package was written, so the loop ends up with the id of that installation.
        for (const auto& i : service->installations()) id = i.id;
        service->setEnabled(id, true);
        service->permissionDecision = [](const std::string&, const std::string&) { return true; };
        // Clients run the test server's wrapper as their program, which leads connections to that
        // server. The lambda reads the fixture's server member, so the service must be gone before
        // the server is.
        service->remoteFiles().clientFactory = [this](const SFTPConnection& c) {
            return std::make_shared<SFTPClient>(c, std::nullopt, "en", SFTPClientOptions{server->wrapper().string()});
        };
        store = service->root() / "data" / id.uuidString() / "log-snapshots";
    }
    void TearDown() override {
        // Checked while the service is still alive, so child processes must have been reaped
        // during normal work and not merely by its destruction.
        EXPECT_TRUE(SFTPTesting::noZombieChildren());
        service.reset();
        SSHTest::TearDown();
    }
    Reply call(const std::string& method, const json& params) { return callService(*service, executor, id, method, params); }
    // Returns an empty string when the grant fails, so a test can assert on the token.
    std::string grant(const fs::path& path) {
        auto g = call("remoteFiles.grant", {{"host", VelmarTesting::TestSSHServer::alias}, {"path", path.string()}});
        return g ? (*g)["token"].get<std::string>() : "";
    }
    static std::string transfer() { return VelmarCore::UUID::random().uuidString(); }
    // A transfer the service does not know gives a null value here instead of an error.
    json status(const std::string& t) { return call("remoteFiles.status", {{"id", t}}).value_or(json()); }
    // What the store holds besides its own folder.
    std::vector<std::string> storeEntries() {
        std::vector<std::string> out;
        if (fs::exists(store))
            for (const auto& e : fs::directory_iterator(store)) out.push_back(e.path().filename().string());
        return out;
    }

    // Declared before the service, which keeps a pointer to it. Members are destroyed in reverse
    // order, so the executor outlives the service.
    VelmarPlatform::ManualExecutor executor;
    fs::path root, store;
    std::shared_ptr<AppletService> service;
    VelmarCore::UUID id;
};

}  // namespace

TEST_F(SnapshotDownloadTest, ABatchBecomesSnapshots) {
    fs::create_directories(remote / "logs/sub");
    std::ofstream(remote / "logs/a.log") << "alpha\n";
    std::ofstream(remote / "logs/sub/b.log") << "beta\n";
    // Files f0 to f61 make 64 together with a.log and sub/b.log, the largest batch allowed.
    for (int i = 0; i < 62; ++i) std::ofstream(remote / "logs" / ("f" + std::to_string(i))) << i;
    const auto folder = grant(remote / "logs");
    ASSERT_FALSE(folder.empty());
    const auto t = transfer();
    // Paths are relative to the granted folder. They are given out of alphabetical order to show
    // that the snapshots follow the request.
    auto done = call("remoteFiles.download", {{"token", folder}, {"id", t}, {"paths", {"sub/b.log", "a.log"}}});
    ASSERT_TRUE(done) << message(done);
    const auto& made = (*done)["snapshots"];
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]["name"], "b.log");
    EXPECT_EQ(made[0]["remotePath"], (remote / "logs/sub/b.log").string());
    EXPECT_EQ(made[0]["host"], VelmarTesting::TestSSHServer::alias);
    EXPECT_EQ(made[0]["size"], 5);
    EXPECT_EQ(made[1]["name"], "a.log");
    // "alpha\n" is 6 bytes and "beta\n" 5, hence 11. The current file stays at the last one
    // fetched once the batch is complete.
    EXPECT_EQ(status(t), json({{"state", "complete"}, {"bytes", 11}, {"totalBytes", 11}, {"currentFile", "a.log"}, {"error", nullptr}}));
    EXPECT_EQ(call("remoteFiles.read", {{"id", made[1]["id"]}})->at("text"), "alpha\n");
    EXPECT_EQ(call("remoteFiles.snapshots", json::object())->size(), 2u);
    EXPECT_EQ(VelmarTesting::modeOf(store / (made[0]["id"].get<std::string>() + ".data")), 0600u);
    EXPECT_EQ(message(call("remoteFiles.download", {{"token", folder}, {"id", t}, {"paths", {"a.log"}}})), "Use a fresh transfer ID.");

    // 64 different files in one batch; the folder itself is no log file.
    json many = json::array({"a.log", "sub/b.log"});
    for (int i = 0; i < 62; ++i) many.push_back("f" + std::to_string(i));
    auto all = call("remoteFiles.download", {{"token", folder}, {"id", transfer()}, {"paths", many}});
    ASSERT_TRUE(all) << message(all);
    EXPECT_EQ((*all)["snapshots"].size(), 64u);
    // An empty path under a folder grant means the folder itself, so the message ends with nothing
    // after the colon.
    EXPECT_EQ(message(call("remoteFiles.download", {{"token", folder}, {"id", transfer()}, {"paths", {""}}})),
              "Only regular log files up to 32 MiB can be downloaded: ");

    // A single-file grant takes only its own empty path.
    const auto file = grant(remote / "logs/a.log");
    auto one = call("remoteFiles.download", {{"token", file}, {"id", transfer()}, {"paths", {""}}});
    ASSERT_TRUE(one) << message(one);
    EXPECT_EQ((*one)["snapshots"][0]["name"], "a.log");
    // 2 + 64 + 1 = 67: downloading the same remote file again adds a snapshot and replaces none.
    EXPECT_EQ(call("remoteFiles.snapshots", json::object())->size(), 67u);
    // Staging folders must be gone after a finished batch, and after a refused one.
    for (const auto& entry : storeEntries()) EXPECT_FALSE(entry.starts_with("transfer-")) << entry;

    // 64 kept records: the next batch starts a fresh table, and old ids are free again.
    auto& jobs = service->remoteFiles().jobs[id];
    while (jobs.size() < 64) jobs[transfer()] = std::make_shared<AppletRemoteJob>();
    // The table is full, yet the used id is still refused: the check for reuse comes before the
    // clearing, and a refused request clears nothing.
    EXPECT_EQ(message(call("remoteFiles.download", {{"token", file}, {"id", t}, {"paths", {""}}})), "Use a fresh transfer ID.");
    const auto next = transfer();
    ASSERT_TRUE(call("remoteFiles.download", {{"token", file}, {"id", next}, {"paths", {""}}}));
    // Only the new transfer is left, so the table was emptied before the job was added.
    EXPECT_EQ(service->remoteFiles().jobs[id].size(), 1u);
    EXPECT_EQ(message(call("remoteFiles.status", {{"id", t}})), "Transfer is no longer available.");
    EXPECT_EQ(message(call("remoteFiles.download", {{"token", file}, {"id", t}, {"paths", {""}}})), "ok");
}

TEST_F(SnapshotDownloadTest, TheChecksComeBeforeAnyTransfer) {
    fs::create_directories(remote / "logs");
    std::ofstream(remote / "logs/a.log") << "a";
    const auto folder = grant(remote / "logs");
    const auto file = grant(remote / "logs/a.log");
    // None of these names exists on the server, which does not matter because the count is refused
    // first.
    json sixtyFive = json::array();
    for (int i = 0; i < 65; ++i) sixtyFive.push_back("f" + std::to_string(i));
    const std::string fresh = transfer();
    struct Case {
        json params;
        std::string reply;
    };
    const std::string paths = "Select between 1 and 64 different files.";
    // The cases share one transfer id. None may use it up, or later ones would get "Use a fresh
    // transfer ID." instead of their own message. Repeated paths, a path that is not a string and
    // a value that is not an array all give the same reply.
    for (const auto& c : std::vector<Case>{
             {{{"id", fresh}, {"paths", {"a.log"}}}, "Select and authorize a remote source first."},
             {{{"token", "remote:unknown"}, {"id", fresh}, {"paths", {"a.log"}}}, "Remote permission was revoked. Select the source again."},
             {{{"token", folder}, {"id", "nope"}, {"paths", {"a.log"}}}, "Use a fresh transfer ID."},
             {{{"token", folder}, {"paths", {"a.log"}}}, "Use a fresh transfer ID."},
             {{{"token", folder}, {"id", fresh}, {"paths", json::array()}}, paths},
             {{{"token", folder}, {"id", fresh}, {"paths", sixtyFive}}, paths},
             {{{"token", folder}, {"id", fresh}, {"paths", {"a.log", "a.log"}}}, paths},
             {{{"token", folder}, {"id", fresh}, {"paths", {"a.log", 3}}}, paths},
             {{{"token", folder}, {"id", fresh}, {"paths", "a.log"}}, paths},
             {{{"token", folder}, {"id", fresh}, {"paths", {"../etc/passwd"}}}, "Use an absolute remote path without dot segments or control characters."},
             {{{"token", file}, {"id", fresh}, {"paths", {"a.log"}}}, "This permission covers one file only."},
         })
        EXPECT_EQ(message(call("remoteFiles.download", c.params)), c.reply) << c.params.dump();
    // The id is unknown, so a request refused by these checks leaves no job behind.
    EXPECT_EQ(message(call("remoteFiles.status", {{"id", fresh}})), "Transfer is no longer available.");

    service->remoteFiles().mutations.insert(id);
    EXPECT_EQ(message(call("remoteFiles.download", {{"token", folder}, {"id", fresh}, {"paths", {"a.log"}}})),
              "Another remote operation is active.");
    service->remoteFiles().mutations.erase(id);
    // Makes sure the store folder exists before the link is placed in it.
    ASSERT_TRUE(call("remoteFiles.snapshots", json::object()));
    fs::create_symlink("/etc/hostname", store / "link");
    EXPECT_EQ(message(call("remoteFiles.download", {{"token", folder}, {"id", fresh}, {"paths", {"a.log"}}})),
              "Symbolic links are not allowed in snapshot storage.");
    EXPECT_EQ(message(call("remoteFiles.status", {{"id", fresh}})), "Transfer is no longer available.");
}

TEST_F(SnapshotDownloadTest, ThePlanHoldsEveryLimit) {
    fs::create_directories(remote / "logs");
    // Creates a file of a given length without writing its content, so large sizes cost little.
    auto sparse = [&](const std::string& name, std::uintmax_t size) {
        std::ofstream(remote / "logs" / name).close();
        fs::resize_file(remote / "logs" / name, size);
    };
    sparse("over", 33'554'433);
    // Eight files of 33,554,432 bytes add up to 268,435,456, exactly the 256 MiB batch limit. The
    // 100 bytes of "small" then push a batch of nine over it.
    for (int i = 0; i < 8; ++i) sparse("part" + std::to_string(i), 33'554'432);
    sparse("small", 100);
    const auto folder = grant(remote / "logs");
    const std::string batch =
        "Download exceeds the 256 MiB batch limit or the available 512 MiB snapshot storage. Select fewer files or "
        "remove older snapshots.";
    json eight = json::array(), nine = json::array();
    for (int i = 0; i < 8; ++i) eight.push_back("part" + std::to_string(i));
    nine = eight;
    nine.push_back("small");
    struct Case {
        json paths;
        std::string reply;
    };
    // One file that is too large refuses the whole batch, even when a good one comes before it.
    for (const auto& c : std::vector<Case>{{{"over"}, "Only regular log files up to 32 MiB can be downloaded: over"},
                                           {{"small", "over"}, "Only regular log files up to 32 MiB can be downloaded: over"},
                                           {nine, batch}}) {
        const auto t = transfer();
        EXPECT_EQ(message(call("remoteFiles.download", {{"token", folder}, {"id", t}, {"paths", c.paths}})), c.reply);
        // Unlike the earlier checks, a failure at this stage is recorded under the transfer id,
        // with the same text as the reply and no bytes fetched.
        const auto job = status(t);
        EXPECT_EQ(job["state"], "failed");
        EXPECT_EQ(job["error"], c.reply);
        EXPECT_EQ(job["bytes"], 0);
    }
    // Confirms that nothing was kept, and has the store folder in place for the filler below.
    EXPECT_TRUE(call("remoteFiles.snapshots", json::object())->empty());

    // The storage budget: the file and its reserve fit exactly, one byte more does not.
    std::ofstream(store / "filler").close();
    // 536,854,428 + 100 + 16,384 = 536,870,912: the file and the space kept for its record fill
    // the store to the last byte.
    fs::resize_file(store / "filler", 536'870'912 - 100 - 16'384);
    auto fits = call("remoteFiles.download", {{"token", folder}, {"id", transfer()}, {"paths", {"small"}}});
    ASSERT_TRUE(fits) << message(fits);
    // Removing the snapshot frees its space, so the extra filler byte alone makes the next attempt
    // fail.
    ASSERT_TRUE(call("remoteFiles.remove", {{"id", (*fits)["snapshots"][0]["id"]}}));
    fs::resize_file(store / "filler", 536'870'912 - 100 - 16'384 + 1);
    EXPECT_EQ(message(call("remoteFiles.download", {{"token", folder}, {"id", transfer()}, {"paths", {"small"}}})), batch);
}

TEST_F(SnapshotDownloadTest, AFileReplacedByALinkAfterThePlanIsRefused) {
    fs::create_directories(remote / "logs");
    std::ofstream(remote / "logs/a.log") << "a";
    std::ofstream(remote / "logs/b.log") << "b";
    std::ofstream(remote / "secret") << "not yours";
    const auto folder = grant(remote / "logs");
    // The request names a regular file, and this hook swaps it for a link while the request is
    // under way. The link points outside the granted folder, so following it would hand over a
    // file the user never chose.
    service->logSnapshots().afterPlanning = [&] {
        fs::remove(remote / "logs/b.log");
        fs::create_symlink(remote / "secret", remote / "logs/b.log");
    };
    const auto t = transfer();
    EXPECT_EQ(message(call("remoteFiles.download", {{"token", folder}, {"id", t}, {"paths", {"a.log", "b.log"}}})),
              "Remote symbolic links are not followed.");
    EXPECT_EQ(status(t)["state"], "failed");
    EXPECT_EQ(status(t)["error"], "Remote symbolic links are not followed.");
    // Nothing of a.log is kept either, though it was a valid file: a batch is stored as a whole or
    // not at all.
    EXPECT_TRUE(storeEntries().empty());
}

TEST_F(SnapshotDownloadTest, CancellingInTheMiddleOfAFileLeavesNothing) {
    fs::create_directories(remote / "logs");
    SFTPTesting::writeBytes(remote / "logs/big.log", 33'554'432);  // exactly the limit
    const auto folder = grant(remote / "logs");
    const auto t = transfer();
    std::optional<Reply> out;
    // Called directly, because the usual helper would return only after the download had ended.
    service->handle("remoteFiles.download", {{"token", folder}, {"id", t}, {"paths", {"big.log"}}}, id,
                    [&](Reply r) { out = std::move(r); });
    // Bytes arrive; then the server is frozen so that the cancel lands inside the file.
    ASSERT_TRUE(SFTPTesting::eventually([&] { return status(t)["bytes"].get<std::int64_t>() > 0; }));
    const auto sessions = server->sessionProcesses();
    // SIGSTOP cannot be caught or ignored, so the server stops sending and the file cannot finish
    // before the cancel.
    for (pid_t p : sessions) kill(p, SIGSTOP);
    // Cancelling an unknown id also replies true and must not touch the running transfer, which is
    // still downloading afterwards.
    EXPECT_EQ(call("remoteFiles.cancel", {{"id", "0A000000-0000-4000-8000-000000000001"}}), json(true));
    EXPECT_EQ(status(t)["state"], "downloading");
    EXPECT_EQ(call("remoteFiles.cancel", {{"id", t}}), json(true));
    // The server stays frozen during this wait, so the cancellation has to finish without any help
    // from it.
    for (int i = 0; i < 1200 && !out; ++i) executor.waitAndRun(0.1);
    // Thawed before the assertions, so a failing one cannot leave stopped processes behind.
    for (pid_t p : sessions) kill(p, SIGCONT);
    ASSERT_TRUE(out);
    EXPECT_EQ(message(*out), "The SSH/SFTP operation was cancelled.");
    const auto job = status(t);
    EXPECT_EQ(job["state"], "cancelled");
    // A cancelled job keeps no error text, although the download's own reply carries one.
    EXPECT_TRUE(job["error"].is_null());
    // More than nothing and less than the whole file shows that the cancel really landed in the
    // middle.
    EXPECT_GT(job["bytes"].get<std::int64_t>(), 0);
    EXPECT_LT(job["bytes"].get<std::int64_t>(), 33'554'432);
    EXPECT_EQ(job["totalBytes"], 33'554'432);
    EXPECT_TRUE(storeEntries().empty());
    // A client or busy mark left behind would affect the installation's next remote request.
    EXPECT_FALSE(service->remoteFiles().hasClient(id));
    EXPECT_TRUE(service->remoteFiles().mutations.empty());
}

TEST_F(SnapshotDownloadTest, AFailedCommitRollsBackEveryMovedFile) {
    fs::create_directories(remote / "logs");
    json five = json::array();
    for (int i = 0; i < 5; ++i) {
        std::ofstream(remote / "logs" / ("f" + std::to_string(i))) << i;
        five.push_back("f" + std::to_string(i));
    }
    const auto folder = grant(remote / "logs");
    // Counts the .data files that reach the store, and outlives the hook's use because it belongs
    // to the test.
    int dataFiles = 0;
    // The first two data files pass and the third fails, so there are stored files to take back.
    service->logSnapshots().storeWriteFault = [&](const fs::path& destination) -> std::optional<AppletError> {
        if (destination.extension() == ".data" && ++dataFiles == 3) return AppletError::unavailable("No space left on device.");
        return std::nullopt;
    };
    const auto t = transfer();
    EXPECT_EQ(message(call("remoteFiles.download", {{"token", folder}, {"id", t}, {"paths", five}})), "No space left on device.");
    // Still 3 after the failure: the remaining two files were not tried.
    EXPECT_EQ(dataFiles, 3);
    EXPECT_EQ(status(t)["state"], "failed");
    EXPECT_EQ(status(t)["error"], "No space left on device.");
    EXPECT_TRUE(storeEntries().empty());
    EXPECT_TRUE(call("remoteFiles.snapshots", json::object())->empty());

    // The store takes the same batch once the fault is gone.
    service->logSnapshots().storeWriteFault = nullptr;
    // The failed transfer has used up its id, so the second attempt needs a new one.
    auto ok = call("remoteFiles.download", {{"token", folder}, {"id", transfer()}, {"paths", five}});
    EXPECT_TRUE(ok) << message(ok);
    EXPECT_EQ(call("remoteFiles.snapshots", json::object())->size(), 5u);
}
