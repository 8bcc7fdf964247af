/*
 * Builds the modal sheets for editing a project, deleting a project and deleting a persona, plus
 * the factory functions that open them with the application's parts. Each sheet copies its state
 * into its widgets through a refresh method, which runs after user input and model changes. An
 * edit is collected in plain members, written to the project store through a background runner and
 * finished on the main executor. The two deletion sheets share a base that owns the confirm,
 * running and failed states, while each subclass supplies the rows and the delete call. Edit
 * failures travel through the workspace overview's error key, so the edit sheet clears that key
 * when first shown, on cancel and after a full success. A sheet refuses to close while its own
 * save or deletion is running.
 */
#include "Velmarix/Sheets/views/ProjectSheets.h"

#include <QAbstractTextDocumentLayout>
#include <cmath>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Git/ProjectBranchModel.h"
#include "Velmarix/Git/views/ProjectBranchSettingsView.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/PlainTip.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Sheets/ProjectSheetRules.h"
#include "Velmarix/Sheets/views/ProjectColorField.h"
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

// A path on one line, cut in the middle when it does not fit.
class MiddleElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // Keeps the whole marked text in full_, because the label's own text may be a shortened form
    // and cannot be elided again for a wider size. The tooltip and the accessible name still carry
    // the whole path when the visible text is cut.
    void setFullText(const QString& text) {
        // A folder's name is outside text: marked before it is shortened.
        full_ = markedLine(text);
        setToolTip(plainTip(text));
        setAccessibleName(full_);
        elide();
    }
    const QString& fullText() const { return full_; }
    // The fixed 40 pixel minimum lets the layout squeeze the label. With QLabel's own width here,
    // a long path would push its neighbours out of the row instead of being elided.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    // The cut depends on the current width, so it is made again from full_ at each resize.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width()))); }
    QString full_;
};

// The text is black on the accent colour and white on other tints. The disabled colours are
// written as HexArgb because name() alone drops the alpha channel, which would turn the faint
// whites into solid white.
QPushButton* prominentButton(const QString& title, const QColor& tint, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 5px 16px; }"
                                         "QPushButton:disabled { background: %3; color: %4; }")
                              .arg(tint.name(), tint == Palette::accent() ? QStringLiteral("black") : QStringLiteral("white"),
                                   Palette::white(0.12).name(QColor::HexArgb), Palette::white(0.4).name(QColor::HexArgb)));
    return button;
}

QLabel* wrappedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = plainLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

// A symbol beside a wrapping label, as one row: the drawn icon where the
// application has one, else the glyph its menus show for the name.
QWidget* symbolRow(const QString& name, int size, const QColor& color, QLabel* label, QWidget* parent) {
    // The caller may have created the label under another parent. It is moved into the row here,
    // so hiding, sizing or deleting the row takes the label along.
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    if (name == QStringLiteral("trash"))
        line->addWidget(plainLabel(symbol("trash"), systemFont(size, QFont::Bold), color, row), 0, Qt::AlignTop);
    else
        line->addWidget(new SymbolView(name, size, color, row), 0, Qt::AlignTop);
    label->setParent(row);
    line->addWidget(label, 1);
    return row;
}

void paintBackground(QWidget* widget) {
    QPainter p(widget);
    p.fillRect(widget->rect(), Palette::background());
}

}  // namespace

