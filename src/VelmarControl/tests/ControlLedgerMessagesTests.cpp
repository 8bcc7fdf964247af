/*
 * Follows messages through sending, reading and archiving as a caller of the ledger sees them. A
 * message sits in the ledger until it is read, then moves to the history, and later sends and
 * lookups must still find it there. Direct messages are shown to their recipient only, whereas
 * channel messages reach each session of the project, with later readers recorded as receipts.
 * stored() shows what the ledger still holds, and tree() shows whether a call wrote anything.
 */
#include "LedgerFixture.h"

using namespace LedgerTesting;

namespace {

// Order is kept, so the comparisons below also check the sorting of an inbox.
std::vector<UUID> ids(const std::vector<ControlMessage>& messages) {
    std::vector<UUID> out;
    for (const auto& m : messages) out.push_back(m.id);
    return out;
}

}  // namespace

// A sender unsure whether a message arrived can send it again: the same content is answered
// without a write, while other content under the same identifier is a conflict.
TEST_F(LedgerTest, SendingTheSameMessageAgainAnswersTheStoredCopy) {
    const auto m = direct(coordinator, worker);
    ASSERT_EQ(ledger.send(m).value(), m);
    const auto before = tree();
    EXPECT_EQ(ledger.send(m).value(), m);
    EXPECT_EQ(tree(), before);
    auto changed = m;
    changed.body = "Something else";
    EXPECT_TRUE(failsWith(ledger.send(changed), "response_conflict", "Message ID is already in use"));
    EXPECT_TRUE(failsWith(ledger.send(direct(coordinator, worker, "")), "invalid_request", "Invalid message"));
    EXPECT_EQ(tree(), before);

    // Once read, the repeat comes from the history with its reader.
    ASSERT_TRUE(ledger.markMessagesRead({m.id}, worker));
    auto repeated = ledger.send(m);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->readBy, std::set<UUID>{worker.sessionID});
    EXPECT_TRUE(stored().messages.empty());
    // The identifier stays taken after the message has left the ledger, because the history is
    // consulted too.
    EXPECT_TRUE(failsWith(ledger.send(changed), "response_conflict", "Message ID is already in use"));
}

TEST_F(LedgerTest, AFullUnreadListRefusesNewMessagesUntilOneIsRead) {
    ControlLedger::Records records;
    // 1024 unread messages fill the ledger. They are planted directly instead of being sent one by
    // one.
    for (int i = 0; i < 1024; ++i) records.messages.push_back(direct(coordinator, worker, "n" + std::to_string(i)));
    plant(records);
    EXPECT_TRUE(failsWith(ledger.send(direct(coordinator, worker)), "capacity",
                          "Message storage is full of unread messages; read pending inbox messages before sending more"));
    // A repeat needs no new place, so it is answered even when the list is full.
    EXPECT_EQ(ledger.send(records.messages[7]).value(), records.messages[7]);
    // Reading one message leaves 1023 unread, and the next send brings the count back to 1024.
    ASSERT_TRUE(ledger.markMessagesRead({records.messages[0].id}, worker));
    EXPECT_TRUE(ledger.send(direct(coordinator, worker)));
    EXPECT_EQ(stored().messages.size(), 1024u);
}

