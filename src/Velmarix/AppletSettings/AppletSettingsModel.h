#pragma once
// The applets page without its widgets: which section is shown, the search
// and the two category filters, the loading flag and the three sheet fields,
// with the reactions between them; what the installed and catalog rows show;
// and the category names and search the page filters by. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarApplets/AppletRegistry.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"

namespace Velmarix {

// Whether `text` contains `query` for the system locale: letter case
// ignored, accents kept, canonically equivalent spellings equal.
bool appletSearchContains(const std::string& text, const std::string& query);

// "developer-tools" as "Developer Tools"; "api" pieces as "API".
std::string appletCategoryName(const AppletWorkspaceModel& model, const std::string& identifier);

struct AppletEmptyState {
    std::string title;
    std::string message;
    std::string icon;
};

struct AppletInstalledRow {
    VelmarApplets::AppletInstallation installation;
    std::optional<std::filesystem::path> logo;  // none: the placeholder
    std::string badge;                           // "Official" or "Local"
    std::string categoryLine;
    // The catalog entry an update installs; none: no update button.
    std::optional<VelmarApplets::AppletCatalogEntry> update;
    bool automaticUpdatesItem = false;  // official installations only
};

struct AppletCatalogRow {
    enum class Control { install, update, installed };
    VelmarApplets::AppletCatalogEntry entry;
    std::string categoryLine;
    std::optional<std::string> status;
    bool statusAccent = false;
    Control control = Control::install;
    std::string controlTitle;  // empty for the installed mark
};

class AppletSettingsModel {
public:
    AppletSettingsModel(AppletWorkspaceModel& model, std::vector<VelmarCore::VelmarProject> projects);
    ~AppletSettingsModel();
    AppletSettingsModel(const AppletSettingsModel&) = delete;
    AppletSettingsModel& operator=(const AppletSettingsModel&) = delete;

    AppletWorkspaceModel& workspace() const { return model_; }
    VelmarApplets::AppletService* service() const { return model_.service().applets.get(); }
    const std::vector<VelmarCore::VelmarProject>& projects() const { return projects_; }
    // The overview's list changed.
    void setProjects(std::vector<VelmarCore::VelmarProject> projects);
    const std::string& text(const std::string& english, const std::string& german) const {
        return model_.text(english, german);
    }

    // Empty once the page is gone; for work that waits.
    std::weak_ptr<AppletSettingsModel*> handle() const { return self_; }
    // Fires after any of the page's state changed.
    VelmarPlatform::Signal<> changed;

    const std::string& section() const { return section_; }
    const std::string& query() const { return query_; }
    const std::string& selectedCategory() const { return selectedCategory_; }
    const std::string& selectedSubcategory() const { return selectedSubcategory_; }
    bool loading() const { return loading_; }
    const std::optional<VelmarApplets::AppletInstallation>& removing() const { return removing_; }
    bool deleteData() const { return deleteData_; }
    const std::optional<VelmarApplets::AppletInstallation>& grants() const { return grants_; }
    const std::optional<VelmarCore::VelmarProject>& project() const { return project_; }

    void setSection(const std::string& section);
    void setQuery(const std::string& query);
    void setSelectedCategory(const std::string& category);
    void setSelectedSubcategory(const std::string& subcategory);
    void setDeleteData(bool on);
    void setGrants(std::optional<VelmarApplets::AppletInstallation> installation);
    void setProject(std::optional<VelmarCore::VelmarProject> project);
    void setRemoving(std::optional<VelmarApplets::AppletInstallation> installation);

    // Rescans, and fetches the catalog when the catalog section is shown
    // by the time the work runs; `loading` meanwhile.
    void refresh();
    // The page became visible.
    void appear();

    // Filtering.
    std::vector<VelmarApplets::AppletManifest> browsedManifests() const;
    std::vector<VelmarApplets::AppletManifest> categoryManifests() const;
    std::vector<std::string> categories() const;
    std::vector<std::string> subcategories() const;
    bool hasUncategorized() const;
    std::string categoryName(const std::string& identifier) const { return appletCategoryName(model_, identifier); }
    bool matches(const VelmarApplets::AppletManifest& manifest) const;
    bool projectMatches(const VelmarCore::VelmarProject& project) const;
    bool filterBarShown() const;
    bool categoryPickerShown() const { return section_ != "projects" && categories().size() >= 2; }
    bool subcategoryPickerShown() const { return section_ != "projects" && !subcategories().empty(); }

    // Rows and lists of the sections.
    std::vector<AppletInstalledRow> installedRows() const;
    std::vector<AppletCatalogRow> catalogRows() const;
    std::vector<VelmarCore::VelmarProject> projectRows() const;
    AppletInstalledRow installedRow(const VelmarApplets::AppletInstallation& installation) const;
    AppletCatalogRow catalogRow(const VelmarApplets::AppletCatalogEntry& entry) const;
    std::optional<AppletEmptyState> emptyState() const;
    std::string launchCountText(const VelmarCore::VelmarProject& project) const;
    std::string categoryLine(const VelmarApplets::AppletManifest& manifest) const;

    // Row and sheet actions.
    void setEnabled(const VelmarApplets::AppletInstallation& installation, bool enabled);
    void installUpdate(const VelmarApplets::AppletCatalogEntry& entry);
    void install(const VelmarApplets::AppletCatalogEntry& entry);
    void setAutomaticUpdates(const VelmarApplets::AppletInstallation& installation, bool enabled);
    void askRemoval(const VelmarApplets::AppletInstallation& installation);
    void confirmRemoval();
    void revoke(const VelmarApplets::AppletInstallation& installation, const std::string& permissionID);

private:
    void notify() { changed.emit(); }
    AppletWorkspaceModel& model_;
    std::vector<VelmarCore::VelmarProject> projects_;
    std::string section_ = "installed";
    std::string query_;
    std::string selectedCategory_ = "*";
    std::string selectedSubcategory_ = "*";
    bool loading_ = false;
    std::optional<VelmarApplets::AppletInstallation> removing_;
    bool deleteData_ = false;
    std::optional<VelmarApplets::AppletInstallation> grants_;
    std::optional<VelmarCore::VelmarProject> project_;
    // Waiting work writes back only while the page exists.
    std::shared_ptr<AppletSettingsModel*> self_;
    // The section as a refresh reads it when it runs, also after the page went.
    std::shared_ptr<std::string> shownSection_ = std::make_shared<std::string>("installed");
};

}  // namespace Velmarix
