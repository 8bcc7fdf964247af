// The WebSocket client codec, byte for byte, and against a real server:
// Boost.Beast on a Unix socket reached through a relay child's pipes, as
// the bridge reaches the app-server through the proxy subcommand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CodexBackgroundWebSocket.h"

using VelmarRuntime::CodexBackgroundWebSocket;
namespace fs = std::filesystem;

namespace {

using Failure = CodexBackgroundWebSocket::Failure;

// Takes ints so that bytes above 0x7F, such as 0x81, need no cast at the call. They are appended
// one at a time, so zero bytes stay in the string.
std::string header(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

// The accept value is computed from `key`, so passing a key other than the socket's own gives a
// well-formed answer that must still be refused. `extra` lands before the closing blank line and
// must therefore consist of whole header lines, each with its own CRLF.
std::string response(const std::string& key, const std::string& extra = "", const std::string& status = "101",
                     const std::string& connection = "Upgrade") {
    return "HTTP/1.1 " + status + " Switching Protocols\r\nUpgrade: websocket\r\nConnection: " + connection +
           "\r\nSec-WebSocket-Accept: " + CodexBackgroundWebSocket::acceptValue(key) + "\r\n" + extra + "\r\n";
}

// `headerLength` counts the bytes before the four mask bytes, so the mask starts there and the
// payload four bytes later. XOR with the same mask restores the text. A frame shorter than both
// makes `substr` throw.
std::string unmasked(const std::string& frame, std::size_t headerLength) {
    std::string payload = frame.substr(headerLength + 4);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ frame[headerLength + i % 4]);
    return payload;
}

}  // namespace

