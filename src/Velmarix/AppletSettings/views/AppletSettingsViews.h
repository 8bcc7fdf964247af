#pragma once
// The applets page of the settings window and the per-project launch-action
// editor. The page lists the installed applets and the online catalog, and
// leads to each project's launch actions; its rows are kept by installation
// and manifest id and take new values in place when the service publishes.
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/AppletSettings/AppletCatalogLogoLoader.h"
#include "Velmarix/AppletSettings/AppletLaunchActionEditor.h"
#include "Velmarix/AppletSettings/AppletSettingsModel.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;
class SettingsTabs;
class SettingsSearchField;
class SettingsContent;
class SwitchToggle;
class AppletLogo;

using AppletTextLookup = std::function<std::string(const std::string& key)>;

// A catalog entry's logo: the placeholder until a load gives an image. The
// page owns the loader; a logo can outlive it (Qt deletes the rows after the
// page's members, and a released row waits for the event loop), and then has
// no load left to cancel.
class AppletCatalogLogo : public QWidget {
public:
    AppletCatalogLogo(std::weak_ptr<AppletCatalogLogoLoader> loader, std::optional<std::string> url,
                      QWidget* parent = nullptr);
    ~AppletCatalogLogo() override;
    static constexpr int side = 44;
    void setURL(std::optional<std::string> url);
    bool showsImage() const { return !image_.isNull(); }
    // The decoded logo, already at the size it is drawn.
    const QImage& image() const { return image_; }
    // Decodes PNG, JPEG, GIF or WebP by content under an allocation limit,
    // scaled to fit the frame at `ratio` device pixels per point. Any thread.
    static QImage decode(const std::string& bytes, double ratio = 1);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void start();
    void cancel();
    void decodeAway(std::string body);
    std::weak_ptr<AppletCatalogLogoLoader> loader_;
    std::optional<std::string> url_;
    AppletCatalogLogoLoader::Handle handle_ = 0;
    // Moves on with every load, so a decode of an earlier one is dropped.
    std::uint64_t generation_ = 0;
    QImage image_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// One installed applet.
class AppletInstalledRowView : public QWidget {
public:
    AppletInstalledRowView(AppletSettingsModel& page, QWidget* parent = nullptr);
    void setRow(const AppletInstalledRow& row);
    const AppletInstalledRow& row() const { return row_; }
    SwitchToggle* enableSwitch() const { return switch_; }
    QAbstractButton* permissionsButton() const { return permissions_; }
    QAbstractButton* updateButton() const { return update_; }
    QToolButton* manageButton() const { return manage_; }
    QLabel* categoryLabel() const { return category_; }
    QLabel* badgeLabel() const { return badge_; }
    AppletLogo* logo() const { return logo_; }

private:
    AppletSettingsModel& page_;
    AppletInstalledRow row_;
    AppletLogo* logo_ = nullptr;
    QLabel* name_;
    QLabel* version_;
    QLabel* badge_;
    QLabel* category_;
    QLabel* description_;
    QAbstractButton* permissions_;
    QAbstractButton* update_;
    QToolButton* manage_;
    SwitchToggle* switch_;
    QHBoxLayout* card_;
};

// One catalog entry.
class AppletCatalogRowView : public QWidget {
public:
    AppletCatalogRowView(AppletSettingsModel& page, std::weak_ptr<AppletCatalogLogoLoader> logos,
                         QWidget* parent = nullptr);
    void setRow(const AppletCatalogRow& row, bool loading);
    const AppletCatalogRow& row() const { return row_; }
    QPushButton* installButton() const { return install_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* installedMark() const { return mark_; }
    AppletCatalogLogo* logo() const { return logo_; }

private:
    AppletSettingsModel& page_;
    AppletCatalogRow row_;
    AppletCatalogLogo* logo_;
    QLabel* name_;
    QLabel* version_;
    QLabel* category_;
    QLabel* description_;
    QLabel* author_;
    QLabel* status_;
    QPushButton* install_;
    QLabel* mark_;
};

// The grants of one installation, each with "Revoke".
class AppletPermissionsView : public QDialog {
public:
    AppletPermissionsView(AppletSettingsModel& page, VelmarApplets::AppletInstallation installation,
                          AppletTextLookup lookup, QWidget* parent = nullptr);
    int revision() const { return revision_; }
    std::vector<QPushButton*> revokeButtons() const;
    QLabel* errorLabel() const { return error_; }
    QPushButton* doneButton() const { return done_; }

private:
    void rebuild();
    AppletSettingsModel& page_;
    VelmarApplets::AppletInstallation installation_;
    AppletTextLookup lookup_;
    int revision_ = 0;
    QWidget* errorLine_;
    QLabel* error_;
    QVBoxLayout* list_;
    QPushButton* done_;
    VelmarPlatform::Connection connection_;
};

// The removal confirmation; Return never removes.
class AppletRemovalSheet : public QDialog {
public:
    AppletRemovalSheet(AppletSettingsModel& page, QWidget* parent = nullptr);
    QCheckBox* dataToggle() const { return data_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    AppletSettingsModel& page_;
    QCheckBox* data_;
    QPushButton* remove_;
    QPushButton* cancel_;
};

class AppletLaunchActionsView;

class AppletSettingsView : public QWidget {
public:
    AppletSettingsView(AppletWorkspaceModel& model, std::vector<VelmarCore::VelmarProject> projects,
                       AppletTextLookup lookup, QWidget* parent = nullptr,
                       AppletCatalogLogoSettings logos = AppletCatalogLogoSettings::defaults());
    ~AppletSettingsView() override;

