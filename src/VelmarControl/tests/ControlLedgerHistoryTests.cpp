/*
 * Exercises the history on disk, first through its own calls and then by altering the files behind
 * its back. The history keeps one JSON file per record, in folders derived from the identifier,
 * and checks a record's content against the place it was found in. Many tests therefore archive
 * something valid, damage or copy the file, and expect the next read to fail instead of returning
 * doubtful data. Filing a record again may add readers but may not change anything else. Temporary
 * files left by interrupted writes are swept by later writes, listings and ledger maintenance.
 */
#include "LedgerFixture.h"
#include <fcntl.h>
#include <sys/stat.h>

using namespace LedgerTesting;

namespace {

// Goes around the history's own writing, so a test can place content that archive would refuse.
// The mode is set explicitly after the write and does not depend on the process's umask. The
// default, read and write for the owner alone, is what the history demands of its files.
void writeRaw(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, mode);
}

}  // namespace

// Looking something up must not leave traces: every query runs against a root without a history
// folder, and the folder must still be absent afterwards.
TEST_F(LedgerTest, HistoryLookupsOfMissingItemsFindNothingAndCreateNoFolder) {
    EXPECT_EQ(history.task(UUID::random()).value(), std::nullopt);
    EXPECT_EQ(history.message(UUID::random()).value(), std::nullopt);
    EXPECT_TRUE(history.tasks()->empty());
    EXPECT_TRUE(history.broadcasts(project)->empty());
    EXPECT_FALSE(history.hasRead(UUID::random(), UUID::random()).value());
    EXPECT_FALSE(history.isArchived(UUID::random(), worker).value());
    EXPECT_FALSE(fs::exists(root / "history"));

    const auto m = direct(coordinator, worker);
    ASSERT_TRUE(history.archive(m));
    EXPECT_EQ(history.message(UUID::random()).value(), std::nullopt);  // its fan-out folder may be missing
    // Folders made by archiving are open to their owner only (0700). Reads insist on this too, so
    // a looser mode here would make the history refuse its own files.
    for (const auto& folder : {root / "history", root / "history" / "messages"})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Damages one property at a time and restores the file in between, so each failure has a single
// cause. The content stays valid JSON up to the empty file near the end; before that, the refusals
// come from size, mode or links.
TEST_F(LedgerTest, HistoryFilesMustBePrivateSingleLinkFilesWithinTheLimit) {
    const auto done = finished(newTask(worker.sessionID));
    ASSERT_TRUE(history.archive(done, {}, {}));
    const auto path = ControlLedgerHistory::path("tasks", done.id);
    const fs::path file = root / joined(path);
    const fs::path folder = file.parent_path();
    // Keeps the exact bytes as filed, so that every later step can put the original content back.
    const std::string good = [&] {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();

    // Exactly at the limit (JSON may end in white space) and one byte over.
    writeRaw(file, good + std::string(ControlHistoryFiles::defaultMaximumBytes - good.size(), ' '));
    EXPECT_TRUE(history.task(done.id).value());
    writeRaw(file, good + std::string(ControlHistoryFiles::defaultMaximumBytes - good.size() + 1, ' '));
    // The padding is only white space, so the content would still decode. The one byte above the
    // limit is what gets the file refused.
    EXPECT_TRUE(failsWith(history.task(done.id), ControlFileErrorKind::fileReadNoPermission));

    // Mode 0644 with unchanged content: being readable by group and others is enough for a
    // refusal.
    writeRaw(file, good, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(failsWith(history.task(done.id), ControlFileErrorKind::fileReadNoPermission));
    // Filing the task again does not replace it either, and leaves it alone.
    EXPECT_TRUE(failsWith(history.archive(done, {}, {}), ControlFileErrorKind::fileReadNoPermission));
    // The failed archive must not tighten the mode or swap the file, so the loose permissions are
    // still there to be seen.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    writeRaw(file, good);
    // A second name raises the link count to two. The file's own mode is still private, so the
    // count alone causes the refusal.
    fs::create_hard_link(file, root / "extra");
    EXPECT_TRUE(failsWith(history.task(done.id), ControlFileErrorKind::fileReadNoPermission));
    fs::remove(root / "extra");

    // The link leads to a valid private file in the same folder, and reading through it is refused
    // nonetheless.
    fs::rename(file, folder / "target");
    fs::create_symlink("target", file);
    EXPECT_TRUE(failsWith(history.task(done.id), ControlFileErrorKind::fileReadNoPermission));
    // A write where a link stands is refused before anything is read back.
    ControlHistoryFiles raw(root);
    EXPECT_TRUE(failsWith(raw.write(done, path), ControlFileErrorKind::fileWriteNoPermission));
    // The refused write must leave the link standing instead of putting a regular file in its
    // place.
    EXPECT_TRUE(fs::is_symlink(file));
    fs::remove(file);
    fs::rename(folder / "target", file);

    // An empty file passes the checks on size, mode and links and fails only at decoding, hence
    // the different error kind.
    writeRaw(file, "");
    EXPECT_TRUE(failsWith(history.task(done.id), ControlFileErrorKind::decodingFailed));
    writeRaw(file, good);
    EXPECT_TRUE(history.task(done.id).value());

    // Adding these bits turns the folder from 0700 into 0755. The file inside is intact and
    // private, yet reading it fails, because the folder has to be private as well.
    fs::permissions(folder, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    EXPECT_TRUE(failsWith(history.task(done.id), ControlFileErrorKind::fileReadNoPermission));
}

TEST_F(LedgerTest, HistoryWritesRefuseOversizedRecordsAndBadNames) {
    // With a limit of 64 bytes an ordinary message is already too large. The size is checked
    // before folders are made, so the refused write leaves no history folder.
    ControlHistoryFiles small(root, 64);
    const auto m = direct(coordinator, worker);
    EXPECT_TRUE(failsWith(small.write(m, {"history", "x.json"}), ControlFileErrorKind::fileWriteOutOfSpace));
    EXPECT_FALSE(fs::exists(root / "history"));
    // A path part may not be empty, a dot, two dots or contain either kind of slash. None of these
    // paths exists, so the error kind shows that names are checked before the file is looked for.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"", "a.json"}, {".", "a.json"}, {"..", "a.json"}, {"a/b", "a.json"}, {"a\\b", "a.json"}})
        EXPECT_TRUE(failsWith(small.read<ControlMessage>(bad), ControlFileErrorKind::fileReadInvalidFileName))
            << joined(bad);
}

// Both file layers refuse a number JSON cannot carry, however deep it sits.
TEST_F(LedgerTest, HistoryAndControlFilesRefuseNumbersJSONCannotCarry) {
    // The three values put the bad number in an object, deep inside nested containers and in a
    // top-level array, which a check of the outermost level alone would miss.
    for (const JSON& value : {JSON{{"n", std::nan("")}}, JSON{{"a", {1, {{"b", HUGE_VAL}}}}}, JSON::array({-HUGE_VAL})}) {
        EXPECT_TRUE(failsWith(ControlHistoryFiles(root).writeJSON(value, {"history", "n.json"}),
                              ControlFileErrorKind::encodingFailed))
            << value.dump();
        EXPECT_TRUE(failsWith(PrivateControlFiles(root).writeJSON(value, "n.json", 1000, false),
                              ControlFileErrorKind::encodingFailed))
            << value.dump();
    }
    EXPECT_FALSE(fs::exists(root / "history"));
    EXPECT_FALSE(fs::exists(root / "n.json"));
    // A finite number is accepted at the same path, so the refusals above were due to the values
    // and not to the place.
    EXPECT_TRUE(ControlHistoryFiles(root).writeJSON(JSON{{"n", 1.5}}, {"history", "n.json"}));
}

// The same rules are tested from both sides: archive must refuse a bad record, and a lookup must
// refuse one that reached the disk some other way.
TEST_F(LedgerTest, ArchivedTasksAndMessagesAreCheckedWhenReadAndWhenFiled) {
    auto done = finished(newTask(worker.sessionID));
    const ControlTaskResultRead coordinatorRead(done.id, coordinator);
    ASSERT_TRUE(history.archive(done, {}, {}));
    // Filing the same task again adds the new readers to the record, which started with none.
    ASSERT_TRUE(history.archive(done, {coordinatorRead}, {worker.sessionID}));
    auto read = history.task(done.id).value();
    EXPECT_EQ(read->reads, std::set<ControlTaskResultRead>{coordinatorRead});
    EXPECT_EQ(read->assignmentReadBy, std::set<UUID>{worker.sessionID});

    const auto file = root / joined(ControlLedgerHistory::path("tasks", done.id));
    const auto before = tree();
    // The calls that follow are refused in turn for a changed result, a task still running, an
    // assignment reader who is not the worker, an assignment reader where no worker exists, and a
    // receipt for another task. The tree comparison at the end covers them all at once.
    auto changed = done;
    changed.result = "Different";
    EXPECT_TRUE(failsWith(history.archive(changed, {}, {}), "invalid_request", "Invalid coordination history"));
    EXPECT_TRUE(failsWith(history.archive(newTask(worker.sessionID, ControlTaskStatus::running), {}, {}),
                          "invalid_request", "Invalid coordination history"));
    EXPECT_TRUE(failsWith(history.archive(done, {}, {other.sessionID}), "invalid_request", "Invalid coordination history"));
    EXPECT_TRUE(failsWith(history.archive(finished(newTask()), {}, {worker.sessionID}), "invalid_request",
                          "Invalid coordination history"));
    EXPECT_TRUE(failsWith(history.archive(done, {ControlTaskResultRead(UUID::random(), coordinator)}, {}),
                          "invalid_request", "Invalid coordination history"));
    EXPECT_EQ(tree(), before);

    // Starts from a valid record, the last field being version 1, and lets each edit break one
    // thing. Every edit gets a fresh copy, so they do not add up.
    const JSON json = ControlArchivedTask{done, {coordinatorRead}, std::set<UUID>{worker.sessionID}, 1}.toJSON();
    for (auto edit : std::vector<std::function<void(JSON&)>>{
             [](JSON& j) { j["version"] = 2; },
             [](JSON& j) { j["task"]["id"] = UUID::random().uuidString(); },
             [&](JSON& j) { j["reads"][0]["taskID"] = UUID::random().uuidString(); },
             [](JSON& j) { j["task"]["status"] = "running"; },
         }) {
        JSON bad = json;
        edit(bad);
        writeRaw(file, VelmarCore::encodeJSON(bad));
        EXPECT_TRUE(failsWith(history.task(done.id), "invalid_request", "Invalid coordination history")) << bad.dump();
    }

    auto m = channel(coordinator);
    ASSERT_TRUE(history.archive(m));
    // Readers may grow from one filing to the next, but the body may not change. The refused edit
    // must leave the earlier body in place.
    m.readBy = {worker.sessionID, other.sessionID};
    ASSERT_TRUE(history.archive(m));
    EXPECT_EQ(history.message(m.id).value()->readBy, m.readBy);
    auto edited = m;
    edited.body = "Changed";
    EXPECT_TRUE(failsWith(history.archive(edited), "invalid_request", "Invalid coordination history"));
    EXPECT_EQ(history.message(m.id).value()->body, m.body);
}

TEST_F(LedgerTest, BroadcastIndexListsOnlyCheckedProjectChannelMessages) {
    const auto first = channel(coordinator);
    const auto second = channel(worker);
    ASSERT_TRUE(history.archive(first));
    ASSERT_TRUE(history.archive(second));
    ASSERT_TRUE(history.archive(direct(coordinator, worker)));
    auto listed = history.broadcasts(project).value();
    ASSERT_EQ(listed.size(), 2u);
    // The two messages are compared as a set, because this test does not rely on an order of the
    // listing.
    EXPECT_EQ(std::set<UUID>({listed[0].id, listed[1].id}), std::set<UUID>({first.id, second.id}));
    EXPECT_TRUE(history.broadcasts(stranger.projectID)->empty());

    const fs::path folder = root / "history" / "broadcasts" / project.lowercaseString();
    // A temporary file with an identifier for its name may belong to a write in progress, so the
    // listing passes over it. Any other unexpected name, such as notes.txt, makes the whole
    // listing fail.
    writeRaw(folder / (UUID::random().lowercaseString() + ".tmp"), "partial");
    EXPECT_EQ(history.broadcasts(project)->size(), 2u);
    writeRaw(folder / "notes.txt", "{}");
    EXPECT_TRUE(failsWith(history.broadcasts(project), "invalid_request", "Invalid coordination history"));
    fs::remove(folder / "notes.txt");

    // A message of another project filed under this project's folder.
    const auto foreign = channel(stranger);
    ASSERT_TRUE(history.archive(foreign));
    // The copied file is valid and its name matches its content. Only the project inside differs
    // from the folder, and that must be noticed.
    fs::copy_file(root / joined(ControlLedgerHistory::broadcastPath(stranger.projectID, foreign.id)),
                  folder / (foreign.id.lowercaseString() + ".json"));
    EXPECT_TRUE(failsWith(history.broadcasts(project), "invalid_request", "Invalid coordination history"));
}

TEST_F(LedgerTest, ArchivedTaskListingChecksEveryName) {
    const auto a = finished(newTask(worker.sessionID));
    const auto b = finished(newTask(), ControlTaskStatus::cancelled);
    ASSERT_TRUE(history.archive(a, {}, {worker.sessionID}));
    ASSERT_TRUE(history.archive(b, {}, {}));
    EXPECT_EQ(history.tasks()->size(), 2u);
    // Tasks are spread over folders named after the first two characters of the lowercase
    // identifier.
    const fs::path fan = root / "history" / "tasks" / a.id.lowercaseString().substr(0, 2);
    writeRaw(fan / (UUID::random().lowercaseString() + ".tmp"), "");
    EXPECT_EQ(history.tasks()->size(), 2u);
    // The identifier is a real one but not written in lowercase, so the name is not one the
    // history would have given.
    writeRaw(fan / (a.id.uuidString() + ".json"), "{}");
    EXPECT_TRUE(failsWith(history.tasks(), "invalid_request", "Invalid coordination history"));
    fs::remove(fan / (a.id.uuidString() + ".json"));
    // The folder is empty and has the right length, yet its uppercase name alone makes the listing
    // fail.
    fs::create_directory(root / "history" / "tasks" / "AB");
    EXPECT_TRUE(failsWith(history.tasks(), "invalid_request", "Invalid coordination history"));

    // recordID accepts exactly one spelling, the lowercase identifier followed by .json. Other
    // letter case or a missing ending gives nullopt.
    EXPECT_EQ(ControlLedgerHistory::recordID(a.id.lowercaseString() + ".json"), a.id);
    EXPECT_EQ(ControlLedgerHistory::recordID(a.id.uuidString() + ".json"), std::nullopt);
    EXPECT_EQ(ControlLedgerHistory::recordID(a.id.lowercaseString()), std::nullopt);
}

TEST_F(LedgerTest, ReceiptsAndViewStatesBelongToTheirReader) {
    const UUID message = UUID::random();
    EXPECT_FALSE(history.hasRead(message, worker.sessionID).value());
    ASSERT_TRUE(history.writeReceipt({message, worker.sessionID}));
    EXPECT_TRUE(history.hasRead(message, worker.sessionID).value());
    EXPECT_FALSE(history.hasRead(message, other.sessionID).value());
    // The copy sits at the path of another reader but still names the worker inside. Trusting the
    // path would count the message as read by someone who never saw it.
    fs::copy_file(root / joined(ControlLedgerHistory::receiptPath({message, worker.sessionID})),
                  root / joined(ControlLedgerHistory::receiptPath({message, other.sessionID})));
    EXPECT_TRUE(failsWith(history.hasRead(message, other.sessionID), "invalid_request", "Invalid coordination history"));

    const UUID taskID = UUID::random();
    // This caller shares the coordinator's persona but has a session of its own. The coordinator's
    // view state must therefore apply to it, while sessions without a persona, such as worker and
    // other, each have their own.
    const ControlCaller colleague(project, UUID::random(), persona, "codex", UUID::random(), Date{50});
    ASSERT_TRUE(history.setArchived(taskID, coordinator, true));
    EXPECT_TRUE(history.isArchived(taskID, colleague).value());
    EXPECT_FALSE(history.isArchived(taskID, worker).value());
    ASSERT_TRUE(history.setArchived(taskID, worker, true));
    EXPECT_FALSE(history.isArchived(taskID, other).value());
    ASSERT_TRUE(history.setArchived(taskID, coordinator, false));
    EXPECT_FALSE(history.isArchived(taskID, colleague).value());
    const auto view = root / joined(ControlLedgerHistory::viewPath(taskID, coordinator));
    // Taking a task out of the archive view keeps the file, so its existence does not mean that
    // the task is archived; the content decides.
    EXPECT_TRUE(fs::exists(view));
    EXPECT_EQ(view.filename().string(), project.lowercaseString() + "-persona-" + persona.lowercaseString() + ".json");
    EXPECT_EQ(fs::path(joined(ControlLedgerHistory::viewPath(taskID, worker))).filename().string(),
              project.lowercaseString() + "-agent-" + worker.sessionID.lowercaseString() + ".json");

    // View files name their owner inside, just like receipts, so a copy at another session's path
    // is refused.
    fs::copy_file(root / joined(ControlLedgerHistory::viewPath(taskID, worker)),
                  root / joined(ControlLedgerHistory::viewPath(taskID, other)));
    EXPECT_TRUE(failsWith(history.isArchived(taskID, other), "invalid_request", "Invalid coordination history"));
}

// A writer killed between its temporary file and the rename leaves the file
// behind; the next write into that folder, or a listing of it, removes it
// once it is old enough to be nobody's write in progress.
TEST_F(LedgerTest, CrashedWritersTemporaryFilesInTheHistoryAreSwept) {
    const auto plant = [](const fs::path& folder, bool old) {
        const fs::path file = folder / (UUID::random().lowercaseString() + ".tmp");
        writeRaw(file, "{\"partial\":");
        if (old) {
            // Sets access and modification time to 1000 seconds after the epoch, which makes the
            // file old without any waiting. A young file simply keeps the time of its creation.
            const timespec times[2] = {{1000, 0}, {1000, 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        }
        return file;
    };

    const auto m = direct(coordinator, worker);
    ASSERT_TRUE(history.archive(m));
    const fs::path messages = (root / joined(ControlLedgerHistory::path("messages", m.id))).parent_path();
    const auto stale = plant(messages, true);
    const auto young = plant(messages, false);
    auto again = m;
    // The added reader gives the archive call something to write, and it is that write which
    // sweeps the folder.
    again.readBy.insert(worker.sessionID);
    ASSERT_TRUE(history.archive(again));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_EQ(history.message(m.id).value()->readBy, again.readBy);

    const auto done = finished(newTask());
    ASSERT_TRUE(history.archive(done, {}, {}));
    const fs::path fan = (root / joined(ControlLedgerHistory::path("tasks", done.id))).parent_path();
    const auto staleTask = plant(fan, true);
    // Listing the tasks sweeps as well. The stale file is neither counted nor left behind.
    EXPECT_EQ(history.tasks()->size(), 1u);
    EXPECT_FALSE(fs::exists(staleTask));

    // Nothing but temporary names is ever swept.
    const fs::path other = fan / "notes.tmp";
    writeRaw(other, "");
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    // The new receipt forces a write into the folder. The old notes.tmp survives it, because its
    // name is not an identifier.
    ASSERT_TRUE(history.archive(done, {ControlTaskResultRead(done.id, coordinator)}, {}));
    EXPECT_TRUE(fs::exists(other));

    // Folders that nothing writes or lists again: the ledger's maintenance
    // pass sweeps every one of them.
    ASSERT_TRUE(history.setArchived(done.id, worker, true));
    const fs::path views = (root / joined(ControlLedgerHistory::viewPath(done.id, worker))).parent_path();
    // The five places are a message folder, a task folder, the view folder of one task, the folder
    // above it and the history root, so the sweep has to work at every depth.
    const std::vector<fs::path> forgotten = {plant(messages, true), plant(fan, true), plant(views, true),
                                             plant(views.parent_path(), true), plant(root / "history", true)};
    const auto kept = plant(messages, false);
    // The ledger itself holds no records here, so the sweep must not depend on there being
    // something to compact.
    ASSERT_TRUE(ledger.maintain());
    for (const auto& file : forgotten) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(other));
    // The records next to the swept files must still be readable and unchanged.
    EXPECT_EQ(history.message(m.id).value()->readBy, again.readBy);
    EXPECT_TRUE(history.isArchived(done.id, worker).value());
}
