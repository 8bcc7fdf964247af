/*
 * Turns a model binding into a health report by talking to the bound engine over HTTP. inspect
 * resolves the endpoint, fetches the inventory, checks that the bound model is listed, and only
 * then asks engine-specific routes for capabilities. A failure in the earlier steps ends the check
 * with a state, while a failed capability request just leaves fields unset. The per-engine readers
 * work on reply text alone and leave unset what they can't read.
 */
#include "VelmarRuntime/localengines/LocalAIHealthService.h"

#include <cmath>
#include <limits>

#include "VelmarPlatform/JSONText.h"
#include "VelmarRuntime/localengines/LocalEngineHTTP.h"

namespace VelmarRuntime {

using VelmarCore::JSON;

namespace {

enum class HealthFailure { authentication, unavailable, oversized, invalidConfiguration };

// Text that doesn't parse and JSON that isn't an object both become an empty object, so lookups
// need no separate error path.
JSON parsedObject(std::string_view body) {
    auto parsed = VelmarPlatform::parseJSONText(body);
    if (!parsed || !parsed->is_object()) return JSON::object();
    return *parsed;
}

// Null stands for a missing key and for a non-object alike, which lets lookups be nested: if
// "config" is absent, reading "context_length" from it is null too.
JSON member(const JSON& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? JSON(nullptr) : *it;
}

// "models" when it is an array of objects, else nothing.
std::optional<JSON> modelEntries(std::string_view body) {
    const JSON models = member(parsedObject(body), "models");
    if (!models.is_array()) return std::nullopt;
    for (const auto& entry : models)
        if (!entry.is_object()) return std::nullopt;
    return models;
}

std::optional<std::int64_t> integer(const JSON& value) {
    if (value.is_number_integer()) {
        // is_number_integer is also true for unsigned values, and one above 9223372036854775807
        // doesn't fit the signed result, so it counts as unreadable.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

// Any JSON number as a 64-bit count, truncated toward zero.
std::optional<std::int64_t> count(const JSON& value) {
    if (auto i = integer(value)) return i;
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bounds lie just inside the 64-bit range, because casting a double outside it is
        // undefined. 1.9 gives 1 and -1.9 gives -1.
        if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<bool> boolean(const JSON& value) {
    if (value.is_boolean()) return value.get<bool>();
    return std::nullopt;
}

// Reduces an exchange to the body of a 200 reply or one failure. A body makes it a POST; without
// one the method stays the Exchange default, GET.
std::expected<std::string, HealthFailure> request(const std::string& url, const std::optional<std::string>& bearer,
                                                  const std::optional<JSON>& body, std::chrono::milliseconds timeout,
                                                  std::stop_token stop) {
    LocalEngineHTTP::Exchange exchange;
    exchange.url = url;
    exchange.bearer = bearer;
    exchange.timeout = timeout;
    exchange.limit = LocalAIHealthService::bodyLimit;
    if (body) {
        exchange.method = "POST";
        exchange.jsonBody = body->dump();
    }
    auto response = LocalEngineHTTP::send(exchange, stop);
    if (!response) {
        const auto kind = response.error().kind;
        if (kind == VelmarHTTP::FailureKind::tooLarge || kind == VelmarHTTP::FailureKind::declaredTooLarge)
            return std::unexpected(HealthFailure::oversized);
        return std::unexpected(HealthFailure::unavailable);
    }
    // Tested before the general status check, or 401 and 403 would be reported as unavailable.
    if (response->status == 401 || response->status == 403) return std::unexpected(HealthFailure::authentication);
    if (response->status != 200) return std::unexpected(HealthFailure::unavailable);
    return std::move(response->body);
}

}  // namespace

// Unset fields are left out rather than written as null, which keeps "no" apart from "unknown":
// vision false gives {"vision":false}, an unset vision gives no key.
JSON LocalModelCapabilities::toJSON() const {
    JSON json = JSON::object();
    if (vision) json["vision"] = *vision;
    if (tools) json["tools"] = *tools;
    if (maximumContext) json["maximumContext"] = *maximumContext;
    if (loadedContext) json["loadedContext"] = *loadedContext;
    if (weightBytes) json["weightBytes"] = *weightBytes;
    return json;
}

std::expected<LocalModelCapabilities, VelmarCore::DecodingError> LocalModelCapabilities::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<LocalModelCapabilities>(json, "LocalModelCapabilities", [](const VelmarCore::ObjectReader& r) {
        return LocalModelCapabilities{r.optional<bool>("vision"), r.optional<bool>("tools"),
                                      r.optional<std::int64_t>("maximumContext"), r.optional<std::int64_t>("loadedContext"),
                                      r.optional<std::int64_t>("weightBytes")};
    });
}

std::string_view LocalAIHealthReport::rawValue(State state) {
    switch (state) {
        case State::ready: return "ready";
        case State::offline: return "offline";
        case State::authentication: return "authentication";
        case State::modelMissing: return "modelMissing";
        case State::invalidConfiguration: return "invalidConfiguration";
    }
    return "offline";
}

// Inverts rawValue by trying the listed states, so the names are spelt in one place. A new state
// must be added to this list too, or its name won't be recognised.
std::optional<LocalAIHealthReport::State> LocalAIHealthReport::stateNamed(std::string_view rawValue) {
    for (auto s : {State::ready, State::offline, State::authentication, State::modelMissing, State::invalidConfiguration})
        if (LocalAIHealthReport::rawValue(s) == rawValue) return s;
    return std::nullopt;
}

// Takes 8192 and 8192.0, but not 8192.5, 0 or -1. Unlike count, it refuses a fraction instead of
// truncating it.
std::optional<std::int64_t> LocalAIHealthService::positiveContext(const JSON& value) {
    if (!value.is_number() || value.is_boolean()) return std::nullopt;
    std::optional<std::int64_t> whole = integer(value);
    if (!whole && value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d > 0 && d < 9.2e18) whole = static_cast<std::int64_t>(d);
    }
    if (!whole || *whole <= 0) return std::nullopt;
    return whole;
}

// Both flags come from presence in the list, so an array of strings without "tools" sets tools to
// false, and an empty array sets both to false. A missing array, or one with a non-string in it,
// leaves both unset.
LocalModelCapabilities LocalAIHealthService::ollamaCapabilities(std::string_view body) {
    LocalModelCapabilities c;
    auto parsed = VelmarPlatform::parseJSONText(body);
    if (!parsed || !parsed->is_object()) return c;
    const JSON capabilities = member(*parsed, "capabilities");
    if (capabilities.is_array() &&
        std::all_of(capabilities.begin(), capabilities.end(), [](const JSON& v) { return v.is_string(); })) {
        auto has = [&](const char* name) {
            return std::any_of(capabilities.begin(), capabilities.end(), [&](const JSON& v) { return v == name; });
        };
        c.vision = has("vision");
        c.tools = has("tools");
    }
    const JSON info = member(*parsed, "model_info");
    // The key of the context length starts with the architecture's name: if "general.architecture"
    // is "llama", the value is read from "llama.context_length".
    if (const JSON architecture = member(info, "general.architecture"); architecture.is_string())
        c.maximumContext = integer(member(info, architecture.get<std::string>() + ".context_length"));
    return c;
}

// The first entry with exactly this name decides. Without a match the capabilities stay as they
// were; a match overwrites both fields, even with nothing if the entry has no usable number.
void LocalAIHealthService::readOllamaRunning(std::string_view body, std::string_view modelID,
                                             LocalModelCapabilities& capabilities) {
    auto models = modelEntries(body);
    if (!models) return;
    for (const auto& entry : *models) {
        const JSON name = member(entry, "name");
        if (!name.is_string() || name.get<std::string>() != modelID) continue;
        capabilities.loadedContext = integer(member(entry, "context_length"));
        capabilities.weightBytes = count(member(entry, "size"));
        return;
    }
}

// An entry matches by its own key or by the id of one of its loaded instances, and the first match
// in list order decides. loadedContext is read only from the matching instance, so a model found
// by key alone has none, even if instances are loaded under other ids.
LocalModelCapabilities LocalAIHealthService::lmStudioCapabilities(std::string_view body, std::string_view modelID) {
    LocalModelCapabilities c;
    auto models = modelEntries(body);
    if (!models) return c;
    auto instanceOf = [&](const JSON& entry) -> std::optional<JSON> {
        const JSON instances = member(entry, "loaded_instances");
        if (!instances.is_array()) return std::nullopt;
        for (const auto& instance : instances)
            if (instance.is_object() && member(instance, "id").is_string() && member(instance, "id") == modelID)
                return instance;
        return std::nullopt;
    };
    for (const auto& entry : *models) {
        const JSON key = member(entry, "key");
        const auto instance = instanceOf(entry);
        if (!((key.is_string() && key.get<std::string>() == modelID) || instance)) continue;
        const JSON capabilities = member(entry, "capabilities");
        c.vision = boolean(member(capabilities, "vision"));
        c.tools = boolean(member(capabilities, "trained_for_tool_use"));
        c.maximumContext = integer(member(entry, "max_context_length"));
        c.weightBytes = count(member(entry, "size_bytes"));
        if (instance) c.loadedContext = integer(member(member(*instance, "config"), "context_length"));
        return c;
    }
    return c;
}

// Searches the whole list by id first and turns to model_alias only if no id matches. Two or more
// matches are ambiguous and, like none, give empty capabilities.
LocalModelCapabilities LocalAIHealthService::omlxCapabilities(std::string_view body, std::string_view modelID) {
    LocalModelCapabilities c;
    auto models = modelEntries(body);
    if (!models) return c;
    auto candidates = [&](const char* key) {
        std::vector<JSON> found;
        for (const auto& entry : *models)
            if (const JSON v = member(entry, key); v.is_string() && v.get<std::string>() == modelID) found.push_back(entry);
        return found;
    };
    auto found = candidates("id");
    if (found.empty()) found = candidates("model_alias");
    if (found.size() != 1) return c;
    const JSON& entry = found.front();
    // Vision is only ever set to false here; other combinations leave it unknown rather than true.
    // tools stays unset for this engine.
    if (member(entry, "model_type") == "llm" && member(entry, "engine_type") == "batched") c.vision = false;
    c.maximumContext = positiveContext(member(entry, "model_context_length"));
    c.loadedContext = positiveContext(member(entry, "max_context_window"));
    return c;
}

LocalAIHealthReport LocalAIHealthService::inspect(const VelmarCore::LocalModelBinding& binding,
                                                  const Environment& environment, std::stop_token stop) const {
    // The steady clock keeps a change of system time during the check from distorting the latency.
    const auto started = std::chrono::steady_clock::now();
    LocalAIHealthReport report;
    // The exits below go through this, so state and checkedAt are set together on whatever the
    // report holds by then.
    auto finish = [&](LocalAIHealthReport::State state) {
        report.state = state;
        report.checkedAt = std::chrono::system_clock::now();
        return report;
    };
    auto found = OpenCodeLocalModel::endpoint(binding.engineID, environment, options_.endpoints);
    if (!found) return finish(LocalAIHealthReport::State::invalidConfiguration);
    report.endpoint = found->baseURL;

    auto list = request(found->inventoryURL, found->bearer, std::nullopt, options_.timeout, stop);
    // Only a 401 or 403 has its own state; a refused connection, another status and an oversized
    // list all count as offline.
    if (!list)
        return finish(list.error() == HealthFailure::authentication ? LocalAIHealthReport::State::authentication
                                                                     : LocalAIHealthReport::State::offline);
    auto ids = OpenCodeLocalModel::modelIDs(*list, binding.engineID);
    if (!ids) {
        // The error is a variant. A body such as [] is valid JSON but no object and gives
        // invalidConfiguration; text that doesn't parse holds the other alternative and ends as
        // offline.
        const bool invalid = std::holds_alternative<OpenCodeLocalModelFailure>(ids.error()) &&
                             std::get<OpenCodeLocalModelFailure>(ids.error()) == OpenCodeLocalModelFailure::invalidConfiguration;
        return finish(invalid ? LocalAIHealthReport::State::invalidConfiguration : LocalAIHealthReport::State::offline);
    }
    if (!ids->contains(binding.modelID)) return finish(LocalAIHealthReport::State::modelMissing);

    LocalModelCapabilities capabilities;
    const std::string& base = found->baseURL;
    if (binding.engineID == "ollama") {
        // This has to run before the running-models request: it replaces the whole struct, while
        // readOllamaRunning fills two fields of it.
        if (auto shown = request(base + "/api/show", found->bearer, JSON{{"model", binding.modelID}}, options_.timeout, stop))
            capabilities = ollamaCapabilities(*shown);
        if (auto running = request(base + "/api/ps", found->bearer, std::nullopt, options_.timeout, stop))
            readOllamaRunning(*running, binding.modelID, capabilities);
    } else if (binding.engineID == "lmstudio") {
        if (auto models = request(base + "/api/v1/models", found->bearer, std::nullopt, options_.timeout, stop))
            capabilities = lmStudioCapabilities(*models, binding.modelID);
    } else {
        // endpoint has already refused ids other than the three it knows, so this branch is
        // reached for omlx alone.
        if (auto status = request(base + "/v1/models/status", found->bearer, std::nullopt, options_.timeout, stop))
            capabilities = omlxCapabilities(*status, binding.modelID);
    }
    report.capabilities = capabilities;
    // Spans the inventory request and the capability requests, so it measures the whole check and
    // not one round trip. Reports that ended earlier have no latency.
    report.latencyMilliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return finish(LocalAIHealthReport::State::ready);
}

}  // namespace VelmarRuntime
