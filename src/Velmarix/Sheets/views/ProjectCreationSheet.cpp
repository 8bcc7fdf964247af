/*
 * Builds the dialog that creates a project from a local directory or a Git clone, and ties it to a
 * ProjectCreationModel that holds the entered values and runs the work. User input goes to the
 * model through setters, and the model's change signal leads to refresh(), which redraws the whole
 * form from the model, so the widgets keep no state of their own that counts. The dialog closes
 * when the model calls its dismiss callback; Cancel, Escape and the close button only ask the
 * model. The factories at the end supply the options and connect the work to a registry of running
 * tasks.
 */
#include "Velmarix/Sheets/views/ProjectCreationSheet.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "VelmarQtPlatform/AnyObject.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Sheets/views/ProjectColorField.h"
#include "Velmarix/Sheets/ProjectCreationTasks.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// QLineEdit::setText moves the cursor to the end and clears the undo history, so a refresh caused
// by the user's own typing must leave equal text alone.
void setText(QLineEdit* field, const std::string& text) {
    if (field->text().toStdString() != text) field->setText(q(text));
}
}  // namespace

// Plain pointers to widgets that Qt's parent chain owns; nothing here deletes them. refresh() uses
// them all without a null test, so the constructor has to fill every one before the first refresh.
struct ProjectCreationView::Widgets {
    QToolButton* directory;
    QToolButton* git;
    QWidget* form;
    QWidget* gitSection;
    QLineEdit* url;
    QComboBox* branch;
    QProgressBar* branchSpinner;
    QAbstractButton* loadBranches;
    QLineEdit* parent;
    QLineEdit* directoryName;
    // The full path the clone would go to, or empty while the model has none.
    QLabel* destination;
    QLineEdit* name;
    QLineEdit* abbreviation;
    // Visible for the directory source only; the Git section takes its place for a clone.
    QWidget* rootRow;
    QLabel* root;
    QComboBox* harness;
    QWidget* progressCard;
    QLabel* phase;
    QLabel* percent;
    QProgressBar* bar;
    QLabel* noHarness;
    QLabel* information;
    QLabel* gitError;
    QPlainTextEdit* gitDetail;
    QLabel* overviewError;
    QAbstractButton* cancel;
    // Shows saving outside the clone, which has its own progress card.
    QProgressBar* spinner;
    QAbstractButton* create;
};

