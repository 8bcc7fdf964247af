// The drag payload's text form as a table of the texts it takes and refuses,
// and the one resource drop of the card tiles and the panes on the real
// organization store: the orders a drop gives, and what it refuses.
#include <gtest/gtest.h>

#include "Velmarix/Organization/OrganizationDragPayload.h"
#include "Velmarix/Organization/ResourceOrganizationDrag.h"
#include "WorkspaceFixture.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::OrganizationDragPayload;
using Velmarix::ResourceOrganizationDrag;

// Pairs each text with the payload that decoding gives, or none for a refusal. Lower-case
// identifiers are taken, while the words before them have to match exactly. The refused rows break
// the form by an extra or missing part, letter case, spaces, braces or an unknown kind.
TEST(OrganizationDragPayload, TakesOnlyTheExactTextForms) {
    const auto a = UUID::random(), b = UUID::random();
    const std::string A = a.uuidString(), B = b.uuidString(), lower = a.lowercaseString();
    // The row with the two substr calls drops character 8 of the identifier, its first hyphen.
    const std::pair<std::string, std::optional<OrganizationDragPayload>> cases[] = {
        {"velmarix:organization:workspace:" + A, OrganizationDragPayload::workspace(a)},
        {"velmarix:organization:workspace:" + lower, OrganizationDragPayload::workspace(a)},
        {"velmarix:organization:project:" + A, OrganizationDragPayload::project(a)},
        {"velmarix:organization:resource:" + A + ":" + B, OrganizationDragPayload::resource(a, b)},
        {"velmarix:organization:project:" + A + ":", std::nullopt},
        {"velmarix:organization:workspace:" + A + ":" + B, std::nullopt},
        {"Velmarix:organization:workspace:" + A, std::nullopt},
        {"velmarix:Organization:workspace:" + A, std::nullopt},
        {"velmarix:organization:Project:" + A, std::nullopt},
        {"velmarix::organization:workspace:" + A, std::nullopt},
        {"velmarix:organization:resource:" + A, std::nullopt},
        {"velmarix:organization:resource:" + A + ":nope", std::nullopt},
        {"velmarix:organization:project: " + A + " ", std::nullopt},
        {"velmarix:organization:project:{" + A + "}", std::nullopt},
        {"velmarix:organization:project:" + A.substr(0, 8) + A.substr(9), std::nullopt},
        {"velmarix:organization:session:" + A, std::nullopt},
        {"velmarix:organization", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, payload] : cases) EXPECT_EQ(OrganizationDragPayload::decode(text), payload) << text;
    // Decoding and encoding again gives the upper-case form.
    EXPECT_EQ(OrganizationDragPayload::decode("velmarix:organization:workspace:" + lower)->encoded(),
              "velmarix:organization:workspace:" + A);
    // One payload of each kind has to survive the way to text and back.
    for (const auto& p : {OrganizationDragPayload::workspace(a), OrganizationDragPayload::project(b),
                          OrganizationDragPayload::resource(a, b)})
        EXPECT_EQ(OrganizationDragPayload::decode(p.encoded()), p);
}

// Fixture for the drop tests: a project with four personas, a second project without any, and a
// count of navigations. The order of the members matters, as project copies personas and projects
// copies both projects while they are being built.
struct Resources {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    std::shared_ptr<Velmarix::ProjectOrganizationModel> model =
        Velmarix::ProjectOrganizationModel::make(std::make_shared<VelmarProjects::OrganizationStore>(), main, inlineWork());
    std::vector<VelmarCore::Persona> personas = {
        VelmarCore::Persona("A", VelmarCore::PersonaTheme::coder, "claude", std::nullopt),
        VelmarCore::Persona("B", VelmarCore::PersonaTheme::coder, "claude", std::nullopt),
        VelmarCore::Persona("C", VelmarCore::PersonaTheme::coder, "claude", std::nullopt),
        VelmarCore::Persona("D", VelmarCore::PersonaTheme::coder, "claude", std::nullopt)};
    VelmarProject project{UUID::random(), "P", "P", "3366FF", "/p", "claude", 1, {}, personas};
    VelmarProject other{UUID::random(), "Q", "Q", "3366FF", "/q", "claude", 1, {}, {}};
    std::vector<VelmarProject> projects{project, other};
    int navigations = 0;

