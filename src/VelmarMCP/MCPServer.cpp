/*
 * Serves Model Context Protocol clients over JSON-RPC lines. accept decodes a line, handle checks
 * the envelope and handleRequest answers at once or, for a tool call, has callTool start a thread
 * that runs the relay and reports through complete. One mutex guards the session state, and the
 * helpers that write answers expect it to be held. A client uses either the legacy handshake,
 * remembered in legacyVersion_ and legacyReady_, or version metadata in each request, passed on as
 * the modern flag. running_ holds the calls still owed an answer, started_ the threads still to be
 * joined.
 */
#include "VelmarMCP/MCPServer.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "VelmarControl/ControlUsageGuideDefaults.h"
#include "VelmarMCP/MCPLineTransport.h"
#include "VelmarMCP/MCPToolDefinition.h"

namespace VelmarMCP {

using VelmarControl::ControlResponse;
using VelmarControl::ControlTool;

namespace {

// Offered by server/discover in this order after modernVersion, and matched exactly by initialize.
// A version added here also needs a decision in complete, which names the versions that get
// structuredContent one by one.
constexpr std::array<std::string_view, 4> legacyVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::size_t maximumMethodBytes = 128;
constexpr int parseError = -32700;
constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;
constexpr int internalError = -32603;
constexpr int unsupportedVersion = -32022;
constexpr double cacheMilliseconds = 60000;

JSONValue text(std::string_view value) { return JSONValue::string(std::string(value)); }

// Null means the key is absent; a JSON null that is present comes back as a value, which lets
// handle tell a null id from a missing one.
const JSONValue* member(const JSONObject& object, const std::string& key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

const std::string* textMember(const JSONObject& object, const std::string& key) {
    const JSONValue* value = member(object, key);
    return value == nullptr ? nullptr : value->ifString();
}

const JSONObject* objectMember(const JSONObject& object, const std::string& key) {
    const JSONValue* value = member(object, key);
    return value == nullptr ? nullptr : value->ifObject();
}

JSONValue toolList() {
    JSONValue::Array tools;
    for (const auto& definition : MCPToolDefinition::all()) tools.push_back(JSONValue::object(definition.definition()));
    return JSONValue::array(std::move(tools));
}

}  // namespace

MCPServer::MCPServer(Relay relay, Output output, Diagnostic diagnostic)
    : relay_(std::move(relay)),
      output_(output ? std::move(output) : Output([](std::string_view line) { return MCPLineTransport::output(line); })),
      diagnostic_(diagnostic ? std::move(diagnostic) : Diagnostic([](std::string_view text) {
          // A failure to report is ignored.
          [[maybe_unused]] auto n = ::write(2, text.data(), text.size());
      })) {}

// The call threads use this object, so they must be joined before its members go away.
MCPServer::~MCPServer() { finish(); }

const JSONObject& MCPServer::serverInfo() {
    static const JSONObject info = {{"name", text("velmarix")}, {"version", text("1.0.0")}};
    return info;
}

std::size_t MCPServer::callsInFlight() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

void MCPServer::accept(std::string_view line) {
    std::lock_guard lock(mutex_);
    // Reaping comes before the output test, so ended threads are still joined once output has
    // failed and input is no longer answered.
    reapEndedCalls();
    if (outputFailed_) return;
    auto decoded = MCPJSON::decode(line);
    if (!decoded) {
        if (decoded.error() == MCPJSONError::invalidRequest)
            error(std::nullopt, invalidRequest, "A single JSON-RPC object is required.");
        else
            error(std::nullopt, parseError, "Invalid or oversized JSON message.");
        return;
    }
    handle(*decoded);
}

void MCPServer::handle(const JSONObject& message) {
    const JSONValue* idValue = member(message, "id");
    const std::string* version = textMember(message, "jsonrpc");
    const std::string* method = textMember(message, "method");
    if (message.empty() || version == nullptr || *version != "2.0" || method == nullptr || method->empty() ||
        method->size() > maximumMethodBytes) {
        error(MCPRequestID::make(idValue), invalidRequest, "Invalid JSON-RPC request.");
        return;
    }
    std::optional<MCPRequestID> id;
    if (idValue != nullptr) {
        id = MCPRequestID::make(idValue);
        if (!id) {
            error(std::nullopt, invalidRequest, "Invalid request ID.");
            return;
        }
    }
    JSONObject params;
    if (const JSONValue* given = member(message, "params")) {
        if (const JSONObject* object = given->ifObject()) {
            params = *object;
        } else {
            if (id) error(id, invalidParams, "Parameters must be an object.");
            return;
        }
    }
    if (!id) {
        if (*method == "notifications/initialized") {
            // Counts only after a successful initialize; sent earlier it changes nothing and has
            // to be sent again.
            if (legacyVersion_) legacyReady_ = true;
        } else if (*method == "notifications/cancelled") {
            // Matched with its type: cancelling the text "7" leaves the number 7 running.
            if (auto cancelled = MCPRequestID::make(member(params, "requestId"))) {
                if (auto found = running_.find(*cancelled); found != running_.end()) {
                    found->second->stop.request_stop();
                    // Erasing the entry frees the identifier and keeps complete from answering.
                    // The thread may still be running; started_ keeps hold of it until it can be
                    // joined.
                    running_.erase(found);
                }
            }
        }
        return;
    }
    handleRequest(*id, *method, params);
}

void MCPServer::handleRequest(const MCPRequestID& id, const std::string& method, const JSONObject& params) {
    // A second call under a running identifier would lead to two answers the client cannot tell
    // apart.
    if (running_.contains(id)) {
        error(id, invalidRequest, "Request ID is already in use.");
        return;
    }
    if (method == "initialize") {
        initialize(id, params);
        return;
    }

    // A request is modern if its _meta names a protocol version as text. That holds for this
    // request alone, so a modern client needs no handshake and a legacy one may still send modern
    // requests.
    bool modern = false;
    if (const JSONObject* meta = objectMember(params, "_meta")) {
        if (const std::string* requested = textMember(*meta, "io.modelcontextprotocol/protocolVersion")) {
            if (*requested != modernVersion) {
                error(id, unsupportedVersion, "Unsupported protocol version.",
                      JSONValue::object({{"supported", JSONValue::array({text(modernVersion)})},
                                         {"requested", JSONValue::string(*requested)}}));
                return;
            }
            if (objectMember(*meta, "io.modelcontextprotocol/clientCapabilities") == nullptr) {
                error(id, invalidParams, "Missing per-request client capabilities.");
                return;
            }
            modern = true;
        }
    }
    // ping passes in any state. Other legacy requests need a successful initialize and then the
    // initialized notification, which sets legacyReady_.
    if (!modern && method != "ping" && !legacyReady_) {
        error(id, invalidParams, "Initialize a legacy client or include modern per-request metadata.");
        return;
    }

    if (method == "ping") {
        result(id, {}, modern);
    } else if (method == "server/discover") {
        if (!modern) {
            error(id, methodNotFound, "Method not available in this protocol version.");
            return;
        }
        JSONValue::Array supported = {text(modernVersion)};
        for (auto v : legacyVersions) supported.push_back(text(v));
        result(id,
               {{"supportedVersions", JSONValue::array(std::move(supported))},
                {"capabilities", JSONValue::object({{"tools", JSONValue::object({})}})},
                {"instructions", text(VelmarControl::ControlUsageGuideDefaults::serverInstructions)},
                {"ttlMs", JSONValue::number(cacheMilliseconds)},
                {"cacheScope", text("private")}},
               true);
    } else if (method == "tools/list") {
        // The whole list goes out in one answer without a next cursor, so no cursor can have come
        // from here; even a null one is refused.
        if (params.contains("cursor")) {
            error(id, invalidParams, "Invalid tools cursor.");
            return;
        }
        JSONObject listed = {{"tools", toolList()}};
        if (modern) {
            listed["ttlMs"] = JSONValue::number(cacheMilliseconds);
            listed["cacheScope"] = text("private");
        }
        result(id, std::move(listed), modern);
    } else if (method == "tools/call") {
        callTool(id, params, modern);
    } else {
        error(id, methodNotFound, "Unknown method.");
    }
}

// Succeeds once per server: legacyVersion_ is never cleared, so a second initialize is refused. A
// refused attempt stores nothing and may be repeated.
void MCPServer::initialize(const MCPRequestID& id, const JSONObject& params) {
    const std::string* requested = textMember(params, "protocolVersion");
    const JSONObject* clientInfo = objectMember(params, "clientInfo");
    const bool acceptable = !legacyVersion_ && !params.empty() && requested != nullptr &&
                            objectMember(params, "capabilities") != nullptr && clientInfo != nullptr &&
                            textMember(*clientInfo, "name") != nullptr && textMember(*clientInfo, "version") != nullptr;
    if (!acceptable) {
        error(id, invalidParams, "Invalid initialization parameters.");
        return;
    }
    // An unknown version is answered with the latest legacy one instead of an error: "2025-03-26"
    // is echoed, while "2024-01-01" gets "2025-11-25".
    const bool known = std::find(legacyVersions.begin(), legacyVersions.end(), *requested) != legacyVersions.end();
    legacyVersion_ = known ? *requested : std::string(latestLegacyVersion);
    result(id,
           {{"protocolVersion", JSONValue::string(*legacyVersion_)},
            {"capabilities", JSONValue::object({{"tools", JSONValue::object({})}})},
            {"serverInfo", JSONValue::object(serverInfo())},
            {"instructions", text(VelmarControl::ControlUsageGuideDefaults::serverInstructions)}},
           false);
}

// Makes its checks before it starts a thread, so a refused call leaves no entry behind. The answer
// comes later from complete, so answers may leave in another order than the calls came in.
void MCPServer::callTool(const MCPRequestID& id, const JSONObject& params, bool modern) {
    const std::string* name = textMember(params, "name");
    const MCPToolDefinition* definition = name == nullptr ? nullptr : MCPToolDefinition::named(*name);
    if (definition == nullptr) {
        error(id, invalidParams, "Unknown tool.");
        return;
    }
    JSONObject arguments;
    if (const JSONValue* given = member(params, "arguments")) {
        const JSONObject* object = given->ifObject();
        if (object == nullptr) {
            error(id, invalidParams, "Invalid tool arguments. Use the advertised schema.");
            return;
        }
        arguments = *object;
    }
    if (!definition->acceptsArguments(arguments)) {
        error(id, invalidParams, "Invalid tool arguments. Use the advertised schema.");
        return;
    }
    if (running_.size() >= maximumCalls) {
        error(id, internalError, "Too many concurrent requests.");
        return;
    }
    auto call = std::make_shared<Call>();
    const ControlTool tool = definition->tool;
    // The entry is stored before the thread can report, since it reports under the lock.
    running_.emplace(id, call);
    started_.push_back(call);
    // The lambda holds its own copies of the request data, because the caller's are gone once
    // accept returns, and its share of call keeps the stop source alive. The relay runs without
    // the lock, so new lines are handled meanwhile.
    call->thread = std::thread([this, id, tool, arguments = std::move(arguments), modern, call] {
        const ControlResponse response = relay_(tool, arguments, call->stop.get_token());
        complete(id, call.get(), response, tool, modern);
        // Set last, after complete has released the lock: reapEndedCalls joins while holding the
        // lock, and a thread that still needed it would block both.
        call->ended = true;
    });
}

void MCPServer::complete(const MCPRequestID& id, const Call* call, const ControlResponse& response, ControlTool tool,
                         bool modern) {
    std::lock_guard lock(mutex_);
    auto found = running_.find(id);
    // A cancelled call finds no entry, or the entry of a newer call under the same identifier.
    // Comparing the pointer keeps it from answering for, or erasing, that newer call.
    if (found == running_.end() || found->second.get() != call) return;
    running_.erase(found);
    if (outputFailed_) return;

    JSONValue payload;
    if (response.error) {
        payload = JSONValue::object({{"error", JSONValue::object({{"code", JSONValue::string(response.error->code)},
                                                                  {"message", JSONValue::string(response.error->message)}})},
                                     {"requestID", JSONValue::string(response.requestID.uuidString())}});
    } else if (response.result) {
        payload = *response.result;
    } else {
        payload = JSONValue::object({});
    }
    if (response.guideRevision) {
        // Added before encoding, so the text and the structured copy both carry it. A revision
        // already in the payload is kept.
        if (JSONObject* object = payload.ifObject(); object != nullptr && !object->contains("guideRevision"))
            object->emplace("guideRevision", JSONValue::string(*response.guideRevision));
    }
    auto payloadText = MCPJSON::encodeValue(payload, true);
    if (!payloadText) {
        error(id, internalError, "Invalid host response.");
        return;
    }

    bool isError = response.error.has_value();
    // A tool that changes something can answer without an error and still report that its action
    // did not succeed. For a read-only tool the status may describe what was read: looking up a
    // failed task is a successful read.
    if (!isError && !VelmarControl::isReadOnly(tool)) {
        if (const JSONObject* object = payload.ifObject()) {
            if (const std::string* status = textMember(*object, "status"))
                isError = *status == "failed" || *status == "denied" || *status == "expired";
        }
    }

    JSONValue::Array content = {JSONValue::object({{"type", text("text")}, {"text", JSONValue::string(*payloadText)}})};
    // An array or plain value has no place for the revision, so it follows as a second text block:
    // [1, 2] with revision "r1" gives one block for the array and one for the guideRevision
    // object.
    if (response.guideRevision && payload.ifObject() == nullptr) {
        auto revisionText =
            MCPJSON::encodeValue(JSONValue::object({{"guideRevision", JSONValue::string(*response.guideRevision)}}), true);
        if (!revisionText) {
            error(id, internalError, "Invalid host response.");
            return;
        }
        content.push_back(JSONValue::object({{"type", text("text")}, {"text", JSONValue::string(*revisionText)}}));
    }
    JSONObject answer = {{"content", JSONValue::array(std::move(content))}, {"isError", JSONValue::boolean(isError)}};
    if (modern || legacyVersion_ == "2025-11-25" || legacyVersion_ == "2025-06-18") {
        if (payload.ifObject() != nullptr) {
            answer["structuredContent"] = payload;
        } else {
            // The structured copy is always an object, so [1, 2] becomes its member data, with
            // guideRevision beside it.
            JSONObject wrapped = {{"data", payload}};
            if (response.guideRevision) wrapped["guideRevision"] = JSONValue::string(*response.guideRevision);
            answer["structuredContent"] = JSONValue::object(std::move(wrapped));
        }
    }
    writeToolResult(id, std::move(answer), modern);
}

void MCPServer::result(const MCPRequestID& id, JSONObject result, bool modern) {
    if (modern) {
        result["resultType"] = text("complete");
        result["_meta"] = JSONValue::object({{"io.modelcontextprotocol/serverInfo", JSONValue::object(serverInfo())}});
    }
    write({{"jsonrpc", text("2.0")}, {"id", id.json()}, {"result", JSONValue::object(std::move(result))}}, id);
}

void MCPServer::writeToolResult(const MCPRequestID& id, JSONObject answer, bool modern) {
    if (modern) {
        answer["resultType"] = text("complete");
        answer["_meta"] = JSONValue::object({{"io.modelcontextprotocol/serverInfo", JSONValue::object(serverInfo())}});
    }
    JSONObject message = {{"jsonrpc", text("2.0")}, {"id", id.json()}, {"result", JSONValue::object(std::move(answer))}};
    auto encoded = MCPJSON::encode(message);
    // Only an oversized line gets a second try; other encoding failures go straight to the error.
    // If the copy was never there, as for the two oldest legacy versions, the second try fails too
    // and the error is sent.
    if (!encoded && encoded.error() == MCPJSONEncodeError::tooLarge) {
        // "content" carries the same payload as text, and no tool declares an
        // output schema, so the copy is what gives way.
        message["result"].ifObject()->erase("structuredContent");
        encoded = MCPJSON::encode(message);
    }
    if (!encoded) {
        write({{"jsonrpc", text("2.0")},
               {"id", id.json()},
               {"error", JSONValue::object({{"code", JSONValue::number(internalError)},
                                            {"message", text("Response exceeds the protocol limit.")}})}},
              id);
        return;
    }
    emit(*encoded);
}

void MCPServer::error(const std::optional<MCPRequestID>& id, int code, std::string message,
                      std::optional<JSONValue> data) {
    JSONObject body = {{"code", JSONValue::number(code)}, {"message", JSONValue::string(std::move(message))}};
    if (data) body["data"] = std::move(*data);
    write({{"jsonrpc", text("2.0")}, {"id", id ? id->json() : JSONValue::null()}, {"error", JSONValue::object(std::move(body))}},
          id);
}

// An answer that cannot be encoded is replaced by a short error with the same id, so the client is
// not left waiting. If even that cannot be encoded, output is given up for good.
void MCPServer::write(const JSONObject& message, const std::optional<MCPRequestID>& id) {
    auto encoded = MCPJSON::encode(message);
    if (!encoded) {
        JSONObject replacement = {{"jsonrpc", text("2.0")},
                                  {"id", id ? id->json() : JSONValue::null()},
                                  {"error", JSONValue::object({{"code", JSONValue::number(internalError)},
                                                               {"message", text("Response exceeds the protocol limit.")}})}};
        encoded = MCPJSON::encode(replacement);
        if (!encoded) {
            outputFailed_ = true;
            diagnostic_("Velmarix MCP output unavailable.\n");
            return;
        }
    }
    emit(*encoded);
}

// The first failed write is final: outputFailed_ is never reset and later lines are dropped.
// accept and complete test the flag too and stop early.
void MCPServer::emit(std::string_view line) {
    if (outputFailed_) return;
    if (!output_(line)) {
        outputFailed_ = true;
        diagnostic_("Velmarix MCP output unavailable.\n");
    }
}

void MCPServer::reapEndedCalls() {
    // An ended call has left the lock behind, so joining it here cannot wait on us.
    std::erase_if(started_, [](const std::shared_ptr<Call>& call) {
        if (!call->ended) return false;
        call->thread.join();
        return true;
    });
}

// The entries are removed under the lock, so a call that ends from now on finds none and writes
// nothing. A second run has nothing left to join, which lets the destructor follow an explicit
// call.
void MCPServer::finish() {
    std::vector<std::shared_ptr<Call>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, call] : running_) call->stop.request_stop();
        running_.clear();
        all = std::move(started_);
        started_.clear();
    }
    // Joined without the lock, because each thread takes it in complete before it ends; holding it
    // here would never let them finish.
    for (auto& call : all)
        if (call->thread.joinable()) call->thread.join();
}

}  // namespace VelmarMCP