// Qt makes push buttons inside a dialog auto-default, so that Return can press them. Both flags
// are cleared to keep Return from triggering a button that is only meant to be clicked.
QPushButton* plainButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Looks like a prominent button in red but never takes Return. Cancel in the deletion sheets is a
// plain button, so Return presses neither of the two and a deletion needs a deliberate click or
// Space.
QPushButton* destructiveButton(const QString& title, QWidget* parent) {
    auto* button = prominentButton(title, Palette::systemRed(), parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// ---- editing ------------------------------------------------------------------------------------

ProjectEditView::ProjectEditView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                                 VelmarCore::VelmarProject project, TextHookWorkspaceModel* textHooks, Callbacks callbacks,
                                 ProjectSheetOptions options, QWidget* parent)
    : QDialog(parent),
      setup_(setup),
      workspace_(workspace),
      project_(std::move(project)),
      callbacks_(std::move(callbacks)),
      options_(std::move(options)),
      // The branch model lives as long as the sheet.
      branches_(std::make_unique<ProjectBranchModel>(ProjectBranchModel::Dependencies{
          &workspace.mainExecutor(), {}, nullptr, workspace.restorationSessions()})),
      name_(project_.name()),
      abbreviation_(project_.abbreviation()),
      root_(project_.rootPath()),
      harness_(project_.harnessID()),
      color_(projectColor(project_.colorHex())) {
    setObjectName(QStringLiteral("projectEditView"));
    setWindowTitle(qs(setup.text("projects.edit")));
    setModal(true);
    applyDarkScheme(this);
    setFixedSize(600, 640);
    // The branch and text hook sections start from the overview's current copy, while the editable
    // fields start from the project handed to the constructor.
    const auto current = currentProject();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(22);
    column->addWidget(plainLabel(qs(setup.text("projects.edit")), systemFont(24, QFont::Bold), Palette::primaryText(), this));

    // Only the form scrolls. The error line and the buttons are added to the outer column, so they
    // stay visible in the fixed 600 by 640 sheet however long the sections grow.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    form_ = new QWidget;
    auto* sections = new QVBoxLayout(form_);
    sections->setContentsMargins(0, 0, 8, 0);
    sections->setSpacing(10);

    fields_ = new QWidget(form_);
    auto* fieldColumn = new QVBoxLayout(fields_);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(12);
    auto* texts = new QFormLayout;
    nameField_ = new QLineEdit(qs(name_), fields_);
    nameField_->setObjectName(QStringLiteral("name"));
    texts->addRow(qs(setup.text("projects.name")), nameField_);
    abbreviationField_ = new QLineEdit(qs(abbreviation_), fields_);
    abbreviationField_->setObjectName(QStringLiteral("abbreviation"));
    texts->addRow(qs(setup.text("projects.abbreviation")), abbreviationField_);
    fieldColumn->addLayout(texts);
    // textEdited fires for typing but not for setText, so refresh can write the field without
    // coming back here.
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& t) {
        name_ = t.toStdString();
        refresh();
    });
    // Committed edits only: an input method's composition is not in the text yet.
    connect(abbreviationField_, &QLineEdit::textEdited, this, [this](const QString& t) { abbreviationEdited(t); });
    // Changing the colour does not call refresh, since neither the validity check nor any widget
    // set there depends on color_. The value is read when the edit is saved.
    colorField_ = new ProjectColorField(setup, {[this] { return color_; }, [this](const QColor& c) { color_ = c; }}, fields_);
    fieldColumn->addWidget(colorField_);

    auto* rootRow = new QHBoxLayout;
    rootRow->addWidget(plainLabel(qs(setup.text("projects.root")), systemFont(13), Palette::primaryText(), fields_));
    rootLabel_ = new MiddleElidedLabel(fields_);
    rootLabel_->setTextFormat(Qt::PlainText);
    rootLabel_->setFont(systemFont(12));
    setLabelColor(rootLabel_, Palette::secondaryText());
    rootLabel_->setObjectName(QStringLiteral("root"));
    rootRow->addWidget(rootLabel_, 1);
    auto* browse = plainButton(qs(setup.text("projects.browse")), fields_);
    browse->setObjectName(QStringLiteral("browse"));
    connect(browse, &QPushButton::clicked, this, [this] { chooseDirectory(); });
    rootRow->addWidget(browse);
    fieldColumn->addLayout(rootRow);

    auto* harnessRow = new QFormLayout;
    harnessPicker_ = new QComboBox(fields_);
    harnessPicker_->setObjectName(QStringLiteral("harness"));
    harnessRow->addRow(qs(setup.text("projects.harness")), harnessPicker_);
    // activated reports a user's choice only. The clear, addItem and setCurrentIndex calls in
    // refresh do not raise it, so refilling the list cannot overwrite harness_ or loop.
    connect(harnessPicker_, &QComboBox::activated, this, [this](int index) {
        harness_ = harnessPicker_->itemData(index).toString().toStdString();
        refresh();
    });
    fieldColumn->addLayout(harnessRow);
    sections->addWidget(fields_);

    sections->addSpacing(12);
    sections->addWidget(sectionHeader(QStringLiteral("arrow.triangle.branch"), qs(setup.text("project.branch.section")), form_));
    branchSection_ = new ProjectBranchSettingsView(
        setup, *branches_, current, false,
        [this](const VelmarCore::VelmarProject& switched) {
            if (callbacks_.branchChanged) callbacks_.branchChanged(switched);
        },
        form_);
    sections->addWidget(branchSection_);

    // A null textHooks leaves the whole section out. Its destructor-side delete then has nothing
    // to do.
    if (textHooks) {
        sections->addSpacing(12);
        textHookHeader_ = sectionHeader(QStringLiteral("cursorarrow.click.2"),
                                        qs(textHooks->text("Text hooks", "Text-Hooks")), form_);
        textHookHeader_->setObjectName(QStringLiteral("text-hook-section"));
        sections->addWidget(textHookHeader_);
        textHookSection_ = new TextHookProjectSettingsView(*textHooks, current, form_);
        sections->addWidget(textHookSection_);
    }
    sections->addStretch(1);
    scroll->setWidget(form_);
    column->addWidget(scroll, 1);

    error_ = wrappedLabel({}, systemFont(12), Palette::systemOrange(), this);
    error_->setObjectName(QStringLiteral("error"));
    column->addWidget(error_);

    buttons_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(buttons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    cancel_ = plainButton(qs(setup.text("download.cancel")), buttons_);
    cancel_->setObjectName(QStringLiteral("cancel"));
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    spinner_ = smallSpinner(buttons_);
    buttons->addWidget(spinner_);
    save_ = prominentButton(qs(setup.text("projects.save")), Palette::accent(), buttons_);
    save_->setObjectName(QStringLiteral("save"));
    // Save is the sheet's default button, so Return in a text field saves, provided the button is
    // enabled.
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, [this] { update(); });
    buttons->addWidget(save_);
    column->addWidget(buttons_);

    // The observers are connected after every widget exists, because refresh touches nearly all of
    // them. Branch changes matter for the lock, overview changes for the error text and the stored
    // project, and setup changes for the tools offered and their names.
    connections_.push_back(branches_->changed.connect([this](std::string_view) { refresh(); }));
    connections_.push_back(workspace_.overview().changed.connect([this](std::string_view field) {
        if (field == "errorKey" || field == "projects") refresh();
    }));
    connections_.push_back(setup_.changed.connect([this] { refresh(); }));
    refresh();
}