TEST_F(LedgerTest, InboxLimitsAndOrder) {
    // Limits from 1 to 100 are accepted; 0 and 101 lie just outside on either side.
    EXPECT_TRUE(failsWith(ledger.inboxSnapshot(worker, 0), "invalid_request", "Invalid inbox limit"));
    EXPECT_TRUE(failsWith(ledger.inbox(worker, 101), "invalid_request", "Invalid inbox limit"));
    EXPECT_TRUE(ledger.inboxSnapshot(worker, 1));
    EXPECT_TRUE(ledger.inboxSnapshot(worker, 100));

    auto older = direct(coordinator, worker, "older", Date{100});
    auto tieA = direct(coordinator, worker, "tie", Date{200});
    auto tieB = direct(other, worker, "tie", Date{200});
    // Both ties have the same date, so the identifier decides, larger first. The first bytes are
    // 0F and A0: compared as unsigned numbers A0 is larger, while as signed bytes it would be
    // negative and sort the wrong way.
    tieA.id = *UUID::fromString("0FFFFFFF-0000-4000-8000-000000000000");
    tieB.id = *UUID::fromString("A0000000-0000-4000-8000-000000000000");
    const auto newest = channel(other, "newest", Date{300});
    // The sending order matches neither the dates nor the expected result, so an inbox in order of
    // arrival would fail.
    for (const auto& m : {older, tieB, newest, tieA}) ASSERT_TRUE(ledger.send(m));
    const auto first = ledger.inboxSnapshot(worker, 3).value();
    EXPECT_EQ(ids(first), (std::vector<UUID>{newest.id, tieB.id, tieA.id}));
    EXPECT_EQ(ledger.inboxSnapshot(worker, 3).value(), first);  // a snapshot reads nothing

    // Unlike a snapshot, inbox marks what it returns as read, and nothing beyond its limit. The
    // first call takes two messages, the second the other two, and the third finds none.
    EXPECT_EQ(ids(ledger.inbox(worker, 2).value()), (std::vector<UUID>{newest.id, tieB.id}));
    EXPECT_EQ(ids(ledger.inbox(worker, 100).value()), (std::vector<UUID>{tieA.id, older.id}));
    EXPECT_TRUE(ledger.inbox(worker, 100)->empty());
}

TEST_F(LedgerTest, ProjectChannelMessagesReachEverySessionOfTheProjectOnce) {
    const auto news = channel(coordinator);
    ASSERT_TRUE(ledger.send(news));
    // The sender also finds its own channel message in its inbox, while a session of another
    // project does not.
    EXPECT_EQ(ids(ledger.inboxSnapshot(coordinator, 10).value()), std::vector<UUID>{news.id});
    EXPECT_TRUE(ledger.inboxSnapshot(stranger, 10)->empty());

    ASSERT_EQ(ids(ledger.inbox(worker, 10).value()), std::vector<UUID>{news.id});
    // One reader is enough to move the message to the history. The sessions that have not read it
    // must from now on be served from there.
    EXPECT_TRUE(stored().messages.empty());
    EXPECT_TRUE(ledger.inboxSnapshot(worker, 10)->empty());
    EXPECT_EQ(history.message(news.id).value()->readBy, std::set<UUID>{worker.sessionID});

    // A later reader stages a receipt, which the next maintenance files.
    ASSERT_EQ(ids(ledger.inboxSnapshot(other, 10).value()), std::vector<UUID>{news.id});
    ASSERT_TRUE(ledger.markMessagesRead({news.id}, other));
    EXPECT_EQ(stored().historyMessageReads, (std::vector<ControlArchivedMessageRead>{{news.id, other.sessionID}}));
    // Taking this snapshot runs the maintenance that files the staged receipt, so the next line
    // finds the list empty.
    EXPECT_TRUE(ledger.inboxSnapshot(other, 10)->empty());
    EXPECT_TRUE(stored().historyMessageReads.empty());
    EXPECT_TRUE(history.hasRead(news.id, other.sessionID).value());
    // Reading it again stages nothing more.
    ASSERT_TRUE(ledger.markMessagesRead({news.id}, other));
    EXPECT_TRUE(stored().historyMessageReads.empty());
    // Two others have read the message, but the coordinator has not, so it still counts as unread
    // there.
    EXPECT_EQ(ids(ledger.inboxSnapshot(coordinator, 10).value()), std::vector<UUID>{news.id});
}

