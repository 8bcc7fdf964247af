/*
 * Tests the service that answers WebApplet authoring topics from one JSON resource. The shipped
 * resource is used as it is first; after that, altered copies in a temporary folder show which
 * changes make the service refuse the file. The resource is judged as a whole before a topic is
 * answered, and a refusal carries the same code and message whichever rule was broken. A service
 * object that has loaded the guide once goes on using it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "VelmarControl/ControlWebAppletGuide.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarControl;
using VelmarCore::JSON;

namespace {

const std::filesystem::path shipped = std::filesystem::path(VELMAR_TEST_SOURCE_DIR) / "../resources/WebAppletGuide.json";

JSON shippedGuide() {
    std::ifstream in(shipped, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return *VelmarCore::parseJSON(buffer.str());
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before the caller asks for a response.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

const std::string unavailableMessage =
    "The bundled WebApplet authoring guide is missing or incompatible. Use a complete Velmarix app build.";

class ControlWebAppletGuideTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory folder;
    // Built from folder, so it has to be declared after it; members are initialised in declaration
    // order.
    std::filesystem::path resource = folder.path() / "WebAppletGuide.json";
    // Returns a new object on each call, so a guide cached by an earlier one can't hide a change
    // to the file.
    ControlWebAppletGuide service() { return ControlWebAppletGuide(resource, "/apps/packages", "1.2.3", "45"); }
};

TEST_F(ControlWebAppletGuideTest, ShippedGuideAnswersEveryTopic) {
    ControlWebAppletGuide guide(shipped, "/apps/packages", "1.2.3", "45");
    // The expected values are parsed from the resource apart from the service, so rewording a
    // topic needs no change in this test.
    JSON source = shippedGuide();
    for (auto topic : allControlWebAppletGuideTopics) {
        auto answer = guide.response(topic);
        ASSERT_TRUE(answer.has_value()) << toString(topic) << ": " << answer.error().message;
        JSON json = answer->toJSON();
        EXPECT_EQ(json["topic"], std::string(toString(topic)));
        EXPECT_EQ(json["content"], source["topics"][std::string(toString(topic))]);
        EXPECT_EQ(json["revision"], source["revision"]);
        EXPECT_EQ(json["sdkSHA256"], source["sdkSHA256"]);
        EXPECT_EQ(json["apiVersion"], 1.0);
        EXPECT_EQ(json["velmarixVersion"], "1.2.3");
        EXPECT_EQ(json["velmarixBuild"], "45");
        EXPECT_EQ(json["packagesDirectory"], "/apps/packages");
        EXPECT_EQ(json["readOnly"], true);
        EXPECT_EQ(json["availableTopics"],
                  JSON::parse(R"(["quickstart","package","sdk","storage-secrets","integration","language-theme","testing"])"));
        EXPECT_TRUE(json["cachePolicy"].get<std::string>().starts_with("Retain this versioned guide"));
        // The starter files travel with quickstart alone; the other topics leave the member out
        // instead of sending an empty list.
        EXPECT_EQ(json.contains("files"), topic == ControlWebAppletGuideTopic::quickstart) << toString(topic);
    }
    JSON quickstart = guide.response(ControlWebAppletGuideTopic::quickstart)->toJSON();
    ASSERT_EQ(quickstart["files"].size(), 5u);
    // Comparing by index requires the service to keep the resource's file order. The manifest
    // check below needs that too, as it takes the manifest from index 0.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(quickstart["files"][i]["path"], source["files"][i]["path"]);
        EXPECT_EQ(quickstart["files"][i]["content"], source["files"][i]["content"]);
    }
    // The starter manifest is a usable one.
    auto manifest = VelmarCore::parseJSON(quickstart["files"][0]["content"].get<std::string>());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_TRUE(manifest->contains("id") && manifest->contains("name") && manifest->contains("version"));
}

TEST_F(ControlWebAppletGuideTest, TopicNamesMatchExactly) {
    EXPECT_EQ(controlWebAppletGuideTopic("storage-secrets"), ControlWebAppletGuideTopic::storageSecrets);
    EXPECT_EQ(controlWebAppletGuideTopic("language-theme"), ControlWebAppletGuideTopic::languageTheme);
    EXPECT_FALSE(controlWebAppletGuideTopic("Quickstart").has_value());
    // The enumerator's spelling is not a topic name; the hyphenated form is.
    EXPECT_FALSE(controlWebAppletGuideTopic("storageSecrets").has_value());
}

TEST_F(ControlWebAppletGuideTest, ResourceRules) {
    using Change = std::function<void(JSON&)>;
    // The inner lambda runs after the outer one has returned, so n is captured by copy; a
    // reference would dangle.
    auto topicOfBytes = [](std::size_t n) { return [=](JSON& g) { g["topics"]["sdk"] = std::string(n, 't'); }; };
    auto fileOfBytes = [](std::size_t n) { return [=](JSON& g) { g["files"][2]["content"] = std::string(n, 'f'); }; };
    struct Case {
        const char* what;
        Change change;
        bool loads;
    };
    // Unknown members and another file order are accepted, but the seven topics and five file
    // paths must match exactly: naming index.html twice keeps the count at five and still fails. A
    // revision of 63 letters plus "A" has the right length, so the upper case alone breaks it.
    // Size limits are inclusive, 24,576 bytes for a topic and 16,384 for a file, and neither may
    // be empty.
    const std::vector<Case> cases{
        {"unchanged", [](JSON&) {}, true},
        {"unknown members", [](JSON& g) { g["extra"] = 1; g["files"][0]["mode"] = "x"; }, true},
        {"schemaVersion 2", [](JSON& g) { g["schemaVersion"] = 2; }, false},
        {"schemaVersion as text", [](JSON& g) { g["schemaVersion"] = "1"; }, false},
        {"apiVersion 0", [](JSON& g) { g["apiVersion"] = 0; }, false},
        {"apiVersion as text", [](JSON& g) { g["apiVersion"] = "1"; }, false},
        {"revision upper case", [](JSON& g) { g["revision"] = std::string(63, 'a') + "A"; }, false},
        {"revision of 63", [](JSON& g) { g["revision"] = std::string(63, 'a'); }, false},
        {"revision of 65", [](JSON& g) { g["revision"] = std::string(65, 'a'); }, false},
        {"sdkSHA256 not hex", [](JSON& g) { g["sdkSHA256"] = std::string(63, '0') + "g"; }, false},
        {"sdkSHA256 missing", [](JSON& g) { g.erase("sdkSHA256"); }, false},
        {"topics without testing", [](JSON& g) { g["topics"].erase("testing"); }, false},
        {"an eighth topic", [](JSON& g) { g["topics"]["extra"] = "text"; }, false},
        {"topic of 24,576 bytes", topicOfBytes(24576), true},
        {"topic of 24,577 bytes", topicOfBytes(24577), false},
        {"empty topic", topicOfBytes(0), false},
        {"a sixth file", [](JSON& g) { g["files"].push_back({{"path", "extra.js"}, {"content", "x"}}); }, false},
        {"index.html twice, logo.svg missing", [](JSON& g) { g["files"][4]["path"] = "index.html"; }, false},
        {"files in another order", [](JSON& g) { std::swap(g["files"][0], g["files"][4]); }, true},
        {"file without content", [](JSON& g) { g["files"][1].erase("content"); }, false},
        {"file of 16,384 bytes", fileOfBytes(16384), true},
        {"file of 16,385 bytes", fileOfBytes(16385), false},
        {"empty file", fileOfBytes(0), false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row keeps changes from adding up, so a refusal is due to that row
        // alone.
        JSON guide = shippedGuide();
        c.change(guide);
        writeFile(resource, guide.dump());
        // sdk is requested even when the changed part is a starter file, which shows that a bad
        // entry also withholds topics that don't use it.
        auto answer = service().response(ControlWebAppletGuideTopic::sdk);
        EXPECT_EQ(answer.has_value(), c.loads) << c.what;
        if (!answer) {
            EXPECT_EQ(answer.error().code, "unavailable") << c.what;
            EXPECT_EQ(answer.error().message, unavailableMessage) << c.what;
        }
    }

    writeFile(resource, "{\"schemaVersion\":1,");
    EXPECT_FALSE(service().response(ControlWebAppletGuideTopic::sdk).has_value());
}

TEST_F(ControlWebAppletGuideTest, ResourceSizeLimit) {
    std::string compact = shippedGuide().dump();
    // Spaces after the opening brace change the size but not the meaning. The parts add up to 1 +
    // (size - compact) + (compact - 1) = size: a 10-byte guide padded to 15 gets 5 spaces between
    // "{" and its other 9 bytes. The size asked for must not be below the compact one, or the
    // unsigned subtraction wraps.
    auto padded = [&](std::size_t size) { return "{" + std::string(size - compact.size(), ' ') + compact.substr(1); };
    writeFile(resource, padded(ControlWebAppletGuide::maximumResourceBytes));
    EXPECT_TRUE(service().response(ControlWebAppletGuideTopic::package).has_value());
    writeFile(resource, padded(ControlWebAppletGuide::maximumResourceBytes + 1));
    EXPECT_FALSE(service().response(ControlWebAppletGuideTopic::package).has_value());
}

TEST_F(ControlWebAppletGuideTest, CachesOnlySuccess) {
    ControlWebAppletGuide none(std::nullopt, "/apps/packages", "development", "development");
    // The second call shows that a failure without a resource path comes back in the same form.
    for (int i = 0; i < 2; ++i) {
        auto answer = none.response(ControlWebAppletGuideTopic::quickstart);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), ControlError("unavailable", unavailableMessage));
    }

    ControlWebAppletGuide guide = service();
    EXPECT_FALSE(guide.response(ControlWebAppletGuideTopic::testing).has_value());  // no file yet
    writeFile(resource, shippedGuide().dump());
    // The same object failed a moment ago, so a failed load must not be remembered; otherwise a
    // late file would never be picked up.
    EXPECT_TRUE(guide.response(ControlWebAppletGuideTopic::testing).has_value());
    writeFile(resource, "broken");
    // The loaded guide is kept, so breaking the file goes unnoticed by this object. The new object
    // in the next check does read the broken file and fails, which proves that the answer here
    // came from memory.
    EXPECT_TRUE(guide.response(ControlWebAppletGuideTopic::testing).has_value());
    EXPECT_FALSE(service().response(ControlWebAppletGuideTopic::testing).has_value());
}

}  // namespace