// The connections go first, so that no change raised during teardown can call refresh on widgets
// already deleted. Left to Qt, the sections would be deleted by the base class destructor, which
// runs after the members and therefore after branches_ is gone.
ProjectEditView::~ProjectEditView() {
    connections_.clear();
    // The sections observe the branch model: they go first.
    delete branchSection_;
    delete textHookSection_;
}

// Prefers the overview's entry, which may have changed since the sheet opened, for example after a
// branch switch. If the overview has no project with this id, the copy given at construction is
// used.
VelmarCore::VelmarProject ProjectEditView::currentProject() const {
    if (const auto* p = workspace_.overview().project(project_.id())) return *p;
    return project_;
}

// Passes the project's original harness, not the one now chosen in the picker, so the offered list
// does not shift as the user tries other entries.
std::vector<std::string> ProjectEditView::harnesses() const {
    return editHarnesses(project_.harnessID(), setup_.availableProjectHarnessIDs());
}

bool ProjectEditView::valid() const { return projectEditValid(name_, abbreviation_, root_, harness_, harnesses()); }

// Covers the whole span of a branch change: checking, switching, and a pending one still waiting
// for its outcome. During it the fields and buttons are locked, and the sheet cannot be dismissed.
bool ProjectEditView::changingBranch() const {
    return branches_->checking() || branches_->switching() || branches_->pending().has_value();
}

