#pragma once
// The sheet in which one rule is written and tried: name, expression,
// destination, scope, the values handed to the destination, and a test of
// the expression on sample terminal text. Nothing is stored until "Save rule".
#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "Velmarix/TextHooks/TextHookWorkspaceModel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace Velmarix {

class TextHookRuleEditor : public QDialog {
public:
    struct Target {
        std::string key;
        std::string label;
        TextHookAction action;
    };

    TextHookRuleEditor(TextHookWorkspaceModel& model, std::vector<VelmarCore::VelmarProject> projects,
                       TextHookRule rule, QWidget* parent = nullptr);

    static std::string targetKey(const TextHookAction& action);
    std::vector<Target> targets() const;
    // (name, label) of each parameter field.
    std::vector<std::pair<std::string, std::string>> parameters() const;

    const TextHookRule& rule() const { return rule_; }
    const std::string& target() const { return target_; }
    const std::vector<std::string>& results() const { return results_; }
    const std::optional<std::string>& error() const { return error_; }
    bool testing() const { return testing_; }

    // The controls, for the pages and tests.
    QLineEdit* nameField() const { return name_; }
    QLineEdit* patternField() const { return pattern_; }
    QComboBox* destinationPicker() const { return destination_; }
    QComboBox* scopePicker() const { return scope_; }
    QLineEdit* sampleField() const { return sample_; }
    QPushButton* testButton() const { return test_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    std::vector<QLineEdit*> parameterFields() const;

    void test();
    void saveRule();

private:
    void rebuildForm();
    void rebuildResults();
    void ruleChanged();
    void chooseTarget(const std::string& key);

    TextHookWorkspaceModel& model_;
    std::vector<VelmarCore::VelmarProject> projects_;
    TextHookRule rule_;
    std::string target_;
    std::string sample_text_;
    std::vector<std::string> results_;
    std::optional<std::string> error_;
    bool testing_ = false;
    bool building_ = false;

    QLineEdit* name_;
    QLineEdit* pattern_;
    QComboBox* destination_;
    QComboBox* scope_;
    QVBoxLayout* parameterRows_;
    QLineEdit* sample_;
    QPushButton* test_;
    QProgressBar* progress_;
    QVBoxLayout* resultRows_;
    QLabel* errorLine_;
    QPushButton* cancel_;
    QPushButton* save_;
};

}  // namespace Velmarix
