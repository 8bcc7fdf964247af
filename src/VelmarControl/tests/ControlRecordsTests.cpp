/*
 * Checks the records that make up a control call: tool names, JSON values, callers, requests and
 * responses. Two questions are kept apart: whether JSON can be read into a record at all, where
 * fromJSON gives nothing on failure, and whether a record that exists is acceptable, which isValid
 * decides. The tables of cases start from something good and spoil it in a small way, so a failing
 * label points at one rule. Request validity takes the current time as an argument, which lets the
 * boundaries be tested without waiting.
 */
#include <gtest/gtest.h>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlPaths.h"
#include "VelmarControl/ControlRequest.h"
#include "VelmarControl/ControlResponse.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;

namespace {

const std::string token(64, 'a');

// The baseline is valid at `now`: it is created at that moment and lives 60 seconds, inside the
// 300 that are allowed. The id is random, so two calls never serve as equal requests.
ControlRequest requestAt(Date now) {
    return ControlRequest(UUID::random(), token, ControlTool::createTask, {{"title", JSONValue::string("x")}}, 42,
                          now, now.addingSeconds(60));
}

}  // namespace

TEST(ControlTool, WireNamesAndPropertiesMatchTheTable) {
    ASSERT_EQ(allControlTools.size(), 21u);
    int readOnly = 0, coordinator = 0;
    for (auto tool : allControlTools) {
        // Going from tool to name and back also proves that names are unique, since two tools
        // sharing one could not both return to themselves.
        EXPECT_EQ(controlTool(rawValue(tool)), tool);
        readOnly += isReadOnly(tool);
        coordinator += requiresCoordinator(tool);
        // The two groups must not overlap, so with 9 and 6 members they leave 21 - 15 = 6 tools in
        // neither.
        EXPECT_FALSE(isReadOnly(tool) && requiresCoordinator(tool)) << rawValue(tool);
    }
    EXPECT_EQ(readOnly, 9);
    EXPECT_EQ(coordinator, 6);
    EXPECT_EQ(rawValue(ControlTool::getWebAppletGuide), "get_webapplet_guide");
    EXPECT_TRUE(isReadOnly(ControlTool::getInbox));
    EXPECT_TRUE(requiresCoordinator(ControlTool::stopAgent));
    // Lookup is exact: neither letter case nor a trailing space is forgiven.
    EXPECT_EQ(controlTool("Create_task"), std::nullopt);
    EXPECT_EQ(controlTool("create_task "), std::nullopt);
}

TEST(ControlPaths, DefaultRootIsBelowApplicationSupportAndCreatesNothing) {
    VelmarTesting::TemporaryHome home;
    auto root = ControlPaths::defaultRoot();
    EXPECT_EQ(root, VelmarPlatform::applicationSupportDirectory() / "Control");
    EXPECT_TRUE(root.is_absolute());
    // Asking for the path must not touch the disk. The check needs a home that has no Control
    // folder yet.
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(ControlPaths::tokenEnvironmentKey, "VELMARIX_CONTROL_TOKEN");
    EXPECT_EQ(ControlPaths::rootEnvironmentKey, "VELMARIX_CONTROL_ROOT");
}

TEST(JSONValue, ReadsEachKindAndRefusesWhatJSONCannotHold) {
    auto read = [](const char* text) { return VelmarCore::decodeText<JSONValue>(text); };
    EXPECT_EQ(read("1")->kind(), JSONValue::Kind::number);
    EXPECT_EQ(read("\"1\"")->kind(), JSONValue::Kind::string);
    EXPECT_EQ(read("true")->boolValue(), true);
    EXPECT_EQ(read("{}")->objectValue(), JSONValue::Object{});
    EXPECT_EQ(read("[]")->kind(), JSONValue::Kind::array);
    EXPECT_TRUE(read("null")->isNull());
    // Equality goes by value, not spelling: 1 equals 1.0 and spacing is ignored, while array order
    // and kind still count.
    EXPECT_EQ(*read("{\"a\":[1,2.5,\"x\",null]}"), *read("{ \"a\" : [1.0, 2.5, \"x\", null] }"));
    EXPECT_NE(*read("[1,2]"), *read("[2,1]"));
    EXPECT_NE(*read("1"), *read("true"));
    // 1e999 is beyond the largest double, about 1.8e308, and must be refused rather than become
    // infinity.
    EXPECT_FALSE(read("1e999"));

    // Nesting beyond the codec's limit is refused, also for trees not from text.
    JSON deep = 1;
    for (int i = 0; i < 200; ++i) deep = JSON::array({deep});
    EXPECT_FALSE(JSONValue::fromJSON(deep));
    // A recursive reader without a depth limit could run out of stack on 100000 open brackets.
    std::string deepText = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(read(deepText.c_str()));

    // Whole numbers are written as floating point, so 2 appears as 2.0 in the encoded text.
    JSON wire = JSONValue::number(2).toJSON();
    EXPECT_EQ(VelmarCore::encodeJSON(wire), "2.0");
}