// Normalizes as the user types and rewrites the field only if that changed something. The new
// caret position is the length of the normalized text left of the old caret: with the caret at 3
// and those three characters reduced to two, it lands at 2. Without this, setText would throw it
// to the end. setText does not raise textEdited, so this does not call itself.
void ProjectEditView::abbreviationEdited(const QString& text) {
    const int caret = abbreviationField_->cursorPosition();
    const auto normalized = normalizedAbbreviation(text.toStdString());
    abbreviation_ = normalized;
    const QString shown = qs(normalized);
    if (shown != text) {
        // The caret stays after what was typed before it, as far as that is kept.
        const int before = int(qs(normalizedAbbreviation(text.left(caret).toStdString())).size());
        abbreviationField_->setText(shown);
        abbreviationField_->setCursorPosition(std::min(before, int(shown.size())));
    }
    refresh();
}

// Changes only the edited root. The branch model keeps working on the stored root, and refresh
// tells the branch section that the two differ.
void ProjectEditView::setRoot(std::string root) {
    root_ = std::move(root);
    refresh();
}

void ProjectEditView::chooseDirectory() {
    // The chooser may answer after the sheet has been deleted, so the callback holds a QPointer
    // and drops the answer then. An empty optional means no choice and leaves the root as it was.
    QPointer<ProjectEditView> self(this);
    auto apply = [self](std::optional<std::string> path) {
        if (self && path) self->setRoot(*path);
    };
    if (options_.chooseFolder) return options_.chooseFolder(std::move(apply));
    // Over the sheet, not a sheet of it.
    QFileDialog dialog(nullptr);
    dialog.setObjectName(QStringLiteral("folder-chooser"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!root_.empty()) dialog.setDirectory(qs(root_));
    if (dialog.exec() != QDialog::Accepted) return;
    const auto files = dialog.selectedFiles();
    // An accepted dialog without a selection gives an empty string, not an empty optional, so the
    // root is cleared and the label asks for a folder again.
    apply(files.isEmpty() ? std::string() : files.front().toStdString());
}

// Brings all widgets in line with the members and models, and can be called at any time after
// construction. Saving disables the entire form. A branch change locks only the fields and the
// button row, leaving the branch section enabled so that the user can still act on the pending
// change.
void ProjectEditView::refresh() {
    const bool locked = saving_ || changingBranch();
    form_->setEnabled(!saving_);
    fields_->setEnabled(!locked);
    buttons_->setEnabled(!locked);
    // rootLabel_ is declared with a more general type, but the constructor creates it as a
    // MiddleElidedLabel, which makes this cast valid.
    static_cast<MiddleElidedLabel*>(rootLabel_)->setFullText(root_.empty() ? qs(setup_.text("projects.choose_root")) : qs(root_));
    // Written only when it differs, because setText moves the caret to the end and would disturb
    // typing in the middle of the name.
    if (nameField_->text().toStdString() != name_) nameField_->setText(qs(name_));

    const auto offered = harnesses();
    std::vector<std::pair<QString, QString>> wanted;  // identifier, title
    // The placeholder has an empty identifier and exists only while no harness is chosen.
    if (harness_.empty()) wanted.emplace_back(QString(), qs(setup_.text("projects.choose_harness")));
    for (const auto& id : offered) {
        // Shows the tool's name where setup knows one, and otherwise the bare identifier, so an
        // entry is never left out for lack of a name.
        std::string shown = id;
        for (const auto& tool : setup_.tools())
            if (tool.id == id) {
                shown = tool.name;
                break;
            }
        wanted.emplace_back(qs(id), qs(shown));
    }
    // The picker is refilled only when an identifier or title differs, which spares an open list
    // from being rebuilt by unrelated refreshes. With no harness chosen and two offered there are
    // three entries. Once one is picked, wanted holds two, the counts differ, and the list is
    // rebuilt without the placeholder.
    bool same = harnessPicker_->count() == int(wanted.size());
    for (int i = 0; same && i < harnessPicker_->count(); ++i)
        same = harnessPicker_->itemData(i).toString() == wanted[i].first && harnessPicker_->itemText(i) == wanted[i].second;
    if (!same) {
        harnessPicker_->clear();
        for (const auto& [id, title] : wanted) harnessPicker_->addItem(title, id);
    }
    // findData returns -1 when nothing matches, and max turns that into the first entry, which is
    // the placeholder while harness_ is empty.
    harnessPicker_->setCurrentIndex(std::max(0, harnessPicker_->findData(qs(harness_))));

    const auto current = currentProject();
    // The second argument is true while the chosen root differs from the stored one, since the
    // branches shown belong to the stored root.
    branchSection_->setProject(current, root_ != current.rootPath());

    const auto& key = workspace_.overview().errorKey();
    error_->setVisible(key.has_value());
    if (key) error_->setText(qs(setup_.text(*key)));
    spinner_->setVisible(saving_);
    save_->setEnabled(valid() && !saving_);
}

void ProjectEditView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once, for instance after being hidden. The error reset and
    // the branch load belong to the first time only.
    if (shown_) return;
    shown_ = true;
    workspace_.overview().setErrorKey(std::nullopt);
    // The stored root, not an edited one.
    branches_->load(currentProject().rootPath());
}

