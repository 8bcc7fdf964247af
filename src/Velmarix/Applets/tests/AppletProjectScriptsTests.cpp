/*
 * Checks how a project script is approved and then run. Granting records the real project folder
 * and the digest of the script's bytes, and a later approval compares both with the current state
 * before it hands out the paths to run. The job tests skip approval and give a folder and a script
 * straight to a job, which starts a real shell and collects its output until exit, time-out or
 * cancellation. They use real processes, signals and pipes, so the limits passed to each job
 * decide how long a test can take.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "VelmarApplets/AppletPaths.h"
#include "VelmarPlatform/Process.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/OwnProcesses.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Applets/AppletProjectScripts.h"

namespace {

namespace fs = std::filesystem;
namespace Scripts = Velmarix::AppletProjectScripts;
using Velmarix::AppletProjectScriptGrant;
using Velmarix::AppletProjectScriptJob;
using Velmarix::AppletProjectScriptLimits;
using VelmarApplets::AppletProjectScript;
using VelmarCore::VelmarProject;
using VelmarTesting::writeText;

// Only the root matters to these tests; the other values are fixed filler.
VelmarProject projectAt(const std::string& root) { return VelmarProject("Demo", "DE", "#336699", root, "claude"); }

AppletProjectScript declared(std::string path, std::string id = "hello") {
    return AppletProjectScript{std::move(id), "Hello", std::move(path), "Says hello"};
}

// Waits (by count, with a wide margin) until `file` exists.
bool appears(const fs::path& file) {
    // The 3000 rounds of 10 ms give up after about 30 seconds, so a script that never writes its
    // marker fails the test instead of hanging it.
    for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file);
}

// A temporary project folder that lives as long as the object. The members depend on each other in
// declaration order: root is resolved from dir, and project is built from root.
struct Project {
    VelmarTesting::TemporaryDirectory dir;
    // Resolved up front because a grant stores the canonical folder; a temporary directory reached
    // through a link would otherwise fail the plain comparisons below.
    fs::path root = fs::canonical(dir.path());
    VelmarProject project = projectAt(root.string());
    fs::path script(const std::string& relative, const std::string& text) {
        const auto path = root / relative;
        fs::create_directories(path.parent_path());
        writeText(path, text, 0644);  // no execute bit: the shell reads it
        return path;
    }
};

TEST(AppletProjectScripts, AGrantHoldsTheCanonicalFolderAndDigestAndStaysValidUntilAnEdit) {
    Project p;
    p.script("scripts/hello.sh", "echo hello\n");
    // A link in the project folder's own path resolves to the real folder.
    const auto linked = p.dir.path().parent_path() / ("link-" + p.root.filename().string());
    fs::create_directory_symlink(p.root, linked);
    // The root goes through the link, then a dot, then into scripts and back out. All of it must
    // collapse to the real folder, which the grant then stores.
    auto grant = Scripts::grant(declared("scripts/hello.sh"), projectAt(linked.string() + "/./scripts/.."));
    // The link can go before the approval, because the grant keeps the resolved path and not the
    // one it was given.
    fs::remove(linked);
    ASSERT_TRUE(grant) << grant.error().message;
    EXPECT_EQ(grant->rootPath, p.root.string());
    EXPECT_EQ(grant->sha256, VelmarApplets::AppletPaths::sha256("echo hello\n"));
    EXPECT_EQ(grant->id, "hello");
    EXPECT_EQ(grant->path, "scripts/hello.sh");
    auto approved = Scripts::approvedFile(*grant, declared("scripts/hello.sh"), p.project);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->root, p.root);
    EXPECT_EQ(approved->file, p.root / "scripts/hello.sh");

    struct Case {
        const char* name;
        AppletProjectScriptGrant grant;
        AppletProjectScript declaration;
        std::string rootPath;
        std::string message;
    };
    // Each altered copy breaks one property of a good grant. The upper-case digest still has 64
    // digits and so fails only the comparison with the file, which reads as a changed script. The
    // 63-digit one is malformed and is reported as a mismatch with the manifest.
    auto upper = *grant;
    for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto shortDigest = *grant;
    shortDigest.sha256.pop_back();
    auto otherID = *grant;
    otherID.id = "other";
    const std::string mismatch = "The applet's project script grant no longer matches its manifest.";
    // The path is compared as text: scripts/./hello.sh names the same file but still differs from
    // what was granted.
    const Case cases[] = {
        {"upper-case digest", upper, declared("scripts/hello.sh"), p.root.string(),
         "The project script changed. Review the launch action again."},
        {"63 digits", shortDigest, declared("scripts/hello.sh"), p.root.string(), mismatch},
        {"other id", otherID, declared("scripts/hello.sh"), p.root.string(), mismatch},
        {"other path", *grant, declared("scripts/./hello.sh"), p.root.string(), mismatch},
        {"moved project", *grant, declared("scripts/hello.sh"), p.dir.path().string() + "-moved",
         "The project folder changed. Review the launch action again."},
    };
    fs::create_directory(p.dir.path().string() + "-moved");
    // The copy holds an identical script, so only the different folder can cause the refusal. It
    // lies beside the temporary directory and not inside it, which is why the test removes it by
    // hand.
    fs::copy(p.root, p.dir.path().string() + "-moved", fs::copy_options::recursive);
    for (const auto& c : cases) {
        auto refused = Scripts::approvedFile(c.grant, c.declaration, projectAt(c.rootPath));
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().message, c.message) << c.name;
        EXPECT_EQ(refused.error().kind, VelmarApplets::AppletError::Kind::denied) << c.name;
    }
    fs::remove_all(p.dir.path().string() + "-moved");

    // One letter changes and the length stays at 11 bytes, so only the content can reveal the
    // edit.
    p.script("scripts/hello.sh", "echo hellO\n");
    auto edited = Scripts::approvedFile(*grant, declared("scripts/hello.sh"), p.project);
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().message, "The project script changed. Review the launch action again.");
}

// Builds one project with good files, links, a folder, a FIFO and two files around the size limit,
// then asks for a grant on each. A link is refused wherever it stands in the path, even when its
// target lies inside the project.
TEST(AppletProjectScripts, ChecksTheFolderAndTheFileWithoutFollowingLinks) {
    Project p;
    p.script("ok.sh", "true\n");
    p.script("real/inner.sh", "true\n");
    fs::create_directory_symlink(p.root / "real", p.root / "via");
    fs::create_symlink(p.root / "ok.sh", p.root / "link.sh");
    fs::create_directory(p.root / "folder.sh");
    // Opening a FIFO for reading normally blocks until a writer comes. None ever does here, so
    // code that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((p.root / "fifo.sh").c_str(), 0600), 0);
    // The limit itself is still accepted; one byte more is refused.
    p.script("exact.sh", std::string(Scripts::maximumScriptBytes, '#'));
    p.script("large.sh", std::string(Scripts::maximumScriptBytes + 1, '#'));

    const std::string notRegular = "The project script must be a regular file inside the project, without symbolic links.";
    struct Case {
        std::string root;
        std::string path;
        std::string message;  // empty: accepted
    };
    // The messages tell three stages apart: the project root, the form of the relative path, and
    // the file. A parent step or an absolute path is refused for its form, although both of those
    // files may exist.
    const Case cases[] = {
        {"", "ok.sh", "This project has no valid local folder."},
        {"relative/folder", "ok.sh", "This project has no valid local folder."},
        {p.root.string() + "/missing", "ok.sh", "The project folder is unavailable."},
        {(p.root / "ok.sh").string(), "ok.sh", "The project folder is unavailable."},
        {p.root.string(), "ok.sh", ""},
        {p.root.string(), "real/inner.sh", ""},
        {p.root.string(), "exact.sh", ""},
        {p.root.string(), "large.sh", "The project script exceeds 2 MB."},
        {p.root.string(), "via/inner.sh", notRegular},
        {p.root.string(), "link.sh", notRegular},
        {p.root.string(), "folder.sh", notRegular},
        {p.root.string(), "fifo.sh", notRegular},
        {p.root.string(), "missing.sh", notRegular},
        {p.root.string(), "ok.sh/more", notRegular},
        {p.root.string(), "../ok.sh", "Unsafe relative path."},
        {p.root.string(), "/etc/passwd", "Unsafe relative path."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root + " " + c.path);
        auto grant = Scripts::grant(declared(c.path), projectAt(c.root));
        if (c.message.empty()) {
            EXPECT_TRUE(grant) << grant.error().message;
        } else {
            ASSERT_FALSE(grant);
            EXPECT_EQ(grant.error().message, c.message);
        }
    }
    // The digest itself refuses what is not a regular file, without waiting on a FIFO.
    auto fifo = Scripts::digest(p.root / "fifo.sh");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message, "The project script is not a supported regular file.");
    // digest() is called here without the checks that grant() makes, and has messages of its own:
    // a link already fails at opening, while the FIFO fails for its type.
    auto link = Scripts::digest(p.root / "link.sh");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message, "The project script could not be opened safely.");
}

TEST(AppletProjectScriptJob, RunsTheShellInTheProjectWithTheApplicationsEnvironment) {
    Project p;
    // The script lies in s but prints the project root as its working directory: the folder comes
    // from the first argument of run(), not from the script's place.
    const auto script = p.script("s/run.sh",
                                 "echo one\necho two >&2\nprintf 'dir=%s env=%s\\n' \"$PWD\" \"$VELMAR_SCRIPT_PROBE\"\n"
                                 "ls /proc/$$/fd\nexit 7\n");
    ::setenv("VELMAR_SCRIPT_PROBE", "probe value", 1);
    AppletProjectScriptJob job(AppletProjectScriptLimits{.drainSeconds = 30});
    auto result = job.run(p.root, script);
    ::unsetenv("VELMAR_SCRIPT_PROBE");
    ASSERT_TRUE(result) << result.error().message;
    // Standard error is interleaved in the order written; only the three
    // standard descriptors and the shell's own one of the script are open.
    // The shell's descriptors are listed one per line and counted here: a
    // pipe to `wc` or a redirection would add the shell's own for a while.
    const std::string head = "one\ntwo\ndir=" + p.root.string() + " env=probe value\n";
    ASSERT_TRUE(result->output.starts_with(head)) << result->output;
    // This view points into result->output, so the result has to stay unchanged while the listing
    // is read.
    const auto listing = std::string_view(result->output).substr(head.size());
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 4) << listing;
    // A non-zero exit is a normal result and not an error of the run; the error side is kept for
    // runs that were cancelled or could not start.
    EXPECT_EQ(result->exitCode, 7);
    EXPECT_FALSE(result->truncated);
    EXPECT_FALSE(result->timedOut);
    EXPECT_GE(result->durationMs, 0);
    const auto json = result->json();
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(json["exitCode"], 7);
    EXPECT_EQ(json["truncated"], false);
    EXPECT_TRUE(json["durationMs"].is_number_integer());
}

// The job has to go on reading after its limit is reached. The 70,000 further bytes exceed the
// usual 64 KiB of a Linux pipe, so the script would block if nobody emptied it, and its exit code
// would not be 0.
TEST(AppletProjectScriptJob, KeepsTheFirstBytesOfOutputAndCutsThroughACharacter) {
    Project p;
    // 131,071 bytes, then "é" across the limit, then more than enough.
    const auto script = p.script("print.sh",
                                 "head -c 131071 /dev/zero | tr '\\0' a\nprintf '\\303\\251'\n"
                                 "head -c 70000 /dev/zero | tr '\\0' b\n");
    // The drain ends at the pipe's end; its margin is only for a busy machine.
    AppletProjectScriptJob job(AppletProjectScriptLimits{.drainSeconds = 30});
    auto result = job.run(p.root, script);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->truncated);
    // The limit is 131,072 bytes: 131,071 letters and the first of the two bytes of the accented
    // character. That half character becomes U+FFFD, three bytes long, so the text returned is
    // 131,074 bytes.
    EXPECT_EQ(result->output, std::string(131071, 'a') + "\xEF\xBF\xBD");
    EXPECT_EQ(result->exitCode, 0);

    // Output that exactly fills the limit is complete: 5 bytes against a limit of 5 are not
    // truncated.
    AppletProjectScriptJob small(AppletProjectScriptLimits{.outputBytes = 5});
    result = small.run(p.root, p.script("five.sh", "printf 12345"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "12345");
    EXPECT_FALSE(result->truncated);
}

TEST(AppletProjectScriptJob, TheTimeOutStopsTheShellPolitelyThenForcibly) {
    Project p;
    // The scripts print and set their trap at once: the time-out leaves them
    // many times what that takes.
    const AppletProjectScriptLimits limits{.timeoutSeconds = 3, .terminateGraceSeconds = 0.3, .drainSeconds = 1};
    // The expected exit code is the bare signal number, such as 15 for SIGTERM, and not the 128
    // plus signal that shells report.
    struct Case {
        const char* script;
        int exitCode;
    };
    // The first script dies from the polite signal. The second ignores it and loops, so it lasts
    // through the grace period of 0.3 seconds and needs SIGKILL.
    const Case cases[] = {
        {"echo started\nsleep 6\n", SIGTERM},
        {"trap '' TERM\necho started\nwhile :; do sleep 1; done\n", SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        AppletProjectScriptJob job(limits);
        auto result = job.run(p.root, p.script("slow.sh", c.script));
        ASSERT_TRUE(result) << result.error().message;
        // A time-out still returns a result, with the output up to that moment; a cancellation
        // returns an error instead.
        EXPECT_TRUE(result->timedOut);
        EXPECT_EQ(result->exitCode, c.exitCode);
        EXPECT_EQ(result->output, "started\n");
        // A late stop of a finished job changes only its flags.
        job.cancel(false);
        EXPECT_TRUE(job.cancelled());
    }
}

TEST(AppletProjectScriptJob, ABackgroundChildHoldingThePipeDoesNotHoldTheRun) {
    Project p;
    const auto pidFile = p.root / "child.pid";
    // The background sleep inherits the output pipe, so the pipe does not end when the shell does.
    // Waiting for its end would take 60 seconds; the drain limit of 2 seconds cuts that short.
    const auto script = p.script("bg.sh", "sleep 60 &\necho $! > child.pid\necho done\n");
    AppletProjectScriptJob job(AppletProjectScriptLimits{.drainSeconds = 2});
    auto result = job.run(p.root, script);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "done\n");
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_FALSE(result->timedOut);
    // The run came back while the child still runs and holds the pipe.
    const pid_t child = std::stoi(VelmarTesting::readText(pidFile));
    // A process number can be used again after a process ends. The start time ties the signal
    // below to this very child.
    const auto started = VelmarTesting::processStartTime(child);
    EXPECT_EQ(VelmarPlatform::processLiveness(child), VelmarPlatform::ProcessLiveness::alive);
    ASSERT_TRUE(started);
    // Ends the sleep so that it does not outlive the test.
    EXPECT_TRUE(VelmarTesting::signalIfStartedAt(child, *started));
}

TEST(AppletProjectScriptJob, ACancelBeforeTheStartStartsNothingAndOneDuringTheRunEndsIt) {
    Project p;
    const auto marker = p.root / "ran";
    // The marker is touched after the trap is set. Once it exists, the shell is known to ignore
    // SIGTERM.
    const auto script = p.script("mark.sh", "trap '' TERM\ntouch ran\nwhile :; do sleep 1; done\n");
    {
        // A job cancelled before it starts must remember that, and the missing marker shows that
        // no shell ran.
        AppletProjectScriptJob job;
        job.cancel(false);
        auto result = job.run(p.root, script);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().cancelled);
        EXPECT_FALSE(fs::exists(marker));
    }
    AppletProjectScriptJob job(AppletProjectScriptLimits{.terminateGraceSeconds = 0.2, .drainSeconds = 0.2});
    // Written by the runner thread and read only after join(), so it needs no lock.
    std::optional<std::expected<Velmarix::AppletProjectScriptResult, Velmarix::AppletProjectScriptRunError>> outcome;
    std::thread runner([&] { outcome = job.run(p.root, script); });
    ASSERT_TRUE(appears(marker));
    // The shell ignores the polite stop; the forced one follows.
    job.cancel(false);
    // A second cancel during the stop must be harmless.
    job.cancel(false);
    runner.join();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_TRUE(outcome->error().cancelled);
    // Cancellation and time-out end the shell in the same way, so the flags have to keep them
    // apart.
    EXPECT_FALSE(job.timedOut());
}

TEST(AppletProjectScriptJob, AFailedStartIsPassedOn) {
    VelmarTesting::TemporaryDirectory dir;
    AppletProjectScriptJob job;
    // Neither the folder nor the script exists. The system's error code comes through unchanged,
    // and cancelled stays false.
    auto result = job.run(dir.path() / "gone", dir.path() / "gone/x.sh");
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().cancelled);
    EXPECT_EQ(result.error().code, ENOENT);
}

}  // namespace
