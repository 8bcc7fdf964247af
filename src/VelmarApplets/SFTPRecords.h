/*
 * Plain value types with no shared state. Fallible operations return SFTPResult, which holds
 * either the value or an SFTPError made by a named factory, and the JSON readers return an
 * optional instead.
 */
#pragma once
// The records that cross the remote-file code: the ssh destination, file
// attributes, folder entries, a download's outcome and the one error type.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace VelmarApplets {

// The constructor is private, so new errors come from the factories, which keep code_ at 0 for
// every kind but remote.
class SFTPError {
public:
    enum class Kind { invalid, protocolFailure, remote, transport, localIO, timeout, sizeLimit, cancelled };

    static SFTPError invalid(std::string message) { return {Kind::invalid, 0, std::move(message)}; }
    static SFTPError protocolFailure(std::string message) { return {Kind::protocolFailure, 0, std::move(message)}; }
    static SFTPError remote(std::uint32_t code, std::string message) { return {Kind::remote, code, std::move(message)}; }
    static SFTPError transport(std::string message) { return {Kind::transport, 0, std::move(message)}; }
    static SFTPError localIO(std::string message) { return {Kind::localIO, 0, std::move(message)}; }
    static SFTPError timeout() { return {Kind::timeout, 0, {}}; }
    static SFTPError sizeLimit() { return {Kind::sizeLimit, 0, {}}; }
    static SFTPError cancelled() { return {Kind::cancelled, 0, {}}; }

    Kind kind() const { return kind_; }
    std::uint32_t code() const { return code_; }
    const std::string& message() const { return message_; }
    // The user-visible text everywhere in the system.
    std::string description() const;
    // Whether a client step failing with this ends the connection.
    bool endsConnection() const;
    // Compares kind, code and message, so two errors of one kind with different texts are unequal.
    bool operator==(const SFTPError&) const = default;

private:
    SFTPError(Kind kind, std::uint32_t code, std::string message)
        : kind_(kind), code_(code), message_(std::move(message)) {}
    Kind kind_;
    std::uint32_t code_;
    std::string message_;
};

// Test the result before using its value; error() may be read only when there is none.
template <typename T>
using SFTPResult = std::expected<T, SFTPError>;

struct SFTPAttributes {
    std::int64_t size = 0;
    // Seconds since the Unix epoch when read from a server; empty when the server sent no times.
    std::optional<double> modifiedAt;
    std::string type = "other";
    // Tells a real size of 0 from a size the server did not send, which also leaves size at 0.
    bool hasSize = false;

    nlohmann::json toJSON() const;
    static std::optional<SFTPAttributes> fromJSON(const nlohmann::json& json);
    bool operator==(const SFTPAttributes&) const = default;
};

struct SFTPEntry {
    std::string name;
    SFTPAttributes attributes;

    nlohmann::json toJSON() const;
    static std::optional<SFTPEntry> fromJSON(const nlohmann::json& json);
    bool operator==(const SFTPEntry&) const = default;
};

struct SFTPDownloadResult {
    std::int64_t size = 0;
    bool changedDuringDownload = false;
};

// Holds unchecked input. SFTPSSHConfiguration::arguments applies the rules for host, user, port
// and agent before ssh sees them.
struct SFTPConnection {
    std::string host;
    std::optional<std::string> user;
    std::optional<int> port;
    // "system" or "1password"; when empty, the environment is built as for "system".
    std::optional<std::string> agent;

    nlohmann::json toJSON() const;
    static std::optional<SFTPConnection> fromJSON(const nlohmann::json& json);
    bool operator==(const SFTPConnection&) const = default;
};

}  // namespace VelmarApplets
