// The conversation column with 1,000 messages of prose, code, tables and
// tool runs: the time to its first painted frame; the same for 10 and 40
// replies of one large table each; and a 20 KB reply streamed
// into the last message as 500 deltas through the model, per delta. Next
// to each, a plain text field showing and appending the same text in the
// same run: the ratio is the cost of Markdown rows over plain text.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "VelmarCore/AssistantFiles.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Assistant/AssistantWorkspaceModel.h"
#include "Velmarix/Assistant/views/AssistantTranscript.h"

#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
namespace files = VelmarCore::AssistantFiles;
using VelmarCore::AssistantEvent;
using VelmarCore::AssistantMessage;
using VelmarCore::AssistantRole;
using VelmarCore::UUID;

// Times the transcript widget opening a mixed conversation, opening large tables and taking a
// streamed reply, with a plain text field as the peer for the first and the last. In the streaming
// case a delta travels from the journal file through the model's refresh into the messages, which
// are pushed to the view and painted by grab(). The application, scratch folder and onboarding
// model are shared and made on first use. Each benchmark calls app() first, because Qt needs the
// application object before any widget exists.
QApplication& app() {
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "bench_assistant_view";
    static char* argv[] = {name, nullptr};
    // The platform is set before the application is constructed, since Qt reads it then. The final
    // 0 leaves a value already in the environment alone, so the benchmark can be run on a real
    // display.
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

const fs::path& scratch() {
    static const ScratchFolder folder("bench-assistant-view");
    return folder.path();
}

// The model's initializer calls scratch(), so the folder is complete before the model is. Statics
// are destroyed in reverse, so the model goes before both the folder and the executor it was
// given.
VelmarOnboarding::OnboardingModel& setup() {
    static VelmarPlatform::ManualExecutor executor;
    static auto model = std::make_unique<VelmarOnboarding::OnboardingModel>(
        std::vector<VelmarCore::ToolDescriptor>{}, nullptr, VelmarPlatform::UserDefaults(scratch() / "defaults.json"),
        VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, executor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));
    return *model;
}

// The index appears in each text, so no two messages of a conversation are equal.
std::string body(int i) {
    switch (i % 4) {
        case 0: return "A paragraph of prose about step " + std::to_string(i) + ", with *emphasis* and `code`.";
        case 1: return "```cpp\nint step() {\n    return " + std::to_string(i) + ";\n}\n```";
        case 2: return "| Name | Count |\n|:--|--:|\n| a | " + std::to_string(i) + " |\n| b | 2 |";
        default: return "Bash ls -la\nfile " + std::to_string(i);
    }
}

std::vector<AssistantMessage> conversation() {
    std::vector<AssistantMessage> messages;
    for (int i = 0; i < 1000; ++i) {
        AssistantMessage m;
        m.id = "m" + std::to_string(i);
        // The activity test comes first. Of 1,000 messages 250 are activities, 125 are from the
        // user and 625 from the assistant: m0 is user, m1 and m2 assistant, m3 activity, m4
        // assistant again.
        m.role = i % 4 == 3 ? AssistantRole::activity : i % 8 == 0 ? AssistantRole::user : AssistantRole::assistant;
        m.text = body(i);
        messages.push_back(m);
    }
    return messages;
}

// Gives the plain text field the same message texts, Markdown marks included, with a blank line
// after each.
std::string plain(const std::vector<AssistantMessage>& messages) {
    std::string text;
    for (const auto& m : messages) text += m.text + "\n\n";
    return text;
}

// The view has no parent, so the caller owns it and wraps it in a unique_ptr. Its size matches the
// plain text field's, so both paint the same area.
Velmarix::AssistantTranscript* transcript(VelmarPlatform::Executor& main) {
    auto* view = new Velmarix::AssistantTranscript(setup(), main, std::make_shared<Velmarix::FixedMotionSetting>(true),
                                                   [](const QUrl&) {}, [](const std::string&) {});
    view->resize(760, 900);
    return view;
}

