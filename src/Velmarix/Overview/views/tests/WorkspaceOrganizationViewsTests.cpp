// The named-workspace views on the real organization model and store: the
// browser in the overview header, the name sheet, the areas with their
// synthesised drops, the actions menu and the delete confirmation.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QScrollArea>
#include <QScrollBar>

#include "OutsideTextChecks.h"
#include "AreaOrder.h"
#include "PagesFixture.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Organization/OrganizationDragPayload.h"
#include "Velmarix/Organization/ProjectOrganizationModel.h"
#include "Velmarix/Overview/views/OverviewPage.h"
#include "Velmarix/Overview/views/ProjectOverviewCard.h"
#include "Velmarix/Overview/views/WorkspaceOrganizationViews.h"

using namespace VelmarixTesting;
using namespace Velmarix;
using VelmarCore::NamedWorkspace;
using VelmarCore::WorkspaceOverviewMode;

namespace {

// Each call draws a new random id, so a test has to keep the returned project and ask it for its
// id; building "Papa" twice gives two different projects.
VelmarProject project(const std::string& name) {
    return VelmarProject(UUID::random(), name, name.substr(0, 3), "3366FF", "/tmp/" + name, "claude", 10, {}, {});
}

// Global and then A, B, C, D, named by their first letter.
std::string workspaceOrder(const ProjectOrganizationModel& organization) {
    // Global is left out, so the string tells only how the others stand to each other. Names
    // sharing a first letter could not be told apart.
    std::string out;
    for (const auto& w : organization.value().workspaces)
        if (!w.isGlobal()) out += w.name.substr(0, 1);
    return out;
}

// A missing name is recorded with ADD_FAILURE because the fatal checks need a function that
// returns nothing. The random id handed back matches no workspace, so the test goes on without
// touching a wrong one.
UUID named(const ProjectOrganizationModel& organization, const std::string& name) {
    for (const auto& w : organization.value().workspaces)
        if (w.name == name) return w.id;
    ADD_FAILURE() << name;
    return UUID::random();
}

// Sends the enter and the drop straight to the target, with no drag under way. sendEvent returns
// only after the handlers have run, so the mime data may live on the stack. Unlike in a real drag,
// the drop is sent even if the enter was not accepted.
void synthesisedDrop(QWidget* target, const std::string& text, bool* accepted = nullptr) {
    QMimeData data;
    data.setText(QString::fromStdString(text));
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    if (accepted) *accepted = drop.isAccepted();
}

}  // namespace

TEST(WorkspaceDrops, InsertionPointIsAPureFunction) {
    const UUID a = UUID::random(), b = UUID::random(), c = UUID::random(), d = UUID::random();
    const std::vector<UUID> ids{a, b, c, d};
    struct Case {
        UUID target, dragged;
        std::optional<UUID> before;
    };
    // The direction of the move decides the side. a dropped on c moves forward and lands behind
    // it, so before d; d dropped on b moves back and lands before b. a dropped on d has nothing
    // after it, so the answer is empty and means the end. A dragged id that is not in the list
    // goes before the target.
    for (const auto& step : std::vector<Case>{{c, a, d}, {b, d, b}, {d, a, std::nullopt}, {a, c, a},
                                              {a, UUID::random(), a}, {UUID::random(), a, std::nullopt}}) {
        // An unknown target goes before itself: the model then finds nothing to move before.
        const auto expected = step.before ? step.before : (std::find(ids.begin(), ids.end(), step.target) == ids.end()
                                                               ? std::optional(step.target)
                                                               : std::nullopt);
        // The random target cannot be written a second time in the table, so its nullopt is turned
        // into the target's own id. For d, which is in the list, nullopt stays and means the end.
        EXPECT_EQ(workspaceDropBefore(ids, step.target, step.dragged), expected);
    }
}