// Saves in two steps, the store update and then a fresh read of the project list, both in the
// background function. The three results are handled apart: a failed update keeps the sheet open
// with an error, a failed read closes it and has the overview refresh, and full success replaces
// the list directly.
void ProjectEditView::update() {
    if (!valid() || saving_) return;
    saving_ = true;
    refresh();
    // list stays empty when the update failed, as no read is tried then. The completion therefore
    // checks updated before it looks into list.
    struct Outcome {
        VelmarProjects::ProjectResult<VelmarCore::VelmarProject> updated;
        std::optional<ProjectListResult> list;
    };
    // The shared pointer is copied into the background function and keeps the overview, and with
    // it the store it reaches, alive until the work is done.
    auto overview = workspace_.overview().shared_from_this();
    auto readBack = options_.readBack ? options_.readBack
                                      : [](VelmarProjects::ProjectStore& store) { return store.load(); };
    // The values are copied on the main thread. The background function then reads no member of
    // the sheet, which may be edited or destroyed meanwhile.
    const auto id = project_.id();
    const std::string name = name_, abbreviation = abbreviation_, color = projectHex(color_), root = root_,
                      harness = harness_;
    QPointer<ProjectEditView> self(this);
    // Copied out of the sheet so that a finished save is still reported when the sheet no longer
    // exists.
    auto saved = callbacks_.saved;
    awaitOnMain<ProjectOverviewModel, Outcome>(
        options_.background, workspace_.mainExecutor(), std::weak_ptr<ProjectOverviewModel>(overview),
        [=] {
            Outcome outcome{overview->store().update(id, name, abbreviation, color, root, harness), std::nullopt};
            if (outcome.updated) outcome.list = readBack(overview->store());
            return outcome;
        },
        [self, saved](ProjectOverviewModel& overview, Outcome outcome) {
            // The error goes to the overview even without a sheet. If the sheet is there, clearing
            // saving_ unlocks it with the edits intact for another try.
            if (!outcome.updated) {
                overview.setErrorKey(projectEditErrorKey(outcome.updated.error()));
                if (self) {
                    self->saving_ = false;
                    self->refresh();
                }
                return;
            }
            // Called before the list is examined, because the project is stored by now whether or
            // not the list could be read.
            if (saved) saved(*outcome.updated);
            if (!*outcome.list) {
                // The change is kept already: the sheet closes, and the
                // overview says its list could not be read and reads again.
                if (self) {
                    self->saving_ = false;
                    self->accept();
                }
                overview.setErrorKey("projects.load_error");
                overview.refresh();
                return;
            }
            // The first star opens the optional and the second the result inside it. Both are
            // known to hold a value here, after the checks above.
            overview.replaceProjects(std::move(**outcome.list));
            overview.setErrorKey(std::nullopt);
            if (self) {
                self->saving_ = false;
                self->accept();
            }
        });
}

