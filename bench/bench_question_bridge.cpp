// What the harness waits for at every hook: the question bridge from start
// to printed answer with the application answering at once, the bridge when
// no application runs, and the conversation recorder, each next to `true`
// started the same way in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "VelmarCore/PersonaConversation.h"
#include "VelmarQuestions/QuestionMailbox.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;
using VelmarQuestions::QuestionMailbox;

namespace {

// Times whole child processes: each benchmark builds a Workspace, writes the child's standard
// input to a file once, then spawns a program and waits for it in each iteration. HOME and
// XDG_DATA_HOME are set both for this process and in the child's environment, so paths derived
// from them agree on both sides and stay inside the scratch folder. Where an answer is wanted,
// Responder's thread polls the mailbox in this process while the main thread blocks on the child.
const fs::path bridge = VELMAR_QUESTION_BRIDGE_PROGRAM;

struct Workspace {
    fs::path root;
    std::vector<std::string> environment;
    Workspace() {
        root = makeScratchFolder("velmarix-bench");
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        environment = {"HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "data").string(), "PATH=/usr/bin:/bin"};
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // The temporary stream closes at the end of the statement, so the text is fully written before
    // run() opens the file.
    void input(const std::string& text) const { std::ofstream(root / "stdin", std::ios::binary) << text; }

    // Runs a program with standard input from the prepared file; true on status 0.
    bool run(const fs::path& program, std::vector<std::string> arguments) {
        // Opened anew for each run, so every child reads from the start. The descriptor itself
        // closes on exec; the copy made on 0 below does not.
        const int in = ::open((root / "stdin").c_str(), O_RDONLY | O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        // Truncation drops the previous run's output, so the file's size afterwards speaks for
        // this run alone.
        posix_spawn_file_actions_addopen(&actions, 1, (root / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        arguments.insert(arguments.begin(), program.string());
        // These arrays point into the strings of arguments and environment, so neither vector may
        // change between here and the spawn. The program name is inserted first for that reason.
        std::vector<char*> argv, envp;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        // Stays -1 when the spawn fails, which makes the result false. A normal exit with code 1
        // gives a wait status of 256, and death by a signal is nonzero too.
        int status = -1;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
            ::waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in);
        return status == 0;
    }
};

const std::string agent = "5B0E2F4C-1D3A-4E6B-9C8D-7F1A2B3C4D5E";

std::string hookInput() {
    return R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"AskUserQuestion","tool_use_id":"toolu_1",)"
           R"("tool_input":{"questions":[{"question":"Which colour?","header":"Colour","multiSelect":false,)"
           R"("options":[{"label":"Red"},{"label":"Green"},{"label":"Blue"}]}]}})";
}

// The application: beats, and answers each request the moment it appears.
class Responder {
public:
    Responder() : thread_([this] { run(); }) {}
    // The loop tests the flag once per pass, so the join waits for at most the pass under way.
    ~Responder() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        QuestionMailbox app;
        (void)app.heartbeat();
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd, app.root().c_str(), IN_MOVED_TO | IN_CREATE);
        char buffer[4096];
        while (!stop_) {
            (void)app.heartbeat();
            // The events serve only as a wake-up and their content is dropped; requests() then
            // supplies the full list. With nothing to read, the non-blocking call fails and the
            // thread sleeps, so an answer may start about 0.2 ms after its request.
            if (::read(fd, buffer, sizeof buffer) <= 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if (auto pending = app.requests())
                for (const auto& request : *pending) (void)app.reply(request, VelmarQuestions::Answers{{1}});
        }
        ::close(fd);
    }
    std::atomic<bool> stop_ = false;
    // Declared after stop_, because members are initialised in this order and the thread reads the
    // flag at once.
    std::thread thread_;
};

void BM_True(benchmark::State& state) {
    Workspace w;
    w.input(hookInput());
    for (auto _ : state)
        if (!w.run("/bin/true", {})) state.SkipWithError("true failed");
}
BENCHMARK(BM_True)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QuestionHookAnswered(benchmark::State& state) {
    Workspace w;
    w.input(hookInput());
    // Declared after the Workspace: the thread starts once the environment is set and is joined
    // before the folder is removed.
    Responder responder;
    // Leaves the thread time, outside the measurement, to beat and place its watch before the
    // first hook.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto _ : state) {
        if (!w.run(bridge, {agent})) state.SkipWithError("the bridge failed");
        // Status 0 is not enough here, since a run that printed nothing would otherwise count as
        // answered.
        if (fs::file_size(w.root / "stdout") == 0) state.SkipWithError("no answer printed");
    }
}
BENCHMARK(BM_QuestionHookAnswered)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QuestionHookWithoutApplication(benchmark::State& state) {
    Workspace w;
    w.input(hookInput());
    for (auto _ : state)
        if (!w.run(bridge, {agent})) state.SkipWithError("the bridge failed");
}
BENCHMARK(BM_QuestionHookWithoutApplication)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RecordSession(benchmark::State& state) {
    Workspace w;
    // Must follow the Workspace, whose constructor points HOME and XDG_DATA_HOME at the scratch
    // folder.
    const auto folder = VelmarCore::PersonaConversation::directory(*VelmarCore::UUID::fromString(agent));
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(folder / "persona-launch");
    w.input(R"({"session_id":"4c1e7a0e-2b6d-4f8e-9d3a-5b7c9e1f2a4d","transcript_path":"/tmp/t.jsonl","hook_event_name":"Stop"})");
    for (auto _ : state)
        if (!w.run(bridge, {"--record-session", agent})) state.SkipWithError("the recorder failed");
    // Looked at once, after the loop: it shows that some run wrote the file, not that each one
    // did.
    if (!fs::exists(folder / "conversation.json")) state.SkipWithError("nothing recorded");
}
BENCHMARK(BM_RecordSession)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