// The workspace and the setup model are held by reference and must outlive the dialog. The model
// is made first, because the colour field reads its colour while it is being built; signals are
// connected only after the last widget exists.
ProjectCreationView::ProjectCreationView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                                         VelmarPlatform::Executor& main, ProjectCreationSheetOptions options, QWidget* parent)
    : QDialog(parent), workspace_(workspace), setup_(setup), options_(std::move(options)), w_(std::make_unique<Widgets>()) {
    setObjectName("projectCreation");
    setModal(true);
    setFixedWidth(600);
    applyDarkScheme(this);
    ProjectCreationModel::Dependencies d;
    d.setup = &setup_;
    // shared_from_this needs an overview already owned by a shared_ptr; otherwise it throws.
    d.overview = std::shared_ptr<ProjectOverviewModel>(workspace_.overview().shared_from_this());
    d.main = &main;
    // The constructor's own parameter has been moved from by now, so the hooks are read from the
    // member.
    d.background = options_.background;
    d.startTask = options_.startTask;
    d.cloner = options_.cloner;
    d.branchReader = options_.branchReader;
    // Captures the dialog itself, so the model must not call it after the dialog is destroyed.
    d.dismiss = [this] { close(true); };
    model_ = ProjectCreationModel::make(std::move(d));
    auto& m = *model_;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(22);
    column->addWidget(plainLabel(q(setup_.text("projects.create")), systemFont(24, QFont::Bold), Palette::primaryText(), this));

    auto* sources = new QHBoxLayout;
    sources->addWidget(plainLabel(q(setup_.text("projects.source")), systemFont(12), Palette::secondaryText(), this));
    w_->directory = new QToolButton(this);
    w_->directory->setText(q(setup_.text("projects.source.directory")));
    w_->git = new QToolButton(this);
    w_->git->setText(q(setup_.text("projects.source.git")));
    for (auto* b : {w_->directory, w_->git}) {
        b->setCheckable(true);
        b->setStyleSheet(segmentStyleSheet());
        sources->addWidget(b);
    }
    sources->addStretch(1);
    // A click toggles the checkable button at once, but the pair is not an exclusive group:
    // refresh() sets both from the model's source.
    connect(w_->directory, &QToolButton::clicked, this, [this] { model_->chooseSource(ProjectCreationModel::Source::directory); });
    connect(w_->git, &QToolButton::clicked, this, [this] { model_->chooseSource(ProjectCreationModel::Source::git); });
    column->addLayout(sources);

    w_->form = new QWidget(this);
    auto* form = new QVBoxLayout(w_->form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(12);
    // The git section.
    w_->gitSection = new QWidget(w_->form);
    auto* gitColumn = new QFormLayout(w_->gitSection);
    w_->url = new QLineEdit(w_->gitSection);
    w_->url->setPlaceholderText(QStringLiteral("https://github.com/team/project.git"));
    w_->url->setObjectName("repository");
    gitColumn->addRow(q(setup_.text("projects.git.url")), w_->url);
    gitColumn->addRow(QString(), plainLabel(q(setup_.text("projects.git.url_hint")), systemFont(11), Palette::secondaryText()));
    auto* branchRow = new QHBoxLayout;
    w_->branch = new QComboBox(w_->gitSection);
    branchRow->addWidget(w_->branch, 1);
    w_->branchSpinner = new QProgressBar(w_->gitSection);
    // A range of 0 to 0 makes Qt draw a busy indicator instead of a share.
    w_->branchSpinner->setRange(0, 0);
    w_->branchSpinner->setMaximumWidth(40);
    w_->branchSpinner->setAccessibleName(q(setup_.text("projects.git.loading_branches")));
    branchRow->addWidget(w_->branchSpinner);
    w_->loadBranches = new SecondaryButton(q(setup_.text("projects.git.load_branches")), [this] { model_->loadBranches(); }, w_->gitSection);
    branchRow->addWidget(w_->loadBranches);
    gitColumn->addRow(q(setup_.text("projects.git.branch")), branchRow);
    auto* parentRow = new QHBoxLayout;
    w_->parent = new QLineEdit(w_->gitSection);
    parentRow->addWidget(w_->parent, 1);
    parentRow->addWidget(new SecondaryButton(q(setup_.text("projects.browse")), [this] { chooseDirectory(true); }, w_->gitSection));
    gitColumn->addRow(q(setup_.text("projects.git.parent")), parentRow);
    w_->directoryName = new QLineEdit(w_->gitSection);
    gitColumn->addRow(q(setup_.text("projects.git.directory")), w_->directoryName);
    w_->destination = plainLabel({}, systemFont(11), Palette::secondaryText(), w_->gitSection);
    w_->destination->setTextInteractionFlags(Qt::TextSelectableByMouse);
    w_->destination->setWordWrap(true);
    gitColumn->addRow(q(setup_.text("projects.git.destination")), w_->destination);
    form->addWidget(w_->gitSection);
    // The line edits use textEdited, which fires for typing but not for setText, so values written
    // by refresh() do not return to the model as edits.
    connect(w_->url, &QLineEdit::textEdited, this, [this](const QString& t) { model_->setRepository(t.toStdString()); });
    connect(w_->parent, &QLineEdit::textEdited, this, [this](const QString& t) { model_->git().setParentPath(t.toStdString()); });
    connect(w_->directoryName, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_->git().setDirectoryName(t.toStdString()); });
    // activated fires for a user's choice only. currentIndexChanged would also fire while
    // refresh() empties and refills the list, and would overwrite the chosen branch. The default
    // entry carries an empty string, so choosing it passes an empty branch name.
    connect(w_->branch, &QComboBox::activated, this, [this](int index) {
        model_->git().setBranch(w_->branch->itemData(index).toString().toStdString());
    });

    auto* fields = new QFormLayout;
    w_->name = new QLineEdit(w_->form);
    w_->name->setObjectName("name");
    fields->addRow(q(setup_.text("projects.name")), w_->name);
    w_->abbreviation = new QLineEdit(w_->form);
    w_->abbreviation->setObjectName("abbreviation");
    fields->addRow(q(setup_.text("projects.abbreviation")), w_->abbreviation);
    connect(w_->name, &QLineEdit::textEdited, this, [this](const QString& t) { model_->setName(t.toStdString()); });
    connect(w_->abbreviation, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_->setAbbreviation(t.toStdString()); });
    form->addLayout(fields);
    // The field works on the model's hexadecimal text: it is turned into a QColor on each read and
    // back into digits on each write, so the two hold no separate copies of the colour.
    form->addWidget(new ProjectColorField(
        setup_, {[this] { return projectColor(model_->colorHex()); }, [this](const QColor& c) { model_->setColorHex(projectHex(c)); }},
        w_->form));
    w_->rootRow = new QWidget(w_->form);
    auto* rootLine = new QHBoxLayout(w_->rootRow);
    rootLine->setContentsMargins(0, 0, 0, 0);
    rootLine->addWidget(plainLabel(q(setup_.text("projects.root")), systemFont(13), Palette::primaryText(), w_->rootRow));
    w_->root = plainLabel({}, systemFont(12), Palette::secondaryText(), w_->rootRow);
    rootLine->addWidget(w_->root, 1);
    rootLine->addWidget(new SecondaryButton(q(setup_.text("projects.browse")), [this] { chooseDirectory(false); }, w_->rootRow));
    form->addWidget(w_->rootRow);
    auto* harnessRow = new QFormLayout;
    w_->harness = new QComboBox(w_->form);
    harnessRow->addRow(q(setup_.text("projects.harness")), w_->harness);
    // Passes the id stored with the entry, not the name shown; the prompt entry stores an empty
    // id.
    connect(w_->harness, &QComboBox::activated, this, [this](int index) {
        model_->setHarness(w_->harness->itemData(index).toString().toStdString());
    });
    form->addLayout(harnessRow);
    column->addWidget(w_->form);

    w_->progressCard = new RoundedPanel(10, Palette::card(), QColor(), this);
    auto* card = new QVBoxLayout(w_->progressCard);
    card->setContentsMargins(14, 14, 14, 14);
    card->setSpacing(10);
    auto* phaseRow = new QHBoxLayout;
    w_->phase = plainLabel({}, systemFont(13), Palette::primaryText(), w_->progressCard);
    w_->percent = plainLabel({}, monospacedFont(12), Palette::secondaryText(), w_->progressCard);
    phaseRow->addWidget(w_->phase);
    phaseRow->addStretch(1);
    phaseRow->addWidget(w_->percent);
    card->addLayout(phaseRow);
    w_->bar = new QProgressBar(w_->progressCard);
    w_->bar->setTextVisible(false);
    card->addWidget(w_->bar);
    column->addWidget(w_->progressCard);

    w_->noHarness = plainLabel(q(setup_.text("projects.no_harness")), systemFont(12), QColor(255, 159, 10), this);
    column->addWidget(w_->noHarness);
    w_->information = plainLabel({}, systemFont(13), Palette::secondaryText(), this);
    column->addWidget(w_->information);
    w_->gitError = plainLabel({}, systemFont(12), QColor(255, 159, 10), this);
    w_->gitError->setObjectName("gitError");
    column->addWidget(w_->gitError);
    w_->gitDetail = new QPlainTextEdit(this);
    w_->gitDetail->setReadOnly(true);
    w_->gitDetail->setMaximumHeight(64);
    w_->gitDetail->setFont(monospacedFont(11));
    column->addWidget(w_->gitDetail);
    w_->overviewError = plainLabel({}, systemFont(12), QColor(255, 159, 10), this);
    w_->overviewError->setObjectName("overviewError");
    column->addWidget(w_->overviewError);

    auto* buttons = new QHBoxLayout;
    w_->cancel = new SecondaryButton(q(setup_.text("download.cancel")), [this] { model_->cancel(); }, this);
    w_->cancel->setObjectName("cancel");
    buttons->addWidget(w_->cancel);
    buttons->addStretch(1);
    w_->spinner = new QProgressBar(this);
    w_->spinner->setRange(0, 0);
    w_->spinner->setMaximumWidth(40);
    buttons->addWidget(w_->spinner);
    w_->create = new PrimaryButton(q(setup_.text("projects.create")), [this] { model_->beginCreation(); }, this);
    w_->create->setObjectName("create");
    buttons->addWidget(w_->create);
    column->addLayout(buttons);

    // Any change redraws everything, whatever name the signal carries.
    connections_.push_back(m.changed.connect([this](std::string_view) { refresh(); }));
    connections_.push_back(m.focusRepository.connect([this] { w_->url->setFocus(Qt::OtherFocusReason); }));
    // The overview is shared with the workspace and reports other changes too; only its error is
    // shown here.
    connections_.push_back(workspace_.overview().changed.connect([this](std::string_view name) {
        if (name == "errorKey") refresh();
    }));
    connections_.push_back(setup_.changed.connect([this] { refresh(); }));
    // On the application object the filter sees the events of every window, which is how the
    // dialog learns that the main window is closing. It has to be removed again in the destructor.
    qApp->installEventFilter(this);
    // Comes after the connections, so a change or focus request the model raises at this point is
    // not missed.
    m.appeared();
    refresh();
}