// Cancel and Escape end up here. The error key lives in the shared overview, so it is cleared to
// keep a failed attempt's message from outliving the sheet.
void ProjectEditView::reject() {
    if (saving_ || changingBranch()) return;
    workspace_.overview().setErrorKey(std::nullopt);
    QDialog::reject();
}

// The window's close button is held to the same rule as reject, so an unfinished save or branch
// change keeps the sheet open.
void ProjectEditView::closeEvent(QCloseEvent* event) {
    if (saving_ || changingBranch()) return event->ignore();
    QDialog::closeEvent(event);
}

void ProjectEditView::paintEvent(QPaintEvent*) { paintBackground(this); }

// ---- deleting --------------------------------------------------------------------------------

DeletionSheet::DeletionSheet(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                             const QString& objectName, const QString& title, int width, int spacing, QWidget* parent)
    : QDialog(parent), workspace_(workspace), setup_(setup), inner_(width - 56) {
    // The base constructor builds only the title. A subclass then adds its rows to the column and
    // calls addEnd before the first refresh, because refresh uses the error label, spinner and
    // buttons that addEnd creates. inner_ is the width less the two 28 pixel margins: 560 gives
    // 504, and 510 gives 454.
    setObjectName(objectName);
    setPlainWindowTitle(this, title);
    setModal(true);
    applyDarkScheme(this);
    setFixedWidth(width);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(28, 28, 28, 28);
    column_->setSpacing(spacing);
    // Makes the dialog follow its layout's size, so it grows and shrinks as the error line or
    // other rows appear and vanish. The width holds because the rows are fixed at inner_, and 504
    // plus 56 is 560 again.
    column_->setSizeConstraint(QLayout::SetFixedSize);
    title_ = wrappedLabel(title, systemFont(22, QFont::Bold), Palette::primaryText(), this);
    auto* titleRow = symbolRow(QStringLiteral("trash"), 22, Palette::primaryText(), title_, this);
    titleRow->setFixedWidth(inner_);
    column_->addWidget(titleRow);
}

