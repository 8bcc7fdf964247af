/*
 * Lets the user name, delete, show, hide, reorder and fill workspaces, and keeps the widgets in
 * step with the organization model. Actions write to the model, either through its own methods or
 * by committing an altered copy of its value; its change signal then brings the browser's
 * refresh(), which reads everything back. The browser holds the mode switch, the visibility pills
 * and the error row, while an area shows one workspace's header with its grid or empty panel.
 * Areas and browser do not open dialogs themselves: they put a request into the page context, and
 * the sheet or message box made from it calls back into the model. Those callbacks hold the model
 * weakly, because they can run after the widget that made them has gone.
 */
#include "Velmarix/Overview/views/WorkspaceOrganizationViews.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <map>
#include <unordered_set>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Organization/OrganizationDragPayload.h"
#include "Velmarix/Organization/ProjectOrganizationModel.h"
#include "Velmarix/Overview/views/DragHandle.h"
#include "Velmarix/Overview/views/OverviewLayout.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarCore::NamedWorkspace;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarCore::WorkspaceOverviewMode;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The colour comes in by value, so the palette's own colour stays as it is.
QColor alpha(QColor c, double a) {
    c.setAlphaF(float(a));
    return c;
}

// A capsule count: the header's and the pill's badge.
QLabel* badge(const QString& text, const QFont& font, int h, int v, QWidget* parent) {
    auto* label = plainLabel(text, font, Palette::accent(), parent);
    label->setContentsMargins(h, v, h, v);
    label->setAlignment(Qt::AlignCenter);
    // Kept at its own height so that the rounding makes a capsule.
    label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    label->setFixedHeight(label->sizeHint().height());
    // The radius is half the fixed height in whole pixels: a label 22 high gets 11px, one 21 high
    // gets 10px.
    label->setStyleSheet(QString("QLabel { background: rgba(61,214,201,31); border-radius: %1px; }")
                             .arg((label->sizeHint().height()) / 2));
    return label;
}

// A label that keeps to one line while its row has room and wraps in the
// room there is when not: a refused name is answered with what a name may
// be, a sentence longer than a narrow page.
class RowWrappingLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A wrapping QLabel picks a narrower, taller hint of its own. This one asks for the full width
    // of the text on one line, margins included, plus a spare pixel so that rounding does not
    // force a wrap. A text of 200 pixels without margins asks for 201.
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        const int width = fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 2 * margin() + 1;
        return {width, heightForWidth(width)};
    }
};

}  // namespace

// Gives the workspace that the dragged one is to stand in front of, so that it takes the target's
// place from either side. With A, B, C: C dropped on A gives A, for the order C, A, B; A dropped
// on B gives C, for B, A, C; A dropped on C has nothing after it and gives no value, meaning the
// end.
std::optional<UUID> workspaceDropBefore(const std::vector<UUID>& ids, const UUID& target, const UUID& dragged) {
    const auto t = std::find(ids.begin(), ids.end(), target);
    const auto p = std::find(ids.begin(), ids.end(), dragged);
    // Coming from behind the target, or when either id is not in the list, the answer is the
    // target itself.
    if (t == ids.end() || p == ids.end() || p >= t) return target;
    if (t + 1 == ids.end()) return std::nullopt;
    return *(t + 1);
}

// Applies a drop on the area of `target` and tells whether anything was taken. The text may come
// from any drag that carries text, so it has to decode as a payload and name a workspace or
// project that exists now before the organization is touched.
bool dropOnWorkspaceArea(WorkspaceModel& workspace, const UUID& target, const std::vector<std::string>& texts) {
    auto& organization = workspace.organization();
    // Tested first because texts.front() must not be called on an empty list, and because an
    // organization that is not loaded has no value to build on.
    if (!organization.loaded() || texts.empty()) return false;
    // A drop carries one text in Qt; only the first would decide anyway.
    const auto payload = OrganizationDragPayload::decode(texts.front());
    if (!payload) return false;
    const auto& workspaces = organization.value().workspaces;
    if (payload->kind == OrganizationDragPayload::Case::workspace) {
        const UUID dragged = payload->id;
        // Dropping an area on itself is refused, so no commit is made for an unchanged order.
        if (dragged == target) return false;
        if (std::none_of(workspaces.begin(), workspaces.end(), [&](const NamedWorkspace& w) { return w.id == dragged; }))
            return false;
        // The order is read from the current value and not from the areas on screen, so the place
        // is worked out on the same list that the copy below holds.
        std::vector<UUID> ids;
        for (const auto& w : workspaces) ids.push_back(w.id);
        auto copy = organization.value();
        copy.moveWorkspace(dragged, workspaceDropBefore(ids, target, dragged));
        organization.commit(std::move(copy));
        // Raised after the commit, so whoever reacts to the revision reads the new order.
        workspace.raiseNavigationRevision();
        return true;
    }
    // A project changes its workspace but gets no particular place within it. The assignment is
    // committed even when the project already belongs to the target.
    if (payload->kind == OrganizationDragPayload::Case::project) {
        const auto& projects = workspace.overview().projects();
        if (std::none_of(projects.begin(), projects.end(), [&](const VelmarProject& p) { return p.id() == payload->id; }))
            return false;
        auto copy = organization.value();
        copy.assign(payload->id, target);
        organization.commit(std::move(copy));
        workspace.raiseNavigationRevision();
        return true;
    }
    return false;
}

