/*
 * Runs SFTPClient against two kinds of server and checks results, error texts and the state of the
 * connection afterwards. SSHTest provides a real sshd for listing, downloads, cancelling and
 * authentication; FakeServer has the client start a program that replays scripted packets, for
 * answers a well-behaved server would not send. A refused argument or a server status leaves the
 * connection open, while a protocol fault, a time-out or a cancel stops the client.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "SFTPFixture.h"
#include "VelmarApplets/SFTPSSHConfiguration.h"

using namespace VelmarApplets;
using namespace SFTPTesting;

namespace {

using SFTPClientTest = SSHTest;

void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

// Follows one client through its life: calls fail before connect(), a second connect() reuses the
// session, and after close() the client refuses to connect again.
TEST_F(SFTPClientTest, ConnectsWithTheFixedCommandLineAndReadsAttributes) {
    writeBytes(remote / "file", 10);
    fs::create_directory(remote / "dir");
    fs::create_symlink(remote / "file", remote / "link");
    ASSERT_EQ(mkfifo((remote / "fifo").c_str(), 0600), 0);

    auto c = client();
    auto before = c->canonicalPath("/");
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().description(), "The SFTP connection is not open.");
    ASSERT_TRUE(c->connect()) << c->connect().error().description() << server->log();
    EXPECT_TRUE(c->connect());  // already connected: no second handshake
    const pid_t ssh = c->processID();

    // false matches a client made without an ask-pass program; true would give BatchMode=no and
    // the lists would differ.
    auto expected = SFTPSSHConfiguration::arguments(c->connection(), false);
    EXPECT_EQ(server->recordedArguments(), *expected);

    EXPECT_EQ(c->canonicalPath((remote / "dir/../file").string()).value(), (remote / "file").string());
    struct Case {
        std::string name;
        bool follow;
        std::string type;
    };
    // link is asked for twice: without following it reports itself as a symlink, with following it
    // reports its target, a file.
    for (const auto& [name, follow, type] : std::vector<Case>{{"file", false, "file"}, {"dir", false, "directory"},
                                                             {"link", false, "symlink"}, {"link", true, "file"},
                                                             {"fifo", false, "other"}}) {
        auto a = c->attributes((remote / name).string(), follow);
        ASSERT_TRUE(a) << name;
        EXPECT_EQ(a->type, type) << name;
    }
    EXPECT_EQ(c->attributes((remote / "file").string(), false)->size, 10);
    auto missing = c->attributes((remote / "missing").string(), false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), SFTPError::Kind::remote);
    EXPECT_TRUE(c->isConnected());  // a server status keeps the connection

    c->close();
    EXPECT_TRUE(processGone(ssh));  // killed and reaped, no zombie
    EXPECT_EQ(c->connect().error().description(), "The SFTP connection is closed.");
}

// The limit is inclusive: 10,000 entries pass with a limit of 10,000 and 10,001 fail. OpenSSH also
// lists "." and "..", so the exact size shows that these are neither returned nor counted.
TEST_F(SFTPClientTest, ListsUpToTheEntryLimit) {
    fs::create_directory(remote / "big");
    for (int i = 0; i < 10'000; ++i) std::ofstream(remote / "big" / std::to_string(i));
    auto c = client();
    ASSERT_TRUE(c->connect());
    auto listing = c->list((remote / "big").string(), 10'000);
    ASSERT_TRUE(listing) << listing.error().description();
    EXPECT_EQ(listing->size(), 10'000u);
    // A limit of 0 is a bad argument and the session survives it. Going over a valid limit, as
    // below, ends the session.
    EXPECT_EQ(c->list((remote / "big").string(), 0).error().description(), "The SFTP directory entry limit is invalid.");
    EXPECT_TRUE(c->isConnected());

    std::ofstream(remote / "big" / "one-more");
    auto over = c->list((remote / "big").string(), 10'000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), SFTPError::Kind::protocolFailure);
    EXPECT_FALSE(c->isConnected());
}

TEST_F(SFTPClientTest, DownloadsArriveIdentical) {
    writeBytes(remote / "empty", 0);
    writeBytes(remote / "mid", 70'000);
    writeBytes(remote / "large", 32u << 20);
    auto c = client();
    ASSERT_TRUE(c->connect());

    std::vector<std::int64_t> progress;
    auto record = [&](std::int64_t n) { progress.push_back(n); };
    // An empty file passes a limit of 0, reports progress once with 0 and still creates the local
    // file.
    auto empty = c->download((remote / "empty").string(), (local / "empty").string(), 0, record);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(progress, (std::vector<std::int64_t>{0}));
    EXPECT_TRUE(fs::exists(local / "empty"));

    progress.clear();
    // The limit may equal the size. Progress starts at 0 and grows by 32,768 bytes a step: 32,768,
    // 65,536 and, after a last piece of 4,464, 70,000.
    auto mid = c->download((remote / "mid").string(), (local / "mid").string(), 70'000, record);
    ASSERT_TRUE(mid) << mid.error().description();
    EXPECT_FALSE(mid->changedDuringDownload);
    EXPECT_EQ(progress, (std::vector<std::int64_t>{0, 32'768, 65'536, 70'000}));
    EXPECT_EQ(readBytes(local / "mid"), readBytes(remote / "mid"));

    // One byte below the size is refused, and no local file is left behind.
    auto below = c->download((remote / "mid").string(), (local / "below").string(), 69'999, {});
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().description(), "The remote file exceeds the allowed download size.");
    EXPECT_FALSE(fs::exists(local / "below"));
    EXPECT_TRUE(c->isConnected());

    auto large = c->download((remote / "large").string(), (local / "large").string(), 32 << 20, {});
    ASSERT_TRUE(large);
    EXPECT_EQ(readBytes(local / "large"), readBytes(remote / "large"));

    // Existing and symlinked destinations stay untouched.
    std::ofstream(local / "existing") << "keep";
    // If the download followed this link and wrote to its target, "existing" would no longer read
    // "keep". The limit of 1,048,576 is far above 70,000, so size cannot be what fails.
    fs::create_symlink(local / "existing", local / "linked");
    for (const char* name : {"existing", "linked"}) {
        auto result = c->download((remote / "mid").string(), (local / name).string(), 1 << 20, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description(), "Could not create the local download file.");
    }
    EXPECT_EQ(readBytes(local / "existing"), "keep");

    // The link leads to a regular file and is still refused, so the type check looks at the link
    // itself.
    fs::create_symlink(remote / "mid", remote / "link");
    EXPECT_EQ(c->download((remote / "link").string(), (local / "l").string(), 1 << 20, {}).error().description(),
              "Only regular remote files can be downloaded.");

    // A file cut short while it is read still arrives, marked changed.
    auto shrinking = c->download((remote / "mid").string(), (local / "cut").string(), 1 << 20, [&](std::int64_t n) {
        // The cut comes in the progress call at 32,768 bytes, which leaves 40,000 - 32,768 = 7,232
        // bytes to read. The result reports the 40,000 that arrived. The remote file stays short,
        // so this step must follow the ones that compare it.
        if (n == 32'768) fs::resize_file(remote / "mid", 40'000);
    });
    ASSERT_TRUE(shrinking);
    EXPECT_TRUE(shrinking->changedDuringDownload);
    EXPECT_EQ(shrinking->size, 40'000);
}

// A stopped process keeps its socket open, so the client sees neither data nor an end of stream.
// cancel() from the other thread has to end list().
TEST_F(SFTPClientTest, CancelDuringAStoppedServerEndsTheCall) {
    fs::create_directory(remote / "dir");
    std::ofstream(remote / "dir" / "a");
    auto c = client();
    ASSERT_TRUE(c->connect());
    const pid_t ssh = c->processID();
    const auto sessions = server->sessionProcesses();
    // With no process to stop, the server would simply answer. The check comes before the thread
    // starts, because an ASSERT that returns past a joinable std::thread ends the program.
    ASSERT_FALSE(sessions.empty());
    for (pid_t p : sessions) kill(p, SIGSTOP);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c->cancel();
    });
    auto listing = c->list((remote / "dir").string(), 10);
    done = true;
    canceller.join();
    // The processes are woken before an ASSERT can leave the test; otherwise they could stay
    // suspended.
    for (pid_t p : sessions) kill(p, SIGCONT);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().description(), "The SSH/SFTP operation was cancelled.");
    EXPECT_TRUE(c->isStopped());
    EXPECT_TRUE(processGone(ssh));
    // After a cancel, later calls keep giving the cancel as the reason.
    EXPECT_EQ(c->canonicalPath("/").error().description(), "The SSH/SFTP operation was cancelled.");
}

TEST_F(SFTPClientTest, AgentKeyAuthenticates) {
    VelmarTesting::TestSSHAgent agent(home->root());
    ASSERT_TRUE(agent.running());
    const auto key = home->root() / "agent_key";
    VelmarTesting::runProgram("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()});
    std::ofstream(server->folder() / "authorized_keys", std::ios::app) << readBytes(key.string() + ".pub");
    ASSERT_TRUE(agent.add(key));
    fs::remove(key);  // only the agent holds the private half
    server->writeClientConfig(key);
    // Set before client() and connect() so that the ssh process can inherit it, and removed right
    // afterwards so that it does not outlast the agent.
    setenv("SSH_AUTH_SOCK", agent.socket().c_str(), 1);
    auto c = client();
    auto connected = c->connect();
    unsetenv("SSH_AUTH_SOCK");
    EXPECT_TRUE(connected) << (connected ? "" : connected.error().description());
}

// One connect() has to get through two questions, the unknown host key and the key's passphrase.
// ssh starts the ask-pass program once for each, so the script appends to its log and picks its
// answer from the prompt.
TEST_F(SFTPClientTest, AskPassAnswersPassphraseAndHostKey) {
    const auto key = server->encryptedKey("secret words");
    server->writeClientConfig(key, false);
    const auto log = home->root() / "askpass.log";
    const auto askPass = home->root() / "askpass";
    writeScript(askPass, "{ echo \"prompt=$1\"; echo \"mode=${SSH_ASKPASS_PROMPT:-secret}\"; echo \"require=$SSH_ASKPASS_REQUIRE\";"
                         " echo \"lang=$VX_SSH_LANGUAGE\"; echo \"lc=$LC_ALL\"; } >> '" + log.string() + "'\n"
                         "case \"$1\" in *'continue connecting'*) echo yes ;; *) echo 'secret words' ;; esac\n");
    auto c = client(askPass.string());
    auto connected = c->connect();
    ASSERT_TRUE(connected) << connected.error().description();
    const std::string seen = readBytes(log);
    // OpenSSH asks the host-key question as a plain prompt, not a confirm.
    EXPECT_NE(seen.find("continue connecting"), std::string::npos) << seen;
    EXPECT_NE(seen.find("passphrase"), std::string::npos) << seen;
    EXPECT_NE(seen.find("mode=secret"), std::string::npos) << seen;
    EXPECT_NE(seen.find("require=force"), std::string::npos);
    EXPECT_NE(seen.find("lang=en"), std::string::npos);
    EXPECT_NE(seen.find("lc=C"), std::string::npos);
    // A key in known_hosts shows that the answer yes reached ssh.
    EXPECT_NE(readBytes(server->knownHosts()).find("ssh-ed25519"), std::string::npos);
    // Index 43 holds the BatchMode setting. With yes, ssh would not ask and the script would not
    // run.
    EXPECT_EQ(server->recordedArguments()[43], "BatchMode=no");
}

TEST_F(SFTPClientTest, WithoutAskPassAPassphraseKeyFails) {
    server->writeClientConfig(server->encryptedKey("pw"));
    struct Case {
        std::optional<std::string> agent;
        bool hint;
    };
    // Both runs fail the same way, since the key is encrypted and nobody can be asked. Choosing
    // "1password" adds the hint that its agent is unavailable.
    for (const auto& [agent, hint] : std::vector<Case>{{std::nullopt, false}, {"1password", true}}) {
        auto c = client(std::nullopt, {}, agent);
        auto connected = c->connect();
        ASSERT_FALSE(connected);
        const auto text = connected.error().description();
        EXPECT_TRUE(text.starts_with("SSH: ")) << text;
        EXPECT_NE(text.find("Permission denied (publickey"), std::string::npos) << text;
        EXPECT_EQ(text.find("1Password SSH agent is unavailable") != std::string::npos, hint) << text;
        EXPECT_TRUE(c->isStopped());
        EXPECT_TRUE(noZombieChildren());  // a failed connect leaves none
    }
}

namespace {

// Makes clients whose ssh program is VELMAR_FAKE_SFTP_SERVER, told what to answer by a script
// file. run() puts the file's path in an environment variable before the client connects, because
// the started program has to inherit it. Each run() overwrites the same file, so finish with one
// client before making the next.
class FakeServer : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory folder;
    std::unique_ptr<SFTPClient> run(const std::string& script, double timeout = 5) {
        std::ofstream(folder.path() / "script") << script;
        setenv("VELMAR_FAKE_SFTP_SCRIPT", (folder.path() / "script").c_str(), 1);
        return std::make_unique<SFTPClient>(SFTPConnection{"fake", {}, {}, {}}, std::nullopt, std::nullopt,
                                            SFTPClientOptions{VELMAR_FAKE_SFTP_SERVER, timeout, timeout});
    }
    void TearDown() override { unsetenv("VELMAR_FAKE_SFTP_SCRIPT"); }
};

// In the scripts LEN takes the place of the packet length and ID that of the request identifier.
// Cases that need a wrong one write out the bytes instead.
const std::string version = "LEN 02 00 00 00 03\n";
std::string nameEntry(const std::string& hexName) {
    // name, empty long name, attrs with no flags
    std::string out;
    // Bytes are counted by the spaces between them, so hexName needs exactly one space between
    // bytes and none at the ends. "c3 a9" gives n = 2 and the prefix 00 00 00 02.
    const std::size_t n = std::count(hexName.begin(), hexName.end(), ' ') + (hexName.empty() ? 0 : 1);
    char length[32];
    std::snprintf(length, sizeof length, "00 00 00 %02zx ", n);
    return std::string(length) + hexName + " 00 00 00 00 00 00 00 00";
}
const std::string handleAnswer = "LEN 66 ID 00 00 00 01 68\n";  // HANDLE "h"
const std::string closeAnswer = "LEN 65 ID 00 00 00 00 00 00 00 00 00 00 00 00\n";

}  // namespace

TEST_F(FakeServer, ProtocolFaults) {
    struct Case {
        std::string name;
        std::string script;  // answers after the version
        std::string error;
        bool stopped;
    };
    const std::string page1 = "LEN 68 ID 00 00 00 01 " + nameEntry("61") + "\n";
    // "wrong id" sends an attribute packet in reply to a path request and expects the identifier
    // error, so the identifier is checked before the packet type. "oversized packet" gives a
    // length of 1,048,577, one above 1 MiB, with nothing after it, so the length alone must be
    // refused. "truncated string" claims 9 bytes and holds 1.
    const std::vector<Case> cases = {
        {"version 4", "", "The SSH server did not negotiate SFTP version 3.", true},
        {"wrong id", "LEN 69 00 00 00 09 00 00 00 00\n", "The server returned an unexpected SFTP request identifier.", true},
        {"empty packet", "00 00 00 00\n", "The server returned an oversized or empty SFTP packet.", true},
        {"oversized packet", "00 10 00 01\n", "The server returned an oversized or empty SFTP packet.", true},
        {"truncated string", "LEN 68 ID 00 00 00 01 00 00 00 09 61\n", "Truncated SFTP packet.", true},
        {"invalid UTF-8", "LEN 68 ID 00 00 00 01 " + nameEntry("61 ff") + "\n",
         "The SFTP server returned a filename or message that is not valid UTF-8.", true},
        {"NUL in name", "LEN 68 ID 00 00 00 01 " + nameEntry("61 00 62") + "\n",
         "The SFTP server returned a filename or message that is not valid UTF-8.", true},
        {"unknown attribute flags", "LEN 69 ID 00 00 00 10\n", "Unsupported SFTP file attributes.", true},
    };
    for (const auto& c : cases) {
        auto client = run(c.name == "version 4" ? "LEN 02 00 00 00 04\n" : version + c.script);
        auto connected = client->connect();
        // Begins as an error so that an attributes() call that wrongly succeeds leaves a text here
        // that fails the comparison below.
        SFTPResult<std::string> result = std::unexpected(connected ? SFTPError::invalid("") : connected.error());
        if (connected && c.name == "unknown attribute flags") {
            auto a = client->attributes("/a", false);
            if (!a) result = std::unexpected(a.error());
        } else if (connected) {
            result = client->canonicalPath("/a");
        }
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().description(), c.error) << c.name;
        EXPECT_EQ(client->isStopped(), c.stopped) << c.name;
    }
}

TEST_F(FakeServer, HandshakeEndsOnSilenceOrExit) {
    struct Case {
        std::string script;
        std::string error;
    };
    // HANG keeps the process alive and silent, EOF ends the stream. An early end must not be
    // reported as a time-out.
    for (const auto& [script, error] : std::vector<Case>{{"HANG\n", "The SSH/SFTP operation timed out."},
                                                         {"EOF\n", "The SSH connection ended before SFTP completed."}}) {
        auto client = run(script, 0.3);
        auto connected = client->connect();
        ASSERT_FALSE(connected) << script;
        EXPECT_EQ(connected.error().description(), error);
        EXPECT_TRUE(client->isStopped());
    }
}

TEST_F(FakeServer, RequestDeadlineCoversTheReadAndTheClose) {
    // The server opens the folder and then never answers: the READDIR and
    // the CLOSE that every way out sends each wait out their deadline.
    const auto log = folder.path() / "received";
    setenv("VELMAR_FAKE_SFTP_LOG", log.c_str(), 1);
    // Each wait lasts 0.4 seconds, so list() takes about 0.8: one wait for the READDIR and one for
    // the CLOSE.
    auto client = run(version + handleAnswer + "HANG\n", 0.4);
    ASSERT_TRUE(client->connect());
    const pid_t ssh = client->processID();
    auto listing = client->list("/d", 10);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().description(), "The SSH/SFTP operation timed out.");
    EXPECT_TRUE(client->isStopped());
    EXPECT_TRUE(processGone(ssh));
    unsetenv("VELMAR_FAKE_SFTP_LOG");
    // INIT, OPENDIR, the READDIR left unanswered, then the CLOSE sent after
    // its deadline: the time-out came only once that one was waited out too.
    std::ifstream in(log);
    std::vector<int> types;
    for (int type; in >> type;) types.push_back(type);
    EXPECT_EQ(types, (std::vector<int>{1, 11, 12, 4}));
}

TEST_F(FakeServer, DirectoryPageFaults) {
    auto page = [](const std::vector<std::string>& names) {
        std::string body;
        for (const auto& n : names) body += " " + nameEntry(n);
        char count[16];
        // The count is the last byte of a 32-bit number, so a page can hold up to 255 names. One
        // name gives 01.
        std::snprintf(count, sizeof count, "%02zx", names.size());
        return "LEN 68 ID 00 00 00 " + std::string(count) + body + "\n";
    };
    // The count 04 01 is 1,025, and the loop supplies that many pairs of empty strings. The packet
    // is complete, so the number of pairs is what gets refused.
    std::string extended = "LEN 68 ID 00 00 00 01 00 00 00 01 61 00 00 00 00 80 00 00 00 00 00 04 01";
    for (int i = 0; i < 1025; ++i) extended += " 00 00 00 00 00 00 00 00";
    struct Case {
        std::string name;
        std::string pages;
        std::string error;
    };
    // Both duplicate cases spread the names over two pages, so names must be remembered across
    // pages. c3 a9 is é as one character and 65 cc 81 is e with a combining accent: different
    // bytes, but equivalent in Unicode.
    const std::vector<Case> cases = {
        {"duplicate", page({"61"}) + page({"61"}), "The server returned duplicate directory entries."},
        {"equivalent", page({"c3 a9"}) + page({"65 cc 81"}), "The server returned duplicate directory entries."},
        {"slash", page({"61 2f 62"}), "The server returned an invalid directory entry."},
        {"empty page", page({}), "The remote folder exceeds its entry limit or returned an empty page."},
        {"too many extended", extended + "\n", "Too many SFTP extended attributes."},
    };
    for (const auto& c : cases) {
        auto client = run(version + handleAnswer + c.pages + closeAnswer);
        ASSERT_TRUE(client->connect()) << c.name;
        auto listing = client->list("/d", 10);
        ASSERT_FALSE(listing) << c.name;
        EXPECT_EQ(listing.error().description(), c.error) << c.name;
        EXPECT_TRUE(client->isStopped()) << c.name;
    }
}
