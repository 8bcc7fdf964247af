/*
 * Builds the project's bar as one replaceable row of widgets: makeRow() makes the whole row in a
 * titled or a glyph-only form, and place() decides which form the current width allows. The
 * constructor measures the titled form once, and each resize compares against that number, so a
 * row is rebuilt when the width crosses the limit and not on every step of a drag. Menu entries
 * and button actions hold copies of the project and pointers to the workspace and setup models, so
 * those models must outlive whatever can still run an action. Changes to the organization follow
 * one pattern: copy the current value, alter the copy, commit it.
 */
#include "Velmarix/Overview/views/ProjectTerminalToolbar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Overview/views/OverviewActions.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using Entry = OverviewMenuEntry;

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Both models are kept by reference and must outlive the bar. The layout has to exist before
// place() runs, because place() adds the row to it.
ProjectTerminalToolbar::ProjectTerminalToolbar(VelmarCore::VelmarProject project, WorkspaceModel& workspace,
                                               VelmarOnboarding::OnboardingModel& setup, Callbacks callbacks,
                                               QWidget* parent)
    : QWidget(parent), project_(std::move(project)), workspace_(workspace), setup_(setup), callbacks_(std::move(callbacks)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    // A titled row is made just to be measured and is then discarded. The 32 added to its width is
    // the layout's left and right margin, 16 each: a row that wants 868 needs a bar of 900.
    auto* titled = makeRow(true);
    titledWidth_ = titled->sizeHint().width() + 32;
    discard(titled);
    place();
}

// False while this project's id is among those starting or while a scan runs. makeRow() reads the
// answer once, so the add button keeps it for as long as that row stands.
bool ProjectTerminalToolbar::addEnabled() const {
    return !workspace_.overview().starting().contains(project_.id()) && !setup_.isScanning.get();
}

// A harness other than "opencode" leaves the agent entry enabled; with "opencode" it also needs
// the local configuration to be ready. The actions capture no `this`, so a menu may keep them
// after the bar has gone.
std::vector<Entry> ProjectTerminalToolbar::addEntries() const {
    const bool agentReady = project_.harnessID() != "opencode" || setup_.localConfigurationReady();
    auto* workspace = &workspace_;
    auto* setup = &setup_;
    const auto project = project_;
    return {Entry::makeAction(setup_.text("persona.add_agent"), "cpu", agentReady,
                              [workspace, setup] { OverviewActions::startAgentInProject(*workspace, *setup); }),
            Entry::makeAction(setup_.text("launch.configure"), "slider.horizontal.3", true,
                              [workspace, project] { workspace->setAgentCreationProject(project); }),
            Entry::makeAction(setup_.text("persona.add_persona"), "person.crop.square", true,
                              [workspace, project] { workspace->setPersonaCreationProject(project); }),
            Entry::makeAction(setup_.text("terminal.add"), "terminal", true, [workspace, setup, project] {
                OverviewActions::startTerminal(*workspace, project, *setup, false);
            })};
}

// Puts the bar's own settings entry behind a separator after the launch entries. The callback is
// captured by copy and tested when run, since a caller may leave it empty.
std::vector<Entry> ProjectTerminalToolbar::appletEntries() const {
    auto entries = OverviewActions::appletLaunchEntries(workspace_, project_, "");
    entries.push_back(Entry::separator());
    entries.push_back(Entry::makeAction(setup_.text("overview.applet_actions"), "", true, [cb = callbacks_.appletSettings] {
        if (cb) cb();
    }));
    return entries;
}

