/*
 * Exercises the files through which an application and its bridge talk: private folders, JSON
 * files written whole, a journal of events read by byte offset, and a folder with one file per
 * command. Most tests build a Session, which prepares the launch folder inside a temporary home;
 * commands are accepted only after activate(). Readers pass the offset of one batch into the next
 * read, so much of the checking is byte arithmetic. For file reads, a path that is missing or a
 * symbolic link gives unavailable, while a file that breaks a rule on mode, links, owner or size
 * gives invalidFile. The last test runs both sides as real processes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "VelmarCore/AssistantConversation.h"
#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarCore;
namespace fs = std::filesystem;
using E = AssistantStorageError;

using VelmarTesting::modeOf;
using VelmarTesting::namesIn;
using VelmarTesting::readText;
using VelmarTesting::writeText;

namespace {

// Append mode leaves the existing bytes in place, so offsets returned by earlier reads stay
// meaningful; writeText is used where the journal is to be replaced.
void appendText(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary | std::ios::app) << text; }

// A session's assistant folder with one prepared launch.
struct Session {
    // Members are initialised in the order they are declared, and root, info, directory and
    // journal each use values above them. Keep that order; the home comes first and so also
    // outlives the rest.
    VelmarTesting::TemporaryHome home;
    UUID project = UUID::random();
    UUID session = UUID::random();
    UUID launchID = UUID::random();
    fs::path root = AssistantFiles::root(session);
    // The folder name must be the launch ID in lower case directly under root, or launch() refuses
    // this info.
    AssistantLaunchInfo info{project, session, launchID, "claude", (root / launchID.lowercaseString()).string(),
                             std::nullopt};
    fs::path directory = info.directory;
    fs::path journal = directory / "events.jsonl";

    // ASSERT macros return from the function, which a constructor does not allow, so a failed
    // preparation is recorded and the test goes on.
    Session() {
        EXPECT_TRUE(AssistantFiles::prepareDirectory(directory));
        EXPECT_TRUE(AssistantFiles::prepareDirectory(directory / "commands"));
    }
    // send answers unavailable until this marker exists. Replacing is allowed, so a second call
    // does not fail.
    void activate() const { EXPECT_TRUE(AssistantFiles::write(JSON(true), directory / "active", true)); }
    AssistantEvent message(std::string id, std::string text) const {
        return AssistantEvent::make(launchID, "message", std::move(id), AssistantRole::assistant, std::move(text));
    }
    // One journal record in the form append writes: the JSON and a single newline. The offsets
    // expected below count on that newline being part of the size.
    std::string line(std::string id, std::string text) const { return encodeJSON(message(id, text).toJSON()) + "\n"; }
};

// An event without a message ID still takes a place, as "?", so a surplus event shows up in the
// comparison.
std::vector<std::string> idsOf(const AssistantEventBatch& batch) {
    std::vector<std::string> out;
    for (const auto& e : batch.events) out.push_back(e.messageID.value_or("?"));
    return out;
}

}  // namespace

TEST(AssistantFiles, RootLiesInTheAdapterFolder) {
    VelmarTesting::TemporaryHome home;
    UUID session = UUID::random();
    EXPECT_EQ(AssistantFiles::root(session), PersonaConversation::directory(session) / "assistant");
}

TEST(AssistantFiles, PrivateFoldersAndFiles) {
    Session s;
    EXPECT_EQ(modeOf(s.root), 0700u);
    EXPECT_EQ(modeOf(s.directory), 0700u);

    auto open = s.home.root() / "open";
    // The mode given at creation depends on the umask; the chmod that follows makes it exactly
    // 0755.
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    EXPECT_EQ(AssistantFiles::prepareDirectory(open).error(), E::invalidFile);
    EXPECT_EQ(modeOf(open), 0755u);  // never repaired
    // The link leads to a folder that passes by itself, so the refusal is down to the link.
    fs::create_directory_symlink(s.directory, s.home.root() / "link");
    EXPECT_EQ(AssistantFiles::prepareDirectory(s.home.root() / "link").error(), E::invalidFile);

    auto file = s.directory / "f.json";
    writeText(file, "{}");
    // The limit is inclusive: the two bytes of "{}" pass with 2 and fail with 1. A negative limit
    // is refused, while 0 still admits an empty file.
    EXPECT_EQ(AssistantFiles::bytes(file, 2).value(), "{}");
    EXPECT_EQ(AssistantFiles::bytes(file, 1).error(), E::invalidFile);
    EXPECT_EQ(AssistantFiles::bytes(file, -1).error(), E::invalidFile);
    writeText(s.directory / "empty", "");
    EXPECT_EQ(AssistantFiles::bytes(s.directory / "empty", 0).value(), "");

    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(AssistantFiles::bytes(file, 10).error(), E::invalidFile);
    ::chmod(file.c_str(), 0600);
    ::link(file.c_str(), (s.directory / "second").c_str());
    // The mode is back to 0600, so what is refused here is the second hard link. Removing it
    // brings the link count back to one for the cases below.
    EXPECT_EQ(AssistantFiles::bytes(file, 10).error(), E::invalidFile);
    fs::remove(s.directory / "second");
    fs::create_symlink(file, s.directory / "symlink");
    EXPECT_EQ(AssistantFiles::bytes(s.directory / "symlink", 10).error(), E::unavailable);
    EXPECT_EQ(AssistantFiles::bytes(s.directory / "missing", 10).error(), E::unavailable);
    // The second argument makes the new folder copy the permissions of s.directory, so its being a
    // folder, not its mode, causes the refusal.
    fs::create_directory(s.directory / "sub", s.directory);
    EXPECT_EQ(AssistantFiles::bytes(s.directory / "sub", 10).error(), E::invalidFile);

    // Another user's file or folder (only root can make one here).
    if (::geteuid() == 0) {
        auto foreign = s.directory / "foreign";
        writeText(foreign, "{}");
        fs::create_directory(s.directory / "foreign-dir");
        ::chmod((s.directory / "foreign-dir").c_str(), 0700);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown((s.directory / "foreign-dir").c_str(), 65534, 65534), 0);
        // Root can open both entries and the folder is 0700, which leaves ownership as the reason
        // for the refusals.
        EXPECT_EQ(AssistantFiles::bytes(foreign, 10).error(), E::invalidFile);
        EXPECT_EQ(AssistantFiles::prepareDirectory(s.directory / "foreign-dir").error(), E::invalidFile);
    }

    // The four bytes are within the limit and the file is private again, so the failure comes from
    // parsing and has a kind of its own.
    writeText(file, "{bad");
    EXPECT_EQ(AssistantFiles::read<AssistantLaunchInfo>(file, 100).error().kind, AssistantFileError::Kind::decoding);
}

TEST(AssistantFiles, WriteCreatesOrReplacesWhole) {
    Session s;
    // The nested folder does not exist yet: write creates it, with mode 0700.
    auto target = s.directory / "nested" / "config.json";
    AssistantLaunchConfiguration config{s.info, "/bin/claude", {"-p"}, "/project", "resume", "/identity"};
    ASSERT_TRUE(AssistantFiles::write(config, target, false));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(modeOf(target.parent_path()), 0700u);
    EXPECT_EQ(AssistantFiles::read<AssistantLaunchConfiguration>(target, 1 << 20).value().resumeID, "resume");

    std::string before = readText(target);
    auto changed = config;
    changed.executable = "/bin/other";
    // With false as the last argument an existing target is refused. The old text must survive and
    // no temporary file may remain beside it.
    EXPECT_EQ(AssistantFiles::write(changed, target, false).error(), E::invalidFile);
    EXPECT_EQ(readText(target), before);
    EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"config.json"});

    ASSERT_TRUE(AssistantFiles::write(changed, target, true));
    EXPECT_EQ(AssistantFiles::read<AssistantLaunchConfiguration>(target, 1 << 20).value().executable, "/bin/other");

    // The executable alone takes 1,048,576 bytes, so quotes and the other fields push the JSON
    // above 1 MiB. The refusal holds even though replacing is allowed.
    changed.executable = std::string(1048576, 'x');
    EXPECT_EQ(AssistantFiles::write(changed, target, true).error(), E::invalidFile);
    EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"config.json"});
}

TEST(AssistantFiles, AppendLimitsOneLineToOneMebibyte) {
    Session s;
    auto e = s.message("m", "");
    // Measured with an empty text, so the key and its quotes are already counted. An 'x' needs no
    // escaping and adds exactly one byte, which makes the record below come out at the limit to
    // the byte.
    std::size_t base = encodeJSON(e.toJSON()).size();
    e.text = std::string(AssistantFiles::maximumRecordBytes - base, 'x');
    ASSERT_EQ(encodeJSON(e.toJSON()).size(), AssistantFiles::maximumRecordBytes);
    ASSERT_TRUE(AssistantFiles::append(e, s.journal));
    EXPECT_EQ(modeOf(s.journal), 0600u);
    auto size = fs::file_size(s.journal);
    // The newline is not counted against the record limit, hence one byte more in the file.
    EXPECT_EQ(size, AssistantFiles::maximumRecordBytes + 1);

    e.text->push_back('x');
    EXPECT_EQ(AssistantFiles::append(e, s.journal).error(), E::invalidFile);
    EXPECT_EQ(fs::file_size(s.journal), size);

    auto batch = AssistantFiles::events(s.journal, 0).value();
    ASSERT_EQ(batch.events.size(), 1u);
    EXPECT_EQ(batch.offset, size);

    // Unlike write, append does not create a missing parent folder.
    EXPECT_EQ(AssistantFiles::append(e, s.directory / "no-folder" / "events.jsonl").error(), E::unavailable);
}

TEST(AssistantFiles, JournalIsTailedIncrementally) {
    Session s;
    // A missing journal is an error, whereas an empty one gives an empty batch at offset 0. A
    // reader can thus tell that the other side has not started.
    EXPECT_EQ(AssistantFiles::events(s.journal, 0).error(), E::unavailable);
    writeText(s.journal, "");
    auto first = AssistantFiles::events(s.journal, 0).value();
    EXPECT_TRUE(first.events.empty());
    EXPECT_EQ(first.offset, 0u);

    std::string a = s.line("a", "one");
    std::string b = s.line("b", "two");
    // After a come two empty lines (2 bytes) and "not json" with its newline (9 bytes), 11 in all,
    // which are passed over. Then follow the first 10 bytes of b, without a newline.
    appendText(s.journal, a + "\n\nnot json\n" + b.substr(0, 10));
    auto batch = AssistantFiles::events(s.journal, 0).value();
    EXPECT_EQ(idsOf(batch), std::vector<std::string>{"a"});
    // The unfinished line is left where it starts.
    EXPECT_EQ(batch.offset, a.size() + 11);

    // Polling again from the returned offset neither yields the partial line nor moves on, so b is
    // whole once its remaining bytes arrive.
    auto again = AssistantFiles::events(s.journal, batch.offset).value();
    EXPECT_TRUE(again.events.empty());
    EXPECT_EQ(again.offset, batch.offset);

    appendText(s.journal, b.substr(10));
    auto rest = AssistantFiles::events(s.journal, batch.offset).value();
    EXPECT_EQ(idsOf(rest), std::vector<std::string>{"b"});
    EXPECT_EQ(rest.offset, fs::file_size(s.journal));

    // A journal cut short (rotated or truncated) is read from its new end.
    writeText(s.journal, a);
    // The old offset now lies past the end. The reader gets no events, not even a, and an offset
    // pulled back to a.size(), from which the next append is seen.
    auto cut = AssistantFiles::events(s.journal, rest.offset).value();
    EXPECT_TRUE(cut.events.empty());
    EXPECT_EQ(cut.offset, a.size());
    appendText(s.journal, b);
    EXPECT_EQ(idsOf(AssistantFiles::events(s.journal, cut.offset).value()), std::vector<std::string>{"b"});

    // Lines over 1 MiB are skipped, and the offset passes them.
    std::string big(AssistantFiles::maximumRecordBytes + 1, 'x');
    writeText(s.journal, a + big + "\n" + b);
    auto skipped = AssistantFiles::events(s.journal, 0).value();
    EXPECT_EQ(idsOf(skipped), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(skipped.offset, fs::file_size(s.journal));

    // An undecodable event (unknown role) is skipped; an unknown kind is read.
    auto strange = s.message("c", "x");
    strange.kind = "future";
    JSON badRole = s.message("d", "x").toJSON();
    badRole["role"] = "system";
    // The bad record stands first, so reading "future" also shows that a skipped line does not end
    // the batch.
    writeText(s.journal, encodeJSON(badRole) + "\n" + encodeJSON(strange.toJSON()) + "\n");
    auto mixed = AssistantFiles::events(s.journal, 0).value();
    ASSERT_EQ(mixed.events.size(), 1u);
    EXPECT_EQ(mixed.events[0].kind, "future");
}

TEST(AssistantFiles, FirstReadOfALargeJournalTakesItsLastEightMebibytes) {
    Session s;
    constexpr std::size_t chunk = AssistantFiles::maximumJournalChunk;
    // Builds a journal of exactly `total` bytes: one event, filler that is not JSON, then two
    // events. The exact size lets the cases below sit right at the chunk limit and just above it.
    auto journalOf = [&](std::size_t total) {
        // Filler lines of 1000 bytes, then two events at the end.
        std::string tail = s.line("x", "second-last") + s.line("y", "last");
        std::string text;
        text.reserve(total);
        std::string head = s.line("first", "t");
        text += head;
        while (text.size() + 1000 + tail.size() <= total) text += std::string(999, '-') + "\n";
        // Takes up what the 1000-byte lines left over: with 300 bytes to go it writes 299 signs
        // and the newline.
        text += std::string(total - text.size() - tail.size() - 1, '=') + "\n";
        text += tail;
        EXPECT_EQ(text.size(), total);
        writeText(s.journal, text);
        return text;
    };

    // At exactly the chunk size nothing is cut, so the event at the very start is still read.
    journalOf(chunk);
    auto whole = AssistantFiles::events(s.journal, 0).value();
    EXPECT_EQ(idsOf(whole), (std::vector<std::string>{"first", "x", "y"}));
    EXPECT_EQ(whole.offset, chunk);

    // With 100 bytes more, the last chunk starts at byte 100, after the beginning of the first
    // event, which is therefore lost. The returned offset still counts from the start of the file,
    // not of the chunk.
    std::string text = journalOf(chunk + 100);
    auto cut = AssistantFiles::events(s.journal, 0).value();
    EXPECT_EQ(idsOf(cut), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(cut.offset, chunk + 100);

    // An offset of 1 GiB, far past the end, is brought back to the file size as for a shortened
    // journal.
    auto beyond = AssistantFiles::events(s.journal, 1u << 30).value();
    EXPECT_TRUE(beyond.events.empty());
    EXPECT_EQ(beyond.offset, text.size());
}

TEST(AssistantFiles, JournalMustBePrivate) {
    Session s;
    std::string content = s.line("a", "x");
    writeText(s.journal, content, 0644);
    EXPECT_EQ(AssistantFiles::events(s.journal, 0).error(), E::invalidFile);
    // Appending applies the same privacy rules as reading; the unchanged content at the end proves
    // that the refused appends wrote nothing.
    EXPECT_EQ(AssistantFiles::append(s.message("b", "x"), s.journal).error(), E::invalidFile);
    ::chmod(s.journal.c_str(), 0600);
    ::link(s.journal.c_str(), (s.directory / "copy").c_str());
    EXPECT_EQ(AssistantFiles::events(s.journal, 0).error(), E::invalidFile);
    fs::remove(s.directory / "copy");
    auto link = s.directory / "link.jsonl";
    fs::create_symlink(s.journal, link);
    EXPECT_EQ(AssistantFiles::events(link, 0).error(), E::unavailable);
    EXPECT_EQ(AssistantFiles::append(s.message("b", "x"), link).error(), E::unavailable);
    EXPECT_EQ(readText(s.journal), content);
}

TEST(AssistantFiles, CurrentLaunchIsChecked) {
    Session s;
    auto current = s.root / "current.json";
    EXPECT_EQ(AssistantFiles::launch(s.session, s.project).error(), E::unavailable);
    ASSERT_TRUE(AssistantFiles::write(s.info, current, true));
    EXPECT_EQ(AssistantFiles::launch(s.session, s.project).value(), s.info);
    // Passing the root explicitly must give the same answer as leaving it to be derived from the
    // session.
    EXPECT_EQ(AssistantFiles::launch(s.session, s.project, s.root).value(), s.info);

    struct Case {
        const char* name;
        AssistantLaunchInfo info;
    };
    // Starts each case from the valid info and changes one field, so a refusal can be put down to
    // that field.
    auto with = [&](auto change) {
        auto copy = s.info;
        change(copy);
        return copy;
    };
    std::string upper = (s.root / s.launchID.uuidString()).string();
    // The folder has to be the direct child of root named by the launch ID: "x" adds a level, and
    // ".." leads to a sibling of root. The harness and both IDs must match as well.
    std::vector<Case> cases{
        {"upper-case folder", with([&](auto& i) { i.directory = upper; })},
        {"two levels down", with([&](auto& i) { i.directory = (s.root / "x" / s.launchID.lowercaseString()).string(); })},
        {"outside through ..",
         with([&](auto& i) { i.directory = (s.root / ".." / s.launchID.lowercaseString()).string(); })},
        {"gemini", with([](auto& i) { i.harnessID = "gemini"; })},
        {"other session", with([](auto& i) { i.sessionID = UUID::random(); })},
        {"other project", with([](auto& i) { i.projectID = UUID::random(); })},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(AssistantFiles::write(c.info, current, true));
        EXPECT_EQ(AssistantFiles::launch(s.session, s.project).error(),
                  E::invalidFile)
            << c.name;
    }
    // "." components and a trailing slash name the same folder.
    ASSERT_TRUE(AssistantFiles::write(
        with([&](auto& i) { i.directory = (s.root / "." / (s.launchID.lowercaseString() + "/")).string(); }), current,
        true));
    EXPECT_TRUE(AssistantFiles::launch(s.session, s.project));
}

TEST(AssistantFiles, SendPlacesOneFilePerCommand) {
    Session s;
    using A = AssistantCommand::Action;
    // Made before activation and reused below: the same command is first unavailable, then
    // accepted, then refused as a duplicate.
    auto valid = AssistantCommand::make(s.launchID, A::send, "hello");
    EXPECT_EQ(AssistantFiles::send(valid, s.info).error(), E::unavailable);

    s.activate();
    auto foreign = AssistantCommand::make(UUID::random(), A::send, "hello");
    EXPECT_EQ(AssistantFiles::send(foreign, s.info).error(), E::invalidCommand);
    auto blank = AssistantCommand::make(s.launchID, A::send, "  ");
    EXPECT_EQ(AssistantFiles::send(blank, s.info).error(), E::invalidCommand);
    // Neither refused command may leave a file, or the bridge would pick it up.
    EXPECT_TRUE(namesIn(s.directory / "commands").empty());

    EXPECT_EQ(AssistantFiles::send(valid, s.info).value(), valid.id);
    auto file = s.directory / "commands" / (valid.id.lowercaseString() + ".json");
    EXPECT_EQ(modeOf(file), 0600u);
    auto read = AssistantFiles::read<AssistantCommand>(file, 1 << 20).value();
    EXPECT_EQ(read.text, "hello");
    // The file is named by the command ID and is never replaced, so sending the same command twice
    // fails instead of running it twice.
    EXPECT_EQ(AssistantFiles::send(valid, s.info).error(), E::invalidFile);
    EXPECT_EQ(namesIn(s.directory / "commands").size(), 1u);
}

// The application and the bridge as two processes: the child plays the
// bridge (reads and removes command files, appends events), the parent tails
// the journal into a conversation and sends commands.
TEST(AssistantFiles, TwoProcessesExchangeCommandsAndEvents) {
    Session s;
    s.activate();
    pid_t child = ::fork();
    if (child == 0) {
        // Bounds the child's life, so it ends by itself if the parent stops early on a failed
        // assertion.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto emit = [&](AssistantEvent e) {
            // _exit skips the exit handlers and buffered output copied from the parent. The codes
            // tell the causes apart: 2 a failed append, 3 a bad command, 4 the deadline, 0 a
            // handled interrupt.
            if (!AssistantFiles::append(e, s.journal)) ::_exit(2);
        };
        emit(AssistantEvent::make(s.launchID, "phase", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  AssistantPhase::ready));
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& name : namesIn(s.directory / "commands")) {
                if (name.starts_with('.') || !name.ends_with(".json")) continue;  // a write in progress
                auto path = s.directory / "commands" / name;
                // The file is read first and unlinked straight after, so the next pass over the
                // folder does not handle the command again.
                auto command = AssistantFiles::read<AssistantCommand>(path, 1 << 20);
                ::unlink(path.c_str());
                if (!command || !command->isValid() || command->launchID != s.launchID) ::_exit(3);
                emit(AssistantEvent::make(s.launchID, "receipt", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, command->id, true));
                if (command->action == AssistantCommand::Action::interrupt) {
                    emit(AssistantEvent::make(s.launchID, "phase", std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, AssistantPhase::stopped));
                    ::_exit(0);
                }
                // The reply goes out as two deltas under one "r-" ID: "echo: first" becomes "echo"
                // and ": first", which the conversation must join. The "u-" prefix keeps the
                // user's message apart from it.
                std::string reply = "echo: " + command->text.value_or("");
                emit(AssistantEvent::make(s.launchID, "message", "u-" + command->id.lowercaseString(),
                                          AssistantRole::user, command->text));
                emit(AssistantEvent::make(s.launchID, "delta", "r-" + command->id.lowercaseString(),
                                          AssistantRole::assistant, reply.substr(0, 4)));
                emit(AssistantEvent::make(s.launchID, "delta", "r-" + command->id.lowercaseString(),
                                          AssistantRole::assistant, reply.substr(4)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::_exit(4);
    }

    AssistantConversation conversation;
    std::uint64_t offset = 0;
    std::vector<UUID> receipts;
    auto pump = [&] {
        auto batch = AssistantFiles::events(s.journal, offset);
        if (!batch) return;  // the bridge has not created the journal yet
        // The offset moves only after a successful read, so each event is consumed once and a
        // failed read is simply tried again.
        offset = batch->offset;
        for (const auto& e : batch->events) {
            conversation.consume(e, s.launchID);
            if (e.kind == "receipt" && e.commandID) receipts.push_back(*e.commandID);
        }
    };
    // Pumps until the condition holds or 20 seconds pass; the final call of done() reports which
    // of the two it was.
    auto waitFor = [&](auto done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };

    ASSERT_TRUE(waitFor([&] { return conversation.phase() == AssistantPhase::ready; }));
    std::vector<UUID> sent;
    for (std::string text : {"first", "second", "third"}) {
        auto id = AssistantFiles::send(AssistantCommand::make(s.launchID, AssistantCommand::Action::send, text), s.info);
        ASSERT_TRUE(id);
        sent.push_back(*id);
    }
    // Three commands give a user message and a reply each, six in all. The last reply counts from
    // its first delta and may still be half complete; waiting for stopped below reads the rest, as
    // that event is appended last.
    ASSERT_TRUE(waitFor([&] { return conversation.messages().size() == 6; }));
    auto stop = AssistantFiles::send(AssistantCommand::make(s.launchID, AssistantCommand::Action::interrupt), s.info);
    ASSERT_TRUE(stop);
    sent.push_back(*stop);
    ASSERT_TRUE(waitFor([&] { return conversation.phase() == AssistantPhase::stopped; }));

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child goes through files named by UUID, not in the order of sending, so receipts and
    // replies are compared sorted. The four receipts include the one for the interrupt.
    std::sort(sent.begin(), sent.end());
    std::sort(receipts.begin(), receipts.end());
    EXPECT_EQ(receipts, sent);
    std::vector<std::string> replies;
    for (const auto& m : conversation.messages()) {
        if (m.role == AssistantRole::assistant) replies.push_back(m.text);
    }
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{"echo: first", "echo: second", "echo: third"}));
    // The reader has consumed the journal to its last byte, with no partial record left behind.
    EXPECT_EQ(offset, fs::file_size(s.journal));
}
