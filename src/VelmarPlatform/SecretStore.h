#pragma once
// The system's store of secrets: items addressed by a service and an
// account, each holding the bytes of one value. Calls are synchronous and
// run on the caller's thread. The statuses keep the numbers the applet
// messages show: 0 for success, -25300 when no item matches, and the store's
// own error code for every other failure.
#include <expected>
#include <string>
#include <string_view>

namespace VelmarPlatform {

inline constexpr int secretItemNotFoundCode = -25300;

struct SecretStatus {
    enum class Kind { success, itemNotFound, failure };

    Kind kind = Kind::success;
    int code = 0;

    static SecretStatus success() { return {}; }
    static SecretStatus itemNotFound() { return {Kind::itemNotFound, secretItemNotFoundCode}; }
    // A store's code may itself be 0; the kind tells it from success.
    static SecretStatus failure(int code) { return {Kind::failure, code}; }

    bool ok() const { return kind == Kind::success; }
    bool operator==(const SecretStatus&) const = default;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Replaces the value of the item, or adds the item when there is none.
    virtual SecretStatus save(const std::string& service, const std::string& account, std::string_view value) = 0;
    // The value's bytes as they were saved.
    virtual std::expected<std::string, SecretStatus> read(const std::string& service, const std::string& account) = 0;
    virtual SecretStatus remove(const std::string& service, const std::string& account) = 0;
    // Every item of the service; itemNotFound when it had none.
    virtual SecretStatus removeAll(const std::string& service) = 0;
};

}  // namespace VelmarPlatform
