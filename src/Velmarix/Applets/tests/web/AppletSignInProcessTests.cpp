// The sign-in through the real sign-in program, started from this program,
// whose own engine reaches no network: the window loads the test server's
// pages in its own process and its line comes back here.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

#include <optional>

#include "VelmarApplets/AppletOAuth.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "Velmarix/Applets/views/AppletSignInWindow.h"

using namespace Velmarix;
using VelmarHTTPTesting::Reply;
using VelmarHTTPTesting::TestHTTPServer;

namespace {

// This bounds each single wait, not a whole test. A wait returns as soon as its condition holds,
// so only a failing run spends the full minute.
constexpr int patience = 60000;  // ms; the program starts within seconds

using Outcome = std::expected<std::string, VelmarApplets::AppletError>;

// Ties one sign-in to a record of its answers. The callback writes through `this`, so the object
// has to stay in place while an answer can still come. An empty `outcome` means no answer yet,
// while one holding an error means the sign-in failed.
struct SignIn {
    explicit SignIn(std::string program = VELMAR_SIGN_IN_PROGRAM) : authentication(std::move(program)) {}
    QtAppletWebAuthentication authentication;
    std::optional<Outcome> outcome;
    // Counted apart from `outcome`, since a second answer would overwrite the first there
    // unnoticed.
    int answers = 0;
    std::unique_ptr<VelmarApplets::AppletWebAuthenticationSession> session;

