#pragma once
// The open and save panels of the applet file family as Qt file dialogs:
// application-modal, the applet's message above the file list and in the
// title, links shown as links (the family refuses them itself).
#include <filesystem>
#include <optional>
#include <vector>

#include "VelmarApplets/AppletFiles.h"

namespace Velmarix {

class QtAppletFilePanels final : public VelmarApplets::AppletFilePanels {
public:
    std::optional<std::vector<std::filesystem::path>> open(const VelmarApplets::AppletOpenPanelOptions& options) override;
    std::optional<std::filesystem::path> save(const VelmarApplets::AppletSavePanelOptions& options) override;
};

}  // namespace Velmarix
