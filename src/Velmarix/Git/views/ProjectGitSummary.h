#pragma once
// The git panel of a project's card: the branch with its distance to the
// upstream, and the state of the working tree, with a tooltip that spells
// the whole status out.
#include <QWidget>

#include <string>

#include "VelmarRuntime/ProjectGitStatus.h"

class QHBoxLayout;
class QLabel;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class GitElidedLabel;

class ProjectGitSummary final : public QWidget {
public:
    ProjectGitSummary(const VelmarRuntime::ProjectGitStatus& status, VelmarOnboarding::OnboardingModel& setup,
                      QWidget* parent = nullptr);

    // The tooltip's lines, joined by line breaks, as plain text.
    static std::string details(const VelmarRuntime::ProjectGitStatus& status,
                               const VelmarOnboarding::OnboardingModel& setup);

    GitElidedLabel* branchLabel() const { return branch_; }
    // The items of the working-tree line, in order, as shown.
    QStringList treeItems() const;
    QStringList distance() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitTreeLine();

    GitElidedLabel* branch_ = nullptr;
    std::vector<QLabel*> distance_;
    QWidget* tree_ = nullptr;
    std::vector<QLabel*> items_;
    std::vector<QString> itemTexts_;
};

}  // namespace Velmarix
