#pragma once
// The secret store on the desktop's Secret Service (org.freedesktop.secrets)
// through libsecret. One schema, "app.velmarix.applets.secret", with the
// string attributes `service` and `account`; items go to the default
// collection under one fixed label that names no secret. Every call is
// synchronous: libsecret runs its own main context, so the caller's loop
// does not turn meanwhile. Without a Secret Service every call fails; there
// is no other place a value could go.
//
// Items in a locked collection are unlocked through the service's prompt
// first, by every call alike; an item that stays locked fails the call
// (SECRET_ERROR_IS_LOCKED) and is never taken for a missing one.
//
// A service that owns its name but does not answer would hold each call for
// D-Bus's own time-out (25 s), so every call is bounded (`callBound`). A
// prompt waiting for the user does not count against it, but the service
// behind the prompt must answer a ping every `checkInterval`, else the call
// ends as one that ran out. After a call ran out, the service counts as
// silent: every call fails at once until `retryAfter` has passed since, when
// the next call asks it again. Any answer of the service, an error too, ends
// the silence.
#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "VelmarPlatform/SecretStore.h"

namespace VelmarSecretService {

inline constexpr const char* schemaName = "app.velmarix.applets.secret";
inline constexpr const char* itemLabel = "Velmarix applet secret";

// The status of a call that ran out of time or met a silent service.
inline constexpr int timedOutCode = 24;  // G_IO_ERROR_TIMED_OUT

class SecretServiceStore final : public VelmarPlatform::SecretStore {
public:
    struct Timing {
        std::chrono::milliseconds callBound{3000};
        std::chrono::milliseconds retryAfter{15000};
        std::chrono::milliseconds checkInterval{2000};
        // The clock of `retryAfter`; tests give one of their own.
        std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    };

    SecretServiceStore() = default;
    explicit SecretServiceStore(Timing timing) : timing_(std::move(timing)) {}

    VelmarPlatform::SecretStatus save(const std::string& service, const std::string& account,
                                      std::string_view value) override;
    std::expected<std::string, VelmarPlatform::SecretStatus> read(const std::string& service,
                                                                  const std::string& account) override;
    VelmarPlatform::SecretStatus remove(const std::string& service, const std::string& account) override;
    VelmarPlatform::SecretStatus removeAll(const std::string& service) override;

private:
    // True when the service is silent and the call fails at once.
    bool silent(const char* operation);
    // How a call ended: out of time, or with the service's answer.
    void ended(bool ranOut);

    Timing timing_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> silentSince_;
};

}  // namespace VelmarSecretService