// The single source for an area's menu, whether opened from the button or by right click. For the
// list Global, A, B the entries for B are rename, move earlier, a disabled move later, a divider
// and delete; Global gets just the two moves, with move earlier disabled.
std::vector<WorkspaceActionEntry> workspaceActions(const NamedWorkspace& item, const std::vector<NamedWorkspace>& workspaces) {
    using Kind = WorkspaceActionEntry::Kind;
    std::vector<WorkspaceActionEntry> out;
    if (!item.isGlobal()) out.push_back({Kind::rename, true});
    // The empty test must come first, since front() and back() are undefined on an empty vector.
    // With an empty list both moves stay enabled.
    out.push_back({Kind::moveEarlier, workspaces.empty() || workspaces.front().id != item.id});
    out.push_back({Kind::moveLater, workspaces.empty() || workspaces.back().id != item.id});
    if (!item.isGlobal()) {
        out.push_back({Kind::divider, true});
        out.push_back({Kind::remove, true});
    }
    return out;
}

// Run after the overview's mode or the set of visible workspaces changes: what was selected may no
// longer be on the page, so the selection and the search focus are dropped along with raising the
// revision.
void workspaceSelectionChanged(WorkspaceModel& workspace) {
    workspace.raiseNavigationRevision();
    workspace.setOverviewSelection(std::nullopt);
    workspace.setProjectSearchFocused(false);
}

// ---- the name sheet ------------------------------------------------------------------------------

namespace {

// Serves for creating and for renaming; the presence of a workspace in the request decides which.
// The sheet does not judge names beyond refusing an empty one: the request's save callback does,
// and the sheet closes with acceptance once that returns true.
class WorkspaceNameSheet : public QDialog {
public:
    WorkspaceNameSheet(VelmarOnboarding::OnboardingModel& setup, WorkspaceNameRequest request, QWidget* parent)
        : QDialog(parent), request_(std::move(request)) {
        setObjectName("workspaceNameSheet");
        setFixedWidth(440);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Palette::background());
        setPalette(pal);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(28, 28, 28, 28);
        column->setSpacing(20);
        const bool renaming = request_.workspace.has_value();
        auto* title = plainLabel(q(setup.text(renaming ? "organization.rename_workspace" : "organization.create_workspace")),
                                 systemFont(23, QFont::Bold), Palette::primaryText(), this);
        title->setObjectName("title");
        column->addWidget(title);
        field_ = new QLineEdit(this);
        field_->setObjectName("name");
        field_->setPlaceholderText(q(setup.text("organization.workspace_name")));
        field_->setAccessibleName(q(setup.text("organization.workspace_name")));
        if (renaming) field_->setText(q(request_.workspace->name));
        column->addWidget(field_);
        invalid_ = plainLabel(q(setup.text("organization.invalid_name")), systemFont(11), Palette::systemOrange(), this);
        invalid_->setObjectName("invalid");
        // It says what a name may be: more than the sheet's width.
        invalid_->setWordWrap(true);
        invalid_->hide();
        column->addWidget(invalid_);
        auto* row = new QHBoxLayout;
        auto* cancel = new QPushButton(q(setup.text("download.cancel")), this);
        cancel->setObjectName("cancel");
        // Push buttons in a dialog are auto-default, so with the focus on Cancel the Return key
        // would press it. Switched off, Return goes to Save.
        cancel->setAutoDefault(false);
        save_ = new QPushButton(q(setup.text("projects.save")), this);
        save_->setObjectName("save");
        save_->setDefault(true);
        row->addWidget(cancel);
        row->addStretch(1);
        row->addWidget(save_);
        column->addLayout(row);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        // Typing takes back the complaint about the previous try. Spaces alone count as empty,
        // matching the trimming in save().
        connect(field_, &QLineEdit::textChanged, this, [this] {
            invalid_->hide();
            save_->setEnabled(!field_->text().trimmed().isEmpty());
        });
        // The handler above was connected after a rename had filled the field, so the first state
        // of the button has to be set by hand.
        save_->setEnabled(!field_->text().trimmed().isEmpty());
        field_->setFocus(Qt::OtherFocusReason);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        // Asked for again on showing, so the sheet opens with the cursor in the field whatever
        // took the focus in the meantime.
        field_->setFocus(Qt::OtherFocusReason);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Return with an empty name does nothing, not even through the default button.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !save_->isEnabled()) return;
        QDialog::keyPressEvent(event);
    }

private:
    // The name is trimmed before it is handed over, so " Work " is offered as "Work". When it is
    // refused the sheet stays open with the text as typed.
    void save() {
        const QString name = field_->text().trimmed();
        if (name.isEmpty()) return;
        // Calling an empty std::function throws, so a request without a save callback is treated
        // like a refused name.
        if (request_.save && request_.save(name.toStdString())) {
            accept();
            return;
        }
        invalid_->show();
        // Tall enough for the wrapped lines, at the sheet's fixed width.
        adjustSize();
    }

    // The sheet's own copy, since the caller's request may be gone by the time the user presses
    // Save.
    WorkspaceNameRequest request_;
    QLineEdit* field_ = nullptr;
    QLabel* invalid_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace

// Returned without being shown. The parent owns the sheet; without a parent the caller has to
// delete it.
QDialog* makeWorkspaceNameSheet(VelmarOnboarding::OnboardingModel& setup, const WorkspaceNameRequest& request, QWidget* parent) {
    return new WorkspaceNameSheet(setup, request, parent);
}

// Returned without being shown, like the name sheet, and owned by its parent. The box itself
// deletes nothing: it runs the request's callback.
QDialog* makeWorkspaceDeletionConfirmation(VelmarOnboarding::OnboardingModel& setup, const WorkspaceDeletionRequest& request,
                                           QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setObjectName("workspaceDeletion");
    box->setIcon(QMessageBox::Warning);
    // The default format lets Qt guess from the content whether a text is markup; this fixes the
    // main text as plain.
    box->setTextFormat(Qt::PlainText);
    box->setText(q(setup.text("organization.delete_workspace")));
    setPlainInformativeText(box, q(setup.text("organization.delete_workspace_hint", request.workspace.name)));
    auto* cancel = box->addButton(q(setup.text("download.cancel")), QMessageBox::RejectRole);
    auto* remove = box->addButton(q(setup.text("organization.delete_workspace")), QMessageBox::DestructiveRole);
    cancel->setObjectName("cancel");
    remove->setObjectName("delete");
    // Return and Escape both lead to Cancel, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(qobject_cast<QPushButton*>(cancel));
    box->setEscapeButton(cancel);
    // Copied because the request arrives by reference and the box is answered after this function
    // has returned.
    auto confirm = request.confirm;
    QObject::connect(box, &QMessageBox::buttonClicked, box, [remove, confirm](QAbstractButton* button) {
        if (button == remove && confirm) confirm();
    });
    return box;
}

// ---- pills -----------------------------------------------------------------------------------------

WorkspacePill::WorkspacePill(QString title, bool selected, std::optional<int> count, std::function<void()> action,
                             QWidget* parent)
    : QAbstractButton(parent) {
    // Checkable so that the button's checked state holds "selected"; a click flips that state by
    // itself, which the handler below has to undo.
    setCheckable(true);
    setFont(systemFont(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    present(std::move(title), selected, count, std::move(action));
    // The press runs the action; the model decides what the pill shows next.
    connect(this, &QAbstractButton::clicked, this, [this] {
        // By the time this signal arrives the button has already flipped. Flipping it back leaves
        // the old state on show until refresh() presents the new one: a pill that is on goes off,
        // back on, and off again once the model has hidden its workspace. If the model refuses,
        // the pill still tells the truth.
        setChecked(!isChecked());
        // A copy: the action may present the pill anew.
        if (auto action = action_) action();
    });
}

// Used by the constructor and whenever the browser reuses a pill, so a pill can move on to another
// workspace: title, state, count and action are replaced together.
void WorkspacePill::present(QString title, bool selected, std::optional<int> count, std::function<void()> action) {
    // A workspace name: its "&" is no shortcut, its hidden characters marked.
    setText(buttonText(title));
    setChecked(selected);
    setAccessibleName(markedText(title));
    // The count is drawn by the pill itself and Qt knows nothing of it, so the layout has to be
    // told that the size hint changed.
    if (count != count_) {
        count_ = count;
        updateGeometry();
    }
    action_ = std::move(action);
    update();
}

// The title as drawn: the button's text with its doubled "&" single again.
QString WorkspacePill::shownText() const { return text().replace(QStringLiteral("&&"), QStringLiteral("&")); }

// Mirrors the horizontal steps of paintEvent(); a change to the spacing in one needs the same
// change in the other. With a mark of 12 and a title of 60 the width is 13 + 12 + 8 + 60 + 13 =
// 106, and a count 6 wide adds 8 + 6 + 10, making 130.
QSize WorkspacePill::sizeHint() const {
    const QFontMetrics fm(font());
    // Measured with the filled mark whether or not the pill is on, so switching it does not alter
    // the hint.
    int w = 13 + fm.horizontalAdvance(symbolGlyph("checkmark.circle.fill")) + 8 + fm.horizontalAdvance(shownText()) + 13;
    if (count_) {
        const QFontMetrics small(systemFont(10, QFont::DemiBold));
        w += 8 + small.horizontalAdvance(QString::number(*count_)) + 10;
    }
    return {w, fm.height() + 20};
}

void WorkspacePill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    // Half a pixel inward puts the one-pixel outline on pixel centres, where it is drawn sharp and
    // is not cut at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(on ? alpha(Palette::accent(), 0.6) : Palette::white(0.08), 1));
    p.setBrush(on ? alpha(Palette::accent(), 0.13) : Palette::card());
    p.drawRoundedRect(r, 9, 9);
    const QColor fg = on ? Palette::accent() : Palette::secondaryText();
    p.setPen(fg);
    p.setFont(font());
    // From here x moves right past each part drawn, so the mark, the title and the capsule must
    // stay in this order.
    int x = 13;
    const QString mark = symbolGlyph(on ? "checkmark.circle.fill" : "circle");
    const QFontMetrics fm(font());
    p.drawText(QRect(x, 0, fm.horizontalAdvance(mark), height()), Qt::AlignVCenter, mark);
    x += fm.horizontalAdvance(mark) + 8;
    const QString title = shownText();
    p.drawText(QRect(x, 0, fm.horizontalAdvance(title), height()), Qt::AlignVCenter, title);
    x += fm.horizontalAdvance(title);
    if (count_) {
        const QFont f = systemFont(10, QFont::DemiBold);
        const QFontMetrics small(f);
        const QString n = QString::number(*count_);
        // Four pixels taller than the digits and centred: in a pill 35 high with digits 13 high it
        // starts at (35 - 13 - 4) / 2 = 9 and is 17 high.
        const QRectF capsule(x + 8, (height() - small.height() - 4) / 2.0, small.horizontalAdvance(n) + 10, small.height() + 4);
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(Palette::accent(), 0.12));
        p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        p.setPen(fg);
        p.setFont(f);
        p.drawText(capsule, Qt::AlignCenter, n);
    }
}