// The list of workspaces and the checkmark on the current one are taken when the row is made,
// while the actions look up the organization's value again when they run.
std::vector<Entry> ProjectTerminalToolbar::manageEntries() const {
    auto* organization = &workspace_.organization();
    const auto projectID = project_.id();
    std::vector<Entry> workspaces;
    const auto current = organization->value().workspaceID(projectID);
    for (const auto& named : organization->value().workspaces)
        workspaces.push_back(Entry::makeAction(named.name, named.id == current ? "checkmark" : "square.stack.3d.up", true,
                                               [organization, projectID, id = named.id] {
                                                   // The entry may be chosen long after it was made, so
                                                   // the loaded state is tested at that moment and an
                                                   // organization that is not loaded is left alone.
                                                   if (!organization->loaded()) return;
                                                   // The copy is taken on the click, not when the menu
                                                   // was made, so changes committed in between are
                                                   // kept.
                                                   auto copy = organization->value();
                                                   copy.assign(projectID, id);
                                                   organization->commit(std::move(copy));
                                               }));
    return {Entry::makeAction(setup_.text("projects.edit"), "slider.horizontal.3", true,
                              [cb = callbacks_.edit] {
                                  if (cb) cb();
                              }),
            Entry::makeSubmenu(setup_.text("organization.move_to_workspace"), std::move(workspaces)),
            Entry::makeAction(setup_.text("organization.move_earlier"), "arrow.left", true,
                              [organization, projectID] { organization->moveProject(projectID, -1); }),
            Entry::makeAction(setup_.text("organization.move_later"), "arrow.right", true,
                              [organization, projectID] { organization->moveProject(projectID, 1); }),
            Entry::separator(),
            Entry::makeAction(setup_.text("projects.delete"), "trash", true,
                              [cb = callbacks_.remove] {
                                  if (cb) cb();
                              },
                              true)};
}