TEST(CodexBackgroundWebSocket, TheKeyAndTheUpgradeRequestAreFixed) {
    CodexBackgroundWebSocket socket;
    // Sixteen bytes in base64 take 24 characters: five groups of three give 20, and the byte left
    // over gives two more and the "==".
    EXPECT_EQ(socket.key().size(), 24u);
    EXPECT_TRUE(socket.key().ends_with("=="));
    EXPECT_NE(socket.key(), CodexBackgroundWebSocket().key());
    EXPECT_EQ(socket.upgradeRequest(), "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                       "Sec-WebSocket-Key: " + socket.key() + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // RFC 6455's own example.
    EXPECT_EQ(CodexBackgroundWebSocket::acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(CodexBackgroundWebSocket, UpgradeResponses) {
    const CodexBackgroundWebSocket socket("dGhlIHNhbXBsZSBub25jZQ==");
    const std::string good = response(socket.key());
    // In pieces: accepted only once the blank line arrived; what follows stays.
    std::string buffer = good.substr(0, good.size() - 1);
    // Without its last byte the response ends in CR LF CR. That is `false`, more bytes needed, and
    // not an error.
    EXPECT_EQ(socket.consumeUpgrade(buffer), false);
    buffer += good.back();
    // An empty text frame right behind the response, as a single read may deliver both. Were it
    // taken along with the response, the first frame of the connection would be lost.
    buffer += header({0x81, 0x00});
    EXPECT_EQ(socket.consumeUpgrade(buffer), true);
    EXPECT_EQ(buffer, header({0x81, 0x00}));

    struct Case {
        std::string text;
        std::expected<bool, Failure> outcome;
    };
    const std::expected<bool, Failure> malformed = std::unexpected(Failure::malformed);
    // The refused rows cover a wrong status, a repeated Upgrade header, an extension nobody asked
    // for, a Connection header without the upgrade token, an accept value for another key and a
    // line without a colon. Connection is a list compared without regard to case or spaces. The
    // last two rows fix the bound: 16,384 bytes without a blank line may still become a response,
    // one more may not.
    for (const auto& [text, outcome] : std::vector<Case>{
             {response(socket.key(), "", "200"), malformed},
             {response(socket.key(), "upgrade: websocket\r\n"), malformed},
             {response(socket.key(), "Sec-WebSocket-Extensions: permessage-deflate\r\n"), malformed},
             {response(socket.key(), "", "101", "keep-alive"), malformed},
             {response(socket.key(), "", "101", " keep-alive ,  UPGRADE "), true},
             {response("AAAAAAAAAAAAAAAAAAAAAA=="), malformed},
             {"HTTP/1.1 101\r\nno colon here\r\n\r\n", malformed},
             {std::string(16384, 'a'), false},
             {std::string(16385, 'a'), malformed},
         }) {
        // `consumeUpgrade` changes the buffer it is given, and the row is const.
        std::string copy = text;
        EXPECT_EQ(socket.consumeUpgrade(copy), outcome) << text.substr(0, 120);
    }
}

TEST(CodexBackgroundWebSocket, ClientFramesAreMaskedInTheShortestLengthForm) {
    struct Case {
        std::size_t size, headerLength;
    };
    // The sizes sit on both sides of each change of form: up to 125 the length fits the second
    // byte, up to 65,535 it takes two more bytes (2 + 2 = 4), and from 65,536 eight more (2 + 8 =
    // 10).
    for (const auto& [size, headerLength] : std::vector<Case>{{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}}) {
        std::string payload(size, 'q');
        // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a mask
        // applied at a wrong offset shows, which a payload of equal bytes could hide.
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7);
        auto frame = CodexBackgroundWebSocket::encode(1, payload);
        ASSERT_TRUE(frame) << size;
        // The 4 is the mask: a payload of 126 bytes makes a frame of 4 + 4 + 126 = 134.
        EXPECT_EQ(frame->size(), headerLength + 4 + size) << size;
        EXPECT_EQ(static_cast<unsigned char>((*frame)[0]), 0x81);
        EXPECT_EQ(static_cast<unsigned char>((*frame)[1]) & 0x80, 0x80);
        EXPECT_EQ(unmasked(*frame, headerLength), payload) << size;
    }
    // One frame carries at most 65,536 bytes; longer text has to go through `encodeMessage`, which
    // splits it.
    EXPECT_EQ(CodexBackgroundWebSocket::encode(1, std::string(65537, 'x')), std::unexpected(Failure::malformed));
    // Opcode 9 is a ping, and the protocol allows control frames no more than 125 bytes of
    // payload.
    EXPECT_EQ(CodexBackgroundWebSocket::encode(9, std::string(126, 'x')), std::unexpected(Failure::malformed));
}

TEST(CodexBackgroundWebSocket, AMessagePastOneFrameIsSentInFragments) {
    auto single = CodexBackgroundWebSocket::encodeMessage(std::string(65536, 'm'));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->size(), 10u + 4 + 65536);
    EXPECT_EQ(static_cast<unsigned char>((*single)[0]), 0x81);

    auto split = CodexBackgroundWebSocket::encodeMessage(std::string(65537, 'm'));
    ASSERT_TRUE(split);
    // One byte over the limit gives a full frame of 65,550 bytes and a second of 7: two header
    // bytes, four of mask and the one byte left.
    ASSERT_EQ(split->size(), (10u + 4 + 65536) + (2 + 4 + 1));
    EXPECT_EQ(static_cast<unsigned char>((*split)[0]), 0x01);  // text, no FIN
    const std::string last = split->substr(10 + 4 + 65536);
    EXPECT_EQ(static_cast<unsigned char>(last[0]), 0x80);  // continuation, FIN
    // In the second byte 0x81 means the mask bit and a length of 1, not FIN and text as in the
    // first.
    EXPECT_EQ(static_cast<unsigned char>(last[1]), 0x81);
    EXPECT_EQ(unmasked(last, 2), "m");
}

TEST(CodexBackgroundWebSocket, ServerFramesAreCheckedBeforeAnythingIsConsumed) {
    // The two rows with a needlessly long length form hold no payload at all: they must be refused
    // on the header alone, not waited on as incomplete.
    for (const std::string& bad : {header({0x81, 0x81, 1, 2, 3, 4, 'x'}),  // masked
                                   header({0xC1, 0x01, 'x'}),              // RSV bit
                                   header({0x82, 0x01, 'x'}),              // binary
                                   header({0x81, 126, 0, 125}),            // 2-byte length of 125
                                   header({0x81, 127, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}),  // 8-byte length of 65,535
                                   header({0x09, 0x00})}) {                             // ping without FIN
        std::string buffer = bad;
        EXPECT_EQ(CodexBackgroundWebSocket::decode(buffer, 1048576).error(), Failure::malformed);
    }
    // The header promises three bytes and two are there.
    std::string buffer = header({0x81, 0x03, 'a', 'b'});
    auto incomplete = CodexBackgroundWebSocket::decode(buffer, 1048576);
    ASSERT_TRUE(incomplete);
    // The outer value says that nothing is wrong, the empty inner one that the frame is not
    // complete yet. A caller must test both before it touches the frame.
    EXPECT_FALSE(*incomplete);
    EXPECT_EQ(buffer, header({0x81, 0x03, 'a', 'b'}));
    buffer += "c";
    // A second frame, an empty pong, follows at once; decoding takes exactly one frame and leaves
    // this one in the buffer.
    buffer += header({0x8A, 0x00});
    auto frame = CodexBackgroundWebSocket::decode(buffer, 1048576);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->payload, "abc");
    EXPECT_TRUE((*frame)->fin);
    EXPECT_EQ(buffer, header({0x8A, 0x00}));
    // The length bytes 0x01 0x00 mean 256, one more than the maximum of 255 passed below.
    std::string large = header({0x81, 126, 0x01, 0x00}) + std::string(256, 'x');
    EXPECT_EQ(CodexBackgroundWebSocket::decode(large, 255).error(), Failure::malformed);
}