    // A failed ASSERT_TRUE leaves this method but not the test that called it, and it needs a
    // function that returns void.
    void load() {
        model->load(projects);
        main.runPending();
        ASSERT_TRUE(model->loaded());
        // A, B, C, D, as stored.
        auto copy = model->value();
        // Writes a known order, so that the expected results do not rest on the order a project
        // has by default.
        copy.resourceOrder[project.id()] = ids("ABCD");
        model->commit(copy);
    }
    // Takes one letter per persona, 'A' for index 0 to 'D' for index 3. Other letters would index
    // outside the vector.
    std::vector<UUID> ids(const std::string& names) const {
        std::vector<UUID> out;
        for (char n : names) out.push_back(personas[n - 'A'].id());
        return out;
    }
    // Turns the model's current order back into letters, so that a test can compare it with a text
    // like "BCAD". An identifier that belongs to no persona adds no letter.
    std::string order() const {
        std::string out;
        for (const auto& id : model->value().orderedResourceIDs(project))
            for (std::size_t i = 0; i < personas.size(); ++i)
                if (personas[i].id() == id) out += char('A' + i);
        return out;
    }
    // Drops one text on the persona of the letter `target`. The Targets value refers to the model
    // and the projects and does not copy them, so it is built for the call alone.
    bool drop(const std::string& text, char target) {
        return ResourceOrganizationDrag(project.id(), personas[target - 'A'].id())
            .drop({text}, {*model, projects, [this] { ++navigations; }});
    }
    // Gives the text a real drag would carry, so the drop tests pass through encoding and decoding
    // too.
    std::string drag(char resource) const {
        return ResourceOrganizationDrag(project.id(), personas[resource - 'A'].id()).payload();
    }
};

TEST(ResourceOrganizationDrag, ADroppedResourceTakesTheTargetsPlace) {
    // A onto C comes from before it and goes in before D, which gives BCAD. D onto B comes from
    // after it and goes in before B, which gives ADBC. A onto D finds no successor and goes to the
    // end. C onto A becomes the first.
    const struct {
        char dragged, target;
        const char* order;
    } cases[] = {{'A', 'C', "BCAD"}, {'D', 'B', "ADBC"}, {'A', 'D', "BCDA"}, {'C', 'A', "CABD"}};
    for (const auto& c : cases) {
        // A new fixture per case, so that each move starts from ABCD and the count from 0.
        Resources r;
        r.load();
        EXPECT_TRUE(r.drop(r.drag(c.dragged), c.target));
        EXPECT_EQ(r.order(), c.order) << c.dragged << " onto " << c.target;
        EXPECT_EQ(r.navigations, 1);
    }
}

TEST(ResourceOrganizationDrag, RefusedDropsChangeNothing) {
    Resources r;
    r.load();
    const auto self = r.drag('B');
    // Names the other project but a persona of this one, so the project identifier alone has to
    // cause the refusal.
    const auto foreign = OrganizationDragPayload::resource(r.other.id(), r.personas[0].id()).encoded();
    // Dropped on B are B itself, the other project's payload, a project, a workspace, an unlisted
    // resource and a text that is no payload.
    for (const auto& text : {self, foreign, OrganizationDragPayload::project(r.project.id()).encoded(),
                             OrganizationDragPayload::workspace(UUID::random()).encoded(),
                             OrganizationDragPayload::resource(r.project.id(), UUID::random()).encoded(), std::string("B")})
        EXPECT_FALSE(r.drop(text, 'B')) << text;
    // An empty list is refused before a first text is read.
    EXPECT_FALSE(ResourceOrganizationDrag(r.project.id(), r.personas[1].id()).drop({}, {*r.model, r.projects, {}}));
    // Only the first of several texts counts.
    EXPECT_FALSE(ResourceOrganizationDrag(r.project.id(), r.personas[1].id())
                     .drop({"text", r.drag('A')}, {*r.model, r.projects, [&] { ++r.navigations; }}));
    // Checked once for all eight drops, since a move by one of them would still show in the order
    // or in the count.
    EXPECT_EQ(r.order(), "ABCD");
    EXPECT_EQ(r.navigations, 0);
}

TEST(ResourceOrganizationDrag, BeforeTheFirstLoadADropIsRefusedAndCountsNoNavigation) {
    Resources r;
    EXPECT_FALSE(r.model->loaded());
    // A onto C is a move that succeeds after a load, as the table above shows. The load is all
    // that is left out here.
    EXPECT_FALSE(r.drop(r.drag('A'), 'C'));
    EXPECT_EQ(r.navigations, 0);
}

TEST(ResourceOrganizationDrag, TheInsertionPointFollowsWhereTheDraggedOneCameFrom) {
    const Resources r;
    const auto order = r.ids("ABCD");
    const auto id = [&](char c) { return r.personas[c - 'A'].id(); };
    // A stands before C, so it goes in before C's successor D. D stands after B, so it goes in
    // before B. Nothing follows D in the third case, hence none.
    EXPECT_EQ(ResourceOrganizationDrag::insertionPoint(order, id('A'), id('C')), id('D'));
    EXPECT_EQ(ResourceOrganizationDrag::insertionPoint(order, id('D'), id('B')), id('B'));
    EXPECT_EQ(ResourceOrganizationDrag::insertionPoint(order, id('A'), id('D')), std::nullopt);
    // A target not in the order: before it, which leaves the order as it is.
    const auto missing = UUID::random();
    EXPECT_EQ(ResourceOrganizationDrag::insertionPoint(order, id('A'), missing), missing);
}

}  // namespace