void BM_OpenTranscript(benchmark::State& state) {
    app();
    VelmarPlatform::ManualExecutor main;
    const auto messages = conversation();
    for (auto _ : state) {
        std::unique_ptr<Velmarix::AssistantTranscript> view(transcript(main));
        Velmarix::AssistantTranscript::Inputs in;
        // A copy, because the inputs are moved into the view and the next iteration needs the
        // messages again. The copy is part of the measured time.
        in.messages = messages;
        view->update(std::move(in));
        view->show();
        // grab() renders the widget into a pixmap before it returns, which forces layout and
        // painting without waiting for the event loop.
        benchmark::DoNotOptimize(view->grab());
    }
}
BENCHMARK(BM_OpenTranscript)->Unit(benchmark::kMillisecond);

void BM_OpenPlainText(benchmark::State& state) {
    app();
    const QString text = QString::fromStdString(plain(conversation()));
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.resize(760, 900);
        edit.setPlainText(text);
        edit.show();
        benchmark::DoNotOptimize(edit.grab());
    }
}
BENCHMARK(BM_OpenPlainText)->Unit(benchmark::kMillisecond);

// A conversation of `range(0)` replies, each one table of 40 columns × 50
// rows (at the cell bound), opened: its rows made, shown, the events that
// posted delivered as the event loop would, laid out and painted. The
// transcript makes its last 40 rows, so 40 such tables are 80,000 cells;
// 40 replies should take at most 5 × 10. Closing it is not timed.
void BM_OpenTableTranscript(benchmark::State& state) {
    app();
    VelmarPlatform::ManualExecutor main;
    std::string table;
    for (int c = 0; c < 40; ++c) table += "|a";
    table += "\n";
    for (int c = 0; c < 40; ++c) table += "|-";
    table += "\n";
    // A row holding just "b" still belongs to the table and is padded to the header's 40 cells.
    // With the header that makes 50 rows, so 260 bytes of text become 2,000 cells.
    for (int r = 0; r < 49; ++r) table += "b\n";
    std::vector<AssistantMessage> messages;
    for (int i = 0; i < state.range(0); ++i) {
        AssistantMessage m;
        m.id = "t" + std::to_string(i);
        m.role = AssistantRole::assistant;
        m.text = table;
        messages.push_back(m);
    }
    for (auto _ : state) {
        std::unique_ptr<Velmarix::AssistantTranscript> view(transcript(main));
        Velmarix::AssistantTranscript::Inputs in;
        in.messages = messages;
        view->update(std::move(in));
        view->show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(view->grab());
        // Destroying the view and handling the events this leaves behind happen with the clock
        // stopped, so neither this iteration nor the next pays for them.
        state.PauseTiming();
        view.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenTableTranscript)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a refresh pass reads of the workspace: the one project and a control
// folder in the scratch folder (without one, the credentials would take the
// caller's own), nothing else.
class OneProject : public Velmarix::AssistantWorkspaceSource {
public:
    explicit OneProject(VelmarCore::VelmarProject project) : projects_{std::move(project)} {}
    // The accessors return references into this object, so it must outlive their use; the
    // benchmark holds it in a shared_ptr. The statuses and active sets stay empty.
    const std::vector<VelmarCore::VelmarProject>& projects() const override { return projects_; }
    const std::map<UUID, Statuses>& statuses() const override { return statuses_; }
    const std::map<UUID, std::set<std::string>>& active() const override { return active_; }
    std::optional<std::filesystem::path> controlRoot() const override { return scratch() / "control"; }
    Velmarix::BackgroundRunner background() const override {
        // Runs the work at once on the calling thread. No other thread takes part, so the timing
        // does not depend on when one is scheduled.
        return [](std::function<void()> work) { work(); };
    }

private:
    std::vector<VelmarCore::VelmarProject> projects_;
    std::map<UUID, Statuses> statuses_;
    std::map<UUID, std::set<std::string>> active_;
};

// 500 deltas of 40 bytes of prose: 20 KB into the last message.
constexpr int deltas = 500;
const std::string piece = "lorem ipsum dolor sit amet, consectetur ";

void BM_StreamIntoTranscript(benchmark::State& state) {
    app();
    VelmarPlatform::ManualExecutor main;
    const fs::path adapters = scratch() / ("adapters-" + std::to_string(state.iterations()));
    for (auto _ : state) {
        state.PauseTiming();
        // The session id names the folder under adapters, so a new one gives each round an empty
        // journal, untouched by the deltas of the round before.
        const UUID sessionID = UUID::random();
        VelmarCore::Persona persona("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
        VelmarCore::AgentSession session(1, "/bin/sh", "/bin/sh", "/bin/true", sessionID, persona.id(),
                                         std::string("claude"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
        VelmarCore::VelmarProject project(UUID::random(), "Web", "WEB", "3366FF", scratch().string(), "claude", 2,
                                          {session}, {persona});
        const fs::path root = adapters / sessionID.lowercaseString() / "assistant";
        VelmarCore::AssistantLaunchInfo info{project.id(), sessionID, UUID::random(), "claude", "", std::nullopt};
        info.directory = (root / info.launchID.lowercaseString()).string();
        (void)files::prepareDirectory(info.directory);
        (void)files::writeData("", fs::path(info.directory) / "active", true);
        (void)files::write(info, root / "current.json", true);
        // The whole conversation is in the journal before the model opens, so the timed refreshes
        // have only the deltas left to read.
        for (const auto& m : conversation())
            (void)files::append(AssistantEvent::make(info.launchID, "message", m.id, m.role, m.text),
                                fs::path(info.directory) / "events.jsonl");
        auto model = Velmarix::AssistantWorkspaceModel::make(main, adapters);
        model->open(project, persona, session);
        const auto source = std::make_shared<OneProject>(project);
        std::unique_ptr<Velmarix::AssistantTranscript> view(transcript(main));
        // Hands the view a full copy of the model's messages, as its inputs are replaced whole.
        // Each timed delta therefore includes copying the conversation.
        auto push = [&] {
            Velmarix::AssistantTranscript::Inputs in;
            in.messages = model->conversation().messages();
            view->update(std::move(in));
        };
        // The first build and paint of the rows happen before the clock starts, so the loop
        // measures updates alone.
        push();
        view->show();
        (void)view->grab();
        state.ResumeTiming();
        for (int i = 0; i < deltas; ++i) {
            (void)files::append(AssistantEvent::make(info.launchID, "delta", "m999", AssistantRole::assistant, piece),
                                fs::path(info.directory) / "events.jsonl");
            model->refresh(source);  // reads only what the journal gained, as the view's loop does
            // Runs what the refresh posted to the main executor. It has to come before push(), or
            // the view could be given messages that lack the newest delta.
            main.runPending();
            push();
            benchmark::DoNotOptimize(view->grab());
        }
    }
    // Counts deltas as items, so the rate is per delta while the reported time covers all 500:
    // 1,000 ms for an iteration means 2 ms a delta.
    state.SetItemsProcessed(state.iterations() * deltas);
}
BENCHMARK(BM_StreamIntoTranscript)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_StreamIntoPlainText(benchmark::State& state) {
    app();
    const QString text = QString::fromStdString(plain(conversation()));
    const QString chunk = QString::fromStdString(piece);
    for (auto _ : state) {
        state.PauseTiming();
        QPlainTextEdit edit;
        edit.resize(760, 900);
        edit.setPlainText(text);
        edit.show();
        (void)edit.grab();
        state.ResumeTiming();
        for (int i = 0; i < deltas; ++i) {
            // setPlainText leaves the cursor at the start, and insertPlainText writes at the
            // cursor, so it is moved to the end first.
            edit.moveCursor(QTextCursor::End);
            edit.insertPlainText(chunk);
            benchmark::DoNotOptimize(edit.grab());
        }
    }
    state.SetItemsProcessed(state.iterations() * deltas);
}
BENCHMARK(BM_StreamIntoPlainText)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