void DeletionSheet::addEnd(const QString& error, const QString& confirm) {
    error_ = wrappedLabel(error, systemFont(13), Palette::systemRed(), this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setFixedWidth(inner_);
    column_->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    spinner_ = smallSpinner(this);
    buttons->addWidget(spinner_);
    buttons->addStretch(1);
    cancel_ = plainButton(qs(setup_.text("palette.cancel")), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(cancel_);
    delete_ = destructiveButton(confirm, this);
    delete_->setObjectName(QStringLiteral("delete"));
    // this-> is needed because the parameter confirm, the button's title, hides the method of the
    // same name.
    connect(delete_, &QPushButton::clicked, this, [this] { this->confirm(); });
    buttons->addWidget(delete_);
    column_->addLayout(buttons);
}

void DeletionSheet::refresh() {
    error_->setVisible(failed_);
    spinner_->setVisible(running_);
    cancel_->setEnabled(!running_);
    delete_->setEnabled(!running_);
}

// Runs one deletion at a time: a second call returns while running_ is set. An earlier failure is
// cleared before the new attempt, so the old message does not stand beside the spinner.
void DeletionSheet::confirm() {
    if (running_) return;
    running_ = true;
    failed_ = false;
    refresh();
    QPointer<DeletionSheet> self(this);
    auto overview = workspace_.overview().shared_from_this();
    // The answer may come after the sheet is gone, so the sheet is reached through a QPointer,
    // while the overview is held by a shared pointer. After a failure the sheet unlocks for
    // another try, and the overview is refreshed even if no sheet remains.
    start([self, overview](bool deleted) {
        if (deleted) {
            // Left running: the sheet is closing.
            if (self) self->accept();
            return;
        }
        if (self) {
            self->failed_ = true;
            self->running_ = false;
            self->refresh();
        }
        overview->refresh();
    });
}

void DeletionSheet::reject() {
    if (running_) return;
    QDialog::reject();
}

void DeletionSheet::closeEvent(QCloseEvent* event) {
    if (running_) return event->ignore();
    QDialog::closeEvent(event);
}

void DeletionSheet::paintEvent(QPaintEvent*) { paintBackground(this); }

ProjectDeletionView::ProjectDeletionView(VelmarCore::VelmarProject project, WorkspaceModel& workspace,
                                         VelmarOnboarding::OnboardingModel& setup, QWidget* parent)
    : DeletionSheet(setup, workspace, QStringLiteral("projectDeletionView"),
                    qs(setup.text("projects.delete_title", project.name())), 560, 20, parent),
      project_(std::move(project)) {
    // The title was built from project.name() before the project was moved into project_, since
    // the base class is initialized ahead of the members. From here on only project_ may be read.
    const int inner = innerWidth();
    auto* column = this->column();
    auto* warning = wrappedLabel(qs(setup_.text("projects.delete_warning")), systemFont(13), Palette::primaryText(), this);
    warning->setFixedWidth(inner);
    column->addWidget(warning);

    auto* box = new RoundedPanel(10, withOpacity(Palette::systemOrange(), 0.09), QColor(), this);
    box->setFixedWidth(inner);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(14, 14, 14, 14);
    active_ = wrappedLabel({}, systemFont(13), Palette::systemOrange(), box);
    active_->setObjectName(QStringLiteral("active"));
    boxRow->addWidget(symbolRow(QStringLiteral("exclamationmark.triangle"), 14, Palette::systemOrange(), active_, box), 1);
    column->addWidget(box);
    unknown_ = wrappedLabel(qs(setup_.text("projects.delete_unknown")), systemFont(13), Palette::systemOrange(), this);
    unknown_->setFixedWidth(inner);
    column->addWidget(unknown_);

    auto* folderBlock = new QVBoxLayout;
    folderBlock->setSpacing(7);
    folderBlock->addWidget(plainLabel(qs(setup_.text("projects.delete_directory")), systemFont(13, QFont::DemiBold),
                                      Palette::primaryText(), this));
    // A text view, not a label: a label breaks a path only at spaces.
    folder_ = new QTextEdit(this);
    folder_->setObjectName(QStringLiteral("folder"));
    folder_->setReadOnly(true);
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    folder_->setFrameShape(QFrame::NoFrame);
    folder_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    folder_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    folder_->setLineWrapMode(QTextEdit::WidgetWidth);
    folder_->setWordWrapMode(QTextOption::WrapAnywhere);
    folder_->setFont(monospacedFont(11));
    folder_->viewport()->setAutoFillBackground(false);
    folder_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: %1; }")
                               .arg(Palette::secondaryText().name(QColor::HexArgb)));
    folder_->setPlainText(qs(project_.rootPath()));
    // The height is worked out from the laid-out text, so the margin and the text width must be
    // set first. The scroll bars are off, and a view that is too low would hide part of the path.
    // A document height of 43.2 is rounded up to 44 and gets 2 spare pixels, making 46.
    folder_->document()->setDocumentMargin(0);
    folder_->setFixedWidth(inner);
    folder_->document()->setTextWidth(inner);
    folder_->setFixedHeight(int(std::ceil(folder_->document()->size().height())) + 2);
    // Keeps the height right when the layout changes later. With folder_ as context object, the
    // connection ends together with the view.
    connect(folder_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, folder_,
            [this](const QSizeF& size) { folder_->setFixedHeight(int(std::ceil(size.height())) + 2); });
    folderBlock->addWidget(folder_);
    column->addLayout(folderBlock);

    addEnd(qs(setup_.text("projects.delete_error")), qs(setup_.text("projects.delete_confirm")));

    // The live count follows the overview's refreshes.
    connections_.push_back(workspace_.overview().changed.connect([this](std::string_view field) {
        if (field == "active" || field == "unavailable") refresh();
    }));
    // Fills in the count, which was left blank above, and hides the error line and spinner until
    // they are needed.
    refresh();
}

