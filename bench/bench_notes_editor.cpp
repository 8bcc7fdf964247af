// One keystroke in the plain-text editor of a 512 KiB note, as the notes
// pane handles it: the key into the editor, the edit mapped back onto the
// note's own text and handed to the model's `changeText`; next to the same
// keystroke in a bare QPlainTextEdit holding the same text. Keys alternate
// between a letter and Backspace so the text keeps its size. Each side
// reports the p50 and p99 of single keys (microseconds) beside its mean;
// compare the two sides as ratios within one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/Notes/views/NotesEditorText.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_notes_editor";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// A project whose only note is 512 KiB of lines, with a few non-breaking
// spaces and CR LF endings for the mapping to keep.
struct Project {
    fs::path root;
    std::string body;
    Project() {
        root = makeScratchFolder("velmar-bench-notes-editor");
        fs::create_directories(root / ".velmarix/notes");
        body = "# Big note\n";
        for (int line = 0; body.size() < 512 * 1024 - 128; ++line)
            body += line % 50 == 0 ? "a line\xC2\xA0with a non-breaking space\r\n"
                                   : "some words of text about the deploy and the plan " + std::to_string(line) + "\n";
        (void)VelmarPlatform::writeFileAtomically(root / ".velmarix/notes/big.md", body,
                                                  {.mode = 0644, .synchronize = false});
    }
    ~Project() { fs::remove_all(root); }
    VelmarCore::VelmarProject project() const { return {"Bench", "BEN", "112233", root.string(), "claude"}; }
};

Project& project() {
    static Project p;
    return p;
}

// An editor shown offscreen, its cursor in the middle of the text.
std::unique_ptr<QPlainTextEdit> editorWith(const QString& text) {
    auto editor = std::make_unique<QPlainTextEdit>();
    editor->resize(900, 700);
    editor->setPlainText(text);
    editor->show();
    auto cursor = editor->textCursor();
    cursor.setPosition(static_cast<int>(text.size() / 2));
    editor->setTextCursor(cursor);
    QApplication::processEvents();
    return editor;
}

// Times each key alone and reports the p50 and p99 of them.
template <typename AfterKey>
void typeKeys(benchmark::State& state, QPlainTextEdit& editor, AfterKey afterKey) {
    std::vector<double> samples;
    bool letter = true;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, letter ? Qt::Key_A : Qt::Key_Backspace, Qt::NoModifier,
                        letter ? QStringLiteral("a") : QString());
        const auto start = std::chrono::steady_clock::now();
        QApplication::sendEvent(&editor, &press);
        afterKey();
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        letter = !letter;
    }
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

void BM_NotesEditorKeystroke(benchmark::State& state) {
    app();
    VelmarPlatform::ManualExecutor main;
    Velmarix::ProjectNotesModel::Environment env;
    env.main = &main;
    Velmarix::ProjectNotesModel model(env);
    model.open(project().project(), false);
    main.runPending();
    if (model.notes.get().empty()) {
        state.SkipWithError("the note did not load");
        return;
    }
    model.select(model.notes.get().front(), false);
    main.runPending();
    Velmarix::NotesEditorText text;
    text.reset(model.draftText.get());
    auto editor = editorWith(text.shown());
    // As the pane wires its editor.
    QObject::connect(editor.get(), &QPlainTextEdit::textChanged, editor.get(),
                     [&] { model.changeText(text.edit(editor->toPlainText())); });
    typeKeys(state, *editor, [&] { main.runPending(); });
    state.counters["bytes"] = static_cast<double>(model.draftText.get().size());
    state.SetLabel("notes editor, 512 KiB note");
}
BENCHMARK(BM_NotesEditorKeystroke)->Unit(benchmark::kMicrosecond)->Iterations(400);

// The peer: the same key in a bare editor of the same text.
void BM_BarePlainTextEditKeystroke(benchmark::State& state) {
    app();
    Velmarix::NotesEditorText text;
    text.reset(project().body);
    auto editor = editorWith(text.shown());
    typeKeys(state, *editor, [] {});
    state.SetLabel("bare QPlainTextEdit, same text");
}
BENCHMARK(BM_BarePlainTextEditKeystroke)->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
