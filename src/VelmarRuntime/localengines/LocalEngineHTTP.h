#pragma once
// The requests of the engine checks: loopback only, never through a proxy,
// a time-out and a body limit; redirects are returned, not followed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "VelmarRuntime/http/HTTPClient.h"

namespace VelmarRuntime::LocalEngineHTTP {

struct Exchange {
    std::string url;
    std::string method = "GET";
    std::optional<std::string> bearer;
    std::optional<std::string> jsonBody;
    std::chrono::milliseconds timeout{4000};
    std::uint64_t limit = 2'097'152;
};

std::expected<VelmarHTTP::Response, VelmarHTTP::Failure> send(const Exchange& exchange, std::stop_token stop = {});

// The address a redirect names, resolved against the one that answered.
std::optional<std::string> redirectTarget(const VelmarHTTP::Response& response, const std::string& from);

}  // namespace VelmarRuntime::LocalEngineHTTP
