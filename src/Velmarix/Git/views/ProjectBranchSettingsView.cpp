/*
 * Turns the branch model into widgets and the user's actions into calls on that model. Control
 * runs in a loop: a pick, a reload or a switch goes to the model, the model signals a change, and
 * refresh() redraws the whole section from it. The picker's rows come from choices(), which must
 * run before the selection is set, because the selection is looked up among those rows. When the
 * model holds a pending switch, showConfirmation() opens one reused message box, and its buttons
 * confirm or cancel that switch in the model.
 */
#include "Velmarix/Git/views/ProjectBranchSettingsView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Git/views/GitText.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
const QColor orange(255, 159, 10);

}  // namespace

// ---- picker -------------------------------------------------------------------------------------------

ProjectBranchPicker::ProjectBranchPicker(QWidget* parent) : QComboBox(parent) {
    setObjectName("branchPicker");
    setModel(&items_);
    setFixedHeight(26);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHorizontalStretch(1);
    setSizePolicy(policy);
    setMinimumContentsLength(12);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    installShortcuts();
    // activated fires for the user's picks and not for setCurrentIndex(), so a selection made by
    // refresh() doesn't come back as a choice. Row numbers index options_ directly, as
    // setOptions() appends one row per option in the same order.
    QObject::connect(this, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(options_.size())) return;
        const auto& option = options_[static_cast<std::size_t>(index)];
        if (option.enabled && chosen) chosen(option.id);
    });
}

// Called on each refresh while there is a snapshot, so equal options return early: rebuilding
// would clear the rows under an open list. A rebuild loses the current row, so the caller follows
// it with setSelected().
void ProjectBranchPicker::setOptions(const std::vector<Option>& options) {
    if (options == options_) return;
    options_ = options;
    ++rebuilds_;
    // Clearing and refilling the rows moves the current index; listeners on the combo box must not
    // take that for a change of selection.
    const QSignalBlocker block(this);
    items_.clear();
    const QFontMetrics metrics(font());
    for (const auto& option : options_) {
        const QString title = gitDisplayText(option.title);
        // Titles wider than 360 pixels lose their middle, which keeps both the prefix and the end
        // of a long branch name readable. The tooltip has the title before this cut.
        auto* item = new QStandardItem(metrics.elidedText(title, Qt::ElideMiddle, 360));
        item->setData(q(option.id), Qt::UserRole);
        item->setToolTip(gitToolTip(title));
        // A row without flags is greyed out and can't be picked, yet setSelected() can still make
        // it the current one. The placeholder row from choices() depends on that.
        item->setFlags(option.enabled ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags);
        items_.appendRow(item);
    }
}

// An id that no option has leaves the current row as it was.
void ProjectBranchPicker::setSelected(const std::string& id) {
    for (std::size_t i = 0; i < options_.size(); ++i)
        if (options_[i].id == id) {
            const QSignalBlocker block(this);
            setCurrentIndex(static_cast<int>(i));
            return;
        }
}

void ProjectBranchPicker::setLabel(const QString& label) {
    setAccessibleName(label);
    setToolTip(gitToolTip(label + " (Super+B)"));
}

void ProjectBranchPicker::showPopup() {
    ++opened_;
    QComboBox::showPopup();
}

// Qt sends EnabledChange also when an ancestor is enabled or disabled, and isEnabled() takes
// ancestors into account, so the shortcuts follow the picker's effective state.
void ProjectBranchPicker::changeEvent(QEvent* event) {
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        for (auto* shortcut : shortcuts_) shortcut->setEnabled(isEnabled());
}

// A window shortcut: only while the picker is enabled and visible in the
// active window, which a modal child would be instead.
void ProjectBranchPicker::installShortcuts() {
    for (const char* keys : {"Meta+B", "Ctrl+B"}) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        shortcut->setContext(Qt::WindowShortcut);
        // Held down, the key opens the list once; the repeats are eaten.
        shortcut->setAutoRepeat(false);
        QObject::connect(shortcut, &QShortcut::activated, this, [this] {
            // With the list already open the key does nothing, so opened_ counts real openings.
            if (!isEnabled() || !isVisible() || view()->isVisible()) return;
            setFocus(Qt::ShortcutFocusReason);
            showPopup();
        });
        shortcuts_.push_back(shortcut);
    }
}

// ---- section ------------------------------------------------------------------------------------------

