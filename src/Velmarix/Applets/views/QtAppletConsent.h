#pragma once
// The application's side of the applet service's questions: the consent
// prompt as an application-modal message box with "Allow" and "Cancel", the
// fallback secret entry as a password field, and links opened with the
// desktop's handler.
#include <optional>
#include <string>

#include "VelmarApplets/AppletService.h"

namespace Velmarix {

class QtAppletConsentPresenter final : public VelmarApplets::AppletConsentPresenter {
public:
    bool confirm(const std::string& title, const std::string& message) override;
    std::optional<std::string> enterSecret(const VelmarApplets::AppletSecretAlert& alert) override;
};

class QtAppletURLOpener final : public VelmarApplets::AppletURLOpener {
public:
    bool open(const std::string& url) override;
};

}  // namespace Velmarix