// The connections go before the model is told, so a change it signals on the way out cannot
// refresh a half-destroyed dialog. After close() this is a second disappeared() call for the same
// model.
ProjectCreationView::~ProjectCreationView() {
    qApp->removeEventFilter(this);
    connections_.clear();
    model_->disappeared();
}

void ProjectCreationView::showEvent(QShowEvent* event) { QDialog::showEvent(event); }

VELMAR_ANY_QOBJECT bool ProjectCreationView::eventFilter(QObject* watched, QEvent* event) {
    // Closing the main window stops the clone and the listing.
    if (event->type() == QEvent::Close) {
        // Matches by object name, so renaming the main window would break this. Close events of
        // child widgets and other windows, this dialog included, pass by.
        if (auto* window = VelmarQtPlatform::anyWidget(watched); window && window->isWindow() && window->objectName() == "main")
            model_->mainWindowClosing();
    }
    // The event is only observed; the main window still receives it.
    return QDialog::eventFilter(watched, event);
}

// Does not call QDialog::reject(), so the dialog stays open until the model dismisses it. A close
// event that finds the dialog still visible afterwards is ignored by Qt.
void ProjectCreationView::reject() {
    // Escape and the window's close button are the Cancel action.
    model_->cancel();
}

// Hides QWidget::close() and ends the dialog once. The guard is set before anything else because
// telling the model or the workspace may lead back here; a repeated call then does nothing.
void ProjectCreationView::close(bool accepted) {
    if (closing_) return;
    closing_ = true;
    model_->disappeared();
    workspace_.setProjectCreationPresented(false);
    // done() comes last, since it hides the dialog, ends a running exec() and emits finished,
    // whose receivers then find the workspace flag already cleared.
    done(accepted ? QDialog::Accepted : QDialog::Rejected);
}