// ---- the browser -----------------------------------------------------------------------------------

ProjectWorkspaceBrowser::ProjectWorkspaceBrowser(MainWindowPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    // All widgets are made once here, mostly without their changing state. The signals are
    // connected next, and the closing refresh() fills in what the model holds, so refresh() may
    // count on every widget being there.
    setObjectName("workspaceBrowser");
    auto& workspace = context_.workspace;
    auto& setup = context_.model;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    header_ = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(16);
    mode_ = new SettingsSegmentedControl(
        {{"projects", q(setup.text("organization.projects_tab"))}, {"workspaces", q(setup.text("organization.workspaces_tab"))}},
        "projects",
        [this](const QString& value) {
            auto& w = context_.workspace;
            auto& organization = w.organization();
            // Before the organization is loaded the choice is not written, since a commit would
            // build on a value that has not arrived.
            if (organization.loaded()) {
                auto copy = organization.value();
                copy.overviewMode = value == "workspaces" ? WorkspaceOverviewMode::workspaces : WorkspaceOverviewMode::projects;
                organization.commit(std::move(copy));
            }
            workspaceSelectionChanged(w);
        },
        q(setup.text("organization.overview_mode")), header_);
    mode_->setFixedWidth(260);
    headerRow->addWidget(mode_);
    headerRow->addStretch(1);
    create_ = new SecondaryButton(symbol("plus") + " " + q(setup.text("organization.create_workspace")), [this] {
        // The request goes into the page context and its callback can run after the browser has
        // gone, so it captures the model weakly and not `this`.
        std::weak_ptr<WorkspaceModel> alive = context_.workspace.weak_from_this();
        context_.namingWorkspace.set(WorkspaceNameRequest{UUID::random(), std::nullopt, [alive](const std::string& name) {
            auto w = alive.lock();
            // False keeps the name sheet open, just as a refused name does.
            if (!w) return false;
            auto& organization = w->organization();
            if (!organization.createWorkspace(name)) return false;
            if (organization.loaded()) {
                // Taken after createWorkspace(), so the commit that switches the mode also carries
                // the workspace just made. A copy from before it would undo the creation.
                auto copy = organization.value();
                copy.overviewMode = WorkspaceOverviewMode::workspaces;
                organization.commit(std::move(copy));
            }
            workspaceSelectionChanged(*w);
            return true;
        }});
    }, header_);
    create_->setObjectName("createWorkspace");
    headerRow->addWidget(create_);
    column->addWidget(header_);

    visibility_ = new QWidget(this);
    auto* visibilityRow = new QHBoxLayout(visibility_);
    visibilityRow->setContentsMargins(0, 0, 0, 0);
    visibilityRow->setSpacing(10);
    // Works as a switch over all the workspaces: with at least one hidden it passes true and asks
    // for all to be visible, with none hidden it passes false.
    all_ = new WorkspacePill(q(setup.text("organization.all")), true, std::nullopt, [this] {
        auto& w = context_.workspace;
        auto& organization = w.organization();
        const auto& value = organization.value();
        const bool anyHidden = std::any_of(value.workspaces.begin(), value.workspaces.end(), [&](const NamedWorkspace& n) {
            return value.hiddenWorkspaceIDs.contains(n.id);
        });
        organization.setAllWorkspacesVisible(anyHidden);
        workspaceSelectionChanged(w);
    }, visibility_);
    all_->setObjectName("allWorkspaces");
    visibilityRow->addWidget(all_);
    auto* divider = new QFrame(visibility_);
    divider->setFixedSize(1, 26);
    divider->setStyleSheet("background: rgba(61,214,201,31);");
    visibilityRow->addWidget(divider);
    pillScroll_ = new QScrollArea(visibility_);
    pillScroll_->setFrameShape(QFrame::NoFrame);
    pillScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pillScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pillScroll_->setWidgetResizable(true);
    pillScroll_->setStyleSheet("QScrollArea { background: transparent; }");
    pillScroll_->viewport()->setAutoFillBackground(false);
    // The wheel events arrive at the viewport and not at the scroll area, so the filter sits
    // there.
    pillScroll_->viewport()->installEventFilter(this);
    auto* pillHolder = new QWidget;
    pillHolder->setAutoFillBackground(false);
    pillRow_ = new QHBoxLayout(pillHolder);
    pillRow_->setContentsMargins(0, 2, 0, 2);
    pillRow_->setSpacing(9);
    // The stretch stays last and keeps the pills to the left. New pills are inserted by index in
    // front of it.
    pillRow_->addStretch(1);
    pillScroll_->setWidget(pillHolder);
    visibilityRow->addWidget(pillScroll_, 1);
    column->addWidget(visibility_);

    error_ = new QWidget(this);
    auto* errorRow = new QHBoxLayout(error_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(12);
    errorLabel_ = new RowWrappingLabel(error_);
    dressLabel(errorLabel_, {}, systemFont(11), Palette::systemOrange());
    errorLabel_->setObjectName("organizationError");
    errorLabel_->setWordWrap(true);
    errorRow->addWidget(errorLabel_);
    // The flag blocks a second load while one is running. The refresh() before the load disables
    // the button and shows the spinner; the one in the callback restores both.
    retry_ = new SecondaryButton(q(setup.text("organization.retry")), [this] {
        if (retrying_) return;
        // Set before load() is called, so that even a callback run at once would clear it
        // afterwards and not be overwritten.
        retrying_ = true;
        refresh();
        // A QPointer becomes null when the browser is destroyed, which the callback tests before
        // touching any member.
        QPointer<ProjectWorkspaceBrowser> self(this);
        // The load finishes even when the browser has gone.
        context_.workspace.organization().load(context_.workspace.overview().projects(), [self] {
            if (!self) return;
            self->retrying_ = false;
            self->refresh();
        });
    }, error_);
    retry_->setObjectName("retry");
    errorRow->addWidget(retry_);
    spinner_ = new QProgressBar(error_);
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(48, 6);
    spinner_->setTextVisible(false);
    errorRow->addWidget(spinner_);
    errorRow->addStretch(1);
    column->addWidget(error_);

    // Just these three names feed what refresh() reads from the organization; other changes cause
    // no work here.
    connections_.push_back(workspace.organization().changed.connect([this](std::string_view name) {
        if (name == "value" || name == "loaded" || name == "errorKey") refresh();
    }));
    connections_.push_back(workspace.overview().changed.connect([this](std::string_view name) {
        if (name == "projects") refresh();
    }));
    // The segment titles are set here and not in refresh(), since they change with the setup model
    // and not with the organization.
    connections_.push_back(setup.changed.connect([this] {
        auto& s = context_.model;
        mode_->setTitles({q(s.text("organization.projects_tab")), q(s.text("organization.workspaces_tab"))});
        refresh();
    }));
    refresh();
}

bool ProjectWorkspaceBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pillScroll_->viewport() && event->type() == QEvent::Wheel) {
        // The pill row has no scroll bar: the wheel moves it sideways.
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Touchpads report pixels, which are used as they are. Otherwise the angle is divided by
        // four: a common wheel notch of 120 moves the row by 30 pixels.
        const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() / 4 : wheel->pixelDelta();
        // A sideways movement wins; without one the vertical movement stands in. A notch downwards
        // gives -30, and subtracting it moves the row 30 pixels further right.
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        auto* bar = pillScroll_->horizontalScrollBar();
        bar->setValue(bar->value() - step);
        // Reported as handled, so the scroll area does not act on the same movement as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Brings every changing part of the browser in line with the models. It keeps no state of its own
// between calls apart from the pills, so it may be run at any time and repeated without harm.
void ProjectWorkspaceBrowser::refresh() {
    auto& workspace = context_.workspace;
    auto& setup = context_.model;
    auto& organization = workspace.organization();
    const auto& value = organization.value();
    const bool workspacesMode = value.overviewMode == WorkspaceOverviewMode::workspaces;
    mode_->setSelection(workspacesMode ? "workspaces" : "projects");
    create_->setText(symbol("plus") + " " + q(setup.text("organization.create_workspace")));
    create_->setVisible(workspacesMode);
    // Before loading, the header and the pills are disabled. The error row is separate from both,
    // so its retry button can still be pressed.
    header_->setEnabled(organization.loaded());
    visibility_->setVisible(workspacesMode);
    visibility_->setEnabled(organization.loaded());
    // "All" is on exactly when no listed workspace is hidden, which also holds for an empty list.
    // Ids are checked from the list's side, so a hidden id without a workspace does not count.
    const bool noneHidden = std::none_of(value.workspaces.begin(), value.workspaces.end(), [&](const NamedWorkspace& n) {
        return value.hiddenWorkspaceIDs.contains(n.id);
    });
    all_->setChecked(noneHidden);
    all_->setText(q(setup.text("organization.all")));
    // The pills there are show the workspaces in place; only those left
    // over go.
    while (pills_.size() > value.workspaces.size()) {
        discardInWindow(pills_.back());
        pills_.pop_back();
    }
    // Every pill's count in one pass: each workspace's ordered projects,
    // asked for one by one, copied all 2,000 projects for a dozen pills.
    std::map<UUID, int> counts;
    // A project listed twice is counted once: insert() reports false for the second, and the count
    // is left alone.
    std::unordered_set<UUID> seen;
    for (const auto& p : workspace.overview().projects())
        if (seen.insert(p.id()).second) ++counts[value.workspaceID(p.id())];
    std::size_t at = 0;
    for (const auto& named : value.workspaces) {
        const UUID id = named.id;
        // The map makes a missing entry as 0, which is what a workspace without projects should
        // show.
        const int count = counts[id];
        const bool shown = !value.hiddenWorkspaceIDs.contains(id);
        // Captures the id by value, because the loop's reference into the model's value does not
        // last until the click.
        auto toggle = [this, id] {
            context_.workspace.organization().toggleWorkspaceVisibility(id);
            workspaceSelectionChanged(context_.workspace);
        };
        WorkspacePill* pill = nullptr;
        // Pills are reused by position and not by workspace. After a reorder the first pill simply
        // presents the new first workspace, and its action changes with it.
        if (at < pills_.size()) {
            pill = pills_[at];
            pill->present(q(named.name), shown, count, std::move(toggle));
        } else {
            pill = new WorkspacePill(q(named.name), shown, count, std::move(toggle));
            // The index equals the number of pills already in place, so the new one lands behind
            // them and before the stretch.
            pillRow_->insertWidget(static_cast<int>(at), pill);
            pills_.push_back(pill);
        }
        setPlainTip(pill, q(named.name));
        ++at;
    }
    const auto& key = organization.errorKey();
    error_->setVisible(key.has_value());
    if (key) errorLabel_->setText(symbol("exclamationmark.triangle") + " " + q(setup.text(*key)));
    // Retry is offered just while nothing is loaded. An error that comes up after loading is shown
    // without it.
    retry_->setVisible(!organization.loaded());
    retry_->setEnabled(!retrying_);
    spinner_->setVisible(retrying_);
}

// ---- the area ---------------------------------------------------------------------------------------

WorkspaceProjectArea::WorkspaceProjectArea(MainWindowPageContext& context, NamedWorkspace item, QWidget* parent)
    : QWidget(parent), context_(context), item_(std::move(item)) {
    // Builds the frame and the header but leaves the texts empty and shows no content: present()
    // has to be called before the area is complete.
    setObjectName("workspaceArea");
    setAcceptDrops(true);
    // An area grows by a row of cards at a time while thousands fill in:
    // only what it uncovers is painted then, not the cards already on
    // screen (its edge is mended in `resizeEvent`).
    setAttribute(Qt::WA_StaticContents);
    column_ = new OverviewColumnQtLayout(this, 14);
    column_->setContentsMargins(14, 14, 14, 14);
    auto& setup = context_.model;

    header_ = new QWidget(this);
    header_->setObjectName("areaHeader");
    header_->installEventFilter(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(11);
    // The drag payload is fixed here from the workspace's id, while presentHeader() may later
    // bring a new name or count. An area therefore has to stay with the same workspace for its
    // whole life.
    auto* handle = new DragHandle(OrganizationDragPayload::workspace(item_.id).encoded(), QSize(26, 28), header_);
    handle->setObjectName("workspaceHandle");
    handle->setFont(systemFont(13));
    handle->setToolTip(q(setup.text("organization.workspace_reorder_hint")));
    handle->setAccessibleName(q(setup.text("organization.workspace_reorder_hint")));
    handle_ = handle;
    row->addWidget(handle);
    icon_ = plainLabel({}, systemFont(15), Palette::accent(), header_);
    icon_->setObjectName("workspaceIcon");
    row->addWidget(icon_);
    // One line, ended with "…" where the header cuts it; the tooltip holds the whole name.
    name_ = elidingLabel({}, systemFont(17, QFont::DemiBold), Palette::primaryText(), header_);
    name_->setObjectName("workspaceName");
    // The name's own width is left out of the layout, so a long name cannot widen the area. The
    // stretch of 1 then gives it whatever the other items leave.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name_, 1);
    count_ = badge({}, systemFont(11, QFont::DemiBold), 7, 4, header_);
    count_->setObjectName("workspaceCount");
    row->addWidget(count_);
    row->addSpacing(12);
    options_ = new QToolButton(header_);
    options_->setObjectName("workspaceOptions");
    options_->setAutoRaise(true);
    options_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    options_->setPopupMode(QToolButton::InstantPopup);
    options_->setStyleSheet("QToolButton { border: none; padding: 5px 0; } QToolButton::menu-indicator { image: none; width: 0; }");
    options_->setFont(systemFont(12));
    auto* menu = new QMenu(options_);
    // Filled on each opening, so the enabled state of the moves follows the current order and the
    // texts the current language.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        fillMenu(menu);
    });
    options_->setMenu(menu);
    row->addWidget(options_);
    column_->addWidget(header_);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet("background: rgba(61,214,201,31);");
    column_->addWidget(divider);

    // The jump marker is workspace-wide, so every area hears of each change and asks for itself
    // whether it is meant. The description tells assistive tools what the accent border shows.
    connections_.push_back(context_.workspace.changed.connect([this](std::string_view name) {
        if (name == "overviewWorkspaceJump") {
            setAccessibleDescription(jumpMarked() ? QStringLiteral("selected") : QString());
            update();
        }
    }));
    connections_.push_back(context_.workspace.organization().changed.connect([this](std::string_view name) {
        if (name == "loaded") header_->setEnabled(context_.workspace.organization().loaded());
    }));
}

