/*
 * These tests run both ends of the voice transport over real Unix datagram sockets in a temporary
 * folder. Voice prepares the folder and launch info, and its open method gives the application's
 * end when client is true and the bridge's end when it is false. Each end binds its own path, the
 * endpoint path plus a suffix, and sends to the path of the other, so a send succeeds only while
 * the other end is open. Some tests go around the transport with sendRaw to deliver bytes that its
 * own send would refuse.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "VelmarCore/AssistantVoiceTransport.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarCore;
namespace fs = std::filesystem;
using E = AssistantStorageError;

namespace {

// A folder named through a descriptor of it: the name is short wherever the
// folder lies, so socket paths below it fit an address even under a long
// temporary folder.
class ShortName {
public:
    // O_PATH gives a handle that merely names the folder, which is all the path below needs.
    explicit ShortName(const fs::path& folder) : fd_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << folder;
    }
    ~ShortName() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice and leave the other object's path dangling.
    ShortName(const ShortName&) = delete;
    ShortName& operator=(const ShortName&) = delete;
    // Valid while this object lives and inside this process, since the path goes through its own
    // descriptor table.
    fs::path path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// Member order matters. Root opens the folder that home has created and folder is built from root,
// while destruction runs backwards and closes the descriptor before home goes away. Declare a
// Voice before its transports, so that they are destroyed while their paths still resolve.
struct Voice {
    VelmarTesting::TemporaryHome home;
    ShortName root{home.root()};
    fs::path folder = root.path() / "sockets";
    AssistantLaunchInfo info;

    // The mode is set explicitly after creation because the transport refuses a folder open to
    // others, and the default mode depends on the umask.
    explicit Voice(std::string socketName = "codex.sock") {
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        info = {UUID::random(), UUID::random(), UUID::random(), "codex", "/x",
                "unix://" + (folder / socketName).string()};
    }
    std::string endpointPath() const { return info.endpoint->substr(7); }
    // Records a failure and returns null if opening fails, so callers assert the pointer before
    // they use it.
    std::unique_ptr<AssistantVoiceTransport> open(bool client) const {
        auto t = AssistantVoiceTransport::open(info, client);
        const std::string own = endpointPath() + (client ? ".vui" : ".voice");
        EXPECT_TRUE(t) << own << " (" << own.size() << " bytes; a socket path holds at most "
                       << AssistantVoiceTransport::socketPathField - 1 << ")";
        return t ? std::move(*t) : nullptr;
    }
    AssistantVoicePacket packet(std::string kind, std::optional<double> level = std::nullopt) const {
        return {info.launchID, std::move(kind), level};
    }
};

// Sends raw bytes to a socket path from an unbound socket.
bool sendRaw(const std::string& path, std::string_view bytes) {
    sockaddr_un address{};
    // Uses >= to keep one byte for the terminating NUL, which the zeroed address then supplies
    // after the copy.
    if (path.size() >= sizeof address.sun_path) {
        ADD_FAILURE() << path << " is too long for a socket address";
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // MSG_DONTWAIT turns a full queue into a failed send instead of a hanging test. An empty
    // datagram sends 0 bytes and so counts as sent.
    ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                         sizeof address);
    ::close(fd);
    return n == ssize_t(bytes.size());
}

std::vector<std::string> kindsOf(const std::vector<AssistantVoicePacket>& packets) {
    std::vector<std::string> out;
    for (const auto& p : packets) out.push_back(p.kind);
    return out;
}

}  // namespace

// An absent level leaves no key, launchID is required, and a level given as a string is refused,
// not converted.
TEST(AssistantVoicePacket, JSONForm) {
    AssistantVoicePacket p{UUID::random(), "input-level", 0.25};
    auto back = decode<AssistantVoicePacket>(p.toJSON()).value();
    EXPECT_EQ(back.level, 0.25);
    EXPECT_FALSE((AssistantVoicePacket{p.launchID, "heartbeat", std::nullopt}.toJSON().contains("level")));
    EXPECT_FALSE(decode<AssistantVoicePacket>(JSON{{"kind", "heartbeat"}}));
    EXPECT_FALSE(decode<AssistantVoicePacket>(JSON{{"launchID", p.launchID.uuidString()}, {"kind", "x"}, {"level", "1"}}));
}

TEST(AssistantVoiceTransport, PacketsPassBothWays) {
    Voice v;
    auto bridge = v.open(false);
    auto app = v.open(true);
    ASSERT_TRUE(bridge && app);
    EXPECT_EQ(bridge->ownPath(), v.endpointPath() + ".voice");
    EXPECT_EQ(app->ownPath(), v.endpointPath() + ".vui");
    EXPECT_EQ(app->launchID(), v.info.launchID);
    struct stat st {};
    // Uses lstat so that a link at this path would be seen as a link and fail the socket check
    // below.
    ASSERT_EQ(::lstat(app->ownPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask keeps the permission and special bits, so the socket must be readable and writable
    // by its owner and nobody else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // With nothing waiting, receive returns an empty list at once and does not block.
    EXPECT_TRUE(bridge->receive().empty());
    EXPECT_TRUE(app->send(v.packet("activate")));
    EXPECT_TRUE(app->send(v.packet("heartbeat")));
    EXPECT_EQ(kindsOf(bridge->receive()), (std::vector<std::string>{"activate", "heartbeat"}));
    EXPECT_TRUE(bridge->send(v.packet("input-level", 0.5)));
    auto got = app->receive();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, 0.5);
    // The earlier call took the packet off the queue, so it is not delivered twice.
    EXPECT_TRUE(app->receive().empty());
}

// Separates two kinds of refusal: unavailable when there is no usable endpoint or its path is
// already served, and invalidFile when something on disk is not as required.
TEST(AssistantVoiceTransport, OpeningRefusals) {
    Voice v;
    auto without = v.info;
    without.endpoint.reset();
    EXPECT_EQ(AssistantVoiceTransport::open(without, true).error(), E::unavailable);
    auto http = v.info;
    http.endpoint = "http://localhost/x.sock";
    EXPECT_EQ(AssistantVoiceTransport::open(http, true).error(), E::unavailable);

    ::chmod(v.folder.c_str(), 0755);
    EXPECT_EQ(AssistantVoiceTransport::open(v.info, true).error(), E::invalidFile);
    ::chmod(v.folder.c_str(), 0700);
    auto linked = v.info;
    // The link leads to the very folder that was accepted with mode 0700, so the link itself is
    // the one cause of the refusal.
    fs::create_directory_symlink(v.home.root() / "sockets", v.home.root() / "link");
    linked.endpoint = "unix://" + (v.root.path() / "link" / "codex.sock").string();
    EXPECT_EQ(AssistantVoiceTransport::open(linked, true).error(), E::invalidFile);

    {
        auto first = v.open(true);
        ASSERT_TRUE(first);
        // The first transport is still open here, and a second one must not take over its path.
        // Once the block ends the path is free and can be opened again.
        EXPECT_EQ(AssistantVoiceTransport::open(v.info, true).error(), E::unavailable);
    }
    auto again = v.open(true);
    ASSERT_TRUE(again);
    again->close();

    { std::ofstream(v.endpointPath() + ".voice") << "x"; }
    // An ordinary file in the place of the socket is refused.
    EXPECT_EQ(AssistantVoiceTransport::open(v.info, false).error(), E::invalidFile);
}

TEST(AssistantVoiceTransport, SocketPathFitsOneHundredFourBytes) {
    VelmarTesting::TemporaryHome home;
    ShortName root(home.root());
    std::string folder = (root.path() / "s").string();
    // Opens a transport whose own path is exactly length bytes. With a folder of 17 bytes and
    // length 103 the name gets 81, and 17 + 1 + 81 + 4 is 103 again. The local Voice supplies just
    // the launch identifiers; the socket lies under the outer home, which outlives the call.
    auto withOwnPathOf = [&](std::size_t length) {
        // The application's own path is the endpoint path plus ".vui".
        std::string name(length - folder.size() - 1 - 4, 'v');
        Voice v;
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        v.info.endpoint = "unix://" + folder + "/" + name;
        return AssistantVoiceTransport::open(v.info, true);
    };
    // Without this check a long folder name would make the unsigned subtraction wrap round to a
    // huge name length.
    ASSERT_LT(folder.size() + 10, 103u) << folder << " leaves no room for a socket name";
    auto fits = withOwnPathOf(103);
    // A path of 103 bytes plus its terminating NUL fills the 104 bytes; one more byte is refused
    // on opening, not cut short.
    ASSERT_TRUE(fits);
    EXPECT_EQ((*fits)->ownPath().size(), 103u);
    EXPECT_EQ(withOwnPathOf(104).error(), E::invalidFile);
}

TEST(AssistantVoiceTransport, SendRefusals) {
    Voice v;
    auto app = v.open(true);
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->send(v.packet("heartbeat")));  // nobody listens yet
    auto bridge = v.open(false);

    AssistantVoicePacket foreign{UUID::random(), "heartbeat", std::nullopt};
    // A packet must carry the launch of the transport that sends it.
    EXPECT_FALSE(app->send(foreign));
    // A level that is not a number is refused before anything is sent.
    EXPECT_FALSE(app->send(v.packet("input-level", std::nan(""))));

    auto sized = v.packet("");
    // Measures the encoding with an empty kind. Each 'k' then adds one byte, as it needs no
    // escaping, so the packet can be brought to exactly the maximum.
    std::size_t base = encodeJSON(sized.toJSON()).size();
    sized.kind = std::string(AssistantVoiceTransport::maximumPacketBytes - base, 'k');
    EXPECT_TRUE(app->send(sized));
    sized.kind.push_back('k');
    EXPECT_FALSE(app->send(sized));
    auto got = bridge->receive();
    // One packet has arrived, so none of the refused sends left anything in the queue.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind.size(), AssistantVoiceTransport::maximumPacketBytes - base);
}

// The raw sender has no address of its own, so packets are judged here by their content. Seven
// datagrams must be dropped and the last three kept, which also shows that a bad one does not stop
// later ones from being read.
TEST(AssistantVoiceTransport, ReceiveDropsWhatDoesNotBelong) {
    Voice v;
    auto bridge = v.open(false);
    ASSERT_TRUE(bridge);
    std::string id = v.info.launchID.uuidString();
    // Splices extra members in before the closing brace, so a non-empty body has to start with a
    // comma.
    auto raw = [&](std::string body) { return R"({"launchID":")" + id + R"(","kind":"k")" + body + "}"; };
    std::vector<std::string> datagrams{
        raw(R"(,"level":1.5)"),
        raw(R"(,"level":-0.1)"),
        raw(R"(,"level":"loud")"),
        R"({"launchID":")" + UUID::random().uuidString() + R"(","kind":"foreign"})",
        "not json",
        "",
        std::string(AssistantVoiceTransport::maximumPacketBytes + 1, ' '),
        raw(R"(,"level":0)"),
        raw(R"(,"level":1)"),
        raw(""),
    };
    // Linux queues only a few datagrams per unconnected receiver; read as we go.
    std::vector<AssistantVoicePacket> kept;
    for (const auto& d : datagrams) {
        ASSERT_TRUE(sendRaw(bridge->ownPath(), d));
        for (auto& p : bridge->receive()) kept.push_back(std::move(p));
    }
    ASSERT_EQ(kept.size(), 3u);
    // Both ends of the range are allowed: 0 and 1 pass, while -0.1 and 1.5 above do not.
    EXPECT_EQ(kept[0].level, 0.0);
    EXPECT_EQ(kept[1].level, 1.0);
    EXPECT_FALSE(kept[2].level);
}

// One call is bounded so that a busy sender cannot hold the reader, and the rest waits for the
// next call. If all 40 are queued the calls give 32 and 8; if the system stops at 11 they give 11
// and 0.
TEST(AssistantVoiceTransport, ReceiveTakesAtMostThirtyTwoInOrder) {
    Voice v;
    auto bridge = v.open(false);
    auto app = v.open(true);
    ASSERT_TRUE(bridge && app);
    std::size_t sent = 0;
    while (sent < 40 && app->send(v.packet(std::to_string(sent)))) ++sent;
    ASSERT_GT(sent, 0u);  // the system's queue length limits how many wait
    auto first = bridge->receive();
    EXPECT_EQ(first.size(), std::min<std::size_t>(sent, 32));
    auto second = bridge->receive();
    EXPECT_EQ(first.size() + second.size(), sent);
    // Each kind is the number of its packet, so this checks order as well as completeness.
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].kind, std::to_string(i));
}

TEST(AssistantVoiceTransport, CloseIsFinalAndRemovesTheSocket) {
    Voice v;
    auto bridge = v.open(false);
    auto app = v.open(true);
    ASSERT_TRUE(bridge && app);
    EXPECT_TRUE(app->send(v.packet("heartbeat")));
    app->close();
    // Closing twice is allowed and has no further effect.
    app->close();
    // Symlink_status looks at the entry itself, so even a dangling link left behind would be
    // noticed. The object still knows its path after closing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(app->ownPath())));
    EXPECT_FALSE(app->send(v.packet("heartbeat")));
    EXPECT_FALSE(bridge->send(v.packet("input-level", 0.1)));  // the peer is gone
    EXPECT_TRUE(app->receive().empty());
    // Copied first, because the transport that holds it is destroyed on the next line. Destruction
    // must remove the socket just as close does.
    std::string path = bridge->ownPath();
    bridge.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}