// Fills the clone's parent directory when forClone is true, and the project's root otherwise.
void ProjectCreationView::chooseDirectory(bool forClone) {
    // Holds the model weakly and not the dialog, so an answer that arrives after both are gone is
    // dropped. An empty optional means that nothing was chosen and leaves the old path.
    auto apply = [weak = std::weak_ptr<ProjectCreationModel>(model_), forClone](std::optional<std::string> path) {
        auto m = weak.lock();
        if (!m || !path) return;
        if (forClone) m->git().setParentPath(*path);
        else m->setRoot(*path);
    };
    // A supplied chooser replaces the Qt dialog and may answer later, after this method has
    // returned.
    if (options_.chooseFolder) return options_.chooseFolder(std::move(apply));
    QFileDialog dialog(nullptr);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // exec() runs its own event loop, in which the sheet may close. The code after it therefore
    // uses only locals and the weak callback.
    if (dialog.exec() != QDialog::Accepted) return;
    const auto files = dialog.selectedFiles();
    apply(files.isEmpty() ? std::string() : files.front().toStdString());
}

// Copies the model's state into every widget and can run at any time and any number of times. It
// writes only through calls whose signals are not connected to the model's setters, so it cannot
// start a loop.
void ProjectCreationView::refresh() {
    auto& m = *model_;
    auto& git = m.git();
    const bool isGit = m.source() == ProjectCreationModel::Source::git;
    w_->directory->setChecked(!isGit);
    w_->git->setChecked(isGit);
    w_->directory->setEnabled(!m.saving());
    w_->git->setEnabled(!m.saving());
    w_->form->setEnabled(!m.saving());
    w_->gitSection->setVisible(isGit);
    w_->rootRow->setVisible(!isGit);
    setText(w_->url, git.repository());
    setText(w_->parent, git.parentPath());
    setText(w_->directoryName, git.directoryName());
    setText(w_->name, m.name());
    setText(w_->abbreviation, m.abbreviation());
    const auto destination = git.destination();
    w_->destination->setText(destination ? markedLine(destination->string()) : QString());
    w_->destination->setToolTip(plainTip(destination ? destination->string() : std::string()));
    w_->root->setText(m.root().empty() ? q(setup_.text("projects.choose_root")) : markedLine(m.root()));
    // Branches: the remote's default first.
    w_->branch->clear();
    // Entry 0 stands for the remote's default branch and is present even before a listing has been
    // loaded; its text names the branch once that is known.
    w_->branch->addItem(git.defaultBranch() ? q(setup_.text("projects.git.default_branch_named", *git.defaultBranch()))
                                            : q(setup_.text("projects.git.default_branch")),
                        QString());
    for (const auto& b : git.branches()) w_->branch->addItem(q(b), q(b));
    // findData gives -1 for a branch that is not listed, and max turns that into entry 0. With the
    // branches main and dev, a chosen dev is found at index 2, because the default entry comes
    // first.
    w_->branch->setCurrentIndex(std::max(0, w_->branch->findData(q(git.branch()))));
    w_->branch->setEnabled(!git.branches().empty() && !git.loadingBranches());
    w_->branchSpinner->setVisible(git.loadingBranches());
    w_->loadBranches->setText(q(setup_.text(git.loadingBranches() ? "projects.git.loading_branches" : "projects.git.load_branches")));
    // Listing needs an address that passes the clone service's own check, and no second listing
    // may start while one runs.
    w_->loadBranches->setEnabled(VelmarRuntime::GitCloneService::validateRepository(git.repository()) && !git.loadingBranches());
    // Harnesses.
    const auto harnesses = setup_.availableProjectHarnessIDs();
    w_->harness->clear();
    // The prompt is offered only until a harness is chosen, so the indexes shift: with harnesses a
    // and b, b sits at 2 beside the prompt but at 1 once it is the choice.
    if (m.harness().empty()) w_->harness->addItem(q(setup_.text("projects.choose_harness")), QString());
    for (const auto& id : harnesses) {
        // The id is shown when no tool in the setup carries it.
        std::string shown = id;
        for (const auto& tool : setup_.tools())
            if (tool.id == id) {
                shown = tool.name;
                break;
            }
        w_->harness->addItem(q(shown), q(id));
    }
    w_->harness->setCurrentIndex(std::max(0, w_->harness->findData(q(m.harness()))));
    // Clone progress.
    w_->progressCard->setVisible(m.cloning());
    const auto& progress = git.progress();
    w_->phase->setText(q(setup_.text(m.cancelling() ? "projects.git.cancelling" : git.phaseKey())));
    // A share is shown only when the clone reports one and is not being cancelled. A fraction of
    // 0.256 gives "26%" and a bar at 256 of 1000; in all other cases the text is empty and the bar
    // turns to its busy form.
    const bool fraction = progress && progress->fraction && !m.cancelling();
    w_->percent->setText(fraction ? QLocale().toString(int(std::lround(*progress->fraction * 100))) + "%" : QString());
    if (fraction) {
        w_->bar->setRange(0, 1000);
        w_->bar->setValue(int(std::lround(*progress->fraction * 1000)));
    } else {
        w_->bar->setRange(0, 0);
    }
    w_->bar->setAccessibleName(q(setup_.text(git.phaseKey())));
    w_->noHarness->setVisible(harnesses.empty());
    if (const auto& info = git.informationKey()) {
        w_->information->setText(symbolGlyph(*info == "projects.git.cloned" ? "checkmark.circle.fill" : "info.circle") + " " +
                                 q(setup_.text(*info)));
        w_->information->setVisible(true);
    } else {
        w_->information->setVisible(false);
    }
    w_->gitError->setVisible(git.errorKey().has_value());
    if (git.errorKey()) w_->gitError->setText(q(setup_.text(*git.errorKey())));
    // The detail belongs to an error: without an error key it stays hidden, even if text is
    // present.
    const bool detail = git.errorKey() && git.errorDetail() && !git.errorDetail()->empty();
    w_->gitDetail->setVisible(detail);
    if (detail) w_->gitDetail->setPlainText(q(*git.errorDetail()));
    const auto& overviewError = workspace_.overview().errorKey();
    w_->overviewError->setVisible(overviewError.has_value());
    if (overviewError) w_->overviewError->setText(q(setup_.text(*overviewError)));
    w_->cancel->setText(q(setup_.text(m.cancelling() ? "projects.git.cancelling" : "download.cancel")));
    // Cancel works before saving and during a clone. It is disabled while a cancellation is under
    // way and during the part of saving that is not cloning.
    w_->cancel->setEnabled(!m.cancelling() && (!m.saving() || m.cloning()));
    w_->spinner->setVisible(m.saving() && !m.cloning());
    w_->create->setText(q(setup_.text(isGit ? "projects.git.create" : "projects.create")));
    // Creation also waits for a running branch listing, and the saving test keeps a second click
    // from starting it twice.
    w_->create->setEnabled(m.valid() && !m.saving() && !git.loadingBranches());
}