// True when a jump is set and names this area; without a jump nothing is marked.
bool WorkspaceProjectArea::jumpMarked() const {
    const auto& jump = context_.workspace.overviewWorkspaceJump();
    return jump && *jump == item_.id;
}

// Keeps the item and the number of projects, so retranslate() can set the header again without
// being given either.
void WorkspaceProjectArea::presentHeader(const NamedWorkspace& item, std::size_t projects) {
    auto& setup = context_.model;
    item_ = item;
    projects_ = projects;
    icon_->setText(symbol(item_.isGlobal() ? "globe" : "square.stack.3d.up"));
    setPlainLine(name_, q(item_.name));
    setPlainTip(name_, q(item_.name));
    // Written by the user's locale: 2000 appears as "2,000" in American English.
    count_->setText(QLocale().toString(qlonglong(projects)));
    handle_->setToolTip(q(setup.text("organization.workspace_reorder_hint")));
    handle_->setAccessibleName(q(setup.text("organization.workspace_reorder_hint")));
    options_->setText(symbol("slider.horizontal.3") + " " + q(setup.text("overview.tool.manage")));
    options_->setAccessibleName(q(setup.text("organization.workspace_options", item_.name)));
    header_->setEnabled(context_.workspace.organization().loaded());
}

void WorkspaceProjectArea::retranslate() {
    // A grid needs nothing more here than its header: the cards in it are left untouched.
    presentHeader(item_, projects_);
    // The empty panel is only texts: it is made anew.
    if (empty_) present(item_, {}, {});
}