// Disconnects before the base classes delete the labels that the handler writes to.
ProjectDeletionView::~ProjectDeletionView() { connections_.clear(); }

// Adds the project's own rows to the base refresh. A project without an entry in active() counts
// as 0, and one with three items there shows 3. The extra notice appears only while the overview
// lists the project as unavailable.
void ProjectDeletionView::refresh() {
    const auto& overview = workspace_.overview();
    const auto live = overview.active().find(project_.id());
    const int count = live == overview.active().end() ? 0 : int(live->second.size());
    active_->setText(qs(setup_.text("projects.delete_active", count)));
    unknown_->setVisible(overview.unavailable().contains(project_.id()));
    DeletionSheet::refresh();
}

// Reduces the result to success or failure, which is all the base sheet acts on. Its error text is
// fixed when the sheet is built.
void ProjectDeletionView::start(Finished finished) {
    workspace_.deleteProject(project_, [finished = std::move(finished)](ProjectOverviewModel::Result<> result) {
        finished(bool(result));
    });
}

PersonaDeletionView::PersonaDeletionView(PersonaDeletionRequest request, WorkspaceModel& workspace,
                                         VelmarOnboarding::OnboardingModel& setup, QWidget* parent)
    : DeletionSheet(setup, workspace, QStringLiteral("personaDeletionView"),
                    qs(setup.text("persona.delete_title", request.persona.name())), 510, 18, parent),
      request_(std::move(request)) {
    // Both paragraphs get the inner width, so they wrap inside the margins and do not widen the
    // sheet.
    for (auto* label :
         {wrappedLabel(qs(setup_.text("persona.delete_warning")), systemFont(13), Palette::primaryText(), this),
          wrappedLabel(qs(setup_.text("persona.delete_preserved")), systemFont(13), Palette::secondaryText(), this)}) {
        label->setFixedWidth(innerWidth());
        column()->addWidget(label);
    }
    addEnd(qs(setup_.text("persona.delete_error")), qs(setup_.text("persona.delete_confirm")));
    refresh();
}

void PersonaDeletionView::start(Finished finished) {
    workspace_.deletePersona(request_, [finished = std::move(finished)](ProjectOverviewModel::Result<> result) {
        finished(bool(result));
    });
}

// ---- the presenter's factories ------------------------------------------------------------------


QDialog* makeProjectEditView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                             const VelmarCore::VelmarProject& project, QWidget* parent) {
    ProjectEditView::Callbacks callbacks;
    // The callbacks hold the workspace by reference, and the save keeps its own copy of this one.
    // The workspace must therefore outlast both the sheet and a save still under way.
    callbacks.saved = [&workspace](const VelmarCore::VelmarProject& stored) {
        workspace.terminals().updateProjectMetadata(stored);
    };
    callbacks.branchChanged = [&workspace](const VelmarCore::VelmarProject& switched) {
        workspace.projectBranchChanged(switched);
    };
    // The empty options select the defaults: Qt's folder dialog, and a plain load of the store for
    // reading the list back.
    return new ProjectEditView(setup, workspace, project, &workspace.textHooks(), std::move(callbacks), {}, parent);
}
QDialog* makePersonaDeletionView(const PersonaDeletionRequest& request, WorkspaceModel& workspace,
                                 VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    return new PersonaDeletionView(request, workspace, setup, parent);
}
QDialog* makeProjectDeletionView(const VelmarCore::VelmarProject& project, WorkspaceModel& workspace,
                                 VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    return new ProjectDeletionView(project, workspace, setup, parent);
}

}  // namespace Velmarix