TEST(ControlCaller, JSONFormLeavesOutAbsentPersonaAndComparesAllFields) {
    ControlCaller caller(UUID::random(), UUID::random(), std::nullopt, "claude", UUID::random(), Date{1000.5});
    JSON j = caller.toJSON();
    EXPECT_FALSE(j.contains("personaID"));
    EXPECT_EQ(j["projectID"], caller.projectID.uuidString());
    EXPECT_EQ(*ControlCaller::fromJSON(j), caller);
    // Reading is more lenient than writing: an explicit null counts as no persona, and a
    // lower-case identifier names the same project.
    j["personaID"] = nullptr;
    j["projectID"] = caller.projectID.lowercaseString();
    EXPECT_EQ(*ControlCaller::fromJSON(j), caller);
    // Unlike personaID, launchID is required, and without it the whole caller is refused.
    j.erase("launchID");
    EXPECT_FALSE(ControlCaller::fromJSON(j));

    auto other = caller;
    other.personaID = UUID::random();
    EXPECT_NE(other, caller);
    other = caller;
    // Dates compare without tolerance, so 10 microseconds are enough to make two callers differ.
    other.issuedAt = Date{1000.50001};
    EXPECT_NE(other, caller);
}

TEST(ControlRequest, ValidityBoundaries) {
    const Date now{800000000.0};  // whole seconds keep the boundaries exact
    struct Case {
        const char* what;
        std::function<void(ControlRequest&)> change;
        bool valid;
    };
    // createdAt may be at most 5 seconds ahead of now. expiresAt must be later than both now and
    // createdAt, by no more than 300 seconds after the latter: -299 to +1 is exactly 300 and
    // passes, while -300.01 to -0.01 has the same length but is already over. The multi-byte token
    // is 62 + 2 = 64 bytes long, so a length check alone would let it through.
    const std::vector<Case> cases = {
        {"baseline", [](ControlRequest&) {}, true},
        {"upper-case token", [](ControlRequest& r) { r.authToken = std::string(64, 'A'); }, false},
        {"63 characters", [](ControlRequest& r) { r.authToken = std::string(63, 'a'); }, false},
        {"65 characters", [](ControlRequest& r) { r.authToken = std::string(65, 'a'); }, false},
        {"letter g", [](ControlRequest& r) { r.authToken[10] = 'g'; }, false},
        {"space", [](ControlRequest& r) { r.authToken[10] = ' '; }, false},
        {"multi-byte", [](ControlRequest& r) { r.authToken = std::string(62, 'a') + "\xC3\xA9"; }, false},
        {"pid 0", [](ControlRequest& r) { r.producerPID = 0; }, false},
        {"negative pid", [](ControlRequest& r) { r.producerPID = -3; }, false},
        {"created 5 s ahead",
         [now](ControlRequest& r) { r.createdAt = now.addingSeconds(5); r.expiresAt = now.addingSeconds(60); }, true},
        {"created 5.01 s ahead",
         [now](ControlRequest& r) { r.createdAt = now.addingSeconds(5.01); r.expiresAt = now.addingSeconds(60); }, false},
        {"created 299 s ago",
         [now](ControlRequest& r) { r.createdAt = now.addingSeconds(-299); r.expiresAt = now.addingSeconds(1); }, true},
        {"created 300.01 s ago",
         [now](ControlRequest& r) { r.createdAt = now.addingSeconds(-300.01); r.expiresAt = now.addingSeconds(-0.01); },
         false},
        {"expires at creation", [](ControlRequest& r) { r.expiresAt = r.createdAt; }, false},
        {"expires 300 s after creation", [](ControlRequest& r) { r.expiresAt = r.createdAt.addingSeconds(300); }, true},
        {"expires 300.01 s after creation",
         [](ControlRequest& r) { r.expiresAt = r.createdAt.addingSeconds(300.01); }, false},
        {"expires now",
         [now](ControlRequest& r) { r.createdAt = now.addingSeconds(-10); r.expiresAt = now; }, false},
        {"no arguments", [](ControlRequest& r) { r.arguments.clear(); }, true},
        {"64 arguments",
         [](ControlRequest& r) { r.arguments.clear(); for (int i = 0; i < 64; ++i) r.arguments["k" + std::to_string(i)] = JSONValue(); }, true},
        {"65 arguments",
         [](ControlRequest& r) { r.arguments.clear(); for (int i = 0; i < 65; ++i) r.arguments["k" + std::to_string(i)] = JSONValue(); }, false},
    };
    for (const auto& c : cases) {
        // Each case gets a new request, so changes do not pile up.
        auto request = requestAt(now);
        c.change(request);
        EXPECT_EQ(request.isValid(now), c.valid) << c.what;
    }
}