// Replaces the area's content. With projects it makes an empty grid and hands it to `take`, which
// is to fill it; without projects `take` is not called, which is why retranslate() may pass an
// empty one.
void WorkspaceProjectArea::present(const NamedWorkspace& item, const std::vector<VelmarProject>& projects, const GridTaker& take) {
    auto& setup = context_.model;
    presentHeader(item, projects.size());

    QWidget* content = nullptr;
    // Cards still in the old grid move on later in this turn.
    const bool holdsCards = grid_ && grid_->count() > 0;
    // Both pointers lead into the content about to go, so they are cleared first. Then one of them
    // is set again, depending on whether there are projects.
    empty_ = nullptr;
    grid_ = nullptr;
    if (!projects.empty()) {
        content = new QWidget(this);
        content->setAttribute(Qt::WA_StaticContents);
        auto* layout = new BandedProjectOverviewQtLayout(nullptr, 18);
        content->setLayout(layout);
        grid_ = layout;
        take(*layout);
    } else {
        // An active search explains the missing cards differently: the texts then speak of no
        // results and not of an empty workspace.
        const bool searching = !context_.workspace.projectQuery().empty();
        auto* panel = new QFrame(this);
        panel->setObjectName("workspaceEmpty");
        // The 24 stands for the panel's upper and lower margin of 12 each, leaving at least 104
        // for the texts.
        panel->setMinimumHeight(104 + 24);
        // Bound to the object name, because the labels inside are frames too and a plain QFrame
        // rule would draw the dashed border around each of them.
        panel->setStyleSheet("QFrame#workspaceEmpty { background: rgba(14,17,22,115); border: 1px dashed rgba(255,255,255,26);"
                             " border-radius: 12px; }");
        auto* l = new QVBoxLayout(panel);
        l->setContentsMargins(12, 12, 12, 12);
        l->setSpacing(8);
        l->setAlignment(Qt::AlignCenter);
        auto* glyph = plainLabel(symbol("folder.badge.plus"), systemFont(24), Palette::secondaryText(), panel);
        auto* title = plainLabel(q(setup.text(searching ? "projects.no_results" : "organization.workspace_empty")),
                                 systemFont(13, QFont::Medium), Palette::primaryText(), panel);
        title->setObjectName("emptyTitle");
        auto* hint = plainLabel(q(setup.text(searching ? "projects.no_results_hint" : "organization.workspace_empty_hint")),
                                systemFont(11), Palette::secondaryText(), panel);
        hint->setObjectName("emptyHint");
        hint->setWordWrap(true);
        for (auto* w : {glyph, title, hint}) {
            // Appended to the style the label already has, so its own rules are kept.
            w->setStyleSheet(w->styleSheet() + "border: none; background: transparent;");
            w->setAlignment(Qt::AlignCenter);
            l->addWidget(w);
        }
        content = panel;
        empty_ = panel;
    }
    // The grid or the empty panel is the column's last item.
    if (content_) {
        column_->removeWidget(content_);
        // Deleted, not taken out of the window first, once no card is left
        // in it: taking it out walks the window's whole focus chain.
        if (holdsCards) discard(content_);
        else discardNow(content_);
    }
    // The old content has left the layout by now, so the new one takes its place below the header
    // and the divider.
    column_->addWidget(content);
    content_ = content;
    update();
}

