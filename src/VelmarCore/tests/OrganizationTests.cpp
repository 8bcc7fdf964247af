/*
 * Checks how WorkspaceOrganization groups and orders projects and their resources, and how it is
 * stored as JSON. Decoding keeps what the file says; reconcile is the separate step that repairs
 * references and fits the value to the current projects, so some tests look at a value before and
 * after it. The editing calls then work on such a value, and several calls with unknown ids are
 * compared with an earlier copy to show that they change nothing. Helpers build projects and
 * sessions around random ids, so many expectations are written with ids taken from those objects.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "VelmarCore/JSONFile.h"
#include "VelmarCore/WorkspaceOrganization.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarCore;

namespace {

const UUID globalID = NamedWorkspace::globalID;

// The text must be a well-formed UUID, because the parsed optional is dereferenced without a
// check.
UUID id(const char* text) { return *UUID::fromString(text); }

// Two calls with the same name still give different projects, since the id is random. A test has
// to keep the returned object to be able to refer to the project later.
VelmarProject project(const char* name, std::vector<AgentSession> sessions = {}, std::vector<Persona> personas = {}) {
    return VelmarProject(UUID::random(), name, name, "000000", "/p", "claude", 1, std::move(sessions),
                         std::move(personas));
}

// Leaving out the persona makes the session a resource of its own; passing one makes the persona
// stand for it. A session without a kind is ordered among the agents, not the terminals.
AgentSession session(std::int64_t number, std::optional<UUID> persona = std::nullopt,
                     std::optional<ProjectSessionKind> kind = std::nullopt) {
    return AgentSession(number, "/t", "/bin/sh", "/h", UUID::random(), persona, std::nullopt, std::nullopt,
                        std::nullopt, kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt);
}

std::vector<UUID> ids(const std::vector<VelmarProject>& projects) {
    std::vector<UUID> out;
    for (const auto& p : projects) out.push_back(p.id());
    return out;
}

std::vector<std::string> names(const WorkspaceOrganization& o) {
    std::vector<std::string> out;
    for (const auto& w : o.workspaces) out.push_back(w.name);
    return out;
}

}  // namespace

TEST(WorkspaceOrganization, InitialValueAndItsJSON) {
    WorkspaceOrganization o;
    ASSERT_EQ(o.workspaces.size(), 1u);
    EXPECT_TRUE(o.workspaces[0].isGlobal());
    EXPECT_EQ(o.workspaces[0].name, "Global");
    EXPECT_EQ(globalID.uuidString(), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(o.overviewMode, WorkspaceOverviewMode::projects);
    EXPECT_EQ(o.selectedWorkspaceID, globalID);
    // Global is recognised by its id, so another name does not turn it into an ordinary workspace.
    EXPECT_TRUE(NamedWorkspace(globalID, "Renamed").isGlobal());

    // The UUID-keyed maps are written as arrays, so an empty one is [] and not {}. Empty members
    // are written out too rather than left off.
    EXPECT_EQ(o.toJSON(), JSON::parse(R"({"workspaces":[{"id":"00000000-0000-0000-0000-000000000001","name":"Global"}],
        "projectAssignments":[],"projectOrder":[],"resourceOrder":[],"layouts":[],"overviewMode":"projects",
        "selectedWorkspaceID":"00000000-0000-0000-0000-000000000001","hiddenWorkspaceIDs":[]})"));

    // A missing key and a null one both give the member its initial value, and no reconcile is
    // needed to get there.
    for (const char* text : {"{}", R"({"workspaces":null,"overviewMode":null,"selectedWorkspaceID":null,
                                      "projectAssignments":null,"hiddenWorkspaceIDs":null,"layouts":null})"}) {
        auto read = decodeText<WorkspaceOrganization>(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(*read, o) << text;
    }
}

TEST(WorkspaceOrganization, ReadsHandWrittenFileAsStored) {
    // Lower-case identifiers, a repeated key (the later wins), a repeated set
    // member, unknown keys and references that no reconcile has repaired.
    auto read = decodeText<WorkspaceOrganization>(R"({
        "workspaces":[{"id":"00000000-0000-0000-0000-000000000001","name":"Everything","colour":"red"},
                      {"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"  Work "}],
        "projectAssignments":["16fd2706-8baf-433b-82eb-8c7fada847da","00000000-0000-0000-0000-000000000001",
                              "16FD2706-8BAF-433B-82EB-8C7FADA847DA","7C9E6679-7425-40DE-944B-E07FC1F90AE7"],
        "projectOrder":["7C9E6679-7425-40DE-944B-E07FC1F90AE7",["16FD2706-8BAF-433B-82EB-8C7FADA847DA"]],
        "resourceOrder":[],
        "layouts":["16FD2706-8BAF-433B-82EB-8C7FADA847DA",
                   {"resourceWeights":["0F8FAD5B-D9CB-469F-A165-70867728950E",{"horizontal":0}]}],
        "overviewMode":"workspaces",
        "selectedWorkspaceID":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",
        "hiddenWorkspaceIDs":["7C9E6679-7425-40DE-944B-E07FC1F90AE7","7c9e6679-7425-40de-944b-e07fc1f90ae7"],
        "future":true})");
    ASSERT_TRUE(read) << read.error().message;
    const UUID work = id("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    const UUID proj = id("16FD2706-8BAF-433B-82EB-8C7FADA847DA");
    // The spaces around "Work" and the changed name of Global survive. Trimming belongs to
    // createWorkspace, not to decoding.
    EXPECT_EQ(names(*read), (std::vector<std::string>{"Everything", "  Work "}));
    // Maps are flat arrays of key, value, key, value. The project comes first with Global and
    // then, in upper case, with Work; both spellings parse to one key, so Work is left.
    EXPECT_EQ(read->projectAssignments.at(proj), work);
    EXPECT_EQ(read->projectOrder.at(work), std::vector<UUID>{proj});
    // A stored weight of 0 is not usable as a share and reads back as 1.
    EXPECT_EQ(read->layouts.at(proj).resourceWeights.at(id("0F8FAD5B-D9CB-469F-A165-70867728950E")).horizontal, 1);
    EXPECT_EQ(read->overviewMode, WorkspaceOverviewMode::workspaces);
    EXPECT_EQ(read->selectedWorkspaceID, work);
    // The two spellings are the same UUID, so the set holds one member and the repetition is no
    // error.
    EXPECT_EQ(read->hiddenWorkspaceIDs, std::set<UUID>{work});

    // An explicit empty list is not treated like a missing key: it stays empty, without Global,
    // until reconcile puts Global back.
    auto empty = decodeText<WorkspaceOrganization>(R"({"workspaces":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->workspaces.empty());
    empty->reconcile({});
    EXPECT_EQ(empty->workspaces, std::vector<NamedWorkspace>{NamedWorkspace::global()});
}

TEST(WorkspaceOrganization, RefusesMalformedFiles) {
    // Each text has a flaw that refuses the whole document instead of dropping the faulty entry. A
    // null name inside a workspace is refused although null is accepted for top-level keys, and
    // the mode is case-sensitive although identifiers are not. In the odd map the third element is
    // a key without a value.
    const std::vector<std::pair<const char*, const char*>> cases{
        {R"({"projectAssignments":["16FD2706-8BAF-433B-82EB-8C7FADA847DA","00000000-0000-0000-0000-000000000001",
            "7C9E6679-7425-40DE-944B-E07FC1F90AE7"]})", "odd map"},
        {R"({"projectAssignments":["16FD2706-8BAF-433B-82EB-8C7FADA847DA","global"]})", "value not a UUID"},
        {R"({"projectAssignments":{}})", "map as object"},
        {R"({"overviewMode":"Projects"})", "mode with capital"},
        {R"({"selectedWorkspaceID":"00000000-0000-0000-0000-00000000001"})", "short identifier"},
        {R"({"workspaces":[{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"}]})", "workspace without name"},
        {R"({"workspaces":[{"name":"W"}]})", "workspace without id"},
        {R"({"workspaces":[{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":null}]})", "null name"},
        {R"({"workspaces":{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"W"}})", "workspaces not an array"},
        {R"({"projectOrder":["7C9E6679-7425-40DE-944B-E07FC1F90AE7","16FD2706-8BAF-433B-82EB-8C7FADA847DA"]})",
         "order value not an array"},
        {R"({"resourceOrder":["7C9E6679-7425-40DE-944B-E07FC1F90AE7",["x"]]})", "resource not a UUID"},
        {R"({"layouts":["7C9E6679-7425-40DE-944B-E07FC1F90AE7",{"resourceWeights":[1]}]})", "bad layout"},
        {R"({"hiddenWorkspaceIDs":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"})", "hidden set not an array"},
        {R"([])", "not an object"},
    };
    for (const auto& [text, why] : cases) EXPECT_FALSE(decodeText<WorkspaceOrganization>(text)) << why;
}

TEST(WorkspaceOrganization, FileWrittenReadsBackEqual) {
    // Kept for the whole test, as the path is looked up and the file written and read while it is
    // alive.
    VelmarTesting::TemporaryHome home;
    Persona lead("Lead", PersonaTheme::planner, "claude", std::nullopt);
    auto a = project("A", {session(0, lead.id()), session(1)}, {lead});
    auto b = project("B");
    WorkspaceOrganization o;
    // Must come before assign, which ignores a project the organization does not know yet.
    o.reconcile({a, b});
    auto work = o.createWorkspace("Wörk");
    ASSERT_TRUE(work);
    o.assign(b.id(), *work);
    o.hiddenWorkspaceIDs.insert(*work);
    o.selectedWorkspaceID = *work;
    o.overviewMode = WorkspaceOverviewMode::workspaces;
    // Layouts are keyed by project and the weights inside them by resource. Session 0 runs under
    // the persona, so the resource id here is the persona's, not the session's.
    o.layouts[a.id()].setWeights(ProjectPaneLayout::Weights(2.5, 0.75), lead.id());

    const auto path = VelmarPlatform::applicationSupportDirectory() / "organization.json";
    // The parent directory is created before the write, with access for its owner alone (0700).
    ASSERT_TRUE(VelmarPlatform::createDirectories(path.parent_path(), 0700));
    auto encoded = o.encodedJSON();
    ASSERT_TRUE(encoded);
    ASSERT_TRUE(writeJSONFile(path, *encoded));
    auto back = readRecordFile<WorkspaceOrganization>(path, 1 << 20);
    ASSERT_TRUE(back) << back.error().message;
    // Compares the complete value, so the non-ASCII name, the hidden set, the selection, the mode
    // and the fractional weights have to survive together.
    EXPECT_EQ(*back, o);

    // JSON has no NaN, so encoding has to fail before anything reaches a file. The field is set
    // directly, and at() relies on the entry that setWeights made above.
    o.layouts[a.id()].resourceWeights.at(lead.id()).vertical = std::nan("");
    EXPECT_FALSE(o.encodedJSON());
}

TEST(WorkspaceOrganization, ReconcileRepairsWorkspaceList) {
    auto read = decodeText<WorkspaceOrganization>(R"({"workspaces":[
        {"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"Work"},
        {"id":"00000000-0000-0000-0000-000000000001","name":"Alles"},
        {"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"Copy"}],
        "hiddenWorkspaceIDs":["00000000-0000-0000-0000-000000000001","0F8FAD5B-D9CB-469F-A165-70867728950E"],
        "selectedWorkspaceID":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
    ASSERT_TRUE(read);
    read->reconcile({});
    // Of two entries with one id the first wins, so "Copy" goes. Global keeps its second place but
    // gets its standard name back in place of "Alles".
    EXPECT_EQ(names(*read), (std::vector<std::string>{"Work", "Global"}));
    EXPECT_EQ(read->hiddenWorkspaceIDs, std::set<UUID>{globalID}) << "hidden Global stays hidden";
    // The selected id belongs to no workspace in the list, so the selection falls back to Global.
    // The same id has also left the hidden set.
    EXPECT_EQ(read->selectedWorkspaceID, globalID);

    auto noGlobal = decodeText<WorkspaceOrganization>(R"({"workspaces":[
        {"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"Work"}]})");
    ASSERT_TRUE(noGlobal);
    noGlobal->reconcile({});
    // A missing Global is inserted at the front, whereas one that is present stays where it was.
    EXPECT_EQ(names(*noGlobal), (std::vector<std::string>{"Global", "Work"}));
}

TEST(WorkspaceOrganization, ReconcileWithProjects) {
    auto a = project("A", {session(2), session(1, std::nullopt, ProjectSessionKind::terminal)});
    auto b = project("B");
    WorkspaceOrganization o;
    o.reconcile({a, b});
    EXPECT_EQ(o.projectAssignments.at(a.id()), globalID);
    EXPECT_EQ(o.projectOrder.at(globalID), (std::vector<UUID>{a.id(), b.id()}));
    // Session 2 is an agent and session 1 a terminal. Agents come before terminals, so the lower
    // number does not put the terminal first.
    EXPECT_EQ(o.resourceOrder.at(a.id()), (std::vector<UUID>{a.sessions[0].id(), a.sessions[1].id()}));
    EXPECT_TRUE(o.resourceOrder.at(b.id()).empty());
    EXPECT_TRUE(o.layouts.empty()) << "no layout is made for a project";

    // A second reconcile with the same projects must change nothing; otherwise the value would
    // drift each time it is run.
    WorkspaceOrganization again = o;
    again.reconcile({a, b});
    EXPECT_EQ(again, o);

    auto work = o.createWorkspace("Work");
    o.layouts[a.id()].setWeights(ProjectPaneLayout::Weights(3, 3), a.sessions[0].id());
    // This id matches no session or persona of the project. The layout holds two weights until the
    // next reconcile, which leaves the one for the real session.
    o.layouts[a.id()].setWeights(ProjectPaneLayout::Weights(3, 3), UUID::random());
    o.reconcile({a, b});
    EXPECT_EQ(o.layouts.at(a.id()).resourceWeights.size(), 1u) << "weights of gone resources dropped";
    // Without projects the per-project maps are emptied, but projectOrder keeps an empty list for
    // each workspace. That is why two entries remain, for Global and Work.
    o.reconcile({});
    EXPECT_TRUE(o.projectAssignments.empty());
    EXPECT_TRUE(o.resourceOrder.empty());
    EXPECT_TRUE(o.layouts.empty());
    EXPECT_EQ(o.projectOrder.size(), 2u);
    EXPECT_TRUE(o.projectOrder.at(globalID).empty());
    EXPECT_TRUE(o.projectOrder.at(*work).empty());
}

TEST(WorkspaceOrganization, ProjectOfMissingWorkspaceFallsBackToGlobal) {
    auto a = project("A");
    WorkspaceOrganization o;
    o.reconcile({a});
    // Builds the state left by a workspace that no longer exists: both the assignment and the
    // order list still point at its id.
    const UUID gone = UUID::random();
    o.projectAssignments[a.id()] = gone;
    o.projectOrder[gone] = {a.id()};
    // The lookup resolves to Global on reading, before any repair. A project that was never
    // assigned gets the same answer.
    EXPECT_EQ(o.workspaceID(a.id()), globalID);
    EXPECT_EQ(o.workspaceID(UUID::random()), globalID);
    // Reconcile makes the fallback permanent by rewriting the assignment and dropping the order
    // list of the missing workspace.
    o.reconcile({a});
    EXPECT_EQ(o.projectAssignments.at(a.id()), globalID);
    EXPECT_FALSE(o.projectOrder.contains(gone));
}

TEST(WorkspaceOrganization, StoredOrderMergesWithMembers) {
    auto a = project("A"), b = project("B"), c = project("C"), d = project("D");
    WorkspaceOrganization o;
    // No project is assigned here, so all three resolve to Global. The stored order goes first and
    // C, which it lacks, follows at the end.
    o.projectOrder[globalID] = {b.id(), a.id()};
    EXPECT_EQ(ids(o.orderedProjects({a, b, c}, globalID)), (std::vector<UUID>{b.id(), a.id(), c.id()}));
    EXPECT_EQ(ids(o.orderedProjects({a, b, c})), (std::vector<UUID>{b.id(), a.id(), c.id()}));

    // Stored A, B, C merged with members D, C, A gives A, C, D.
    o.projectOrder[globalID] = {a.id(), b.id(), c.id(), a.id()};
    // Repeats count once, although A is stored twice and D is passed twice. B is stored but not
    // passed, so it is left out.
    EXPECT_EQ(ids(o.orderedProjects({d, c, a, d})), (std::vector<UUID>{a.id(), c.id(), d.id()}));

    WorkspaceOrganization r;
    r.projectOrder[globalID] = {b.id(), a.id()};
    // Reconcile writes the same merged order back into the stored list, so reading and repairing
    // agree.
    r.reconcile({a, b, c});
    EXPECT_EQ(r.projectOrder.at(globalID), (std::vector<UUID>{b.id(), a.id(), c.id()}));
}

TEST(WorkspaceOrganization, OrderedProjectsPerWorkspace) {
    auto a = project("A"), b = project("B"), c = project("C");
    WorkspaceOrganization o;
    o.reconcile({a, b, c});
    auto work = *o.createWorkspace("Work");
    o.assign(b.id(), work);
    o.hiddenWorkspaceIDs.insert(work);
    EXPECT_EQ(ids(o.orderedProjects({a, b, c}, work)), std::vector<UUID>{b.id()});
    // Without a workspace the result runs through the workspaces in list order: A and C of Global
    // first, then B of Work.
    EXPECT_EQ(ids(o.orderedProjects({a, b, c})), (std::vector<UUID>{a.id(), c.id(), b.id()})) << "hidden listed too";
    // An unknown workspace id gives an empty list; the fallback to Global applies to projects, not
    // to the workspace asked for.
    EXPECT_TRUE(o.orderedProjects({a, b, c}, UUID::random()).empty());

    // An unreconciled value without Global still resolves projects to it.
    o.workspaces.erase(o.workspaces.begin());
    EXPECT_EQ(ids(o.orderedProjects({a, b, c}, globalID)), (std::vector<UUID>{a.id(), c.id()}));
    // This form walks the workspace list, so A and C, which resolve to the erased Global, do not
    // appear until Global is restored.
    EXPECT_EQ(ids(o.orderedProjects({a, b, c})), std::vector<UUID>{b.id()});
}

TEST(WorkspaceOrganization, NameRule) {
    WorkspaceOrganization o;
    // The last cluster is two code points, 41 in all, so the name would fail a limit of 40 that
    // counted code points or bytes.
    const std::string forty = std::string(39, 'x') + "e\u0301";  // 40 grapheme clusters
    struct Case {
        std::string name;
        std::optional<std::string> stored;
        const char* why;
    };
    // The cases share one organization and depend on their order: "clients" is refused because
    // "Clients" was created by the first case. Case is ignored in that comparison but accents are
    // not. The outer line feed is trimmed, while a tab inside the name refuses it.
    const std::vector<Case> cases{
        {"  Clients \n", "Clients", "trimmed"},
        {forty, forty, "40 characters"},
        {std::string(41, 'x'), std::nullopt, "41 characters"},
        {"", std::nullopt, "empty"},
        {" \t ", std::nullopt, "blank"},
        {"A\tB", std::nullopt, "tab inside"},
        {"A\u200dB", std::nullopt, "zero-width joiner"},
        {"gLoBaL", std::nullopt, "Global in other case"},
        {"clients", std::nullopt, "taken in other case"},
        {"Cli\u00e9nts", "Cli\u00e9nts", "different letter"},
    };
    for (const auto& c : cases) {
        auto created = o.createWorkspace(c.name);
        EXPECT_EQ(created.has_value(), c.stored.has_value()) << c.why;
        if (created && c.stored) {
            // Compared as plain strings, so the name with the combining accent must be stored as
            // typed and not composed.
            EXPECT_EQ(o.workspaces.back().name, *c.stored) << c.why;
        }
    }
    // Global and the three accepted names; a refused name leaves no entry behind.
    EXPECT_EQ(o.workspaces.size(), 4u);
}

TEST(WorkspaceOrganization, RenameRules) {
    WorkspaceOrganization o;
    auto clients = *o.createWorkspace("Clients");
    auto other = *o.createWorkspace("Other");
    // A workspace does not clash with its own name, so changing its case is allowed. The new name
    // is trimmed like that of a new workspace.
    EXPECT_TRUE(o.renameWorkspace(clients, " CLIENTS "));
    EXPECT_EQ(o.workspaces[1].name, "CLIENTS");
    // Names of other workspaces are compared without regard to case, Global's included.
    EXPECT_FALSE(o.renameWorkspace(other, "clients"));
    EXPECT_FALSE(o.renameWorkspace(other, "global"));
    // Global cannot be renamed, even to a free name.
    EXPECT_FALSE(o.renameWorkspace(globalID, "Everything"));
    EXPECT_FALSE(o.renameWorkspace(UUID::random(), "Fresh"));
    EXPECT_EQ(names(o), (std::vector<std::string>{"Global", "CLIENTS", "Other"}));
    // createWorkspace gives the new workspace an empty order list, and renaming keeps it because
    // the list is keyed by id.
    EXPECT_TRUE(o.projectOrder.at(clients).empty());
}

TEST(WorkspaceOrganization, DeleteMovesProjectsToGlobal) {
    auto p1 = project("P1"), p2 = project("P2"), p3 = project("P3");
    WorkspaceOrganization o;
    o.reconcile({p1, p2, p3});
    auto work = *o.createWorkspace("Work");
    o.assign(p1.id(), work);
    o.assign(p2.id(), work);
    // Assigning left the order P1, P2. Moving P2 before P1 gives the lists a distinct order that
    // the deletion below has to carry over.
    o.moveProject(p2.id(), p1.id());
    ASSERT_EQ(o.projectOrder.at(work), (std::vector<UUID>{p2.id(), p1.id()}));
    o.hiddenWorkspaceIDs.insert(work);
    o.selectedWorkspaceID = work;

    // Deleting Global or an unknown workspace must do nothing, so it is tried on a copy and
    // compared with the value it came from.
    WorkspaceOrganization untouched = o;
    untouched.deleteWorkspace(globalID);
    untouched.deleteWorkspace(UUID::random());
    EXPECT_EQ(untouched, o);

    o.deleteWorkspace(work);
    // P3 had stayed in Global and keeps its place; the projects of Work are appended in their own
    // order, P2 then P1.
    EXPECT_EQ(o.projectOrder.at(globalID), (std::vector<UUID>{p3.id(), p2.id(), p1.id()}));
    EXPECT_EQ(o.projectAssignments.at(p1.id()), globalID);
    EXPECT_FALSE(o.projectOrder.contains(work));
    EXPECT_TRUE(o.hiddenWorkspaceIDs.empty());
    EXPECT_EQ(o.selectedWorkspaceID, globalID);
    EXPECT_EQ(o.workspaces.size(), 1u);
}

TEST(WorkspaceOrganization, DeleteWithoutOrderSortsByIdentifierText) {
    const UUID low = id("10000000-0000-4000-8000-000000000000");
    const UUID high = id("A0000000-0000-4000-8000-000000000000");
    const UUID work = id("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    WorkspaceOrganization o;
    o.workspaces.push_back(NamedWorkspace(work, "Work"));
    // Assignments exist but no order list, so the deletion has no stored order to follow. It sorts
    // by identifier text, "1" before "A", and creates the missing list for Global.
    o.projectAssignments = {{high, work}, {low, work}};
    o.deleteWorkspace(work);
    EXPECT_EQ(o.projectOrder.at(globalID), (std::vector<UUID>{low, high}));
}

TEST(WorkspaceOrganization, AssignRules) {
    auto a = project("A"), b = project("B");
    WorkspaceOrganization o;
    o.reconcile({a, b});
    auto work = *o.createWorkspace("Work");
    const WorkspaceOrganization before = o;
    // Three calls without effect: an unknown project, an unknown workspace, and the workspace the
    // project is already in. The last must not move A to the end of its list.
    o.assign(UUID::random(), work);
    o.assign(a.id(), UUID::random());
    o.assign(a.id(), globalID);
    EXPECT_EQ(o, before);

    o.projectOrder[work] = {a.id()};  // a stray entry elsewhere is cleared too
    o.assign(a.id(), work);
    o.assign(b.id(), work);
    // A was in the lists of both Global and Work. It is removed from both before it is appended,
    // so the result is A, B and not A, A, B.
    EXPECT_EQ(o.projectOrder.at(work), (std::vector<UUID>{a.id(), b.id()}));
    EXPECT_TRUE(o.projectOrder.at(globalID).empty());
    EXPECT_EQ(o.workspaceID(b.id()), work);
}

TEST(WorkspaceOrganization, MoveProjectRules) {
    auto a = project("A"), b = project("B"), c = project("C");
    WorkspaceOrganization o;
    o.reconcile({a, b, c});
    auto work = *o.createWorkspace("Work");
    o.assign(c.id(), work);
    // The next four calls must leave the value as it is here. Without a third argument the target
    // is the project's own workspace, so C in Work is no valid place for A to go before.
    const WorkspaceOrganization before = o;
    o.moveProject(a.id(), c.id());              // c lies in another workspace
    o.moveProject(a.id(), a.id());              // before itself
    o.moveProject(UUID::random(), std::nullopt);
    o.moveProject(a.id(), std::nullopt, UUID::random());
    EXPECT_EQ(o, before);

    o.moveProject(b.id(), a.id());
    EXPECT_EQ(o.projectOrder.at(globalID), (std::vector<UUID>{b.id(), a.id()}));
    // No project to go before means the end of the list.
    o.moveProject(b.id(), std::nullopt);
    EXPECT_EQ(o.projectOrder.at(globalID), (std::vector<UUID>{a.id(), b.id()}));
    // With a workspace given, the move also changes the assignment, so C in Work is now a valid
    // neighbour and A lands before it.
    o.moveProject(a.id(), c.id(), work);
    EXPECT_EQ(o.projectOrder.at(work), (std::vector<UUID>{a.id(), c.id()}));
    o.moveProject(b.id(), std::nullopt, work);
    EXPECT_EQ(o.projectOrder.at(work), (std::vector<UUID>{a.id(), c.id(), b.id()}));
    // Moving the last project away leaves an empty list, not a missing one.
    EXPECT_TRUE(o.projectOrder.at(globalID).empty());
}

TEST(WorkspaceOrganization, MoveWorkspaceRules) {
    WorkspaceOrganization o;
    auto one = *o.createWorkspace("One");
    auto two = *o.createWorkspace("Two");
    const WorkspaceOrganization before = o;
    o.moveWorkspace(one, one);
    o.moveWorkspace(one, UUID::random());
    o.moveWorkspace(UUID::random(), std::nullopt);
    EXPECT_EQ(o, before);
    // Global is not tied to the front and can be moved like any other, so code has to find it by
    // id and not by index 0.
    o.moveWorkspace(globalID, std::nullopt);
    EXPECT_EQ(names(o), (std::vector<std::string>{"One", "Two", "Global"}));
    o.moveWorkspace(two, one);
    EXPECT_EQ(names(o), (std::vector<std::string>{"Two", "One", "Global"}));
}

TEST(WorkspaceOrganization, ResourcesInNaturalOrder) {
    Persona x("X", PersonaTheme::coder, "claude", std::nullopt);
    Persona y("Y", PersonaTheme::tester, "claude", std::nullopt);
    auto terminal1 = session(1, std::nullopt, ProjectSessionKind::terminal);
    auto agent3 = session(3);
    auto agent2 = session(2, std::nullopt, ProjectSessionKind::agent);
    auto p = project("P", {terminal1, agent3, agent2, session(5, x.id()), session(4, x.id())}, {x, y});
    // Sessions 5 and 4 run under X and collapse into one entry. X leads although its numbers are
    // higher than those of agents 2 and 3; then come the agents by number and the terminal. Y has
    // no session and goes last.
    EXPECT_EQ(WorkspaceOrganization::resourceIDs(p),
              (std::vector<UUID>{x.id(), agent2.id(), agent3.id(), terminal1.id(), y.id()}));
    EXPECT_EQ(WorkspaceOrganization::resourceID(p.sessions[3]), x.id());
    EXPECT_EQ(WorkspaceOrganization::resourceID(agent3), agent3.id());

    WorkspaceOrganization o;
    EXPECT_EQ(o.orderedResourceIDs(p), WorkspaceOrganization::resourceIDs(p));
    o.resourceOrder[p.id()] = {terminal1.id(), UUID::random(), y.id()};
    // The unknown id is skipped, the stored terminal and Y keep their order, and the remaining
    // three follow in natural order.
    EXPECT_EQ(o.orderedResourceIDs(p), (std::vector<UUID>{terminal1.id(), y.id(), x.id(), agent2.id(), agent3.id()}));

    // Fills the stored order up to terminal 1, Y, X, agent 2, agent 3, so that the moves below
    // work on a complete list.
    o.reconcile({p});
    o.moveResource(p.id(), x.id(), std::nullopt);
    EXPECT_EQ(o.resourceOrder.at(p.id()).back(), x.id());
    o.moveResource(p.id(), x.id(), terminal1.id());
    EXPECT_EQ(o.resourceOrder.at(p.id()).front(), x.id());
}

TEST(WorkspaceOrganization, SwapResources) {
    auto s1 = session(1), s2 = session(2);
    auto p = project("P", {s1, s2});
    WorkspaceOrganization o;
    o.reconcile({p});

    // With no layout the swap changes the order alone and does not create a layout as a side
    // effect.
    WorkspaceOrganization noLayout = o;
    noLayout.swapResources(p.id(), s1.id(), s2.id());
    EXPECT_EQ(noLayout.resourceOrder.at(p.id()), (std::vector<UUID>{s2.id(), s1.id()}));
    EXPECT_TRUE(noLayout.layouts.empty());

    o.layouts[p.id()].setWeights(ProjectPaneLayout::Weights(3, 0.5), s1.id());
    const WorkspaceOrganization before = o;
    // Swapping a resource with itself, with an unknown one, or in an unknown project changes
    // neither order nor weights.
    o.swapResources(p.id(), s1.id(), s1.id());
    o.swapResources(p.id(), s1.id(), UUID::random());
    o.swapResources(UUID::random(), s1.id(), s2.id());
    EXPECT_EQ(o, before);

    o.swapResources(p.id(), s1.id(), s2.id());
    EXPECT_EQ(o.resourceOrder.at(p.id()), (std::vector<UUID>{s2.id(), s1.id()}));
    // Weights stay with the place, not the resource: the first place keeps 3 by 0.5 and now holds
    // session 2. Session 2 had no entry, which counts as 1 by 1, and session 1 receives that as an
    // explicit entry.
    const auto& weights = o.layouts.at(p.id()).resourceWeights;
    EXPECT_EQ(weights.at(s2.id()), ProjectPaneLayout::Weights(3, 0.5));
    EXPECT_EQ(weights.at(s1.id()), ProjectPaneLayout::Weights(1, 1));
}