std::vector<ProjectBranchPicker::Option> ProjectBranchSettingsView::choices(
    const VelmarRuntime::GitBranchSnapshot& snapshot, const std::string& selected,
    const VelmarOnboarding::OnboardingModel& setup) {
    // A local branch is enabled in every case. A remote one is disabled when its localName is the
    // current branch or belongs to a local branch: with a local "main", a remote branch whose
    // localName is "main" is greyed out, while one with localName "topic" and no local "topic" can
    // be chosen.
    std::vector<ProjectBranchPicker::Option> options;
    for (const auto& b : snapshot.branches) {
        if (!b.isRemote) {
            options.push_back({b.id, b.name, true});
            continue;
        }
        bool taken = snapshot.currentBranch == b.localName;
        // Scans all branches for each remote one: 200 branches, 150 of them remote, make 30,000
        // passes, and this runs again on every refresh with a snapshot.
        for (const auto& other : snapshot.branches) taken |= !other.isRemote && other.localName == b.localName;
        options.push_back({b.id, setup.text("project.branch.remote", b.name), !taken});
    }
    // Guarantees a row for the selected id, which setSelected() needs to find. The added row comes
    // first, is disabled, and reads as the current branch or, without one, as the prompt to
    // choose. An empty branch list gets this row too, since none_of is true for an empty range.
    if (std::none_of(options.begin(), options.end(), [&](const auto& o) { return o.id == selected; }))
        options.insert(options.begin(),
                       {selected, snapshot.currentBranch ? *snapshot.currentBranch : setup.text("project.branch.choose"), false});
    return options;
}

std::string ProjectBranchSettingsView::confirmationMessage(const std::vector<std::string>& names, bool unknown,
                                                           const std::string& target, const std::string& projectName,
                                                           const VelmarOnboarding::OnboardingModel& setup) {
    // An unknown status wins over the names: the list is then ignored, even if it has entries.
    std::string warning;
    if (unknown) {
        warning = setup.text("project.branch.active_unknown");
    } else {
        std::string list;
        // At most eight names are written out. With ten sessions the text lists eight and an
        // ellipsis, while the count passed to the wording is still 10.
        for (std::size_t i = 0; i < names.size() && i < 8; ++i) list += (i ? ", " : "") + names[i];
        if (names.size() > 8) list += " \u2026";
        // The tables carry no plural forms: one session has its own wording.
        warning = setup.text(names.size() == 1 ? "project.branch.active_warning_one" : "project.branch.active_warning",
                             static_cast<std::int64_t>(names.size()), list);
    }
    return setup.text("project.branch.confirm_target", projectName, target) + "\n\n" + warning + "\n\n" +
           setup.text("project.branch.confirm_effect");
}

