/*
 * Takes the sheet from configuration to launch. It owns the selection and the keyboard navigation
 * and lends both to the form; a change in the selection or setup runs refresh(), which enables
 * Start only if a configuration can be built. The button and the keyboard both enter start(),
 * which raises starting_, locks the content and hands the configuration to the workspace. The
 * workspace's callback lowers the flag and accepts the dialog.
 */
#include "Velmarix/AgentPanes/views/AgentCreationView.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

AgentCreationView::AgentCreationView(VelmarCore::VelmarProject project, VelmarOnboarding::OnboardingModel& setup,
                                     WorkspaceModel& workspace, QWidget* parent)
    : QDialog(parent),
      project_(std::move(project)),
      setup_(setup),
      workspace_(workspace),
      selection_(std::make_unique<AgentConfigurationModel>(workspace.mainExecutor())),
      keyboard_(std::make_unique<CreationKeyboardNavigation>(CreationFocusTarget::projectDefault, workspace.mainExecutor())) {
    setObjectName(QStringLiteral("agent-creation"));
    setWindowTitle(qs(setup_.text("launch.title")));
    setFixedWidth(580);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);

    auto* header = new QWidget(content_);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(16);
    auto* avatar = new ProjectAgentAvatar(projectColor(project_.colorHex()), VelmarCore::AgentStatus::idle, header);
    avatar->setFixedSize(58, 68);
    headerRow->addWidget(avatar, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(plainLabel(qs(setup_.text("launch.title")), systemFont(24, QFont::Bold), Palette::primaryText(), header));
    // The sheet grows to its content: a long project name is cut, not followed.
    auto* projectName = elidingLabel(QString(), systemFont(13), Palette::secondaryText(), header);
    setWholeLine(projectName, qs(project_.name()));
    titles->addWidget(projectName);
    headerRow->addLayout(titles, 1);
    column->addWidget(header);

    // The false argument marks this as a non-persona form, so its harness list is not narrowed to
    // those that pass supportsResume().
    form_ = new AgentConfigurationView(*selection_, project_, setup_, *keyboard_, false, content_);
    column->addWidget(form_);

    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton(qs(setup_.text("download.cancel")), content_);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Without this, QDialog could let Return press Cancel, since push buttons in a dialog are
    // auto-default.
    cancel_->setAutoDefault(false);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    spinner_ = smallSpinner(content_);
    buttons->addWidget(spinner_);
    // Return reaches the start through the keyboard driver only, once.
    start_ = accentButton(qs(setup_.text("launch.start")), content_);
    start_->setObjectName(QStringLiteral("start"));
    QObject::connect(start_, &QPushButton::clicked, this, [this] { start(); });
    buttons->addWidget(start_);
    column->addLayout(buttons);

    // The navigation is owned by this sheet, so its callbacks can hold a plain this pointer.
    keyboard_->submit = [this] { start(); };
    keyboard_->cancel = [this] { reject(); };
    connections_.push_back(selection_->changed.connect([this](std::string_view) { refresh(); }));
    connections_.push_back(setup_.changed.connect([this] { refresh(); }));
    refresh();
}

AgentCreationView::~AgentCreationView() {
    // The form goes first: its controls unregister from the navigation.
    delete content_;
    keyboard_->unmount();
}

// An empty configuration keeps Start disabled, and so does a start in progress, even if the
// selection is complete.
void AgentCreationView::refresh() {
    start_->setEnabled(!starting_ && selection_->configuration(project_, setup_).has_value());
}

void AgentCreationView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Seeded on the first show only: un-minimising shows the sheet again.
    if (!seeded_) {
        seeded_ = true;
        // The form has been connected to the selection since construction, so changes signalled
        // while seeding reach its controls.
        selection_->seed(project_, setup_);
    }
    // Runs on every show, while unmount() is called only in the destructor, so mount() has to cope
    // with repeated calls.
    keyboard_->mount(this);
}

// The keyboard can call this while the button is disabled, so the running flag and the
// configuration are both checked again here.
void AgentCreationView::start() {
    if (starting_) return;
    const auto configuration = selection_->configuration(project_, setup_);
    if (!configuration) return;
    // Raised before refresh(), which reads it, and before the workspace call, so a callback run
    // directly from that call still clears it last.
    starting_ = true;
    // Disabling the content does not cover the keyboard driver, which calls start() and reject()
    // by its own route.
    keyboard_->enabled = false;
    content_->setEnabled(false);
    spinner_->show();
    refresh();
    // Becomes null if the sheet is destroyed while the start runs, for example with its parent;
    // the callback then does nothing.
    QPointer<AgentCreationView> self(this);
    workspace_.startConfiguredAgent(project_, setup_, *configuration, [self] {
        if (!self) return;
        self->starting_ = false;
        self->accept();
    });
}

// The Cancel button, the keyboard's cancel and QDialog's Escape handling all arrive here, so one
// check holds them all back.
void AgentCreationView::reject() {
    if (starting_) return;
    QDialog::reject();
}

void AgentCreationView::closeEvent(QCloseEvent* event) {
    if (starting_) return event->ignore();
    QDialog::closeEvent(event);
}

void AgentCreationView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::background());
}

// The sheet keeps its own copy of the project, but the setup and workspace must outlive it. With a
// null parent, deleting the sheet is left to the caller.
QDialog* makeAgentCreationView(const VelmarCore::VelmarProject& project, VelmarOnboarding::OnboardingModel& setup,
                               WorkspaceModel& workspace, QWidget* parent) {
    return new AgentCreationView(project, setup, workspace, parent);
}

}  // namespace Velmarix
