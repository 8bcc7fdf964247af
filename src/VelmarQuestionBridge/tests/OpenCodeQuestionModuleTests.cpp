// The OpenCode version-2 question module, as the runtime ships it, under
// node against the real mailbox, with this test acting as the application.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <thread>

#include "BridgeProcess.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQuestions/QuestionMailbox.h"
#include "VelmarRuntime/OpenCodeV2Modules.h"

using namespace VelmarQuestions;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

// Drives the module like the plug-in does: OpenCode's open forms come from
// forms.json, answers go to answers.json, and the clock can be moved ahead
// (clock.json, in milliseconds) to reach the lease renewal.
constexpr const char* driver = R"JS(
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { questionBridge } from './questions.mjs';
const [folder, agentID, mailbox] = process.argv.slice(2);
const realNow = Date.now.bind(Date);
Date.now = () => realNow() + (existsSync(`${folder}/clock.json`) ? JSON.parse(readFileSync(`${folder}/clock.json`)) : 0);
const forms = () => existsSync(`${folder}/forms.json`) ? JSON.parse(readFileSync(`${folder}/forms.json`)) : [];
const ctx = { session: { form: {
  get: async ({ formID }) => ({ data: forms().find((f) => f.id === formID) }),
  reply: async ({ sessionID, formID, answer }) => writeFileSync(`${folder}/answers.json`, JSON.stringify({ sessionID, formID, answer })),
} } };
const bridge = questionBridge(ctx, agentID, mailbox);
let busy = false;
setInterval(async () => {
  if (busy) return;
  busy = true;
  try { await bridge.synchronize(forms()); } finally { busy = false; }
}, 25);
)JS";

class OpenCodeQuestions : public ::testing::Test {
protected:
    OpenCodeQuestions() {
        fs::create_directories(folder);
        std::ofstream(folder / "questions.mjs") << VelmarRuntime::OpenCodeV2Modules::questionsModule;
        std::ofstream(folder / "driver.mjs") << driver;
        const JSON forms = JSON::array(
            {{{"id", "frm_1"},
              {"sessionID", "ses_1"},
              {"title", "Setup"},
              {"fields", JSON::array({{{"type", "string"},
                                       {"key", "colour"},
                                       {"title", "Colour"},
                                       {"description", "Which colour?"},
                                       {"options", JSON::array({{{"value", "r"}, {"label", "Red"}},
                                                                {{"value", "g"}, {"label", "Green"}}})}}})}}});
        std::ofstream(folder / "forms.json") << VelmarCore::encodeJSON(forms);
    }

    std::unique_ptr<VelmarQuestionBridgeTesting::BridgeProcess> startNode() {
        return std::make_unique<VelmarQuestionBridgeTesting::BridgeProcess>(
            folder / "node-run",
            std::vector<std::string>{(folder / "driver.mjs").string(), folder.string(), agent.lowercaseString(),
                                     app.root().string()},
            std::map<std::string, std::string>{{"HOME", home.home().string()}, {"PATH", "/usr/bin:/bin"}}, "",
            VELMAR_OPENCODE_NODE);
    }

    // Beats and lists like the application's monitor, until `done` holds.
    template <typename Done>
    bool monitor(Done done, int milliseconds = 10000) {
        for (int i = 0; i < milliseconds / 20; ++i) {
            (void)app.heartbeat();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    VelmarTesting::TemporaryHome home;
    fs::path folder = home.root() / "plugin";
    QuestionMailbox app;
    UUID agent = UUID::random();
};

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

}  // namespace

TEST_F(OpenCodeQuestions, AFormTravelsThroughTheMailboxAndItsAnswerBack) {
    EXPECT_EQ(app.root(), VelmarPlatform::applicationSupportDirectory() / "Questions");
    auto node = startNode();
    // Without a heartbeat the form stays in OpenCode.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto early = app.requests();
    EXPECT_TRUE(!early || early->empty());

    std::vector<QuestionRequest> listed;
    ASSERT_TRUE(monitor([&] {
        auto r = app.requests();
        if (r) listed = *r;
        return !listed.empty();
    })) << VelmarQuestionBridgeTesting::readWhole(folder / "node-run/stderr");
    const QuestionRequest first = listed[0];
    EXPECT_EQ(first.agentID, agent);
    EXPECT_EQ(first.toolUseID, "frm_1");
    EXPECT_TRUE(first.retainsAnswer());
    ASSERT_EQ(first.questions.size(), 1u);
    EXPECT_EQ(first.questions[0].question, "Which colour?");
    EXPECT_EQ(first.questions[0].header, "Colour");
    EXPECT_NEAR(first.expiresAt.secondsSince(VelmarCore::Date::now()), 60, 5);  // seconds since 2001
    EXPECT_EQ(modeOf(app.root() / QuestionMailbox::requestFileName(first.id)), 0600u);
    EXPECT_EQ(modeOf(app.root() / "heartbeat.json"), 0600u);

    // Half a lease later the module renews the request under the same identifier.
    std::ofstream(folder / "clock.json") << "31000";
    std::optional<QuestionRequest> renewed;
    ASSERT_TRUE(monitor([&] {
        // The module judges the heartbeat by its modification time, on its moved clock.
        struct timespec times[2] {};
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec += 31;
        times[1] = times[0];
        ::utimensat(AT_FDCWD, (app.root() / "heartbeat.json").c_str(), times, 0);
        auto r = app.requests();
        if (r && !r->empty() && (*r)[0].expiresAt.secondsSince(first.expiresAt) > 20) renewed = (*r)[0];
        return renewed.has_value();
    }));
    EXPECT_EQ(renewed->id, first.id);
    EXPECT_FALSE(*renewed == first);

    // A reply made against the first copy is still taken.
    ASSERT_TRUE(app.reply(first, Answers{{1}}));
    // The driver's write is not atomic: wait for the whole answer.
    std::optional<JSON> answer;
    ASSERT_TRUE(monitor([&] {
        auto parsed = VelmarCore::parseJSON(VelmarQuestionBridgeTesting::readWhole(folder / "answers.json"));
        if (parsed) answer = *parsed;
        return answer.has_value();
    }));
    EXPECT_EQ(*answer, (JSON{{"sessionID", "ses_1"}, {"formID", "frm_1"}, {"answer", {{"colour", "g"}}}}));
    ASSERT_TRUE(monitor([&] {
        return !fs::exists(app.root() / QuestionMailbox::requestFileName(first.id)) &&
               !fs::exists(app.root() / QuestionMailbox::replyFileName(first.id));
    }));
}
