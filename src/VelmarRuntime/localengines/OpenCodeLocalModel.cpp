/*
 * Works out where a local engine listens, confirms that it lists the bound model, and builds the
 * arguments and environment that point an OpenCode session at it. prepare drives the steps:
 * endpoint gives the addresses and bearer, fetchModelList gets the list, modelIDs reads it, and
 * the outcome is merged into the configuration that OPENCODE_CONFIG_CONTENT already held.
 * Addresses from the environment, the settings file and redirects pass through localURL, which
 * admits loopback hosts only. Major version 2 also needs the health service's view of the model.
 */
#include "VelmarRuntime/localengines/OpenCodeLocalModel.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "VelmarPlatform/JSONText.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/localengines/LocalAIHealthService.h"
#include "VelmarRuntime/localengines/LocalEngineHTTP.h"
#include "VelmarCore/TextRules.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
using VelmarCore::JSON;

namespace {

struct URLFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// curl allocates the text, so it is copied and then released with curl_free. With flags of 0 a
// port missing from the URL is reported as absent, not filled in from the scheme.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets failbit on text, not badbit on in, so it yields an empty string rather
    // than nothing.
    if (in.bad()) return std::nullopt;
    return text.str();
}

fs::path expandHome(const std::string& path) {
    if (path.starts_with("~")) return VelmarPlatform::homeDirectory().string() + path.substr(1);
    return path;
}

// The base directory comes from OMLX_BASE_PATH if that is set, else from the base-path file, else
// it is .omlx in the home directory. A settings file that is missing, unparseable or not an object
// gives an empty object, so endpoint uses its defaults instead of failing.
JSON omlxSettings(const Environment& environment) {
    fs::path base;
    if (auto it = environment.find("OMLX_BASE_PATH"); it != environment.end()) {
        base = expandHome(it->second);
    } else {
        const auto home = VelmarPlatform::homeDirectory();
        std::string chosen;
        // Trimming keeps a trailing newline out of the path, and a blank file counts as no choice.
        if (auto text = readFile(home / "Library/Application Support/oMLX/base-path")) chosen = VelmarCore::trimmingWhitespaceAndNewlines(*text);
        base = chosen.empty() ? home / ".omlx" : expandHome(chosen);
    }
    auto text = readFile(base / "settings.json");
    if (!text) return JSON::object();
    auto parsed = VelmarPlatform::parseJSONText(*text);
    if (!parsed || !parsed->is_object()) return JSON::object();
    return *parsed;
}

JSON member(const JSON& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? JSON(nullptr) : *it;
}

// The id is both the key of the provider entry and the prefix in "provider/model", so the two must
// agree. prepare also spells out velmarix-omlx in one branch, which has to change along with this.
std::string providerID(std::string_view engineID) {
    if (engineID == "ollama") return "ollama";
    if (engineID == "lmstudio") return "lmstudio";
    return "velmarix-omlx";
}

// In strict mode dump throws on text that isn't valid UTF-8; the catch turns that into an ordinary
// error result.
std::expected<std::string, LocalModelError> serialized(const JSON& json) {
    try {
        return json.dump(-1, ' ', false, JSON::error_handler_t::strict);
    } catch (const JSON::exception& e) {
        return std::unexpected(LocalModelJSONError{e.what()});
    }
}