TEST_F(LedgerTest, DirectMessagesStayWithTheirRecipient) {
    const auto m = direct(coordinator, worker);
    ASSERT_TRUE(ledger.send(m));
    EXPECT_TRUE(ledger.inboxSnapshot(other, 10)->empty());
    // The inode tells whether ledger.json was replaced, even when its content is the same before
    // and after.
    const auto inode = [&] {
        struct stat st{};
        ::stat((root / "ledger.json").c_str(), &st);
        return st.st_ino;
    };
    const auto oldInode = inode();
    // Neither identifier is one this caller can read. The call succeeds all the same and changes
    // no message.
    ASSERT_TRUE(ledger.markMessagesRead({m.id, UUID::random()}, other));
    EXPECT_EQ(stored().messages, std::vector<ControlMessage>{m});
    EXPECT_NE(inode(), oldInode);  // saved again all the same

    EXPECT_EQ(ledger.message(m.id, worker).value(), m);
    EXPECT_EQ(ledger.message(m.id, other).value(), std::nullopt);
    // The sender cannot look up its own direct message either; only the recipient gets an answer.
    EXPECT_EQ(ledger.message(m.id, coordinator).value(), std::nullopt);
    ASSERT_TRUE(ledger.markMessagesRead({m.id}, worker));
    auto read = m;
    read.readBy = {worker.sessionID};
    EXPECT_EQ(ledger.message(m.id, worker).value(), read);

    const auto news = channel(coordinator);
    ASSERT_TRUE(ledger.send(news));
    // This lookup covers direct messages only, so a channel message is not found even by a session
    // of its project.
    EXPECT_EQ(ledger.message(news.id, worker).value(), std::nullopt);
    const auto snapshot = tree();
    // The routing lookup takes no caller and applies no recipient rule. It finds channel and
    // direct messages, read ones included, and writes nothing.
    EXPECT_EQ(ledger.routingMessage(news.id).value(), news);
    EXPECT_EQ(ledger.routingMessage(m.id).value(), read);
    EXPECT_EQ(ledger.routingMessage(UUID::random()).value(), std::nullopt);
    EXPECT_EQ(tree(), snapshot);
}

TEST_F(LedgerTest, MarkingMessagesReadBoundsItsIdentifiers) {
    std::set<UUID> many;
    for (int i = 0; i < 101; ++i) many.insert(UUID::random());
    EXPECT_TRUE(failsWith(ledger.markMessagesRead(many, worker), "invalid_request", "Invalid inbox receipt count"));
    EXPECT_TRUE(ledger.markMessagesRead({}, worker));
    // Neither the refused call nor the empty one may touch the disk, so not even the root folder
    // exists yet.
    EXPECT_FALSE(fs::exists(root));
    // With one removed, 100 identifiers remain, the largest count accepted. None of them belongs
    // to a message, which is no error.
    many.erase(many.begin());
    EXPECT_TRUE(ledger.markMessagesRead(many, worker));
}

TEST_F(LedgerTest, AMessageWithAFullReaderSetCannotBeReadByAnother) {
    auto crowded = direct(coordinator, worker);
    // The 1024 readers are random and do not include the recipient, so the message still counts as
    // unread and is not archived. The worker would be reader 1025 and is refused, with nothing
    // written.
    for (int i = 0; i < 1024; ++i) crowded.readBy.insert(UUID::random());
    ControlLedger::Records records;
    records.messages = {crowded};
    plant(records);
    const auto before = tree();
    EXPECT_TRUE(failsWith(ledger.markMessagesRead({crowded.id}, worker), "capacity", "Message receipt storage is full"));
    EXPECT_EQ(tree(), before);
}

TEST_F(LedgerTest, AnAssignmentNoticeTheWorkerHasDealtWithIsArchivedAtOnce) {
    const auto t = ledger.createTask(newTask(worker.sessionID, ControlTaskStatus::running));
    ASSERT_TRUE(t);
    // The worker acknowledges the task before its notice is sent. The late notice is therefore
    // answered as already read, goes straight to the history and never shows up in the inbox.
    ASSERT_TRUE(ledger.acknowledgeTaskNotifications(worker, t->id));
    const auto sent = ledger.send(assignmentNotice(*t));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->readBy, std::set<UUID>{worker.sessionID});
    EXPECT_TRUE(stored().messages.empty());
    EXPECT_TRUE(ledger.inboxSnapshot(worker, 10)->empty());
    EXPECT_EQ(history.message(t->id).value(), *sent);
}