namespace {

// A child with its standard input and output on pipes.
struct Child {
    // -1 marks what was never opened or started; the destructor skips it, so a constructor that
    // gave up early can still be destroyed.
    pid_t pid = -1;
    int input = -1, output = -1;

    Child(const std::vector<std::string>& arguments, const fs::path& directory) {
        int in[2], out[2];
        // Close-on-exec keeps these ends out of a child started later. An inherited copy of a
        // write end would hold the pipe open and hide its end of file.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates on 0 and 1 do not carry close-on-exec, so they are the pipe ends that
        // survive into the program.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        // `args` points into these strings, which must stay unchanged until the spawn has
        // returned.
        std::vector<std::string> argv = arguments;
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        char* env[] = {nullptr};
        // After a failed spawn the content of `pid` is unspecified, so it is set back for the
        // destructor's test.
        if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends are closed here by now, so a read sees end of file once the child's
        // side has gone.
        input = in[1];
        output = out[0];
    }
    ~Child() {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
        // The test matters beyond tidiness: `kill` with -1 would signal every process this user
        // may signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // A short write counts as a failure. The assertion leaves only this function, so the caller
    // still runs on.
    void write(const std::string& bytes) const { ASSERT_EQ(::write(input, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Reads what arrives within 5 s into `buffer`; false at the end or time-out.
    bool read(std::string& buffer) const {
        pollfd p{output, POLLIN, 0};
        // A closed pipe wakes `poll` as well; the read then returns 0 and the answer is false
        // without waiting out the 5 s.
        if (::poll(&p, 1, 5000) <= 0) return false;
        char chunk[65536];
        // One read may bring part of a frame or several frames, so callers append and decode in a
        // loop.
        const ssize_t n = ::read(output, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
};

// Bytes go from here into the relay's standard input, over the Unix socket to the server, and back
// through the relay's standard output into `buffer_`. The constructor does the upgrade, and a test
// must check `upgraded()` before it sends frames.
class Connection {
public:
    explicit Connection(const fs::path& folder)
        : socketPath_(folder / "app.sock"),
          server_({VELMAR_FAKE_CODEX_PROGRAM, "app-server", "--listen", "unix://" + socketPath_.string()}, folder) {
        // The relay needs a socket to connect to, so its start waits for the server's, for at most
        // 500 × 10 ms = 5 s.
        for (int i = 0; i < 500 && !fs::exists(socketPath_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        relay_ = std::make_unique<Child>(
            std::vector<std::string>{VELMAR_FAKE_CODEX_PROGRAM, "app-server", "proxy", "--sock", socketPath_.string()}, folder);
        relay_->write(socket_.upgradeRequest());
        // The buffer is tried before each read. A refusal, an end or a time-out leaves `upgraded_`
        // false, since a constructor can neither return a result nor use the ASSERT macros.
        while (!upgraded_) {
            auto accepted = socket_.consumeUpgrade(buffer_);
            if (!accepted) return;
            if (*accepted) upgraded_ = true;
            else if (!relay_->read(buffer_)) return;
        }
    }

    bool upgraded() const { return upgraded_; }
    void send(std::uint8_t opcode, const std::string& payload, bool fin = true) {
        auto frame = CodexBackgroundWebSocket::encode(opcode, payload).value();
        // Clears FIN, so 0x81 becomes 0x01. The first byte is not covered by the mask, so the
        // finished frame can be changed in place.
        if (!fin) frame[0] = static_cast<char>(frame[0] & 0x7F);
        relay_->write(frame);
    }
    void sendMessage(const std::string& text) { relay_->write(CodexBackgroundWebSocket::encodeMessage(text).value()); }
    // Three outcomes: an error for a malformed frame, a frame, or an empty optional when the relay
    // ended or stayed silent for 5 s. Frames already buffered are answered without reading.
    std::expected<std::optional<CodexBackgroundWebSocket::Frame>, Failure> next(std::int64_t maximum = 1048576) {
        for (;;) {
            auto frame = CodexBackgroundWebSocket::decode(buffer_, maximum);
            if (!frame || *frame) return frame;
            if (!relay_->read(buffer_)) return std::nullopt;
        }
    }

private:
    // The order counts: the path is needed to build `server_`, and destruction in reverse ends the
    // relay before the server.
    fs::path socketPath_;
    Child server_;
    std::unique_ptr<Child> relay_;
    CodexBackgroundWebSocket socket_;
    // Shared by the upgrade and the frames, so bytes that arrive behind the response are decoded
    // by the first `next()`.
    std::string buffer_;
    bool upgraded_ = false;
};

}  // namespace

TEST(CodexBackgroundWebSocket, TalksToABeastServerThroughARelayChild) {
    VelmarTesting::TemporaryDirectory folder;
    Connection connection(folder.path());
    ASSERT_TRUE(connection.upgraded());

    // A masked text frame comes back as the server's unmasked echo.
    connection.send(1, "hello");
    auto frame = connection.next();
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->opcode, 1);
    EXPECT_EQ((*frame)->payload, "hello");

    // A message in two fragments is one message to the server.
    connection.send(1, "frag", false);
    connection.send(0, "mented");
    frame = connection.next();
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->payload, "fragmented");

    // A message longer than one client frame arrives whole.
    connection.sendMessage(std::string(70000, 'c'));
    frame = connection.next();
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->payload, std::string(70000, 'c'));

    // The server's ping is answered with a pong carrying its payload.
    connection.send(1, "ping-me");
    frame = connection.next();
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->opcode, 9);
    EXPECT_EQ((*frame)->payload, "p1");
    connection.send(10, "p1");
    frame = connection.next();
    ASSERT_TRUE(frame && *frame);
    // The echo comes only after the ping, so this frame shows that the connection went on past the
    // pong.
    EXPECT_EQ((*frame)->payload, "ping-me");

    // A large message in fragments: a text frame, then continuations.
    connection.send(1, "big");
    std::string message;
    bool first = true;
    for (;;) {
        frame = connection.next();
        // Also the loop's way out when the server stops sending: a time-out gives an empty
        // optional and ends the test.
        ASSERT_TRUE(frame && *frame);
        EXPECT_EQ((*frame)->opcode, first ? 1 : 0);
        first = false;
        message += (*frame)->payload;
        if ((*frame)->fin) break;
    }
    EXPECT_EQ(message, std::string(70000, 'z'));

    // One frame with the 8-byte length, refused past the caller's maximum.
    connection.send(1, "huge");
    // The payload is 70,000 bytes, as the next test shows, so a maximum of 65,536 refuses it while
    // the default lets it through.
    EXPECT_EQ(connection.next(65536).error(), Failure::malformed);
}

TEST(CodexBackgroundWebSocket, TheServersCloseFrameArrives) {
    VelmarTesting::TemporaryDirectory folder;
    Connection connection(folder.path());
    ASSERT_TRUE(connection.upgraded());
    connection.send(1, "huge");
    auto frame = connection.next();
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->payload.size(), 70000u);
    connection.send(1, "close-me");
    frame = connection.next();
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->opcode, 8);
}