// The model list, following at most five redirects and only to loopback
// addresses; the bearer goes to the endpoint's own origin only.
std::expected<std::string, OpenCodeLocalModelFailure> fetchModelList(const OpenCodeLocalModel::Endpoint& endpoint,
                                                                     const OpenCodeLocalModel::Options& options,
                                                                     std::stop_token stop) {
    std::string url = endpoint.inventoryURL;
    // Hop 0 is the original request and hops 1 to 5 are redirects, so at most six requests go out.
    // A redirect in answer to the sixth is a failure.
    for (int hop = 0; hop <= 5; ++hop) {
        LocalEngineHTTP::Exchange exchange;
        exchange.url = url;
        exchange.timeout = options.timeout;
        exchange.limit = LocalAIHealthService::bodyLimit;
        // Called only for its loopback check, which covers the first address as well as redirect
        // targets; the port passed doesn't affect the outcome.
        auto origin = OpenCodeLocalModel::localURL(url, 80);
        if (!origin) return std::unexpected(OpenCodeLocalModelFailure::unavailable);
        // A port left out means the scheme's own; compare with that filled in.
        const bool sameOrigin = OpenCodeLocalModel::localURL(url, url.starts_with("https") ? 443 : 80) ==
                                OpenCodeLocalModel::localURL(endpoint.baseURL, endpoint.baseURL.starts_with("https") ? 443 : 80);
        if (sameOrigin) exchange.bearer = endpoint.bearer;
        auto response = LocalEngineHTTP::send(exchange, stop);
        if (!response) return std::unexpected(OpenCodeLocalModelFailure::unavailable);
        const long status = response->status;
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            auto target = LocalEngineHTTP::redirectTarget(*response, url);
            if (!target || hop == 5) return std::unexpected(OpenCodeLocalModelFailure::unavailable);
            if (!OpenCodeLocalModel::localURL(*target, 80)) return std::unexpected(OpenCodeLocalModelFailure::unavailable);
            url = *target;
            continue;
        }
        if (status != 200) return std::unexpected(OpenCodeLocalModelFailure::unavailable);
        return std::move(response->body);
    }
    return std::unexpected(OpenCodeLocalModelFailure::unavailable);
}

}  // namespace

std::expected<std::string, OpenCodeLocalModelFailure> OpenCodeLocalModel::localURL(std::string_view text, int defaultPort) {
    std::string address(text);
    const auto separator = address.find("://");
    if (separator == std::string::npos) {
        address = "http://" + address;
    } else {
        // Exactly "http" or "https": curl would lower-case a scheme in capitals.
        const std::string scheme = address.substr(0, separator);
        if (scheme != "http" && scheme != "https") return std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration);
    }
    // c_str stops at a NUL, so curl would see only the text before it.
    if (address.find('\0') != std::string::npos) return std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration);
    std::unique_ptr<CURLU, URLFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration);
    const auto scheme = part(url.get(), CURLUPART_SCHEME);
    const auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || (*scheme != "http" && *scheme != "https") || part(url.get(), CURLUPART_USER) ||
        part(url.get(), CURLUPART_PASSWORD) || !host)
        return std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration);
    // The host as written: curl's parser normalises numeric forms.
    const auto authority = address.substr(address.find("://") + 3);
    if ((*host != "localhost" && *host != "127.0.0.1" && *host != "::1" && *host != "[::1]") ||
        !authority.starts_with(*host))
        return std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration);
    const auto port = part(url.get(), CURLUPART_PORT);
    // The port is written out even when it is the default, which lets fetchModelList compare two
    // results as plain text.
    return *scheme + "://" + *host + ":" + (port ? *port : std::to_string(defaultPort));
}

