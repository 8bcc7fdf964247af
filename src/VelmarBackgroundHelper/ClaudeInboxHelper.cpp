#include "VelmarBackgroundHelper/ClaudeInboxHelper.h"

#include <unistd.h>

#include <cerrno>
#include <set>
#include <thread>

#include "VelmarBackgroundHelper/ClaudeInboxServer.h"
#include "VelmarBackgroundHelper/ClaudeInboxTransport.h"
#include "VelmarControl/ControlClaudeInboxStore.h"

namespace VelmarBackgroundHelper {

using VelmarControl::ControlBackgroundMailbox;
using VelmarControl::ControlClaudeInboxBinding;
using VelmarControl::ControlClaudeInboxStore;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;

namespace {

const std::string* variable(const std::map<std::string, std::string>& environment, const char* name) {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : &found->second;
}

ClaudeInboxServer::Binding view(const ControlClaudeInboxBinding& stored) {
    return {stored.caller.launchID, stored.socketPath, stored.messagingToken, stored.sessionID, stored.peerPID};
}

bool sameBinding(const ClaudeInboxServer::Binding& given, const ControlClaudeInboxBinding& stored) {
    return given.id == stored.caller.launchID && given.socketPath == stored.socketPath &&
           given.token == stored.messagingToken && given.sessionID == stored.sessionID && given.peerPID &&
           *given.peerPID == stored.peerPID;
}

// Standard input as lines for the server; a line too long to be a message
// arrives empty, so it is answered as an invalid one.
bool feedLines(const std::function<void(std::string_view)>& accept) {
    std::string pending;
    bool overflow = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                accept(overflow ? std::string_view() : std::string_view(pending));
                pending.clear();
                overflow = false;
            } else if (!overflow) {
                pending += buffer[i];
                if (pending.size() > ClaudeInboxServer::lineLimit) {
                    overflow = true;
                    pending.clear();
                }
            }
        }
    }
}

}  // namespace

void ClaudeInboxHelper::record(const HelperLaunch& launch, const std::map<std::string, std::string>& environment,
                               const BoundedInput& input) {
    if (input.failed || input.tooLarge) return;
    auto hook = VelmarCore::parseJSON(input.bytes);
    if (!hook || !hook->is_object()) return;
    const auto session = hook->find("session_id");
    if (session == hook->end() || !session->is_string()) return;
    const auto conversation = UUID::fromString(session->get_ref<const std::string&>());
    if (!conversation) return;
    const std::string* expected = variable(environment, "VELMARIX_CLAUDE_CONVERSATION_ID");
    if (!expected || UUID::fromString(*expected) != conversation) return;
    const std::string* socket = variable(environment, "CLAUDE_CODE_MESSAGING_SOCKET");
    const std::string* token = variable(environment, "CLAUDE_CODE_MESSAGING_TOKEN");
    if (!socket || !token) return;
    // The binding's own rule, before anything connects: a token it would
    // refuse is never sent to the socket either.
    if (!ControlClaudeInboxBinding::validMessagingToken(*token)) return;

    auto connection = ClaudeInboxTransport::prepare(*socket, *token, *conversation, std::nullopt);
    if (!connection) return;
    const std::int32_t peer = (*connection)->peerPID();
    (*connection)->close();

    ControlClaudeInboxStore store(launch.root);
    for (int attempt = 1; attempt <= recordAttempts; ++attempt) {
        // The application may not have stored the launch's credential yet.
        if (store.record(launch.token, *conversation, *socket, *token, peer)) return;
        if (attempt < recordAttempts)
            std::this_thread::sleep_for(std::chrono::duration<double>(recordRetrySeconds));
    }
}

void ClaudeInboxHelper::run(const HelperLaunch& launch) {
    auto store = std::make_shared<ControlClaudeInboxStore>(launch.root);
    auto mailbox = std::make_shared<ControlBackgroundMailbox>(launch.root);
    const std::string token = launch.token;

    auto stored = [store, token]() -> std::optional<ControlClaudeInboxBinding> {
        auto found = store->binding(token);
        if (!found || !*found) return std::nullopt;
        return **found;
    };
    auto server = ClaudeInboxServer::make(
        [stored]() -> std::optional<ClaudeInboxServer::Binding> {
            auto b = stored();
            if (!b) return std::nullopt;
            return view(*b);
        },
        [stored, store, mailbox, token]() {
            std::vector<ClaudeInboxServer::Event> out;
            auto b = stored();
            if (!b) return out;
            auto attempted = store->attempted(b->caller);
            if (!attempted) return out;
            auto pending = mailbox->pending(token, Date::now());
            if (!pending) return out;
            for (const auto& e : *pending)
                if (!attempted->contains(e.id)) out.push_back({e.id, e.prompt});
            return out;
        },
        [stored, store, token](const ClaudeInboxServer::Binding& given, const std::vector<UUID>& ids) {
            auto b = stored();
            if (!b || !sameBinding(given, *b)) return false;
            auto reserved = store->reserve(token, *b, ids);
            return reserved && *reserved;
        },
        [stored, store, token](const ClaudeInboxServer::Binding& given, const std::vector<UUID>& ids,
                               ClaudeInboxTransport::Outcome outcome) {
            // Only a write that certainly sent nothing is offered again.
            if (outcome != ClaudeInboxTransport::Outcome::notWritten) return;
            auto b = stored();
            if (!b || !sameBinding(given, *b)) return;
            (void)store->releaseUnwritten(token, *b, ids);
        });
    const bool ended = feedLines([&server](std::string_view line) { server->accept(line); });
    if (!ended) {
        constexpr std::string_view message = "Velmarix inbox input unavailable.\n";
        [[maybe_unused]] auto n = ::write(2, message.data(), message.size());
    }
    server->finish();
}

}  // namespace VelmarBackgroundHelper
