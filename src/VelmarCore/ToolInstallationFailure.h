#pragma once
// Why installing a tool failed.
#include <optional>
#include <string>

namespace VelmarCore {

class ToolInstallationFailure {
public:
    enum class Kind { failed, prerequisiteMissing };

    // The message is written for the user and shown unchanged.
    static ToolInstallationFailure failed(std::string message) {
        return ToolInstallationFailure(Kind::failed, std::move(message));
    }
    // A program the installation needs (node, npm) is missing.
    static ToolInstallationFailure prerequisiteMissing() {
        return ToolInstallationFailure(Kind::prerequisiteMissing, std::nullopt);
    }

    Kind kind() const { return kind_; }
    // Present only for `failed`.
    const std::optional<std::string>& message() const { return message_; }

    bool operator==(const ToolInstallationFailure&) const = default;

private:
    ToolInstallationFailure(Kind kind, std::optional<std::string> message)
        : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::optional<std::string> message_;
};

}  // namespace VelmarCore
