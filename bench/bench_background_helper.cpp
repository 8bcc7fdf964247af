// What a plug-in or hook waits for on every turn: the background poll and
// the Gemini CLI hook from start to exit, with nothing pending and with 100
// events on offer, next to `true` started the same way in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VelmarControl/ControlBackgroundMailbox.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlMailbox.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;
using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::UUID;

namespace {

// Times child processes from spawn to exit: `true` as the floor, then the helper in two modes with
// 0 and 100 events. A Launch issues a credential in a scratch control folder and passes its token
// and the folder to the child through the environment. Before each helper run, offer() puts the
// mailbox back to its starting state with the clock stopped, so one run's work does not change the
// next.
const fs::path helper = VELMAR_BACKGROUND_HELPER_PROGRAM;

struct Launch {
    fs::path root;
    ControlCredential credential;
    std::vector<ControlBackgroundEvent> events;
    std::vector<std::string> environment;

    explicit Launch(std::size_t count) {
        // The control folder sits one level inside the scratch folder, which is why the destructor
        // removes the parent.
        root = makeScratchFolder("velmarix-bench") / "Control";
        ControlCaller caller(UUID::random(), UUID::random(), std::nullopt, "gemini", UUID::random(), Date::now());
        credential = ControlCredentials(root).issue(caller).value();
        for (std::size_t i = 0; i < count; ++i)
            events.emplace_back(UUID::random(), "task_result", UUID::random(), std::nullopt, Date::now());
        // This is the child's entire environment; nothing is inherited from the benchmark's own.
        environment = {"VELMARIX_CONTROL_TOKEN=" + credential.token, "VELMARIX_CONTROL_ROOT=" + root.string(),
                       "PATH=/usr/bin:/bin"};
        offer();
    }
    ~Launch() {
        std::error_code ignored;
        fs::remove_all(root.parent_path(), ignored);
    }

    // A fresh heartbeat and frame, nothing taken yet.
    void offer() {
        (void)ControlMailbox(root).heartbeat();
        ControlBackgroundMailbox mailbox(root);
        (void)mailbox.publish(credential.caller, events, Date::now());
        std::error_code ignored;
        // Before the first run there may be no receipt to remove, so the error is ignored.
        fs::remove(root / ControlBackgroundMailbox::receiptName(credential.caller.launchID), ignored);
    }

    // True only if the program started and exited with code 0. The status starts at -1, so a
    // failed spawn also returns false.
    bool run(const fs::path& program, std::vector<std::string> arguments) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Inserted before the pointers are collected, because inserting can move the strings they
        // point to.
        arguments.insert(arguments.begin(), program.string());
        std::vector<char*> argv, envp;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        int status = -1;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
            ::waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        return status == 0;
    }
};

// Uses a Launch as well, so `true` starts with the same kind of environment and redirections as
// the helper.
void BM_True(benchmark::State& state) {
    Launch launch(0);
    for (auto _ : state)
        if (!launch.run("/bin/true", {})) state.SkipWithError("true failed");
}
// The child's CPU time is not this process's, so wall time is what must be measured.
BENCHMARK(BM_True)->UseRealTime()->Unit(benchmark::kMillisecond);

void runMode(benchmark::State& state, const char* mode) {
    Launch launch(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        launch.offer();
        state.ResumeTiming();
        if (!launch.run(helper, {mode})) state.SkipWithError("helper failed");
    }
}

void BM_BackgroundPoll(benchmark::State& state) { runMode(state, "--background-poll"); }
BENCHMARK(BM_BackgroundPoll)->Arg(0)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BackgroundGeminiHook(benchmark::State& state) { runMode(state, "--background-gemini-hook"); }
BENCHMARK(BM_BackgroundGeminiHook)->Arg(0)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
