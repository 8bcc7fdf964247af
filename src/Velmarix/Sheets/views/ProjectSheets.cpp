#include "Velmarix/Sheets/views/ProjectSheets.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Git/ProjectBranchModel.h"
#include "Velmarix/Git/views/ProjectBranchSettingsView.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/TextHooks/views/TextHookSettingsView.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

namespace {

// A form section's header: a symbol and a title.
QWidget* sectionHeader(const QString& symbol, const QString& title, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(symbol, 13, Palette::secondaryText(), header));
    auto* label = plainLabel(title, systemFont(13, QFont::DemiBold), Palette::secondaryText(), header);
    label->setObjectName(QStringLiteral("section-title"));
    row->addWidget(label);
    row->addStretch(1);
    return header;
}

}  // namespace

ProjectEditView::ProjectEditView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                                 VelmarCore::VelmarProject project, TextHookWorkspaceModel* textHooks, QWidget* parent)
    : QDialog(parent),
      workspace_(workspace),
      project_(std::move(project)),
      // The branch model lives as long as the sheet.
      branches_(std::make_unique<ProjectBranchModel>(ProjectBranchModel::Dependencies{
          &workspace.mainExecutor(), {}, nullptr, workspace.restorationSessions()})) {
    setObjectName(QStringLiteral("projectEditView"));
    setWindowTitle(qs(setup.text("projects.edit")));
    setModal(true);
    applyDarkScheme(this);
    setFixedSize(600, 640);
    const auto current = currentProject();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(22);
    column->addWidget(plainLabel(qs(setup.text("projects.edit")), systemFont(24, QFont::Bold), Palette::primaryText(), this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget;
    auto* sections = new QVBoxLayout(form);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(10);

    sections->addWidget(sectionHeader(QStringLiteral("arrow.triangle.branch"), qs(setup.text("project.branch.section")), form));
    branchSection_ = new ProjectBranchSettingsView(
        setup, *branches_, current, false,
        [&workspace](const VelmarCore::VelmarProject& switched) { workspace.projectBranchChanged(switched); }, form);
    sections->addWidget(branchSection_);

    if (textHooks) {
        sections->addSpacing(12);
        textHookHeader_ = sectionHeader(QStringLiteral("cursorarrow.click.2"),
                                        qs(textHooks->text("Text hooks", "Text-Hooks")), form);
        textHookHeader_->setObjectName(QStringLiteral("text-hook-section"));
        sections->addWidget(textHookHeader_);
        textHookSection_ = new TextHookProjectSettingsView(*textHooks, current, form);
        sections->addWidget(textHookSection_);
    }
    sections->addStretch(1);
    scroll->setWidget(form);
    column->addWidget(scroll, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    // The stored root, not an edited one.
    branches_->load(current.rootPath());
}

ProjectEditView::~ProjectEditView() {
    // The sections observe the branch model: they go first.
    delete branchSection_;
    delete textHookSection_;
}

VelmarCore::VelmarProject ProjectEditView::currentProject() const {
    for (const auto& p : workspace_.overview().projects())
        if (p.id() == project_.id()) return p;
    return project_;
}

QDialog* makePersonaCreationView(VelmarOnboarding::OnboardingModel&, WorkspaceModel&, const VelmarCore::VelmarProject&,
                                 QWidget*) {
    return nullptr;
}
QDialog* makeProjectEditView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                             const VelmarCore::VelmarProject& project, QWidget* parent) {
    return new ProjectEditView(setup, workspace, project, &workspace.textHooks(), parent);
}
QDialog* makePersonaDeletionView(const PersonaDeletionRequest&, WorkspaceModel&, VelmarOnboarding::OnboardingModel&,
                                 QWidget*) {
    return nullptr;
}
QDialog* makeProjectDeletionView(const VelmarCore::VelmarProject&, WorkspaceModel&, VelmarOnboarding::OnboardingModel&,
                                 QWidget*) {
    return nullptr;
}

}  // namespace Velmarix