    AppletSettingsModel& page() { return *page_; }
    void setProjects(std::vector<VelmarCore::VelmarProject> projects);
    SettingsTabs* tabs() const { return tabs_; }
    SettingsSearchField* search() const { return search_; }
    QAbstractButton* refreshButton() const { return refresh_; }
    QAbstractButton* folderButton() const { return folder_; }
    QProgressBar* spinner() const { return spinner_; }
    QWidget* filterBar() const { return filterBar_; }
    QComboBox* categoryPicker() const { return categoryPicker_; }
    QComboBox* subcategoryPicker() const { return subcategoryPicker_; }
    SettingsContent* content() const { return content_; }
    QLabel* errorLabel() const { return errorText_; }
    QAbstractButton* errorButton() const { return errorOK_; }
    std::vector<AppletInstalledRowView*> installedRows() const;
    std::vector<AppletCatalogRowView*> catalogRows() const;
    std::vector<QLabel*> diagnosticLines() const { return diagnostics_; }
    QWidget* emptyState() const { return empty_; }
    std::vector<QAbstractButton*> configureButtons() const { return configure_; }
    QDialog* sheet() const { return sheet_; }
    AppletCatalogLogoLoader& logos() { return *logos_; }
    // How many catalog rows exist now: only those near the visible part of
    // the list, made and released as it scrolls.
    std::size_t builtCatalogRows() const { return catalogRows_.size(); }
    // The folder button's opener; the desktop's by default.
    std::function<void(const std::string& url)> openURL;
    // Builds what is scheduled at once.
    void syncNow();

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuildContent();
    void sync();
    void syncHeader();
    void syncFilterBar();
    void syncError();
    void syncInstalled();
    void syncCatalog();
    void syncProjects();
    void syncEmpty(const std::optional<AppletEmptyState>& state);
    void presentSheets();
    void placeCatalogWindow(bool refresh);

