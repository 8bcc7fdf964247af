#include "VelmarMCP/ToolLessMCPServer.h"

#include <algorithm>
#include <array>

namespace VelmarMCP {

namespace {

constexpr std::array<std::string_view, 4> supportedVersions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
constexpr std::string_view fallbackVersion = "2025-11-25";

JSONValue text(std::string_view value) { return JSONValue::string(std::string(value)); }

const std::string* textMember(const JSONObject& object, const std::string& key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : found->second.ifString();
}

}  // namespace

JSONObject ToolLessMCPSession::result(const MCPRequestID& id, JSONObject result) {
    return {{"jsonrpc", text("2.0")}, {"id", id.json()}, {"result", JSONValue::object(std::move(result))}};
}

JSONObject ToolLessMCPSession::error(const MCPRequestID& id, int code, std::string_view message) {
    return {{"jsonrpc", text("2.0")},
            {"id", id.json()},
            {"error", JSONValue::object({{"code", JSONValue::number(code)}, {"message", text(message)}})}};
}

bool ToolLessMCPSession::accept(std::string_view line, const Send& send) {
    auto decoded = MCPJSON::decode(line);
    const std::string* version = decoded ? textMember(*decoded, "jsonrpc") : nullptr;
    const std::string* method = decoded ? textMember(*decoded, "method") : nullptr;
    if (!decoded || version == nullptr || *version != "2.0" || method == nullptr) {
        send({{"jsonrpc", text("2.0")},
              {"id", JSONValue::null()},
              {"error", JSONValue::object({{"code", JSONValue::number(-32700)},
                                           {"message", text("Invalid JSON-RPC request")}})}});
        return false;
    }
    auto idValue = decoded->find("id");
    if (idValue == decoded->end()) {
        if (*method != "notifications/initialized" || !initialized_) return false;
        return true;
    }
    // A present identifier that is not a valid one gets no answer.
    auto id = MCPRequestID::make(&idValue->second);
    if (!id) return false;
    if (*method == "initialize") {
        const JSONObject* params = nullptr;
        if (auto p = decoded->find("params"); p != decoded->end()) params = p->second.ifObject();
        const std::string* requested = params ? textMember(*params, "protocolVersion") : nullptr;
        if (requested == nullptr || requested->empty()) {
            send(error(*id, -32602, "Missing MCP protocol version"));
            return false;
        }
        const bool supported =
            std::find(supportedVersions.begin(), supportedVersions.end(), *requested) != supportedVersions.end();
        initialized_ = true;
        send(result(*id, {{"protocolVersion", text(supported ? *requested : fallbackVersion)},
                          {"serverInfo", JSONValue::object({{"name", text(identity_.name)}, {"version", text("1.0")}})},
                          {"capabilities", JSONValue::object(identity_.capabilities)},
                          {"instructions", text(identity_.instructions)}}));
    } else if (*method == "ping") {
        send(result(*id, {}));
    } else if (*method == "tools/list") {
        if (initialized_) send(result(*id, {{"tools", JSONValue::array({})}}));
        else send(error(*id, -32000, identity_.initializeFirst));
    } else {
        send(error(*id, -32601, identity_.unsupported));
    }
    return false;
}

PollingPump::~PollingPump() {
    // The thread may hold the owner's last reference for the length of a pass.
    for (auto* thread : {&thread_, &retired_}) {
        if (!*thread) continue;
        (*thread)->request_stop();
        if ((*thread)->get_id() == std::this_thread::get_id()) (*thread)->detach();
        thread->reset();
    }
}

void PollingPump::start(std::function<void(std::stop_token)> loop) {
    if (thread_) return;
    thread_.emplace(std::move(loop));
}

void PollingPump::retire() {
    if (!thread_) return;
    thread_->request_stop();
    retired_ = std::move(thread_);
    thread_.reset();
}

std::optional<std::jthread> PollingPump::takeRetired() {
    auto taken = std::move(retired_);
    retired_.reset();
    return taken;
}

void PollingPump::release(std::optional<std::jthread> thread) {
    if (thread && thread->get_id() == std::this_thread::get_id()) thread->detach();
    // Otherwise the jthread joins as it goes.
}

void PollingPump::releaseRetired(std::mutex& ownerMutex) {
    std::optional<std::jthread> retired;
    {
        std::lock_guard lock(ownerMutex);
        retired = takeRetired();
    }
    release(std::move(retired));
}

}  // namespace VelmarMCP