// Makes no request. The inventory path chosen here must fit the reply shape that modelIDs expects
// for the same engine. Only omlx can yield a bearer.
std::expected<OpenCodeLocalModel::Endpoint, OpenCodeLocalModelFailure> OpenCodeLocalModel::endpoint(
    std::string_view engineID, const Environment& environment, const Options& options) {
    if (engineID == "ollama") {
        auto it = environment.find("OLLAMA_HOST");
        auto base = localURL(it != environment.end() ? it->second : "http://127.0.0.1:11434", 11434);
        if (!base) return std::unexpected(base.error());
        return Endpoint{*base, *base + "/api/tags", std::nullopt};
    }
    if (engineID == "lmstudio") return Endpoint{options.lmStudioBase, options.lmStudioBase + "/v1/models", std::nullopt};
    if (engineID != "omlx") return std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration);

    const JSON settings = omlxSettings(environment);
    JSON server = member(settings, "server");
    JSON auth = member(settings, "auth");
    std::string host = "127.0.0.1";
    if (const JSON h = member(server, "host"); h.is_string()) {
        const std::string text = h.get<std::string>();
        std::size_t start = 0;
        std::optional<std::string> first;
        while (start <= text.size() && !first) {
            const auto comma = text.find(',', start);
            const auto end = comma == std::string::npos ? text.size() : comma;
            if (end > start) first = text.substr(start, end - start);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (first) host = *first;
    }
    int port = 8000;
    if (const JSON p = member(server, "port"); p.is_number_integer()) {
        const auto value = p.get<std::int64_t>();
        // The range is tested before narrowing to int; a port outside it leaves 8000 in place.
        if (value >= 0 && value <= 65535) port = static_cast<int>(value);
    }
    auto base = localURL(host, port);
    if (!base) return std::unexpected(base.error());
    std::optional<std::string> bearer;
    const JSON skip = member(auth, "skip_api_key_verification");
    // Only a Boolean true drops the key; a missing setting or one of another type keeps it in use.
    if (!(skip.is_boolean() && skip.get<bool>()))
        if (const JSON key = member(auth, "api_key"); key.is_string()) bearer = key.get<std::string>();
    return Endpoint{*base, *base + "/v1/models", bearer};
}

// The descriptor tells whether there is a bearer but doesn't carry its value.
std::expected<OpenCodeConnectionDescriptor, OpenCodeLocalModelFailure> OpenCodeLocalModel::connectionDescriptor(
    const VelmarCore::LocalModelBinding& binding, const Environment& environment) {
    auto found = endpoint(binding.engineID, environment);
    if (!found) return std::unexpected(found.error());
    return OpenCodeConnectionDescriptor{binding.engineID, binding.modelID, found->baseURL, found->inventoryURL,
                                        found->bearer.has_value()};
}

// Unparseable text and a non-object are errors, but an object without a usable list gives an empty
// set, which the callers then report as a missing model.
std::expected<std::set<std::string>, LocalModelError> OpenCodeLocalModel::modelIDs(std::string_view body,
                                                                                  std::string_view engineID) {
    auto parsed = VelmarPlatform::parseJSONText(body);
    if (!parsed) return std::unexpected(LocalModelJSONError{parsed.error()});
    if (!parsed->is_object()) return std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration);
    const bool ollama = engineID == "ollama";
    const JSON list = member(*parsed, ollama ? "models" : "data");
    std::set<std::string> ids;
    if (!list.is_array()) return ids;
    // One entry that isn't an object voids the whole list, so this pass comes before ids are
    // collected. An object without a string id is merely skipped.
    for (const auto& entry : list)
        if (!entry.is_object()) return std::set<std::string>{};
    for (const auto& entry : list)
        if (const JSON id = member(entry, ollama ? "name" : "id"); id.is_string()) ids.insert(id.get<std::string>());
    return ids;
}