    AppletWorkspaceModel& model_;
    std::unique_ptr<AppletSettingsModel> page_;
    AppletTextLookup lookup_;
    std::shared_ptr<AppletCatalogLogoLoader> logos_;
    SettingsTabs* tabs_ = nullptr;
    QWidget* tabsHolder_;
    QWidget* header_;
    SettingsSearchField* search_ = nullptr;
    QAbstractButton* refresh_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QAbstractButton* folder_ = nullptr;
    QWidget* filterBar_;
    QComboBox* categoryPicker_;
    QComboBox* subcategoryPicker_;
    SettingsContent* content_ = nullptr;
    QVBoxLayout* outer_;
    QWidget* errorLine_ = nullptr;
    QLabel* errorText_ = nullptr;
    QAbstractButton* errorOK_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* footer_ = nullptr;
    QVBoxLayout* footerLayout_ = nullptr;
    SwitchToggle* automatic_ = nullptr;
    std::map<std::string, AppletInstalledRowView*> installedRows_;
    std::map<std::string, AppletCatalogRowView*> catalogRows_;
    // Every catalog row the filters keep; widgets exist only for the window
    // [catalogFirst_, catalogEnd_), the rest stand in as two spacers.
    std::vector<AppletCatalogRow> catalogAll_;
    std::size_t catalogFirst_ = 0;
    std::size_t catalogEnd_ = 0;
    int catalogStride_ = 0;
    QWidget* catalogAbove_ = nullptr;
    QWidget* catalogBelow_ = nullptr;
    std::vector<QLabel*> diagnostics_;
    std::vector<QAbstractButton*> configure_;
    std::vector<QWidget*> projectCards_;
    QWidget* empty_ = nullptr;
    std::string builtSection_;
    std::string searchPlaceholder_;
    QString tabsTitle_;
    QPointer<QDialog> sheet_;
    std::vector<VelmarPlatform::Connection> connections_;
    std::unique_ptr<DeferredRebuild> deferred_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The editor of one project's launch actions: the saved actions on the
// left, the form of one on the right.
class AppletLaunchActionsView : public QDialog {
public:
    AppletLaunchActionsView(AppletWorkspaceModel& model, VelmarCore::VelmarProject project, QWidget* parent = nullptr,
                            AppletLaunchOptionsLoader loader = appletLaunchOptionsRuntimeLoader());
    ~AppletLaunchActionsView() override;
    AppletLaunchActionEditor& editor() { return *editor_; }
    QLineEdit* nameField() const { return name_; }
    QComboBox* appletPicker() const { return applet_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* doneButton() const { return done_; }
    QAbstractButton* newButton() const { return new_; }
    QLabel* validationLabel() const { return validation_; }
    std::vector<QAbstractButton*> actionRows() const { return rows_; }
    // The editors of the parameters, by name: a QComboBox or a QLineEdit.
    QWidget* parameterEditor(const std::string& name) const;
    std::vector<QCheckBox*> scriptToggles() const { return scripts_; }
    QLabel* optionsErrorLabel() const { return optionsError_; }
    void syncNow();

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void sync();
    void rebuildList();
    void rebuildForm();

    AppletWorkspaceModel& model_;
    std::unique_ptr<AppletLaunchActionEditor> editor_;
    QLabel* title_;
    QLabel* projectName_;
    QPushButton* done_;
    QAbstractButton* new_;
    QVBoxLayout* list_;
    std::vector<QAbstractButton*> rows_;
    QLabel* emptyList_ = nullptr;
    QLabel* formTitle_;
    QLabel* nameLabel_;
    QLineEdit* name_;
    QComboBox* applet_;
    QVBoxLayout* details_;
    std::map<std::string, QWidget*> parameters_;
    std::vector<QCheckBox*> scripts_;
    QLabel* optionsError_ = nullptr;
    QLabel* validation_;
    QPushButton* delete_;
    QPushButton* save_;
    QLabel* footnote_;
    std::string formKey_;
    std::unique_ptr<DeferredRebuild> deferred_;
    VelmarPlatform::Connection connection_;
};

// The page in the settings window, over the workspace's applets and the
// overview's projects.
QWidget* makeAppletSettingsPage(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
// The editor as the main window's sheet for `project`.
QDialog* makeAppletLaunchActionsView(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project, QWidget* parent);

}  // namespace Velmarix
