#pragma once
// The secret store on the desktop's Secret Service (org.freedesktop.secrets)
// through libsecret. One schema, "app.velmarix.applets.secret", with the
// string attributes `service` and `account`; items go to the default
// collection under one fixed label that names no secret. Every call is
// synchronous: libsecret runs its own main context, so the caller's loop
// does not turn meanwhile. Without a Secret Service every call fails; there
// is no other place a value could go.
#include <expected>
#include <string>
#include <string_view>

#include "VelmarPlatform/SecretStore.h"

namespace VelmarSecretService {

inline constexpr const char* schemaName = "app.velmarix.applets.secret";
inline constexpr const char* itemLabel = "Velmarix applet secret";

class SecretServiceStore final : public VelmarPlatform::SecretStore {
public:
    VelmarPlatform::SecretStatus save(const std::string& service, const std::string& account,
                                      std::string_view value) override;
    std::expected<std::string, VelmarPlatform::SecretStatus> read(const std::string& service,
                                                                  const std::string& account) override;
    VelmarPlatform::SecretStatus remove(const std::string& service, const std::string& account) override;
    VelmarPlatform::SecretStatus removeAll(const std::string& service) override;
};

}  // namespace VelmarSecretService
