// An agent started through the real launcher on real tmux writes into the
// notes folder it is told about; the model's poll finds its notes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../VelmarRuntime/tests/FakeHarnessSupport.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarRuntime/ProjectNotesContext.h"
#include "Velmarix/Notes/ProjectNotesModel.h"

namespace fs = std::filesystem;

TEST(ProjectNotesModelWithLauncher, AnAgentsNotesAppearAtThePoll) {
    VelmarRuntimeTesting::LauncherFixture f;
    // A harness that writes a note where the launcher says, and rewrites it
    // when triggered.
    const fs::path harness = f.home.root() / "notes-harness";
    // The script loops until this file exists, so its second write cannot come before the test has
    // polled and checked the first one.
    const fs::path trigger = f.records / "rewrite";
    // Each write goes to a hidden temporary name in the notes folder and is then renamed, so a
    // poll between the two steps finds no half-written setup.md. The doubled backslashes reach the
    // shell as \n, which printf turns into line ends.
    VelmarRuntimeTesting::writeExecutable(
        harness, "#!/bin/sh\n"
                 "printf '# Setup\\n\\nfirst\\n' > \"$VELMARIX_NOTES_DIR/.setup.tmp\"\n"
                 "mv \"$VELMARIX_NOTES_DIR/.setup.tmp\" \"$VELMARIX_NOTES_DIR/setup.md\"\n"
                 "while [ ! -e '" + trigger.string() + "' ]; do sleep 0.05; done\n"
                 "printf '# Setup\\n\\nsecond\\n' > \"$VELMARIX_NOTES_DIR/.setup.tmp\"\n"
                 "mv \"$VELMARIX_NOTES_DIR/.setup.tmp\" \"$VELMARIX_NOTES_DIR/setup.md\"\n"
                 "exec sleep 60\n");
    // A shell redirect creates no folders, so the script relies on the notes folder being there.
    fs::create_directories(VelmarRuntime::ProjectNotesContext::directory(f.project.rootPath()));
    const auto session = f.addSession("claude", [&](VelmarRuntimeTesting::SessionFields& s) { s.harnessPath = harness.string(); });

    VelmarPlatform::ManualExecutor main;
    Velmarix::ProjectNotesModel::Environment env;
    env.main = &main;
    Velmarix::ProjectNotesModel model(env);
    model.open(f.project, false);
    model.setActive(true);
    // An empty list before the start proves that the note found later came from the agent.
    main.runPending();
    ASSERT_TRUE(model.notes.get().empty());

    ASSERT_TRUE(f.sessions->start(f.project, session));
    const fs::path note = VelmarRuntime::ProjectNotesContext::directory(f.project.rootPath()) / "setup.md";
    // Waits in real time for the child process, at most 400 times 25 ms or ten seconds, and
    // returns the last answer. The model's own clock stands still meanwhile.
    auto waitFor = [](auto ready) {
        for (int i = 0; i < 400 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return ready();
    };
    ASSERT_TRUE(waitFor([&] { return VelmarRuntimeTesting::readText(note).find("first") != std::string::npos; }));

    main.advance(2);
    main.runPending();
    ASSERT_EQ(model.notes.get().size(), 1u);
    EXPECT_EQ(model.notes.get().front().fileName, "setup.md");
    // Unchanged documents are recorded nowhere.
    main.advance(2);
    main.runPending();
    EXPECT_TRUE(model.store()->history("setup.md")->empty());

    std::ofstream(trigger.string()) << "go";
    ASSERT_TRUE(waitFor([&] { return VelmarRuntimeTesting::readText(note).find("second") != std::string::npos; }));
    main.advance(2);
    main.runPending();
    // This second round reads the rewritten file unchanged, so the single history entry below also
    // shows that a change is recorded once and not at each poll.
    main.advance(2);
    main.runPending();
    EXPECT_NE(model.notes.get().front().body.find("second"), std::string::npos);
    auto history = model.store()->history("setup.md");
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    // After a change from outside, history holds the text that was replaced, while the current
    // text is in the list.
    EXPECT_EQ(history->front().body, "# Setup\n\nfirst\n");
}
