#pragma once
// The application's side of the applet service's questions: the consent
// prompt as an application-modal message box with "Allow" and "Cancel", and
// links opened with the desktop's handler.
#include <string>

#include "VelmarApplets/AppletService.h"

namespace Velmarix {

class QtAppletConsentPresenter final : public VelmarApplets::AppletConsentPresenter {
public:
    bool confirm(const std::string& title, const std::string& message) override;
};

class QtAppletURLOpener final : public VelmarApplets::AppletURLOpener {
public:
    bool open(const std::string& url) override;
};

}  // namespace Velmarix
