#pragma once
// The one error of the applet packages and host services: a case for the
// host and a finished English message, which is all that leaves the host.
#include <string>
#include <utility>

namespace VelmarApplets {

struct AppletError {
    enum class Kind { invalid, denied, unavailable };

    Kind kind = Kind::invalid;
    std::string message;

    static AppletError invalid(std::string message) { return {Kind::invalid, std::move(message)}; }
    static AppletError denied(std::string message) { return {Kind::denied, std::move(message)}; }
    static AppletError unavailable(std::string message) { return {Kind::unavailable, std::move(message)}; }

    const std::string& errorDescription() const { return message; }
    bool operator==(const AppletError&) const = default;
};

}  // namespace VelmarApplets
