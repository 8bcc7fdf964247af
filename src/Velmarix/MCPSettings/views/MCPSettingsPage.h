#pragma once
// The MCP page of the settings window: the tab bar over the overview (the
// master switch and the experimental notice), the permissions (global
// rules, persona policies, remembered and pending approvals), the usage
// guides and background delivery. It owns no data: it reads and changes
// the settings model, and keeps the section, the permission scope, the
// persona selection and the guide drafts. A section is built again only
// when one of those changes; every model change updates it in place.
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VelmarControl/ControlUsageGuideRole.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/MCPSettings/MCPSettingsViewRules.h"
#include "Velmarix/MCPSettings/views/MCPApprovalViews.h"

class QScrollArea;
class QVBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class MCPSettingsModel;
class SettingsTabs;
class WorkspaceModel;

// The background page: the behaviour half (what delivery does, the mode)
// and the pending half (the items waiting), switched by a segmented row.
class MCPBackgroundSettingsView : public QWidget {
public:
    MCPBackgroundSettingsView(MCPSettingsModel& model, VelmarOnboarding::OnboardingModel& setup,
                              VelmarPlatform::Executor& executor, QWidget* parent = nullptr);
    bool queue() const { return queue_; }
    void setQueue(bool queue);

private:
    void build();
    void refresh();
    MCPSettingsModel& model_;
    VelmarOnboarding::OnboardingModel& setup_;
    VelmarPlatform::Executor& executor_;
    bool queue_ = false;
    QVBoxLayout* column_;
    std::vector<std::function<void()>> updaters_;
    std::vector<VelmarPlatform::Connection> connections_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class MCPSettingsView : public QWidget {
public:
    enum class Section { overview, permissions, guides, background };

    MCPSettingsView(MCPSettingsModel& model, std::vector<VelmarCore::VelmarProject> projects,
                    VelmarOnboarding::OnboardingModel& setup, VelmarPlatform::Executor& executor,
                    MCPClock clock = &VelmarCore::Date::now, QWidget* parent = nullptr);
    ~MCPSettingsView() override;

    // The projects as the settings window last saw them, compared by value.
    void setProjects(std::vector<VelmarCore::VelmarProject> projects);
    // Loads the model and then keeps the selection valid; each time the page shows.
    void appeared();

    Section section() const { return section_; }
    const std::string& permissionSection() const { return permissionSection_; }
    const MCPPersonaSelection& selection() const { return selection_; }
    const std::string& guideHarnessID() const { return guideHarnessID_; }
    VelmarControl::ControlUsageGuideRole guideRole() const { return guideRole_; }
    const std::map<std::string, std::string>& guideDrafts() const { return guideDrafts_; }
    void setSection(Section section);
    void setPermissionSection(const std::string& scope);
    // The widget of the shown section; a new one after every rebuild.
    QWidget* body() const { return body_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void refresh();
    void select(MCPPersonaSelection selection);
    QWidget* buildOverview(QWidget* parent);
    QWidget* buildGlobalRules(QWidget* parent);
    QWidget* buildApprovals(QWidget* parent);
    QWidget* buildPersonas(QWidget* parent);
    QWidget* buildPersonaPolicy(const VelmarCore::Persona& persona, const VelmarCore::VelmarProject& project,
                                QWidget* parent);
    QWidget* buildGuides(QWidget* parent);
    QWidget* errorRow(QWidget* parent);
    std::string text(const std::string& key) const;
    bool german() const;

    MCPSettingsModel& model_;
    std::vector<VelmarCore::VelmarProject> projects_;
    VelmarOnboarding::OnboardingModel& setup_;
    VelmarPlatform::Executor& executor_;
    MCPClock clock_;

    MCPPersonaSelection selection_;
    Section section_ = Section::overview;
    std::string permissionSection_ = "global";
    std::string guideHarnessID_ = "claude";
    VelmarControl::ControlUsageGuideRole guideRole_ = VelmarControl::ControlUsageGuideRole::persona;
    std::map<std::string, std::string> guideDrafts_;

    QVBoxLayout* column_;
    SettingsTabs* tabs_ = nullptr;
    QWidget* frame_ = nullptr;
    // The section's scrolling container, which the long lists make their rows in view of.
    QScrollArea* content_ = nullptr;
    QWidget* body_ = nullptr;
    std::vector<std::function<void()>> updaters_;
    std::vector<VelmarPlatform::Connection> connections_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The page "mcp": the workspace's settings model, the overview's projects
// (followed while the page lives) and the onboarding model, with the
// initial view state. None without a settings model.
QWidget* makeMCPSettingsPage(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
