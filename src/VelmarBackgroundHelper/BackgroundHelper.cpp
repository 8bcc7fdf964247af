#include "VelmarBackgroundHelper/BackgroundHelper.h"

#include <unistd.h>

#include <cerrno>

#include "VelmarBackgroundHelper/ClaudeInboxHelper.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlMailbox.h"
#include "VelmarControl/ControlText.h"

extern char** environ;

namespace VelmarBackgroundHelper {

using VelmarControl::ControlBackgroundEvent;
using VelmarControl::ControlBackgroundMailbox;
using VelmarControl::ControlMessageTime;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;

namespace {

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
    if (!parsed || !parsed->is_object() || parsed->size() != 1 || !parsed->contains("eventIDs")) return std::nullopt;
    const JSON& list = (*parsed)["eventIDs"];
    if (!list.is_array() || list.size() > BackgroundHelper::maximumReceiptIDs) return std::nullopt;
    std::vector<UUID> ids;
    for (const auto& item : list) {
        if (!item.is_string()) return std::nullopt;
        auto id = UUID::fromString(item.get_ref<const std::string&>());
        if (!id) return std::nullopt;
        ids.push_back(*id);
    }
    return ids;
}

}  // namespace

std::optional<HelperLaunch> HelperLaunch::make(const std::map<std::string, std::string>& environment) {
    const auto token = environment.find("VELMARIX_CONTROL_TOKEN");
    const auto root = environment.find("VELMARIX_CONTROL_ROOT");
    if (token == environment.end() || root == environment.end()) return std::nullopt;
    if (!VelmarControl::ControlCredentials::validToken(token->second)) return std::nullopt;
    const std::string& path = root->second;
    if (!path.starts_with("/") || path.size() > 4096 || VelmarControl::containsControlOrFormatCharacter(path))
        return std::nullopt;
    return HelperLaunch{token->second, path};
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        out.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return out;
}

BoundedInput readInput(std::size_t limit, int fd) {
    BoundedInput input;
    char buffer[4096];
    while (input.bytes.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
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

bool writeLine(std::string_view line, int fd) {
    std::string data(line);
    data += '\n';
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

JSON BackgroundHelper::eventsJSON(const std::vector<ControlBackgroundEvent>& events) {
    JSON list = JSON::array();
    for (const auto& e : events) {
        JSON item = {{"id", e.id.uuidString()},
                     {"kind", e.kind},
                     {"prompt", e.prompt},
                     {"createdAt", ControlMessageTime::string(e.createdAt)}};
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
    const JSON document = eventsJSON(events ? *events : std::vector<ControlBackgroundEvent>{});
    if (auto line = encode(document)) (void)output(*line);
}

void BackgroundHelper::receipt(ControlBackgroundMailbox& mailbox, const std::string& token, const BoundedInput& input,
                               const Output& output) {
    bool accepted = false;
    if (auto ids = receiptRequest(input)) accepted = mailbox.receipt(token, *ids, Date::now()).has_value();
    if (accepted && output(R"({"accepted":true})")) return;
    (void)output(R"({"accepted":false})");
}

void BackgroundHelper::geminiHook(ControlBackgroundMailbox& mailbox, const std::string& token, const Output& output) {
    auto events = mailbox.pending(token, Date::now());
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
    if (!line || !output(*line)) {
        (void)output("{}");
        return;
    }
    // Without a receipt the events stay on offer; nothing more is printed.
    (void)mailbox.receipt(token, ids, Date::now());
}

bool BackgroundHelper::run(std::string_view argument, const HelperLaunch& launch) {
    ControlBackgroundMailbox mailbox(launch.root);
    const Output output = [](std::string_view line) { return writeLine(line); };
    if (argument == "--record-claude-inbox") {
        ClaudeInboxHelper::record(launch, processEnvironment(), readInput(ClaudeInboxHelper::maximumHookInput));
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
    return false;
}

}  // namespace VelmarBackgroundHelper