TEST(WorkspaceDrops, ReorderWorkspacesAndMoveProjectsIntoThem) {
    PagesWorld w;
    auto p = project("Papa"), r = project("Romeo");
    w.load({p, r});
    auto& workspace = w.workspace();
    auto& organization = workspace.organization();
    for (std::string name : {"A", "B", "C", "D"}) ASSERT_TRUE(organization.createWorkspace(name));
    // Names are looked up on each call and the payload is encoded to text, so the drop takes the
    // same form as one coming from a widget.
    auto drop = [&](const std::string& dragged, const std::string& on) {
        return dropOnWorkspaceArea(workspace, named(organization, on),
                                   {OrganizationDragPayload::workspace(named(organization, dragged)).encoded()});
    };
    struct Case {
        std::string dragged, on;
        bool taken;
        std::string after;
    };
    // Each case starts from [A, B, C, D].
    for (const auto& step : std::vector<Case>{{"A", "C", true, "BCAD"}, {"D", "B", true, "ADBC"}, {"A", "D", true, "BCDA"},
                                              {"B", "B", false, "ABCD"}}) {
        // Moving each to the end in turn restores the order from any start: BCAD becomes BCDA,
        // CDAB, DABC and then ABCD.
        for (std::string name : {"A", "B", "C", "D"}) organization.moveWorkspace(named(organization, name), std::nullopt);
        ASSERT_EQ(workspaceOrder(organization), "ABCD");
        // Read after the reset, so that the moves above cannot pass for the drop's own count.
        const auto revision = workspace.workspaceNavigationRevision();
        EXPECT_EQ(drop(step.dragged, step.on), step.taken) << step.dragged << " on " << step.on;
        EXPECT_EQ(workspaceOrder(organization), step.after) << step.dragged << " on " << step.on;
        // A taken drop counts as a navigation (a committed change counts once more).
        EXPECT_EQ(workspace.workspaceNavigationRevision() > revision, step.taken);
    }

    const UUID a = named(organization, "A");
    // Only the first text is read: the second is no payload and does not spoil the drop. The
    // refused list below has the reverse, where a valid second text does not rescue a first one
    // that is plain words.
    EXPECT_TRUE(dropOnWorkspaceArea(workspace, a, {OrganizationDragPayload::project(p.id()).encoded(), "ignored"}));
    EXPECT_EQ(organization.value().workspaceID(p.id()), a);
    // Already there: taken, nothing changes, still one navigation.
    const auto before = organization.value();
    // Here the count is exact, because with nothing committed the navigation itself is the only
    // step.
    const auto revision = workspace.workspaceNavigationRevision();
    EXPECT_TRUE(dropOnWorkspaceArea(workspace, a, {OrganizationDragPayload::project(p.id()).encoded()}));
    EXPECT_EQ(organization.value(), before);
    EXPECT_EQ(workspace.workspaceNavigationRevision(), revision + 1);
    // Refused are an unknown project, a resource, an unknown workspace, plain words, plain words
    // ahead of a valid project, and an empty list.
    for (const std::vector<std::string>& texts :
         std::vector<std::vector<std::string>>{{OrganizationDragPayload::project(UUID::random()).encoded()},
                                               {OrganizationDragPayload::resource(p.id(), UUID::random()).encoded()},
                                               {OrganizationDragPayload::workspace(UUID::random()).encoded()},
                                               {"hello"},
                                               {"hello", OrganizationDragPayload::project(r.id()).encoded()},
                                               {}})
        EXPECT_FALSE(dropOnWorkspaceArea(workspace, a, texts));
    // Comparing the whole value also shows that Romeo, named in the second text of a refused drop,
    // was not moved.
    EXPECT_EQ(organization.value(), before);
}

