/*
 * Declares two widgets that work on one shared model: a global settings page and a project page
 * that it can host through projectPage_. Each page picks its content by a section string and
 * rebuilds from the model, and addRule() leaves the opened rule editor reachable through editor().
 * Folder edits stay in the text box until saveFolders() passes them through folderEntries(), so
 * text typed there is not yet a stored setting.
 */
#pragma once
// The text-hook pages of the settings: the global page (behaviour, the
// user's rules, applet hooks, projects) and the page of one project
// (documentation folders, its rules, remembered destinations). Both show the
// model's state as it is now and change it only through the model.
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/TextHooks/TextHookWorkspaceModel.h"
#include "Velmarix/TextHooks/views/TextHookRuleEditor.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace Velmarix {

class SettingsContent;
class SettingsSearchField;
class SettingsTabs;

class TextHookProjectSettingsView : public QWidget {
public:
    TextHookProjectSettingsView(TextHookWorkspaceModel& model, VelmarCore::VelmarProject project,
                                QWidget* parent = nullptr);

    const std::string& section() const { return section_; }
    void setSection(std::string section);
    QPlainTextEdit* folderEditor() const { return folderEditor_; }
    const std::optional<std::string>& folderError() const { return folderError_; }
    // Takes the whole text or none of it: a refused list leaves the stored folders as they were
    // and sets folderError(), while an accepted one keeps the project's remembered destinations.
    void saveFolders();
    TextHookRuleEditor* editor() const { return editor_; }
    void addRule();

    // The folder list of the editor's text, or none when it is refused.
    static std::optional<std::vector<std::string>> folderEntries(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void openEditor(const TextHookRule& rule);

    // Held by reference, so the model must outlive the page.
    TextHookWorkspaceModel& model_;
    VelmarCore::VelmarProject project_;
    std::string section_ = "folders";
    std::optional<std::string> folderError_;
    // Goes null by itself when the editor is deleted, so callers of editor() have to check the
    // result.
    QPointer<TextHookRuleEditor> editor_;
    std::vector<QAbstractButton*> segments_;
    QVBoxLayout* body_;
    QPlainTextEdit* folderEditor_;
    QWidget* folders_;
    QLabel* folderMessage_;
    VelmarPlatform::Connection connection_;
};

class TextHookSettingsView : public QWidget {
public:
    TextHookSettingsView(TextHookWorkspaceModel& model, std::vector<VelmarCore::VelmarProject> projects,
                         QWidget* parent = nullptr);

    const std::string& section() const { return section_; }
    void setSection(std::string section);
    const std::string& query() const { return query_; }
    void setQuery(std::string query);
    void setProjects(std::vector<VelmarCore::VelmarProject> projects);
    const std::optional<VelmarCore::UUID>& projectID() const { return projectID_; }
    void setProjectID(std::optional<VelmarCore::UUID> id);

    std::vector<TextHookRule> rules() const;
    // Case is ignored and a query of blanks filters nothing. The scope counts as well as the name:
    // "alpha" finds a rule named "Logs" that belongs to project Alpha.
    std::vector<TextHookRule> filteredRules() const;
    std::string scope(const TextHookRule& rule) const;
    TextHookRuleEditor* editor() const { return editor_; }
    void addRule();
    QLabel* countLabel() const { return count_; }
    TextHookProjectSettingsView* projectPage() const { return projectPage_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildHeader();
    void rebuildContent();
    void reconcileProject();
    void openEditor(const TextHookRule& rule);
    QWidget* row(const TextHookRule& rule, bool editable);

    TextHookWorkspaceModel& model_;
    std::vector<VelmarCore::VelmarProject> projects_;
    std::string section_ = "behavior";
    // Starts empty again when the section changes, so a search in one tab does not hide entries in
    // the next.
    std::string query_;
    std::optional<VelmarCore::UUID> projectID_;
    QPointer<TextHookRuleEditor> editor_;
    SettingsTabs* tabs_;
    QWidget* header_;
    QVBoxLayout* headerLayout_;
    SettingsContent* content_ = nullptr;
    QVBoxLayout* pageLayout_;
    // Null until a label is assigned, so countLabel() needs a check before use.
    QLabel* count_ = nullptr;
    QPointer<TextHookProjectSettingsView> projectPage_;
    VelmarPlatform::Connection connection_;
};

}  // namespace Velmarix