// Adds entries to the menu it is given and does not clear it: the options menu is cleared by its
// caller, and the context menu is new each time.
void WorkspaceProjectArea::fillMenu(QMenu* menu) {
    auto& setup = context_.model;
    auto& organization = context_.workspace.organization();
    using Kind = WorkspaceActionEntry::Kind;
    const UUID id = item_.id;
    for (const auto& entry : workspaceActions(item_, organization.value().workspaces)) {
        QAction* action = nullptr;
        switch (entry.kind) {
            case Kind::rename:
                action = menu->addAction(symbol("pencil") + " " + q(setup.text("organization.rename_workspace")));
                connect(action, &QAction::triggered, this, [this] { requestRename(); });
                break;
            case Kind::moveEarlier:
                action = menu->addAction(symbol("arrow.up") + " " + q(setup.text("organization.move_earlier")));
                // The id is captured by value when the menu is filled, so the move concerns the
                // workspace the menu was opened for.
                connect(action, &QAction::triggered, this, [this, id] { context_.workspace.organization().moveWorkspace(id, -1); });
                break;
            case Kind::moveLater:
                action = menu->addAction(symbol("arrow.down") + " " + q(setup.text("organization.move_later")));
                connect(action, &QAction::triggered, this, [this, id] { context_.workspace.organization().moveWorkspace(id, 1); });
                break;
            case Kind::divider: menu->addSeparator(); break;
            case Kind::remove:
                action = menu->addAction(symbol("trash") + " " + q(setup.text("organization.delete_workspace")));
                connect(action, &QAction::triggered, this, [this] { requestDelete(); });
                break;
        }
        // A divider leaves the action null and has no state to set.
        if (action) action->setEnabled(entry.enabled);
    }
}