// The new row is a child of the bar but not yet in its layout: the caller either places it or
// discards it. `titles` controls the text on the tools and on the applet and add menus; the manage
// menu stays a glyph in both forms.
QWidget* ProjectTerminalToolbar::makeRow(bool titles) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const QColor color = projectColor(project_.colorHex());
    auto* title = new QWidget(row);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(10);
    auto* dot = plainLabel(QStringLiteral("●"), systemFont(9), color, title);
    titleRow->addWidget(dot);
    auto* names = new QWidget(title);
    auto* namesColumn = new QVBoxLayout(names);
    namesColumn->setContentsMargins(0, 0, 0, 0);
    namesColumn->setSpacing(3);
    auto* name = elidingLabel(QString(), systemFont(16, QFont::DemiBold), Palette::primaryText(), names);
    setWholeLine(name, q(project_.name()));
    namesColumn->addWidget(name);
    auto* count = plainLabel(q(setup_.text("terminal.project_sessions",
                                           static_cast<int>(workspace_.terminals().projectResourceCount()))),
                             systemFont(11), Palette::secondaryText(), names);
    count->setObjectName("projectSessions");
    namesColumn->addWidget(count);
    titleRow->addWidget(names);
    // With button titles the name block stays between 80 and 240 pixels, so a long project name is
    // elided and cannot push up the width measured for the titled row. Without titles just the
    // lower bound holds.
    title->setMinimumWidth(80);
    if (titles) title->setMaximumWidth(240);
    layout->addWidget(title);
    layout->addStretch(1);

    // Captures by reference, which works because the helper is called while makeRow() is still
    // running. The actions handed to it outlive this call and therefore capture by value.
    auto tool = [&](OverviewProjectTool kind, const char* glyph, std::function<void()> action) {
        const std::string nameKey = "overview.tool." + OverviewProjectTools::rawValue(kind);
        // Left without a value in the glyph-only form. The tooltip and the accessible name below
        // carry the tool's name in both forms.
        std::optional<std::string> shown;
        if (titles) shown = kind == OverviewProjectTool::git ? std::string("Git") : setup_.text(nameKey);
        auto* button = new TerminalToolButton({glyph, shown}, std::move(action), row);
        button->setToolTip(plainTip(q(setup_.text(nameKey) + " \u00B7 " + project_.name())));
        button->setAccessibleName(q(setup_.text(nameKey)));
        button->setObjectName(q("tool:" + OverviewProjectTools::rawValue(kind)));
        return button;
    };
    auto* workspace = &workspace_;
    const auto project = project_;
    auto* tools = new QWidget(row);
    auto* toolsRow = new QHBoxLayout(tools);
    toolsRow->setContentsMargins(0, 0, 0, 0);
    toolsRow->setSpacing(4);
    toolsRow->addWidget(tool(OverviewProjectTool::files, "folder", [workspace, project] {
        workspace->openEditor(project, std::nullopt, true);
    }));
    toolsRow->addWidget(tool(OverviewProjectTool::notes, "note.text", [workspace, project] { workspace->openNotes(project, true); }));
    toolsRow->addWidget(tool(OverviewProjectTool::git, "arrow.triangle.branch",
                             [workspace, project] { OverviewActions::openGit(*workspace, project, true); }));
    toolsRow->addWidget(tool(OverviewProjectTool::editor, "curlybraces",
                             [workspace, project] { workspace->openEditor(project, std::nullopt, true); }));
    // A menu gets its entries in one of two ways: a finished list, as for add and manage, or
    // `makeEntries`, as for applets, which passes an empty list beside it.
    auto menu = [&](const char* glyph, std::string title, bool shown, std::vector<Entry> entries, bool enabled, const char* id,
                    QColor tint = Palette::primaryText(), std::function<std::vector<Entry>()> makeEntries = {}) {
        OverviewMenuButton::Configuration c;
        c.symbol = glyph;
        c.title = std::move(title);
        c.showsTitle = shown;
        c.enabled = enabled;
        c.entries = std::move(entries);
        c.makeEntries = std::move(makeEntries);
        auto* button = new OverviewMenuButton(std::move(c), row);
        button->useToolbarStyle(tint);
        button->setObjectName(id);
        return button;
    };
    // Made when the menu opens: the launch actions change while the bar
    // stays, and nothing rebuilds the bar for them.
    toolsRow->addWidget(menu("square.grid.2x2", setup_.text("overview.tool.applets"), titles, {}, true, "applets",
                             Palette::primaryText(), [this] { return appletEntries(); }));
    layout->addWidget(tools);
    auto separator = [&] {
        auto* line = new QWidget(row);
        line->setFixedSize(1, 22);
        line->setStyleSheet("background: rgba(255,255,255,26);");
        return line;
    };
    layout->addWidget(separator());
    auto* add = new QWidget(row);
    auto* addRow = new QHBoxLayout(add);
    addRow->setContentsMargins(0, 0, 0, 0);
    addRow->setSpacing(4);
    addRow->addWidget(menu("plus", setup_.text("persona.add_named", project_.name()), titles, addEntries(), addEnabled(), "add",
                         color));
    auto* organization = &workspace_.organization();
    // Stores a default-made pane layout under the project's id, replacing the one held there.
    auto* reset = new TerminalToolButton({"arrow.counterclockwise"}, [organization, id = project_.id()] {
        organization->setLayout(VelmarCore::ProjectPaneLayout(), id);
    }, row);
    reset->setObjectName("resetLayout");
    reset->setToolTip(q(setup_.text("organization.reset_layout")));
    addRow->addWidget(reset);
    layout->addWidget(add);
    layout->addWidget(separator());
    layout->addWidget(menu("slider.horizontal.3", setup_.text("overview.tool.manage"), false, manageEntries(), true, "manage"));
    auto* detach = new TerminalToolButton({"xmark"}, [workspace] { workspace->terminals().close(); }, row);
    detach->setObjectName("detach");
    const auto hint = setup_.text("terminal.detach_hint");
    // There may be no hotkey store; the tooltip is then the bare hint.
    auto* hotkeys = workspace_.hotkeys();
    detach->setToolTip(plainTip(q(hotkeys ? hotkeys->help(hint, HotkeyAction::detach,
                                                          setup_.language() == VelmarOnboarding::AppLanguage::german)
                                          : hint)));
    detach->setAccessibleName(q(setup_.text("terminal.detach")));
    layout->addWidget(detach);
    return row;
}

// The limit itself counts as wide enough: with a titled width of 900, a bar of 900 shows titles
// and one of 899 does not. A width of 0 is also treated as wide enough.
void ProjectTerminalToolbar::place() {
    const bool titles = width() == 0 || width() >= titledWidth_;
    // The test of row_ matters on the first call: showsTitles_ starts out true, so comparing the
    // flag alone would return before a row was ever made.
    if (row_ && titles == showsTitles_) return;
    showsTitles_ = titles;
    if (row_) discard(row_);
    row_ = makeRow(titles);
    layout()->addWidget(row_);
    // A child made after its parent is on screen starts hidden, so the new row is shown
    // explicitly.
    row_->show();
}

void ProjectTerminalToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ProjectTerminalToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::sidebar());
    // Drawn after the background so that the one-pixel line in the project's colour stays on top
    // of it.
    p.fillRect(QRect(0, height() - 1, width(), 1), withOpacity(projectColor(project_.colorHex()), 0.16));
}

}  // namespace Velmarix