std::expected<HarnessStatusLaunch, LocalModelError> OpenCodeLocalModel::prepare(const VelmarCore::LocalModelBinding& binding,
                                                                               const Environment& environment,
                                                                               std::int64_t majorVersion,
                                                                               const Options& options,
                                                                               std::stop_token stop) {
    // The engine is asked before the existing configuration is parsed, so an unreachable engine is
    // reported ahead of malformed configuration text.
    auto found = endpoint(binding.engineID, environment, options);
    if (!found) return std::unexpected(found.error());
    auto body = fetchModelList(*found, options, stop);
    if (!body) return std::unexpected(body.error());
    auto ids = modelIDs(*body, binding.engineID);
    if (!ids) return std::unexpected(ids.error());
    if (!ids->contains(binding.modelID)) return std::unexpected(OpenCodeLocalModelFailure::modelMissing);

    JSON configuration = JSON::object();
    // The existing configuration is the starting point, so keys not set below survive. An empty
    // variable counts as unset, but malformed text is an error and isn't overwritten.
    if (auto it = environment.find("OPENCODE_CONFIG_CONTENT"); it != environment.end() && !it->second.empty()) {
        auto parsed = VelmarPlatform::parseJSONText(it->second);
        if (!parsed) return std::unexpected(LocalModelJSONError{parsed.error()});
        if (!parsed->is_object()) return std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration);
        configuration = std::move(*parsed);
    }
    const std::string provider = providerID(binding.engineID);
    HarnessStatusLaunch launch;

    if (majorVersion == 2) {
        LocalAIHealthService::Options health;
        health.timeout = options.healthTimeout;
        health.endpoints = options;
        const auto report = LocalAIHealthService(health).inspect(binding, environment, stop);
        const auto& capabilities = report.capabilities;
        // Only a known false stops the launch. If inspection couldn't tell, the field is unset,
        // and the entry below declares tools and text input.
        if (capabilities.tools == false) return std::unexpected(OpenCodeLocalModelFailure::toolsUnsupported);
        JSON model = {{"name", binding.modelID},
                      {"capabilities",
                       {{"tools", true},
                        {"input", capabilities.vision == true ? JSON::array({"text", "image"}) : JSON::array({"text"})},
                        {"output", JSON::array({"text"})}}}};
        // The readers for ollama and lmstudio let 0 and negative lengths through, hence the test.
        // Without a loaded context no limit is written; maximumContext isn't used in its place.
        if (capabilities.loadedContext && *capabilities.loadedContext > 0)
            model["limit"] = {{"context", *capabilities.loadedContext}};
        JSON entry = {{"name", binding.engineID + " (Velmarix)"},
                      {"package", "@opencode/ai/providers/openai-compatible"},
                      {"env", JSON::array({"VELMARIX_LOCAL_API_KEY"})},
                      {"settings", {{"baseURL", found->baseURL + "/v1"}}},
                      {"models", {{binding.modelID, model}}}};
        // Other providers are kept and one with the same id is replaced. A "providers" value that
        // isn't an object is discarded.
        JSON providers = member(configuration, "providers");
        if (!providers.is_object()) providers = JSON::object();
        providers[provider] = std::move(entry);
        configuration["providers"] = std::move(providers);
        configuration["model"] = provider + "/" + binding.modelID;
        // The configuration names only the variable; the key itself travels in the environment.
        // The placeholder keeps the variable set when there is no bearer.
        launch.environment["VELMARIX_LOCAL_API_KEY"] = found->bearer.value_or(std::string(placeholderKey));
    } else {
        // Only omlx gets an entry here, under "provider" and not the "providers" of version 2,
        // with its bearer inside the configuration. For the other two the --model argument is all
        // that is added.
        if (binding.engineID != "ollama" && binding.engineID != "lmstudio") {
            JSON settings = {{"baseURL", found->baseURL + "/v1"}};
            if (found->bearer) settings["apiKey"] = *found->bearer;
            JSON providers = member(configuration, "provider");
            if (!providers.is_object()) providers = JSON::object();
            providers["velmarix-omlx"] = {{"npm", "@ai-sdk/openai-compatible"},
                                          {"name", "oMLX (Velmarix)"},
                                          {"options", std::move(settings)},
                                          {"models", {{binding.modelID, {{"name", binding.modelID}}}}}};
            configuration["provider"] = std::move(providers);
        }
        // For omlx and a model m1 this gives --model velmarix-omlx/m1; version 2 carries the same
        // text in the "model" key.
        launch.arguments = {"--model", provider + "/" + binding.modelID};
    }
    auto text = serialized(configuration);
    if (!text) return std::unexpected(text.error());
    // Set even if nothing was added: for ollama outside version 2, with no earlier configuration,
    // the value is {}.
    launch.environment["OPENCODE_CONFIG_CONTENT"] = std::move(*text);
    return launch;
}

// Runs the full preparation against the process's own environment and drops the launch. Version 1
// skips the health inspection, so a model without tools still passes.
std::expected<void, LocalModelError> OpenCodeLocalModel::validate(const VelmarCore::LocalModelBinding& binding,
                                                                  const Options& options) {
    auto prepared = prepare(binding, VelmarPlatform::processEnvironment(), 1, options);
    if (!prepared) return std::unexpected(prepared.error());
    return {};
}

}  // namespace VelmarRuntime
