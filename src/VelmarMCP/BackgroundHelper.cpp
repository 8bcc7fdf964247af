/*
 * Carries out the helper modes selected by one argument, moving events between a launch's control
 * mailbox and standard input and output. run opens the mailbox and picks the mode. The poll,
 * receipt and Gemini modes do one exchange and return, while the channel mode keeps a
 * ClaudeChannelServer fed from standard input until that input ends. Reading pending events does
 * not acknowledge them: that takes a separate mailbox receipt carrying their ids.
 */
#include "VelmarMCP/BackgroundHelper.h"

#include <unistd.h>

#include <cerrno>
#include <variant>

#include "VelmarMCP/ClaudeInboxHelper.h"
#include "VelmarControl/ControlMailbox.h"
#include "VelmarMCP/ClaudeChannelServer.h"
#include "VelmarMCP/MCPLineTransport.h"

namespace VelmarMCP {

using VelmarControl::ControlBackgroundEvent;
using VelmarControl::ControlBackgroundMailbox;
using VelmarControl::ControlMessageTime;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;

namespace {

// Turns a failed dump into nullopt so that each caller picks its own fallback: poll then prints
// nothing, while geminiHook prints an empty object.
std::optional<std::string> encode(const JSON& value) {
    try {
        return value.dump();
    } catch (const JSON::exception&) {
        return std::nullopt;
    }
}

// The receipt request: exactly {"eventIDs": [up to 100 UUID texts]}.
std::optional<std::vector<UUID>> receiptRequest(const BoundedInput& input) {
    if (input.failed || input.tooLarge) return std::nullopt;
    auto parsed = VelmarCore::parseJSON(input.bytes);
    // Exactly one key is allowed, so a request with an extra key is refused as a whole.
    if (!parsed || !parsed->is_object() || parsed->size() != 1 || !parsed->contains("eventIDs")) return std::nullopt;
    const JSON& list = (*parsed)["eventIDs"];
    // An empty array passes and yields an empty id list; 100 entries pass, 101 are refused.
    if (!list.is_array() || list.size() > BackgroundHelper::maximumReceiptIDs) return std::nullopt;
    std::vector<UUID> ids;
    for (const auto& item : list) {
        if (!item.is_string()) return std::nullopt;
        auto id = UUID::fromString(item.get_ref<const std::string&>());
        // One malformed id rejects the whole request, so the mailbox is not handed part of a list.
        if (!id) return std::nullopt;
        ids.push_back(*id);
    }
    return ids;
}

}  // namespace

// Reads until the input ends or more than limit bytes are held. With limit 10000 and full reads
// the size goes 4096, 8192, 12288; the loop stops there, sets tooLarge and cuts the bytes to
// 10001. Input of exactly limit bytes takes one more read, which tells the end from an overrun.
// After a read error the bytes gathered so far stay in the result, so check the flags before using
// them.
BoundedInput readInput(std::size_t limit, int fd) {
    BoundedInput input;
    char buffer[4096];
    while (input.bytes.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is retried and not
            // counted as a failure.
            if (errno == EINTR) continue;
            input.failed = true;
            return input;
        }
        if (n == 0) break;
        input.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (input.bytes.size() > limit) {
        input.tooLarge = true;
        input.bytes.resize(limit + 1);
    }
    return input;
}

JSON BackgroundHelper::eventsJSON(const std::vector<ControlBackgroundEvent>& events) {
    JSON list = JSON::array();
    for (const auto& e : events) {
        JSON item = {{"id", e.id.uuidString()},
                     {"kind", e.kind},
                     {"prompt", e.prompt},
                     {"createdAt", ControlMessageTime::string(e.createdAt)}};
        // Optional fields are left out when unset; they are not written as null.
        if (e.taskID) item["taskID"] = e.taskID->uuidString();
        if (e.messageID) item["messageID"] = e.messageID->uuidString();
        if (e.replyToMessageID) item["replyToMessageID"] = e.replyToMessageID->uuidString();
        if (e.sourceCreatedAt) item["sourceCreatedAt"] = ControlMessageTime::string(*e.sourceCreatedAt);
        if (e.forwardedAt) item["forwardedAt"] = ControlMessageTime::string(*e.forwardedAt);
        list.push_back(std::move(item));
    }
    return {{"events", std::move(list)}, {"version", 1}};
}

void BackgroundHelper::poll(ControlBackgroundMailbox& mailbox, const std::string& token, const Output& output) {
    auto events = mailbox.pending(token, Date::now());
    // A mailbox failure and an empty mailbox give the same document, with an empty events array.
    const JSON document = eventsJSON(events ? *events : std::vector<ControlBackgroundEvent>{});
    if (auto line = encode(document)) (void)output(*line);
}

void BackgroundHelper::receipt(ControlBackgroundMailbox& mailbox, const std::string& token, const BoundedInput& input,
                               const Output& output) {
    bool accepted = false;
    // A malformed request leaves accepted false without touching the mailbox; a receipt the
    // mailbox refuses gives the same answer.
    if (auto ids = receiptRequest(input)) accepted = mailbox.receipt(token, *ids, Date::now()).has_value();
    if (accepted && output(R"({"accepted":true})")) return;
    (void)output(R"({"accepted":false})");
}

void BackgroundHelper::geminiHook(ControlBackgroundMailbox& mailbox, const std::string& token, const Output& output) {
    auto events = mailbox.pending(token, Date::now());
    // The hook still gets a JSON object when there is nothing to hand over or the mailbox could
    // not be read.
    if (!events || events->empty()) {
        (void)output("{}");
        return;
    }
    std::string context;
    std::vector<UUID> ids;
    for (const auto& e : *events) {
        if (!context.empty()) context += "\n\n";
        context += e.prompt;
        ids.push_back(e.id);
    }
    const auto line =
        encode({{"hookSpecificOutput", {{"additionalContext", context}, {"hookEventName", "BeforeAgent"}}}});
    // The receipt comes after a successful write. Recording it earlier would lose the events if
    // the line could not be encoded or written.
    if (!line || !output(*line)) {
        (void)output("{}");
        return;
    }
    // Without a receipt the events stay on offer; nothing more is printed.
    (void)mailbox.receipt(token, ids, Date::now());
}

namespace {

// The event channel on standard input and output until the input ends.
void channel(ControlBackgroundMailbox& mailbox, const std::string& token) {
    // The pump thread calls both callbacks, so the mailbox, captured by reference, must outlive
    // the server; the token is copied into each.
    auto server = ClaudeChannelServer::make(
        [&mailbox, token] {
            std::vector<ClaudeChannelServer::Event> events;
            auto pending = mailbox.pending(token, Date::now());
            // A failed read looks like no events, and the next poll asks again.
            if (!pending) return events;
            for (const auto& e : *pending) events.push_back({e.id, e.kind, e.taskID, e.prompt});
            return events;
        },
        [&mailbox, token](const std::vector<UUID>& ids) { return mailbox.receipt(token, ids, Date::now()).has_value(); });
    auto input = MCPLineTransport::input();
    for (;;) {
        auto next = input->next();
        if (auto* line = std::get_if<std::string>(&next)) {
            server->accept(*line);
            continue;
        }
        if (std::get<MCPLineEnd>(next).error) {
            // The notice goes to standard error because standard output carries the protocol
            // messages.
            constexpr std::string_view message = "Velmarix events channel input unavailable.\n";
            [[maybe_unused]] auto n = ::write(2, message.data(), message.size());
        }
        break;
    }
    server->finish();
}

}  // namespace

// The result says whether the argument named a mode, not whether the mode succeeded: a poll that
// prints nothing still returns true. An unknown argument returns false without reading input or
// printing.
bool BackgroundHelper::run(std::string_view argument, const MCPLaunchContext& launch) {
    ControlBackgroundMailbox mailbox(launch.root);
    const Output output = [](std::string_view line) { return MCPLineTransport::output(line).has_value(); };
    if (argument == "--record-claude-inbox") {
        ClaudeInboxHelper::record(launch, MCPLaunchContext::processEnvironment(),
                                  readInput(ClaudeInboxHelper::maximumHookInput));
        return true;
    }
    if (argument == "--claude-inbox") {
        ClaudeInboxHelper::run(launch);
        return true;
    }
    if (argument == "--background-poll") {
        poll(mailbox, launch.token, output);
        return true;
    }
    if (argument == "--background-receipt") {
        receipt(mailbox, launch.token, readInput(maximumReceiptInput), output);
        return true;
    }
    if (argument == "--background-gemini-hook") {
        geminiHook(mailbox, launch.token, output);
        return true;
    }
    if (argument == "--channel") {
        channel(mailbox, launch.token);
        return true;
    }
    return false;
}

}  // namespace VelmarMCP