TEST(ControlRequest, RoundTripsAndRefusesBadFields) {
    auto request = requestAt(Date{12345.25});
    JSON j = request.toJSON();
    EXPECT_EQ(j["tool"], "create_task");
    // Reading does not apply the time rules: this request expired long ago and is still returned.
    EXPECT_EQ(*ControlRequest::fromJSON(j), request);

    // Numbers must not be squeezed to fit: 4294967296 is 2^32 and would become 0 in 32 bits, and
    // 4.5 would become 4. With exceptions off, parsing 1e999 yields a discarded value, which the
    // reader has to refuse as an argument.
    const std::vector<std::pair<const char*, std::function<void(JSON&)>>> bad = {
        {"tool in other case", [](JSON& x) { x["tool"] = "Create_task"; }},
        {"unknown tool", [](JSON& x) { x["tool"] = "drop_tables"; }},
        {"pid beyond 32 bits", [](JSON& x) { x["producerPID"] = 4294967296LL; }},
        {"fractional pid", [](JSON& x) { x["producerPID"] = 4.5; }},
        {"bad identifier", [](JSON& x) { x["id"] = "not-a-uuid"; }},
        {"missing arguments", [](JSON& x) { x.erase("arguments"); }},
        {"arguments not an object", [](JSON& x) { x["arguments"] = JSON::array(); }},
        {"huge number argument", [](JSON& x) { x["arguments"]["n"] = JSON::parse("1e999", nullptr, false); }},
    };
    for (const auto& [what, change] : bad) {
        JSON copy = j;
        change(copy);
        EXPECT_FALSE(ControlRequest::fromJSON(copy)) << what;
    }
}

TEST(ControlResponse, ValidityRules) {
    const UUID id = UUID::random();
    auto withError = [&](std::string code, std::string message) {
        return ControlResponse(id, std::nullopt, ControlError(std::move(code), std::move(message)), std::nullopt);
    };
    // In the zero-width joiner case the literal is split before "b", because b is a hex digit and
    // would otherwise be taken into the \x8D escape.
    auto withRevision = [&](std::string revision) {
        return ControlResponse(id, JSONValue::boolean(true), std::nullopt, std::move(revision));
    };
    struct Case {
        const char* what;
        ControlResponse response;
        bool valid;
    };
    // Exactly one of result and error must be present, and a JSON null counts as a result. An
    // error code needs 1 to 100 characters, whereas a message may be empty.
    const std::vector<Case> cases = {
        {"result only", ControlResponse(id, JSONValue::null(), std::nullopt, std::nullopt), true},
        {"neither", ControlResponse(id, std::nullopt, std::nullopt, std::nullopt), false},
        {"both", ControlResponse(id, JSONValue::number(1), ControlError("x", "y"), std::nullopt), false},
        {"code of 100", withError(std::string(100, 'c'), ""), true},
        {"code of 101", withError(std::string(101, 'c'), ""), false},
        {"empty code", withError("", "m"), false},
        {"message of 2000", withError("c", std::string(2000, 'm')), true},
        {"message of 2001", withError("c", std::string(2001, 'm')), false},
        {"message of 2000 clusters", withError("c", [] {
             // Each round adds an e with a combining accent, 3 bytes that are seen as one
             // character. The message has 6000 bytes yet passes, so the limit of 2000 counts
             // clusters, not bytes.
             std::string s;
             for (int i = 0; i < 2000; ++i) s += "e\xCC\x81";
             return s;
         }()), true},
        {"revision of 128", withRevision(std::string(128, 'r')), true},
        {"revision of 129", withRevision(std::string(129, 'r')), false},
        {"empty revision", withRevision(""), false},
        {"tab", withRevision("a\tb"), false},
        {"line feed", withRevision("a\nb"), false},
        {"zero-width joiner", withRevision("a\xE2\x80\x8D" "b"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.response.isValid(), c.valid) << c.what;
}

TEST(ControlResponse, NullResultIsWrittenAndReadsBackAsAbsent) {
    ControlResponse response(UUID::random(), JSONValue::null(), std::nullopt, std::nullopt);
    JSON j = response.toJSON();
    // This has to stop the test, because j["result"] on a missing key would insert a null and the
    // next check would pass wrongly.
    ASSERT_TRUE(j.contains("result"));
    EXPECT_TRUE(j["result"].is_null());
    auto back = ControlResponse::fromJSON(j);
    ASSERT_TRUE(back);
    // Null reads back as no result, which leaves neither result nor error, so a response that was
    // valid when written is invalid after the round trip.
    EXPECT_FALSE(back->result.has_value());
    EXPECT_FALSE(back->isValid());

    ControlResponse failed(UUID::random(), std::nullopt, ControlError("denied", "No"), "rev-1");
    EXPECT_EQ(*ControlResponse::fromJSON(failed.toJSON()), failed);
    JSON broken = failed.toJSON();
    // A damaged error makes the whole response unreadable instead of being dropped from it.
    broken["error"].erase("message");
    EXPECT_FALSE(ControlResponse::fromJSON(broken));
}
