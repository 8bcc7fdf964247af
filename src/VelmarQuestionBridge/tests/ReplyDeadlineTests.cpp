/*
 * Runs the question hook on a second thread with a 400 ms limit while the test thread plays the
 * application, sees the request and lets the time run out. The two mailboxes are separate objects
 * that meet through files under the same default root.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQuestionBridge/QuestionBridge.h"

using namespace VelmarQuestionBridge;
using namespace VelmarQuestions;
namespace fs = std::filesystem;

TEST(ReplyDeadline, NoReplyInTimeLeavesTheQuestionToTheHarness) {
    VelmarTesting::TemporaryHome home;
    QuestionMailbox app;
    // Written before the hook starts, so that a fresh heartbeat is there when the hook looks at
    // the mailbox.
    ASSERT_TRUE(app.heartbeat());
    const fs::path in = home.root() / "in.json", out = home.root() / "out";
    std::ofstream(in) << R"({"hook_event_name":"PreToolUse","tool_name":"AskUserQuestion","tool_use_id":"t",)"
                         R"("tool_input":{"questions":[{"question":"Go?","options":[{"label":"Yes"},{"label":"No"}]}]}})";
    const int input = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QuestionMailbox hook;
    const auto start = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&] {
        return QuestionBridge::questionHook(VelmarCore::UUID::random(), hook, input, output, std::chrono::milliseconds(400));
    });
    std::optional<QuestionRequest> request;
    // Polls for at least a second in total (200 times 5 ms), well past the hook's limit, and ends
    // as soon as a request is listed.
    for (int i = 0; i < 200 && !request; ++i) {
        if (auto listed = app.requests(); listed && !listed->empty()) request = listed->front();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(request);
    // get() waits for the hook to return, so the checks after it see its final output and folder.
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    // A reply after the deadline finds no request and is never printed.
    EXPECT_FALSE(app.reply(*request, Answers{{0}}));
    EXPECT_EQ(fs::file_size(out), 0u);
    for (const auto& e : fs::directory_iterator(app.root())) EXPECT_EQ(e.path().filename(), "heartbeat.json");
    ::close(input);
    ::close(output);
}