ProjectBranchSettingsView::ProjectBranchSettingsView(VelmarOnboarding::OnboardingModel& setup, ProjectBranchModel& model,
                                                     VelmarCore::VelmarProject project, bool rootChanged,
                                                     std::function<void(const VelmarCore::VelmarProject&)> didSwitch,
                                                     QWidget* parent)
    : QWidget(parent),
      setup_(setup),
      model_(model),
      project_(std::move(project)),
      rootChanged_(rootChanged),
      didSwitch_(std::move(didSwitch)) {
    // The setup and branch models are held by reference and must outlive this view; the project is
    // its own copy. All widgets are created before the model is connected, because refresh()
    // touches nearly all of them without null checks.
    setObjectName("projectBranchSection");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    currentCaption_ = plainLabel(q(setup_.text("project.branch.current")), systemFont(11), Palette::secondaryText(), this);
    header->addWidget(currentCaption_);
    current_ = new GitElidedLabel(this);
    current_->setObjectName("currentBranch");
    current_->setFont(systemFont(13, QFont::Medium));
    current_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setLabelColor(current_, Palette::primaryText());
    header->addWidget(current_, 1);
    // Shares the header's stretch with current_; refresh() shows one or the other, depending on
    // whether there is a snapshot.
    headerText_ = plainLabel({}, systemFont(13), Palette::secondaryText(), this);
    header->addWidget(headerText_, 1);
    header->addSpacing(8);
    auto* spinner = new QProgressBar(this);
    // An empty range makes Qt draw a busy indicator instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setFixedSize(32, 6);
    spinner->setTextVisible(false);
    spinner_ = spinner;
    header->addWidget(spinner_);
    reload_ = new QToolButton(this);
    reload_->setObjectName("branchReload");
    reload_->setText(gitSymbol("arrow.clockwise"));
    reload_->setAutoRaise(true);
    reload_->setToolTip(gitToolTip(q(setup_.text("project.branch.reload"))));
    reload_->setAccessibleName(q(setup_.text("project.branch.reload")));
    // The root path is read at the click, so after setProject() the button loads the new project's
    // root.
    QObject::connect(reload_, &QToolButton::clicked, this, [this] { model_.load(project_.rootPath()); });
    header->addWidget(reload_);
    column->addLayout(header);

    pickerRow_ = new QWidget(this);
    auto* pickerColumn = new QVBoxLayout(pickerRow_);
    pickerColumn->setContentsMargins(0, 0, 0, 0);
    pickerColumn->setSpacing(12);
    auto* pickerLine = new QHBoxLayout;
    pickerLine->setSpacing(12);
    picker_ = new ProjectBranchPicker(pickerRow_);
    picker_->setLabel(q(setup_.text("project.branch.choose")));
    picker_->chosen = [this](const std::string& id) { model_.setSelectedBranchID(id); };
    pickerLine->addWidget(picker_, 1);
    auto* hint = plainLabel("Super+B", systemFont(11), Palette::secondaryText(), pickerRow_);
    hint->setAccessibleName({});
    pickerLine->addWidget(hint);
    switch_ = new QPushButton(pickerRow_);
    switch_->setObjectName("branchSwitch");
    switch_->setToolTip(gitToolTip(q(setup_.text("project.branch.shortcut"))));
    QObject::connect(switch_, &QPushButton::clicked, this, [this] { requestSwitch(); });
    pickerLine->addWidget(switch_);
    pickerColumn->addLayout(pickerLine);
    note_ = new QLabel(pickerRow_);
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    note_->setFont(systemFont(11));
    pickerColumn->addWidget(note_);
    column->addWidget(pickerRow_);
    for (const char* keys : {"Ctrl+Shift+B", "Meta+Shift+B"}) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, [this] {
            // requestSwitch() makes no check of its own, so the shortcut has to apply the button's
            // state here; otherwise the keys would work while the button is disabled or hidden.
            if (switch_->isEnabled() && switch_->isVisible()) requestSwitch();
        });
    }

    success_ = plainLabel({}, systemFont(13), Palette::accent(), this);
    success_->setObjectName("branchSuccess");
    column->addWidget(success_);
    error_ = plainLabel({}, systemFont(13), orange, this);
    error_->setObjectName("branchError");
    error_->setWordWrap(true);
    column->addWidget(error_);
    detail_ = new QPlainTextEdit(this);
    detail_->setObjectName("branchErrorDetail");
    detail_->setReadOnly(true);
    detail_->setMaximumHeight(80);
    detail_->setFont(monospacedFont(11));
    detail_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    column->addWidget(detail_);

    // One box serves every confirmation. showConfirmation() fills in its text and opens it, and
    // the buttons report to the model.
    confirmation_ = new QMessageBox(this);
    confirmation_->setObjectName("branchConfirmation");
    confirmation_->setTextFormat(Qt::PlainText);
    confirmation_->setWindowModality(Qt::WindowModal);
    confirmation_->setIcon(QMessageBox::Warning);
    auto* cancel = confirmation_->addButton(withoutMnemonics(q(setup_.text("download.cancel"))), QMessageBox::RejectRole);
    auto* confirm = confirmation_->addButton(withoutMnemonics(q(setup_.text("project.branch.confirm"))),
                                             QMessageBox::AcceptRole);
    cancel->setObjectName("branchConfirmCancel");
    confirm->setObjectName("branchConfirm");
    QObject::connect(cancel, &QAbstractButton::clicked, this, [this] { model_.cancelSwitch(); });
    QObject::connect(confirm, &QAbstractButton::clicked, this, [this] {
        // The callback holds copies of the project and the handler instead of this view. It can
        // therefore run after the view is gone, and it reports the project the switch was
        // confirmed for even if setProject() has replaced project_ since.
        const auto project = project_;
        auto didSwitch = didSwitch_;
        model_.confirmSwitch(project, [didSwitch, project](bool switched) {
            if (switched && didSwitch) didSwitch(project);
        });
    });

    connection_ = model_.changed.connect([this](std::string_view field) { refresh(field); });
    // A switch already pending when the view is built counts as shown, so the refresh below opens
    // no box for it; a pending switch with another id will.
    shownPending_ = model_.pending() ? std::optional(model_.pending()->id) : std::nullopt;
    refresh({});
}

