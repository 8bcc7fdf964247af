#pragma once
// Saved secrets put into an applet's request without the page reading them:
// each credential entry names a secret, where it goes and how it is
// encoded. The secrets themselves come through `AppletCredentialSource`,
// which binds a secret to a server (asking the user once) and reads it.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletHTTPBroker.h"
#include "VelmarApplets/AppletRegistry.h"
#include "VelmarCore/UUID.h"

namespace VelmarApplets {

class AppletCredentialSource {
public:
    virtual ~AppletCredentialSource() = default;
    // Makes sure the user approved the secret for the origin, asking once.
    virtual std::expected<void, AppletError> bindSecret(const std::string& ref, const std::string& origin,
                                                        const AppletInstallation& installation) = 0;
    // The secret's text.
    virtual std::expected<std::string, AppletError> secretValue(const std::string& ref,
                                                                const VelmarCore::UUID& installationID) = 0;
};

inline constexpr std::size_t maximumMarkerReplacements = 4096;
// Arrays and objects a JSON body may nest when a credential is put into it,
// the outer object counted: parsing and freeing keep no stack of their own,
// but writing the body again recurses once per level, close to 3 KB a level
// in the sanitizer build, and it runs on the main thread. 1,000 levels leave
// that thread most of its stack, as a storage value's bound does.
inline constexpr std::size_t maximumJSONBodyDepth = 1'000;

// Applies one entry to the broker's private copy of the request.
std::expected<void, AppletError> injectCredential(const nlohmann::json& entry, AppletHTTPRequest& request,
                                                  const std::string& origin, const AppletInstallation& installation,
                                                  AppletCredentialSource& source);

namespace AppletCredentialText {

// Percent-encoding that leaves only ASCII letters, digits and `extra` as
// they are; every other byte is written "%XX" in upper case.
std::string percentEncoded(std::string_view text, std::string_view extra = {});
bool isTemplateMarker(std::string_view name);
// Every occurrence of `marker`, at most 4096; the text and the result at
// most `limit` UTF-8 bytes.
std::expected<std::string, AppletError> replacingText(std::string_view marker, std::string_view replacement,
                                                      std::string_view text, std::size_t limit, bool insensitive);
std::expected<std::string, AppletError> replacingBytes(std::string_view marker, std::string_view replacement,
                                                       std::string_view bytes);

}  // namespace AppletCredentialText

}  // namespace VelmarApplets