    void start(const std::string& url, const std::string& scheme = "sampler-test") {
        session = authentication.start(url, scheme, 0, [this](Outcome result) {
            ++answers;
            outcome = std::move(result);
        });
    }
    // Waiting keeps the event loop running, so the news that the process has ended can be
    // delivered meanwhile. False means it was still running after `patience`.
    bool ended() {
        return QTest::qWaitFor([&] { return authentication.runningProcess() == 0; }, patience);
    }
};

std::string html(const std::string& body) { return "<!doctype html><html><body>" + body + "</body></html>"; }

TEST(AppletSignInProcess, TheCallbackComesBackFromTheSignInProgram) {
    TestHTTPServer server(1);
    server.route("GET", "/authorize",
                 Reply::text(html("<script>location.href = 'Sampler-Test://cb?code=abc&state=xyz';</script>"), 200,
                             "text/html"));
    SignIn signIn;
    signIn.start(server.url("/authorize?client=1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return signIn.outcome.has_value(); }, patience));
    ASSERT_TRUE(signIn.outcome->has_value()) << signIn.outcome->error().message;
    // The scheme was written `Sampler-Test` in the page and comes back in lower case, with the
    // query unchanged. The first star opens the optional, the second the expected.
    EXPECT_EQ(**signIn.outcome, "sampler-test://cb?code=abc&state=xyz");
    EXPECT_EQ(server.requestCount("/authorize"), 1u);
    EXPECT_TRUE(signIn.ended());
    // Read after the process has gone, so a late second answer would be counted too.
    EXPECT_EQ(signIn.answers, 1);
}

TEST(AppletSignInProcess, ACancelAnswersAtOnceAndEndsTheProgram) {
    TestHTTPServer server(1);
    server.route("GET", "/authorize", Reply::text(html("<p>sign in</p>"), 200, "text/html"));
    SignIn signIn;
    signIn.start(server.url("/authorize"));
    // Once the page has been requested the program is up and loading, so the cancel meets a
    // running window and not a process still starting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("/authorize") == 1; }, patience));
    signIn.session->cancel();
    // No wait comes before this line: the answer has to arrive inside `cancel()` itself, while the
    // process may take longer to go.
    ASSERT_TRUE(signIn.outcome);
    EXPECT_EQ(signIn.outcome->error().message, "The sign-in was cancelled.");
    EXPECT_TRUE(signIn.ended());
    EXPECT_EQ(signIn.answers, 1);
}

TEST(AppletSignInProcess, AProgramKilledMidwayIsAFailedSignIn) {
    TestHTTPServer server(1);
    server.route("GET", "/authorize", Reply::text(html("<p>sign in</p>"), 200, "text/html"));
    SignIn signIn;
    signIn.start(server.url("/authorize"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("/authorize") == 1; }, patience));
    // This has to stop the test when it fails: `kill` with 0 as the process would signal the
    // test's own process group.
    ASSERT_GT(signIn.authentication.runningProcess(), 0);
    ::kill(static_cast<pid_t>(signIn.authentication.runningProcess()), SIGKILL);
    // SIGKILL cannot be caught, so the program has no chance to write a last line and its end
    // alone has to produce the answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return signIn.outcome.has_value(); }, patience));
    ASSERT_FALSE(signIn.outcome->has_value());
    EXPECT_EQ(signIn.outcome->error().message, "The sign-in window ended unexpectedly.");
    EXPECT_EQ(signIn.answers, 1);
}

// Programs that say something else than the sign-in program would, or
// nothing, or are missing: each a failed sign-in, answered once.
TEST(AppletSignInProcess, WhatABrokenProgramSaysIsAFailedSignIn) {
    VelmarTesting::TemporaryHome home;
    // `script` is the body of a shell program and `message` the error expected from it. An empty
    // message marks the case that has to succeed: its whole callback line was written before the
    // crash.
    struct Case {
        std::string script;
        std::string message;
    };
    const std::string ended = "The sign-in window ended unexpectedly.";
    const std::vector<Case> cases = {
        {"echo garbage", ended},
        {"printf '{\"callback\": \"sampler-test://x\"'", ended},  // no line end, then gone
        {"kill -SEGV $$", ended},
        {"exit 0", ended},
        {"echo '{\"callback\": \"sampler-test://cb?code=1\"}'; kill -SEGV $$", ""},
        {"echo '{\"cancelled\": true}'", "The sign-in was cancelled."},
        // Past the limit, and deaf to its input closing: killed.
        {"head -c 1100000 /dev/zero | tr '\\0' a; exec sleep 30", ended},
    };
    int index = 0;
    for (const auto& c : cases) {
        const auto program = home.root() / ("program-" + std::to_string(index++));
        // The file also needs its execute bit, set next. Without it the program could not start,
        // and the case would test the missing program's path instead.
        VelmarTesting::writeText(program, "#!/bin/sh\n" + c.script + "\n");
        ::chmod(program.c_str(), 0700);
        SignIn signIn(program.string());
        signIn.start("https://example.invalid/authorize");
        ASSERT_TRUE(QTest::qWaitFor([&] { return signIn.outcome.has_value(); }, patience)) << c.script;
        if (c.message.empty()) {
            EXPECT_EQ(signIn.outcome->value_or(""), "sampler-test://cb?code=1") << c.script;
        } else {
            ASSERT_FALSE(signIn.outcome->has_value()) << c.script;
            EXPECT_EQ(signIn.outcome->error().message, c.message) << c.script;
        }
        EXPECT_TRUE(signIn.ended()) << c.script;
        EXPECT_EQ(signIn.answers, 1) << c.script;
    }
    // Nothing exists at this path, so the failure is one of starting and has its own message,
    // unlike a program that started and then ended.
    SignIn missing((home.root() / "missing").string());
    missing.start("https://example.invalid/authorize");
    ASSERT_TRUE(QTest::qWaitFor([&] { return missing.outcome.has_value(); }, patience));
    EXPECT_EQ(missing.outcome->error().message, "Could not start browser authentication.");
}

// The program itself refuses a request it cannot read, says nothing on its
// standard output and shows no window.
TEST(AppletSignInProcess, TheProgramRefusesABadRequest) {
    // In turn: no JSON, no scheme, an empty address, and no input at all.
    for (const std::string request : {"garbage\n", "{\"url\": \"https://example.invalid/\"}\n",
                                      "{\"url\": \"\", \"scheme\": \"sampler-test\"}\n", ""}) {
        QProcess program;
        // Only standard error is passed through to the test's own; standard output stays captured,
        // so it can be checked below.
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(VELMAR_SIGN_IN_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted(patience));
        program.write(request.data(), static_cast<qint64>(request.size()));
        // The empty request sends no bytes, so the end of input is all the program can react to.
        program.closeWriteChannel();
        ASSERT_TRUE(program.waitForFinished(patience)) << request;
        // An exit code means something only after a normal exit, so a crash is ruled out first.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << request;
        EXPECT_EQ(program.exitCode(), 2) << request;
        EXPECT_EQ(program.readAllStandardOutput(), QByteArray()) << request;
    }
}

}  // namespace