// Redraws but loads nothing: the snapshot on screen stays the model's until something calls
// load(), as the reload button does.
void ProjectBranchSettingsView::setProject(VelmarCore::VelmarProject project, bool rootChanged) {
    project_ = std::move(project);
    rootChanged_ = rootChanged;
    refresh({});
}

// Captures copies for the same reason as the confirm button. A result of false is dropped here;
// what the user sees of a failure comes from the model's error fields through refresh().
void ProjectBranchSettingsView::requestSwitch() {
    const auto project = project_;
    auto didSwitch = didSwitch_;
    model_.requestSwitch(project, [didSwitch, project](bool switched) {
        if (switched && didSwitch) didSwitch(project);
    });
}

// Acts only when the pending id differs from the last one handled. Repeated refreshes with the
// same id leave the open box alone, a pending switch that disappears hides it, and a new id fills
// and opens it again.
void ProjectBranchSettingsView::showConfirmation() {
    const auto& pending = model_.pending();
    const std::optional<VelmarCore::UUID> id = pending ? std::optional(pending->id) : std::nullopt;
    if (id == shownPending_) return;
    shownPending_ = id;
    if (!pending) {
        confirmation_->hide();
        return;
    }
    confirmation_->setWindowTitle(q(setup_.text("project.branch.confirm_title")));
    confirmation_->setText(q(setup_.text("project.branch.confirm_title")));
    setPlainInformativeText(confirmation_, gitDisplayText(confirmationMessage(
        pending->resourceNames, pending->statusUnknown, pending->target.name, project_.name(), setup_)));
    // open() returns at once, unlike exec(), so the refresh that led here completes and the answer
    // arrives through the buttons' handlers.
    confirmation_->open();
}

// The name of the changed field is ignored and everything is redrawn, so calls may come in any
// order and be repeated.
void ProjectBranchSettingsView::refresh(std::string_view) {
    const auto& snapshot = model_.snapshot();
    currentCaption_->setVisible(snapshot.has_value());
    current_->setVisible(snapshot.has_value());
    headerText_->setVisible(!snapshot);
    if (snapshot) {
        // Without a current branch the commit stands in: a head of "0123456789ab" shows as "HEAD ·
        // 0123456". A shorter head is shown whole, as substr() clamps the length.
        const std::string name = snapshot->currentBranch ? *snapshot->currentBranch
                                                         : "HEAD \u00B7 " + snapshot->head.substr(0, 7);
        current_->setFullText(gitDisplayText(name));
    } else {
        headerText_->setText(q(setup_.text(model_.loading() ? "project.branch.loading" : "project.branch.no_repository")));
    }
    spinner_->setVisible(model_.busy());
    reload_->setEnabled(!model_.busy() && !model_.pending());

    pickerRow_->setVisible(snapshot.has_value());
    if (snapshot) {
        // The options have to come first: setSelected() searches them, and choices() has made sure
        // that the selected id is among them.
        picker_->setOptions(choices(*snapshot, model_.selectedBranchID(), setup_));
        picker_->setSelected(model_.selectedBranchID());
    }
    // Disabling the picker also turns off its shortcuts, through changeEvent(). A changed root
    // blocks both picker and switch until setProject() clears the flag, and the note below gives
    // the reason.
    picker_->setEnabled(!model_.busy() && !rootChanged_ && !model_.pending());
    switch_->setText(withoutMnemonics(q(setup_.text(model_.switching() ? "project.branch.switching" : "project.branch.switch"))));
    switch_->setEnabled(model_.canSwitch() && !rootChanged_);
    note_->setText(q(setup_.text(rootChanged_ ? "project.branch.save_root_first" : "project.branch.immediate")));
    setLabelColor(note_, rootChanged_ ? orange : Palette::secondaryText());

    success_->setVisible(model_.switchedBranch().has_value());
    if (model_.switchedBranch())
        success_->setText(gitSymbol("checkmark.circle.fill") + " " +
                          gitDisplayText(setup_.text("project.branch.success", *model_.switchedBranch())));
    error_->setVisible(model_.errorKey().has_value());
    if (model_.errorKey()) error_->setText(q(setup_.text(*model_.errorKey())));
    // Detail text is shown only beside an error key; a detail without a key, or an empty one,
    // keeps the box hidden.
    const bool detail = model_.errorKey() && model_.errorDetail() && !model_.errorDetail()->empty();
    detail_->setVisible(detail);
    if (detail) detail_->setPlainText(gitDisplayText(*model_.errorDetail()));
    // Runs last, so the controls behind the box already show the pending state when it opens.
    showConfirmation();
}

}  // namespace Velmarix