// Passing the item along makes the sheet a rename sheet with the present name filled in. The
// callback holds the id and a weak model, not the area, which may be rebuilt while the sheet is
// open.
void WorkspaceProjectArea::requestRename() {
    std::weak_ptr<WorkspaceModel> alive = context_.workspace.weak_from_this();
    const UUID id = item_.id;
    context_.namingWorkspace.set(WorkspaceNameRequest{UUID::random(), item_, [alive, id](const std::string& name) {
        auto w = alive.lock();
        // A model that has gone counts as a refusal, so the sheet stays open.
        return w && w->organization().renameWorkspace(id, name);
    }});
}

// Only places the request; nothing is deleted until its callback is run by the confirmation.
void WorkspaceProjectArea::requestDelete() {
    std::weak_ptr<WorkspaceModel> alive = context_.workspace.weak_from_this();
    const UUID id = item_.id;
    context_.deletingWorkspace.set(WorkspaceDeletionRequest{item_, [alive, id] {
        auto w = alive.lock();
        if (!w) return;
        auto& organization = w->organization();
        if (organization.loaded()) {
            // Copied on confirmation and not when the request was made, so anything committed
            // while the question stood open is kept.
            auto copy = organization.value();
            copy.deleteWorkspace(id);
            organization.commit(std::move(copy));
        }
        w->raiseNavigationRevision();
    }});
}

bool WorkspaceProjectArea::eventFilter(QObject* watched, QEvent* event) {
    // The header's enabled state follows the loaded organization, so a right click before loading
    // opens no menu and is passed on.
    if (watched == header_ && event->type() == QEvent::ContextMenu && header_->isEnabled()) {
        QMenu menu;
        fillMenu(&menu);
        // exec() returns after the menu has closed, which is what allows the menu to live on the
        // stack.
        menu.exec(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void WorkspaceProjectArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool marked = dropTargeted_ || jumpMarked();
    const double line = marked ? 2 : 1;
    // Half the line width inward keeps the whole stroke inside the widget: 1 pixel for the marked
    // line of 2, half a pixel for the plain line of 1.
    const QRectF r = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    p.setPen(Qt::NoPen);
    // The card colour's own opacity is scaled, not replaced: 0.8 would become 0.44.
    p.setBrush(alpha(Palette::card(), Palette::card().alphaF() * 0.55));
    p.drawRoundedRect(r, 18, 18);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(marked ? Palette::accent() : Palette::white(0.16), line));
    p.drawRoundedRect(r, 18, 18);
}

void WorkspaceProjectArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize before = event->oldSize();
    // With static contents Qt keeps the old pixels on a resize. A new width moves the right edge
    // and its corners, so everything is painted again; the same goes for the first size, when the
    // old one is not valid.
    if (!before.isValid() || before.width() != width()) {
        update();
        return;
    }
    // The rounded lower edge moved: where it was, or where it is now, is
    // painted again; what the area uncovered is painted by Qt.
    const int edge = 18 + 2;
    // Growing from 300 to 420 repaints the strip from 280 to 300, where the old edge would
    // otherwise stay behind as a line across the area. Shrinking from 420 to 300 repaints the same
    // strip, now to draw the new edge.
    if (before.height() != height()) update(QRect(0, std::min(before.height(), height()) - edge, width(), edge));
}

// Any text is accepted and marked at this point. Whether it is a payload that fits is decided in
// dropEvent(), so a foreign text lights up the border but changes nothing.
void WorkspaceProjectArea::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasText()) return;
    // Without accepting here, Qt would send this area no drop.
    event->acceptProposedAction();
    dropTargeted_ = true;
    update();
}

void WorkspaceProjectArea::dragLeaveEvent(QDragLeaveEvent*) {
    dropTargeted_ = false;
    update();
}

void WorkspaceProjectArea::dropEvent(QDropEvent* event) {
    // A drop comes in place of a leave event, so the mark has to be cleared here as well, and
    // before any return.
    dropTargeted_ = false;
    update();
    if (!event->mimeData()->hasText()) return;
    if (dropOnWorkspaceArea(context_.workspace, item_.id, {event->mimeData()->text().toStdString()})) {
        event->acceptProposedAction();
    } else {
        // Tells the source of the drag that nothing was taken.
        event->ignore();
    }
}

}  // namespace Velmarix