TEST(WorkspaceActions, MenuEntriesAsATable) {
    using Kind = WorkspaceActionEntry::Kind;
    const NamedWorkspace global = NamedWorkspace::global(), a(UUID::random(), "A"), b(UUID::random(), "B");
    struct Case {
        NamedWorkspace item;
        std::vector<NamedWorkspace> list;
        std::vector<WorkspaceActionEntry> entries;
    };
    // Global has moves only, with no rename, divider or remove. A move that is not possible stays
    // in the list but is disabled, and the place in the list decides that: in the last case A
    // stands ahead of Global, so A cannot move earlier.
    const std::vector<Case> cases{
        {global, {global, a, b}, {{Kind::moveEarlier, false}, {Kind::moveLater, true}}},
        {global, {global}, {{Kind::moveEarlier, false}, {Kind::moveLater, false}}},
        {a, {global, a, b},
         {{Kind::rename, true}, {Kind::moveEarlier, true}, {Kind::moveLater, true}, {Kind::divider, true}, {Kind::remove, true}}},
        {b, {global, a, b},
         {{Kind::rename, true}, {Kind::moveEarlier, true}, {Kind::moveLater, false}, {Kind::divider, true}, {Kind::remove, true}}},
        {a, {a, global},
         {{Kind::rename, true}, {Kind::moveEarlier, false}, {Kind::moveLater, true}, {Kind::divider, true}, {Kind::remove, true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(workspaceActions(c.item, c.list), c.entries) << c.item.name;
}

TEST(WorkspaceBrowser, ModePillsAndCreation) {
    PagesWorld w;
    auto p = project("Papa"), r = project("Romeo");
    w.load({p, r});
    auto& workspace = w.workspace();
    auto& organization = workspace.organization();
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    processEvents();
    auto* browser = page.browser();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->modePicker()->width(), 260);
    // isVisibleTo asks whether the row would show if the browser did, so these checks do not
    // depend on the state of the window.
    EXPECT_FALSE(browser->visibilityRow()->isVisibleTo(browser));
    EXPECT_FALSE(browser->createButton()->isVisibleTo(browser));
    EXPECT_FALSE(browser->errorRow()->isVisibleTo(browser));

    // A selection and a focused search field are set up first, so that the switch of mode has
    // something to clear.
    workspace.setOverviewSelection(OverviewSelection::project(p.id()));
    page.searchField()->setFocus();
    // Taken after the selection was set, so that only the effects of the click are counted.
    const auto revision = workspace.workspaceNavigationRevision();
    browser->modePicker()->segment("workspaces")->click();
    processEvents();
    EXPECT_EQ(organization.value().overviewMode, WorkspaceOverviewMode::workspaces);
    // The mode, the committed change and the cleared selection each count.
    EXPECT_EQ(workspace.workspaceNavigationRevision(), revision + 3);
    EXPECT_FALSE(workspace.overviewSelection());
    EXPECT_FALSE(workspace.projectSearchFocused());
    EXPECT_TRUE(browser->visibilityRow()->isVisibleTo(browser));
    EXPECT_TRUE(browser->createButton()->isVisibleTo(browser));
    EXPECT_STREQ(page.state(), "workspaces");

    // Creating: a name the organization refuses keeps the sheet open and shows the key in the error row.
    browser->createButton()->click();
    // The button only leaves a request in the context. The test builds the sheet from that request
    // itself, without a parent, so the unique_ptr is its sole owner.
    ASSERT_TRUE(w.context->namingWorkspace.get());
    // A request without a workspace means a new one; with a workspace the same sheet renames.
    EXPECT_FALSE(w.context->namingWorkspace.get()->workspace);
    std::unique_ptr<QDialog> sheet(makeWorkspaceNameSheet(*w.setup, *w.context->namingWorkspace.get(), nullptr));
    auto* field = sheet->findChild<QLineEdit*>("name");
    auto* save = sheet->findChild<QPushButton*>("save");
    auto* invalid = sheet->findChild<QLabel*>("invalid");
    EXPECT_EQ(sheet->findChild<QLabel*>("title")->text().toStdString(), w.setup->text("organization.create_workspace"));
    EXPECT_TRUE(field->text().isEmpty());
    sheet->show();
    // Only white space counts as no name, so saving is off and Return must not get round the
    // disabled button.
    field->setText(" \n ");
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    // 0 is the result both of an open dialog and of a rejected one, so this rules out an accept
    // and nothing more.
    EXPECT_EQ(sheet->result(), 0);
    // One name is taken by Global, whatever its case, and the other is one character over the
    // limit of 40. Both pass the sheet's own check for blank names and are refused only on saving,
    // with the typed text kept.
    for (const std::string& refused : {std::string("global"), std::string(41, 'x')}) {
        field->setText(QString::fromStdString(refused));
        save->click();
        EXPECT_TRUE(invalid->isVisibleTo(sheet.get())) << refused;
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(field->text().toStdString(), refused);
    }
    processEvents();
    EXPECT_TRUE(browser->errorRow()->isVisibleTo(browser));
    EXPECT_TRUE(browser->errorLabel()->text().contains(QString::fromStdString(w.setup->text("organization.invalid_name"))));
    // Retry goes with a failed load; a refused name leaves nothing to load again.
    EXPECT_FALSE(browser->retryButton()->isVisibleTo(browser));
    // 44 characters as typed but 40 once trimmed, so the limit applies to the trimmed name.
    // Editing the field is enough to take the refusal away.
    field->setText("  " + QString(40, 'y') + "  ");
    EXPECT_FALSE(invalid->isVisibleTo(sheet.get()));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    processEvents();
    // Looked up by the bare 40 letters, which also proves that the spaces were not stored.
    const UUID created = named(organization, std::string(40, 'y'));
    // The new workspace becomes the selected one, and the success clears the error row left by the
    // refusals.
    EXPECT_EQ(organization.value().selectedWorkspaceID, created);
    EXPECT_FALSE(browser->errorRow()->isVisibleTo(browser));

    // Pills: one per workspace with its count; the all pill has none.
    organization.assign(p.id(), created);
    processEvents();
    // Papa has moved and Romeo has stayed in Global, so each of the two pills counts one project.
    ASSERT_EQ(browser->pills().size(), 2u);
    EXPECT_EQ(browser->pills()[0]->count(), 1);
    EXPECT_EQ(browser->pills()[1]->count(), 1);
    EXPECT_EQ(browser->allPill()->count(), std::nullopt);
    EXPECT_TRUE(browser->allPill()->isChecked());
    // The all pill works as a switch: with everything shown it hides every workspace, Global too,
    // and the next click brings them all back.
    browser->allPill()->click();
    processEvents();
    EXPECT_EQ(organization.value().hiddenWorkspaceIDs.size(), 2u);
    EXPECT_STREQ(page.state(), "noneSelected");
    browser->allPill()->click();
    processEvents();
    EXPECT_TRUE(organization.value().hiddenWorkspaceIDs.empty());
    // A single pill switches only its own workspace. One hidden workspace is enough to uncheck the
    // all pill, and the page then builds an area just for the one left.
    browser->pills()[1]->click();
    processEvents();
    EXPECT_EQ(organization.value().hiddenWorkspaceIDs, std::set<UUID>{created});
    EXPECT_FALSE(browser->allPill()->isChecked());
    EXPECT_TRUE(browser->pills()[0]->isChecked());
    EXPECT_FALSE(browser->pills()[1]->isChecked());
    EXPECT_EQ(page.areas().size(), 1u);
    browser->allPill()->click();
    processEvents();
    EXPECT_TRUE(organization.value().hiddenWorkspaceIDs.empty());
}

// The header outlives the page's rebuilds: a live language switch reads its texts again.
TEST(WorkspaceBrowser, TheSearchFieldAndTheNewWorkspaceButtonFollowALanguageSwitch) {
    PagesWorld w;
    // Static, so that it outlives the model it is handed to.
    static VelmarPlatform::ManualExecutor setupExecutor;
    // The real text tables, so that the two languages differ.
    w.setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
        std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
        VelmarPlatform::UserDefaults(w.f.home.configHome() / "Velmarix/defaults.json"), VelmarLocalAI::LocalHardware::current(),
        std::nullopt, nullptr, setupExecutor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(std::filesystem::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources"));
    w.load({project("Papa")});
    // Built only after the setup was swapped, because the page takes its texts and the change of
    // language from w.setup.
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    processEvents();
    // Fetched once and used through every switch: the button has to be given new text, not be
    // replaced.
    auto* create = page.browser()->createButton();
    EXPECT_EQ(page.searchField()->placeholderText().toStdString(), "Search projects");
    // German comes first because the page starts in English, where setting English would change
    // nothing.
    for (const auto language : {VelmarOnboarding::AppLanguage::german, VelmarOnboarding::AppLanguage::english}) {
        w.setup->setLanguage(language);
        processEvents();
        const std::string search = w.setup->text("projects.search");
        EXPECT_EQ(page.searchField()->placeholderText().toStdString(), search);
        EXPECT_EQ(page.searchField()->accessibleName().toStdString(), search);
        // Searched for rather than compared, so the button may carry more than the words
        // themselves.
        EXPECT_NE(create->text().toStdString().find(w.setup->text("organization.create_workspace")), std::string::npos)
            << create->text().toStdString();
    }
    EXPECT_EQ(page.searchField()->placeholderText().toStdString(), "Search projects");
    // The loop compares with what the setup itself returns, which would hold even if both
    // languages had the same words. The fixed English strings show that the German ones differ.
    w.setup->setLanguage(VelmarOnboarding::AppLanguage::german);
    processEvents();
    EXPECT_NE(page.searchField()->placeholderText().toStdString(), "Search projects");
    EXPECT_EQ(create->text().toStdString().find("New Workspace"), std::string::npos) << create->text().toStdString();
}

TEST(WorkspaceNameSheets, RenameTrimsAndEscapeSavesNothing) {
    PagesWorld w;
    auto& setup = w.setup;
    int calls = 0;
    std::vector<std::string> names;
    bool answer = false;
    // The callback holds answer by reference, so one request can first refuse and later accept. It
    // records each name just as the sheet passes it on.
    WorkspaceNameRequest request{UUID::random(), NamedWorkspace(UUID::random(), "Backend"), [&](const std::string& n) {
        ++calls;
        names.push_back(n);
        return answer;
    }};
    {
        // The block ends the first sheet before the second is built from the same request, so no
        // typed text can carry over.
        std::unique_ptr<QDialog> sheet(makeWorkspaceNameSheet(*setup, request, nullptr));
        sheet->show();
        auto* field = sheet->findChild<QLineEdit*>("name");
        EXPECT_EQ(field->text(), "Backend");
        EXPECT_EQ(sheet->findChild<QLabel*>("title")->text().toStdString(), setup->text("organization.rename_workspace"));
        QTest::keyClick(sheet.get(), Qt::Key_Escape);
        EXPECT_EQ(sheet->result(), QDialog::Rejected);
        // Rejected is also the result of a dialog that was not closed, so the count of calls is
        // what shows that Escape saved nothing.
        EXPECT_EQ(calls, 0);
    }
    std::unique_ptr<QDialog> sheet(makeWorkspaceNameSheet(*setup, request, nullptr));
    sheet->show();
    auto* field = sheet->findChild<QLineEdit*>("name");
    auto* invalid = sheet->findChild<QLabel*>("invalid");
    // The sheet trims the ends before it calls back but keeps the spaces inside, which the list of
    // names at the end confirms.
    field->setText("  the back end \n");
    sheet->findChild<QPushButton*>("save")->click();
    // A false answer from the callback shows the refusal and leaves the sheet open for another
    // try.
    EXPECT_TRUE(invalid->isVisibleTo(sheet.get()));
    field->setText("backend");
    EXPECT_FALSE(invalid->isVisibleTo(sheet.get()));
    answer = true;
    sheet->findChild<QPushButton*>("save")->click();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(names, (std::vector<std::string>{"the back end", "backend"}));
}

TEST(WorkspaceAreas, KeptAcrossRebuildsTakeDropsAndShowTheirEmptyState) {
    PagesWorld w;
    auto p = project("Papa"), r = project("Romeo");
    w.load({p, r});
    auto& workspace = w.workspace();
    auto& organization = workspace.organization();
    const auto backend = organization.createWorkspace("Backend");
    ASSERT_TRUE(backend);
    OverviewPage page(*w.context);
    page.resize(1100, 900);
    page.show();
    processEvents();
    ASSERT_EQ(page.areas().size(), 2u);
    // Both pointers are used to the end of the test, across rebuilds, which works only because an
    // area is kept for as long as its workspace is there.
    auto* global = page.area(NamedWorkspace::globalID);
    auto* area = page.area(*backend);
    EXPECT_EQ(global->iconLabel()->text(), symbol("globe"));
    EXPECT_EQ(area->iconLabel()->text(), symbol("square.stack.3d.up"));
    EXPECT_EQ(global->countLabel()->text(), "2");
    EXPECT_EQ(area->countLabel()->text(), "0");
    ASSERT_TRUE(area->emptyPanel());
    // Fetches the panel and its label on every call, so the title is read from what the area holds
    // after the latest rebuild.
    auto emptyTitle = [&] { return area->emptyPanel()->findChild<QLabel*>("emptyTitle")->text().toStdString(); };
    EXPECT_EQ(emptyTitle(), w.setup->text("organization.workspace_empty"));

    // The hover state follows any plain-text drag and lives across rebuilds.
    QMimeData data;
    data.setText("anything");
    // An enter with no drop after it leaves the area in its hover state. The text is no payload:
    // whether it can be used is settled only by the drop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &enter);
    EXPECT_TRUE(area->dropTargeted());
    // If the area were made anew here, a drag over it would lose its target and the highlight
    // would go out halfway.
    page.rebuildNow();
    EXPECT_EQ(page.area(*backend), area);
    EXPECT_TRUE(area->dropTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(area, &leave);
    EXPECT_FALSE(area->dropTargeted());

    // A project dropped on the area's empty panel (which takes no drops) moves into it.
    // The panel takes no drops, so Qt hands them on to the area.
    EXPECT_FALSE(area->emptyPanel()->acceptDrops());
    bool accepted = false;
    // sendEvent does not look for a widget that takes drops, so the area is addressed directly.
    // That is why the panel's own refusal is checked first.
    synthesisedDrop(area, OrganizationDragPayload::project(p.id()).encoded(), &accepted);
    EXPECT_TRUE(accepted);
    // No leave event follows a drop, so the drop has to end the hover state itself.
    EXPECT_FALSE(area->dropTargeted());
    EXPECT_EQ(organization.value().workspaceID(p.id()), *backend);
    processEvents();
    page.rebuildNow();
    EXPECT_EQ(area->countLabel()->text(), "1");
    EXPECT_EQ(global->countLabel()->text(), "1");
    synthesisedDrop(area, "not a payload", &accepted);
    EXPECT_FALSE(accepted);

    // A search of a single space is a search.
    organization.assign(p.id(), NamedWorkspace::globalID);
    workspace.setProjectQuery(" ");
    processEvents();
    page.rebuildNow();
    // Papa is back in Global, so Backend has no members either way; the query alone decides which
    // of the two texts the panel shows.
    ASSERT_TRUE(area->emptyPanel());
    EXPECT_EQ(emptyTitle(), w.setup->text("projects.no_results"));

    // The jump mark draws the accent border without a drag.
    EXPECT_FALSE(area->jumpMarked());
    workspace.setOverviewWorkspaceJump(*backend);
    // Read with no events processed in between, so the mark must follow the change at once.
    EXPECT_TRUE(area->jumpMarked());
    EXPECT_FALSE(global->jumpMarked());
}

TEST(WorkspaceAreas, MenuMovesRenamesAndDeletesIntoGlobal) {
    PagesWorld w;
    auto p = project("Papa"), q = project("Quebec"), r = project("Romeo");
    w.load({p, q, r});
    auto& workspace = w.workspace();
    auto& organization = workspace.organization();
    // Hides the helper of the same name for the rest of this test; here it is the optional id of
    // the new workspace.
    const auto named = organization.createWorkspace("Backend");
    ASSERT_TRUE(named);
    // Papa goes in before Quebec and Romeo stays in Global. The order expected after the deletion
    // rests on this.
    organization.assign(p.id(), *named);
    organization.assign(q.id(), *named);
    OverviewPage page(*w.context);
    page.resize(1100, 900);
    page.show();
    processEvents();
    auto* area = page.area(*named);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->optionsButton()->accessibleName().toStdString(), w.setup->text("organization.workspace_options", "Backend"));
    EXPECT_EQ(area->optionsButton()->popupMode(), QToolButton::InstantPopup);
    // Fills a new menu each time and matches the end of an entry's text, so that something may
    // stand before the words. The fatal check for a disabled entry leaves only this lambda, not
    // the test.
    auto trigger = [&](WorkspaceProjectArea* on, const std::string& key) {
        QMenu menu;
        on->fillMenu(&menu);
        for (auto* action : menu.actions())
            if (action->text().endsWith(QString::fromStdString(w.setup->text(key)))) {
                ASSERT_TRUE(action->isEnabled()) << key;
                action->trigger();
                return;
            }
        ADD_FAILURE() << key;
    };
    QMenu globalMenu;
    page.area(NamedWorkspace::globalID)->fillMenu(&globalMenu);
    // The two moves and nothing else, as in the table of menu entries.
    EXPECT_EQ(globalMenu.actions().size(), 2);

    // The order starts as Global, Backend, so one step earlier puts Backend ahead of Global.
    // Global has no fixed first place.
    trigger(area, "organization.move_earlier");
    EXPECT_EQ(organization.value().workspaces.front().id, *named);
    processEvents();
    // The area is asked for again by its id after the events, and the move later restores the
    // first order.
    trigger(page.area(*named), "organization.move_later");
    EXPECT_EQ(organization.value().workspaces.back().id, *named);
    processEvents();
    area = page.area(*named);

    trigger(area, "organization.rename_workspace");
    ASSERT_TRUE(w.context->namingWorkspace.get());
    EXPECT_EQ(w.context->namingWorkspace.get()->workspace->name, "Backend");
    {
        std::unique_ptr<QDialog> sheet(makeWorkspaceNameSheet(*w.setup, *w.context->namingWorkspace.get(), nullptr));
        sheet->show();
        auto* field = sheet->findChild<QLineEdit*>("name");
        // Global's name is refused for a rename as it is for a new workspace, while a change of
        // case alone is accepted.
        field->setText("Global");
        sheet->findChild<QPushButton*>("save")->click();
        EXPECT_NE(sheet->result(), QDialog::Accepted);
        field->setText("BACKEND");
        sheet->findChild<QPushButton*>("save")->click();
        EXPECT_EQ(sheet->result(), QDialog::Accepted);
    }
    // The test built the sheet itself, so it also clears the request by hand.
    w.context->namingWorkspace.set(std::nullopt);
    EXPECT_EQ(organization.value().workspaces.back().name, "BACKEND");
    processEvents();
    area = page.area(*named);

    // Cancel leaves everything; the destructive answer hands [P, Q] to Global after [R].
    auto answer = [&](const char* button) {
        // Both answers take the same path from the menu entry through the request to the box, so
        // only the button pressed differs.
        trigger(area, "organization.delete_workspace");
        ASSERT_TRUE(w.context->deletingWorkspace.get());
        std::unique_ptr<QDialog> box(makeWorkspaceDeletionConfirmation(*w.setup, *w.context->deletingWorkspace.get(), nullptr));
        auto* message = qobject_cast<QMessageBox*>(box.get());
        ASSERT_TRUE(message);
        // Return presses the default button, so it must be the one that deletes nothing.
        EXPECT_EQ(message->defaultButton(), message->findChild<QPushButton*>("cancel"));
        EXPECT_EQ(message->informativeText().toStdString(), w.setup->text("organization.delete_workspace_hint", "BACKEND"));
        message->show();
        // Clicking in a box that was merely shown runs its answer without exec, which would wait
        // for a user.
        message->findChild<QPushButton*>(button)->click();
        w.context->deletingWorkspace.set(std::nullopt);
    };
    const auto before = organization.value();
    auto revision = workspace.workspaceNavigationRevision();
    // Cancelling must not count as a navigation either.
    answer("cancel");
    EXPECT_EQ(organization.value(), before);
    EXPECT_EQ(workspace.workspaceNavigationRevision(), revision);
    answer("delete");
    EXPECT_GT(workspace.workspaceNavigationRevision(), revision);
    EXPECT_EQ(organization.value().workspaces.size(), 1u);
    std::string order;
    // Romeo was in Global already, and the projects handed over follow in the order they had in
    // Backend.
    for (const auto& project : organization.value().orderedProjects(workspace.overview().projects(), NamedWorkspace::globalID))
        order += project.name().substr(0, 1);
    EXPECT_EQ(order, "RPQ");
    processEvents();
    EXPECT_EQ(page.areas().size(), 1u);

    // Written after the debounce: the store reads back what the views changed.
    w.main.advance(ProjectOrganizationModel::saveDelay + 0.1);
    auto stored = organization.store().load();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, organization.value());
}

TEST(WorkspaceBrowser, AFailedFirstLoadShowsRetryAndDisabledRows) {
    PagesWorld w;
    auto p = project("Papa");
    // The models are put together by hand instead of with w.load, because the organization's file
    // has to be broken before its first load.
    w.models = std::make_unique<Models>(w.f, w.main);
    VelmarCore::JSON list = VelmarCore::JSON::array({p.toJSON()});
    fs::create_directories(w.models->store->file().parent_path());
    // The project list is written to the file the store reads, so that the refresh finds Papa.
    ASSERT_TRUE(VelmarPlatform::writeFileAtomically(w.models->store->file(), list.dump()));
    bool done = false;
    w.models->overview->refresh([&] { done = true; });
    w.models->pump([&] { return done; });
    auto& organization = w.workspace().organization();
    const auto file = organization.store().file();
    // A directory where the file should be makes the read fail with an error, which a missing file
    // would not.
    fs::create_directories(file);
    done = false;
    // The callback also runs when loading fails, so done ends the wait and loaded() tells how it
    // went.
    organization.load(w.models->overview->projects(), [&] { done = true; });
    w.models->pump([&] { return done; });
    ASSERT_FALSE(organization.loaded());
    w.context.reset(new MainWindowPageContext{w.workspace(), *w.setup, {}, {}, {}, {}});
    // The browser stands alone, with no page around it.
    ProjectWorkspaceBrowser browser(*w.context);
    browser.show();
    processEvents();
    EXPECT_TRUE(browser.errorRow()->isVisibleTo(&browser));
    EXPECT_TRUE(browser.errorLabel()->text().contains(QString::fromStdString(w.setup->text("organization.load_error"))));
    EXPECT_TRUE(browser.retryButton()->isVisibleTo(&browser));
    // Without a loaded organization there is nothing a change of mode could be applied to, so the
    // picker is off.
    EXPECT_FALSE(browser.modePicker()->isEnabled());
    EXPECT_FALSE(browser.spinner()->isVisibleTo(&browser));

    // With the directory gone there is no file at all. The retry succeeds, so a missing file
    // counts as a valid start.
    fs::remove_all(file);
    browser.retryButton()->click();
    // The retry runs over several turns, and retrying() turns false only when it has ended.
    w.models->pump([&] { return !browser.retrying(); });
    processEvents();
    EXPECT_TRUE(organization.loaded());
    EXPECT_FALSE(browser.errorRow()->isVisibleTo(&browser));
    EXPECT_TRUE(browser.modePicker()->isEnabled());
}

// A workspace name comes from the user or a peer: the pill, its tooltip, the
// area's name and the deletion question show it as written, its "&" no
// shortcut. (Names refuse control and format characters, so none is here.)
TEST(WorkspaceBrowser, HostileNamesAreShownAsWritten) {
    const std::string hostile = "<b>x</b>&amp;<img src=x> A&B";
    const QString shown = QString::fromStdString(hostile);
    PagesWorld w;
    auto p = project("Papa");
    w.load({p});
    auto& organization = w.workspace().organization();
    const auto created = organization.createWorkspace(hostile);
    ASSERT_TRUE(created);
    organization.setOverviewMode(WorkspaceOverviewMode::workspaces);
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    processEvents();
    auto* browser = page.browser();
    ASSERT_TRUE(browser);
    // The pill is found by the text it shows. If the name were altered on the way, no pill would
    // match and the test would stop at the check below.
    WorkspacePill* pill = nullptr;
    for (auto* p : browser->pills())
        if (p->shownText() == shown) pill = p;
    ASSERT_TRUE(pill);
    VelmarixTesting::expectPlainButton(pill, shown, "pill");
    EXPECT_EQ(pill->shownText(), shown);
    VelmarixTesting::expectPlainTip(pill->toolTip(), shown, "pill tooltip");
    auto* area = page.area(*created);
    ASSERT_TRUE(area);
    QLabel* name = nullptr;
    for (auto* label : area->findChildren<QLabel*>())
        if (label->text() == shown) name = label;
    VelmarixTesting::expectPlainLabel(name, shown, "area name");
    VelmarixTesting::expectPlainTip(name->toolTip(), shown, "area name tooltip");

    // The request is made by hand with an empty action, since only the wording is looked at. The
    // workspace created last stands at the back.
    w.context->deletingWorkspace.set(WorkspaceDeletionRequest{organization.value().workspaces.back(), [] {}});
    std::unique_ptr<QDialog> box(makeWorkspaceDeletionConfirmation(*w.setup, *w.context->deletingWorkspace.get(), nullptr));
    auto* message = qobject_cast<QMessageBox*>(box.get());
    ASSERT_TRUE(message);
    // This is the object name Qt gives the label that holds a message box's informative text.
    VelmarixTesting::expectPlainLabel(message->findChild<QLabel*>("qt_msgbox_informativelabel"),
                                      QString::fromStdString(w.setup->text("organization.delete_workspace_hint", hostile)),
                                      "deletion question");
    w.context->deletingWorkspace.set(std::nullopt);
}

// A workspace name longer than its header ends with "…" on one line, the
// count and the options beside it; the tooltip holds the whole name. With
// room, the whole name is shown.
TEST(WorkspaceAreas, ALongNameEndsWithAnEllipsisAndItsTooltipHoldsIt) {
    PagesWorld w;
    w.load({project("Papa")});
    auto& organization = w.workspace().organization();
    // As long as a name may be.
    const std::string fortyName = "Kitchen renovation and the garden shed 4";
    // Keeps the test honest if the name is edited: a shorter one might fit the narrow page and no
    // longer be cut.
    ASSERT_EQ(fortyName.size(), 40u);
    const auto created = organization.createWorkspace(fortyName);
    ASSERT_TRUE(created);
    organization.setOverviewMode(WorkspaceOverviewMode::workspaces);
    OverviewPage page(*w.context);
    page.show();
    // One width too narrow for the name and one with room to spare; the checks below tell them
    // apart at 1000.
    for (const int width : {420, 1400}) {
        SCOPED_TRACE(width);
        page.resize(width, 800);
        processEvents();
        auto* area = page.area(*created);
        ASSERT_TRUE(area);
        auto* name = area->findChild<QLabel*>("workspaceName");
        ASSERT_NE(name, nullptr);
        // What it draws: a plain label its whole text, cut or not.
        const auto* eliding = dynamic_cast<const ElidingLabel*>(name);
        // text() keeps the whole name even when it is cut, so only shownText() tells what is
        // drawn.
        const QString shown = eliding ? eliding->shownText() : name->text();
        const QString whole = QString::fromStdString(fortyName);
        EXPECT_EQ(name->text(), whole);
        VelmarixTesting::expectPlainTip(name->toolTip(), whole, "area name tooltip");
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), width < 1000) << shown.toStdString();
        if (width > 1000) {
            EXPECT_EQ(shown, whole);
        }
        // The labels may sit in different parents, so both rectangles are mapped into the area
        // before they are compared.
        const QRect nameAt(name->mapTo(area, QPoint()), name->size());
        const QRect countAt(area->countLabel()->mapTo(area, QPoint()), area->countLabel()->size());
        // right() of a QRect is its last column inside, so a strictly smaller value means that the
        // two share no pixel.
        EXPECT_LT(nameAt.right(), countAt.left());
        EXPECT_LE(QRect(area->optionsButton()->mapTo(area, QPoint()), area->optionsButton()->size()).right(), area->width());
    }
}

// In workspaces mode too, many cards are made a few per turn: area by area
// in the workspaces' order, each area's in its own order, and a card
// made before a rebuild is kept, the page scrolled as it was, when its
// project moves to another area.
TEST(WorkspaceAreas, ManyCardsFillInAreaByAreaOverTurns) {
    PagesWorld w;
    std::vector<VelmarProject> projects;
    // Counting from 100 gives all names the same length, so they sort the same by letters as by
    // number.
    for (int i = 0; i < 14; ++i) projects.push_back(project("P" + std::to_string(100 + i)));
    w.load(projects);
    auto& organization = w.workspace().organization();
    const auto backend = organization.createWorkspace("Backend");
    ASSERT_TRUE(backend);
    // Members are picked from all over the list, so filling area by area gives another order than
    // going through the projects as loaded.
    for (int i : {1, 4, 9, 12}) organization.assign(projects[static_cast<std::size_t>(i)].id(), *backend);
    organization.setOverviewMode(WorkspaceOverviewMode::workspaces);
    processEvents();
    // Asks the organization for an area's order instead of assuming it, so the checks follow the
    // order the model gives.
    auto membersOf = [&](const UUID& workspaceID) {
        std::vector<UUID> out;
        for (const auto& p : organization.value().orderedProjects(projects, workspaceID)) out.push_back(p.id());
        return out;
    };
    OverviewPage page(*w.context);
    page.resize(1100, 800);
    page.show();
    EXPECT_STREQ(page.state(), "workspaces");
    // No events were processed since show(), so the page is seen with its first batch of cards and
    // nothing more.
    ASSERT_TRUE(page.filling());
    EXPECT_EQ(page.cards().size(), OverviewPage::firstCards);
    ASSERT_EQ(page.areas().size(), 2u);
    const auto first = membersOf(page.areas()[0]->item().id), second = membersOf(page.areas()[1]->item().id);
    // The first area has to hold more cards than the first batch, or the edge between made and
    // waiting cards would not be tested.
    ASSERT_GT(first.size(), OverviewPage::firstCards);
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(page.card(first[i]) != nullptr, i < OverviewPage::firstCards) << "card " << i << " of the first area";
    for (const auto& id : second) EXPECT_EQ(page.card(id), nullptr) << "the second area waits for the first";

    auto placedInOrder = [&] {
        // The limit on turns makes a page that does not finish fail the test instead of hanging
        // it.
        for (int turn = 0; turn < 200 && page.filling(); ++turn) QApplication::processEvents();
        ASSERT_FALSE(page.filling());
        processEvents();
        EXPECT_EQ(page.cards().size(), projects.size());
        expectAreasInOrder(page, w.workspace());
        // The second area lies below the first one's last row.
        EXPECT_GT(page.areas()[1]->mapTo(page.content(), QPoint()).y(),
                  page.card(first.back())->mapTo(page.content(), QPoint()).y());
    };
    placedInOrder();
    // Scrolled to the end, the page stays where it was.
    auto* bar = page.scrollArea()->verticalScrollBar();
    // Without something to scroll, the check of the position would pass on 0 and prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();
    auto* moved = page.card(first[0]);
    // first still holds the list from before this move. Afterwards only its last entry is used for
    // the position check, and that project stays in the first area.
    organization.assign(first[0], page.areas()[1]->item().id);
    processEvents(1);
    // Checked before the rest of the fill is let run, since a bar that jumped and came back would
    // go unseen later.
    EXPECT_EQ(bar->value(), scrolled);
    placedInOrder();
    // The same pointer as before: the card was given a new parent and not made again.
    EXPECT_EQ(page.card(first[0]), moved);
    EXPECT_TRUE(page.areas()[1]->isAncestorOf(moved));
}