// Returns a starter that runs the work as a task of the registry and hands the caller a stop
// source for it. The registry is captured by reference and must outlive the starter.
StartCreationTask startRegisteredCreationTask(ProjectCreationTasks& registry) {
    return [&registry](CreationWork work) {
        // The model stops its own source; quitting cancels the registry's
        // task. Either reaches the work through the task's token.
        struct Handle {
            // Declared before the callback registered on it, so the callback is destroyed first.
            std::stop_source source;
            // Optional because a stop_callback can be neither copied nor moved, and the task it
            // cancels exists only after start(); emplace builds it in place.
            std::optional<std::stop_callback<std::function<void()>>> forward;
        };
        auto handle = std::make_shared<Handle>();
        auto task = registry.start([work = std::move(work)](const std::shared_ptr<ProjectCreationTask>& task) {
            // The finish callback keeps only a weak pointer, so work that holds on to it does not
            // keep its own task alive. Once the task is gone, finishing does nothing.
            std::weak_ptr<ProjectCreationTask> weak = task;
            work(task->stopToken(), [weak] {
                if (auto t = weak.lock()) t->finish();
            });
        });
        // A stop request on the source runs cancel() at once, on the thread that makes the
        // request. The callback holds the task strongly, so the task lives at least as long as the
        // handle.
        handle->forward.emplace(handle->source.get_token(), std::function<void()>([task] { task->cancel(); }));
        // The returned pointer addresses the source but shares ownership of the whole handle, so
        // the forwarding stays registered as long as the caller keeps it. Dropping the pointer
        // does not cancel the task, because destroying a stop source requests no stop.
        return std::shared_ptr<std::stop_source>(handle, &handle->source);
    };
}

// Uses the shared registry and the workspace's main executor, and leaves the remaining options at
// their defaults.
QDialog* makeProjectCreationView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace, QWidget* parent) {
    ProjectCreationSheetOptions options;
    options.startTask = startRegisteredCreationTask(ProjectCreationTasks::shared());
    return makeProjectCreationSheet(workspace, setup, workspace.mainExecutor(), std::move(options), parent);
}

// The parent owns the dialog; with a null parent the caller has to delete it, since closing only
// hides it.
QDialog* makeProjectCreationSheet(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                                  VelmarPlatform::Executor& main, ProjectCreationSheetOptions options, QWidget* parent) {
    return new ProjectCreationView(workspace, setup, main, std::move(options), parent);
}

}  // namespace Velmarix
