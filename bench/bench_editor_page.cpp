// The project editor's web page over real Qt WebEngine, offscreen, each
// figure beside a peer measured in the same run:
// - opening a 16 MiB file through the model until the page has answered the
//   render, next to the same configuration through a bare port call to a
//   tiny page that only stores it;
// - a real key event into the view's focus proxy until the model's text has
//   it (p50, p99) in a 1 KB and in a 16 MiB document, typed at ten keys a
//   second, next to the same key into a bare textarea whose page posts each
//   input through the port at once;
// - the page's load until "ready", cold (each in a fresh process of this
//   program) and warm, next to the tiny page through the same scheme
//   handler and port;
// - refusing a sparse 50 MB file through the model's open call, next to a
//   stat of it.
// The tiny page is served by the same loader from a folder of its own. After
// the run a table prints each figure as a ratio to its peer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "VelmarEditor/EditorFiles.h"
#include "VelmarEditor/EditorRecovery.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "Velmarix/Editor/EditorAssetLoader.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Editor/views/EditorBridge.h"

#include "ScratchFolder.h"

// The spawned child of loadColdInChild gets this environment, and with it the Qt variables that
// main sets first.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using VelmarCore::JSON;
using Velmarix::EditorBridge;

namespace {

// With this many samples from one iteration, percentile(…, 99) takes index 100 * 99 / 100 = 99, so
// the p99 figure is the slowest key.
constexpr int keystrokes = 100;
// Ten keys a second: a fast typist, and more than the page's batching interval.
constexpr int typingGapMs = 100;

// Keeps the fraction: 1,500,000 ns gives 1.5, where a cast to whole milliseconds would give 1.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs the event loop until `ready`; the limit is a time-out far beyond any
// expected wait, never a measuring bound.
template <typename Ready>
bool pump(Ready ready, std::chrono::seconds limit = std::chrono::seconds(120)) {
    // A time-out shows only in the return value. `ready` runs before each pass and once more at
    // the end, so it must bear repeated calls, and a condition met in the last pass still counts
    // as success.
    const auto deadline = Clock::now() + limit;
    // Without sleeping in the event loop, which can miss a wake-up from another thread.
    while (!ready() && Clock::now() < deadline) {
        // Handles what is pending for up to 5 ms and returns at once when nothing is, so the loop
        // spins and burns a core while it waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::yield();
    }
    return ready();
}

// Waits with the event loop running, so timers and page messages still arrive. It calls plain
// pump, not Editor::until, so no render goes to the editor's page during the pause.
void idle(int milliseconds) {
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    pump([&] { return Clock::now() >= until; });
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Takes its own copy, so the caller's samples keep their order. The index is size * p / 100
// rounded down and held to the last element: 5 samples at p50 give index 2, the middle one, and 10
// samples give index 5, the sixth smallest. No samples give 0, which printRatios then has to guard
// against as a divisor.
double percentile(std::vector<double> values, int p) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(p) / 100)];
}

// Each benchmark's headline figure in ms, for the ratio table.
std::map<std::string, double>& figures() {
    // Lives until the process ends, so printRatios can still read it after the fixtures are gone.
    static std::map<std::string, double> table;
    return table;
}

// The folder is made on the first call and the same path is returned from then on. All fixtures
// build below it, so main can remove everything with one call.
fs::path scratch() {
    static const fs::path root = [] {
        return makeScratchFolder("velmar-bench-editor-page");
    }();
    return root;
}

// The tiny page: it stores what a call carries, focuses a textarea, posts
// each input at once, and says "ready" when loaded. The same policy as the
// editor's page, classic scripts only.
constexpr const char* barePage = R"(<!DOCTYPE html>
<html><head><meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src velmar-editor:; style-src velmar-editor: 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'">
</head><body><textarea id="typing" style="width: 90%; height: 300px"></textarea><script src="store.js"></script></body></html>
)";
// Cancelling the event marks a call as taken; a call that does not parse or names another function
// is left uncancelled. "ready" is posted last, after both listeners are in place, so a call made
// after it finds its listener. An input posts only the length of the text, which is enough for the
// host to see that it grew.
constexpr const char* bareScript = R"JS(
(function () {
  'use strict';
  const area = document.getElementById('typing');
  window.stored = null;
  document.addEventListener('velmar-host', function (event) {
    let call;
    try { call = JSON.parse(event.detail); } catch (error) { return; }
    if (call.function === 'store') { window.stored = call.arguments[0]; event.preventDefault(); }
    else if (call.function === 'focus') { area.focus(); event.preventDefault(); }
  });
  area.addEventListener('input', function () {
    window.postMessage({ velmarBridge: { kind: 'typed', length: area.value.length } }, '*');
  });
  window.postMessage({ velmarBridge: { kind: 'ready' } }, '*');
})();
)JS";

// Both files are written once per process, before the path is first handed out, so a view never
// loads from a half-filled folder.
fs::path bareFolder() {
    static const fs::path folder = [] {
        const fs::path f = scratch() / "bare";
        fs::create_directories(f);
        writeFile(f / "index.html", barePage);
        writeFile(f / "store.js", bareScript);
        return f;
    }();
    return folder;
}

// The editor's loader over the tiny page's folder, answered as the bridge answers.
std::unique_ptr<VelmarWebView::WebView> makeBareView(VelmarWebView::WebViewFactory& factory) {
    VelmarWebView::WebViewConfiguration configuration;
    configuration.scheme = VelmarWebView::editorScheme;
    configuration.host = Velmarix::editorAssetHost;
    // The folder is captured by value: the handler is kept by the view and runs on a worker, long
    // after this function has returned. Evaluating bareFolder() here also puts the files on disk
    // before any load.
    configuration.handler = [folder = bareFolder()](const VelmarWebView::SchemeRequest& request)
        -> std::expected<VelmarWebView::SchemeResponse, VelmarWebView::SchemeFailure> {
        // An asset that cannot be loaded becomes a plain "not found". Otherwise its type and bytes
        // are moved into the response, without a second copy.
        auto asset = Velmarix::loadEditorAsset(folder, request.url);
        if (!asset) return std::unexpected(VelmarWebView::SchemeFailure::notFound);
        return VelmarWebView::SchemeResponse{std::move(asset->contentType), std::move(asset->bytes)};
    };
    configuration.handlerOnWorker = true;
    configuration.privateRequestsOnly = true;
    configuration.bridge = true;
    // Just the one page address is let through. It is the editor's own, so both pages load from
    // the same URL and differ in the folder behind it.
    configuration.navigationPolicy = [](const VelmarWebView::NavigationRequest& request) {
        return request.url == EditorBridge::pageURL;
    };
    return factory.make(std::move(configuration));
}

// The real Qt view with a hook on the answers to "show", so that the
// render's end is seen where the bridge sees it. Everything else passes through.
class ObservedView final : public VelmarWebView::WebView {
public:
    // Each inner event is passed on to this object's `events`, which is looked up when the event
    // fires, since the owner sets its handlers after construction. The lambdas hold `this`, so the
    // view must stay at one address; the factory keeps it on the heap.
    explicit ObservedView(VelmarWebView::WebViewConfiguration configuration)
        : inner_(std::move(configuration)) {
        inner_.events.loadStarted = [this] { if (events.loadStarted) events.loadStarted(); };
        inner_.events.loadFinished = [this](const std::string& url) { if (events.loadFinished) events.loadFinished(url); };
        inner_.events.loadFailed = [this](const VelmarWebView::LoadError& e) { if (events.loadFailed) events.loadFailed(e); };
        inner_.events.urlChanged = [this](const std::string& url) { if (events.urlChanged) events.urlChanged(url); };
        inner_.events.contentProcessEnded = [this] { if (events.contentProcessEnded) events.contentProcessEnded(); };
        inner_.events.newWindowRequested = [this](const std::string& url) {
            if (events.newWindowRequested) events.newWindowRequested(url);
        };
        // Counts and timestamps before passing the message on. changesAt therefore marks the
        // arrival at the host, and what the model does with the message falls after it, which is
        // how typeIntoEditor splits a keystroke into its two halves.
        inner_.events.message = [this](const nlohmann::json& m, const std::string& url) {
            const std::string kind = m.value("kind", "");
            ++kinds[kind];
            if (kind == "changes") changesAt = Clock::now();
            if (events.message) events.message(m, url);
        };
    }
    // Called with the shown path when the page answers a "show".
    std::function<void(const std::string& path, bool accepted)> shown;
    // The fixture needs the Qt widget, to place it in a window and to send it keys.
    VelmarWebView::QtWebView& inner() { return inner_; }
    // The page's messages by kind, for a failure's report.
    std::map<std::string, int> kinds;
    // When the last "changes" reached the host.
    std::optional<Clock::time_point> changesAt;

    void load(const std::string& url) override { inner_.load(url); }
    void reload() override { inner_.reload(); }
    void stopLoading() override { inner_.stopLoading(); }
    std::string url() const override { return inner_.url(); }
    void callPage(const std::string& function, const nlohmann::json& arguments,
                  std::function<void(std::optional<bool>)> done) override {
        // Calls other than "show" go through untouched, with their own callback.
        if (function != "show") return inner_.callPage(function, arguments, std::move(done));
        std::string path;
        // The first argument is the render configuration. Without a path in it, `shown` is told an
        // empty one, which matches no file being waited for.
        if (arguments.is_array() && !arguments.empty() && arguments[0].contains("path"))
            path = arguments[0]["path"].get<std::string>();
        // The hook runs before the caller's own callback, so its timestamp leaves out what the
        // bridge does with the answer. A call that ends without an answer is reported as not
        // accepted.
        inner_.callPage(function, arguments, [this, path, done = std::move(done)](std::optional<bool> accepted) {
            if (shown) shown(path, accepted.value_or(false));
            if (done) done(accepted);
        });
    }
    void evaluate(const std::string& script, std::function<void(const nlohmann::json&)> done) override {
        inner_.evaluate(script, std::move(done));
    }
    void find(const std::string& text, bool backward, bool caseSensitive,
              std::function<void(const VelmarWebView::FindResult&)> done) override {
        inner_.find(text, backward, caseSensitive, std::move(done));
    }
    void close() override { inner_.close(); }
    void setDocumentScript(const std::string& source) override { inner_.setDocumentScript(source); }
    void focus() override { inner_.focus(); }

private:
    // Declared last and so destroyed first: its callbacks write to the members above, which must
    // still exist while it shuts down.
    VelmarWebView::QtWebView inner_;
};

class ObservedFactory final : public VelmarWebView::WebViewFactory {
public:
    // Borrowed, not owned: it points to the newest view and is valid only while the receiver of
    // that view keeps it.
    ObservedView* last = nullptr;
    std::unique_ptr<VelmarWebView::WebView> make(VelmarWebView::WebViewConfiguration configuration) override {
        auto view = std::make_unique<ObservedView>(std::move(configuration));
        last = view.get();
        return view;
    }
};

// Up to the model's size limit, less `room` bytes.
std::string sixteenMiB(std::size_t room = 0) {
    std::string text;
    text.reserve(VelmarEditor::EditorFiles::maximumBytes);
    // One line is 57 bytes. Only whole lines are added, so the text ends less than 57 bytes short
    // of the limit minus `room`.
    const std::string line = "let value = \"some text\"; // and a comment of some length\n";
    while (text.size() + line.size() + room <= VelmarEditor::EditorFiles::maximumBytes) text += line;
    return text;
}

std::string oneKB() {
    std::string text;
    // Stops after the first line that reaches 1000 bytes. Items 0 to 9 take 26 bytes each, 260 in
    // all, and 27 more lines of 28 bytes bring the text to 1016 bytes, ending with item 36.
    for (int i = 0; text.size() < 1000; ++i) text += "const item" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
    return text;
}

// The model over a real project folder with the editor's page, and what the
// editor's view does on each change of the model: render when the key, the
// focus token or the activity changed.
struct Editor {
    fs::path root = scratch() / "project";
    // The executor and the factory stand before the bridge because its initializer takes their
    // addresses. Members are destroyed in reverse, so both also outlive it. Keep this order when
    // adding members.
    VelmarQtPlatform::QtExecutor main;
    ObservedFactory factory;
    std::shared_ptr<EditorBridge> bridge = [this] {
        EditorBridge::Dependencies dependencies;
        dependencies.main = &main;
        dependencies.factory = &factory;
        dependencies.folder = fs::path(VELMAR_CODE_EDITOR_DIR);
        return std::make_shared<EditorBridge>(std::move(dependencies));
    }();
    std::shared_ptr<Velmarix::ProjectEditorModel> model;
    QWidget window;
    std::string renderedKey;
    // Empty until the first render, which makes the first update() send one, with focus, whatever
    // the key is.
    std::optional<VelmarCore::UUID> renderedFocus;
    bool renderedActive = false;
    std::optional<Clock::time_point> shownAt;
    std::string shownPath;
    bool ok = false;

    // The files must exist before the project opens, and the view must exist before its hook is
    // set, because factory.last is null until bridge->view() has gone through the factory. The
    // constructor then waits for the page and the model, and leaves the outcome in `ok` for the
    // benchmarks to check.
    Editor() {
        fs::create_directories(root);
        // big.js is filled to the limit since it is only opened. typing.js leaves 4096 bytes free,
        // well over the 100 one-byte keys typed into it.
        writeFile(root / "small.js", oneKB());
        writeFile(root / "big.js", sixteenMiB());
        // Typing needs room below the limit, where the model refuses the edit.
        writeFile(root / "typing.js", sixteenMiB(4096));
        Velmarix::ProjectEditorModel::Dependencies dependencies;
        dependencies.recovery = std::make_shared<VelmarEditor::EditorRecovery>(scratch() / "recovery");
        dependencies.main = &main;
        dependencies.bridge = bridge;
        model = std::make_shared<Velmarix::ProjectEditorModel>(std::move(dependencies));
        (void)bridge->view();
        factory.last->shown = [this](const std::string& path, bool accepted) {
            // A refused render leaves shownAt empty, so open() goes on waiting and finally reports
            // a time-out, not a false time.
            if (!accepted) return;
            shownAt = Clock::now();
            shownPath = path;
        };
        QWidget* web = factory.last->inner().widget();
        window.resize(1000, 760);
        web->setParent(&window);
        web->setGeometry(0, 0, 1000, 760);
        window.show();
        model->open(VelmarCore::VelmarProject("bench", "B", "112233", root.string(), "claude"), std::nullopt, false);
        model->setActive(true);
        // until() and not pump(): the page gets its renders from update(), which nothing else here
        // calls.
        ok = until([&] { return bridge->ready() && model->current() && !model->loading.get(); });
        if (!ok) std::fprintf(stderr, "the editor's page did not become ready\n");
    }
    // `window` is destroyed before the bridge, and a QWidget deletes its children. Taking the web
    // widget out first leaves it to the view it belongs to.
    ~Editor() { factory.last->inner().widget()->setParent(nullptr); }

    // Runs on every pass of the event loop, so the early return matters: without it each pass
    // would send the whole document again. What was sent is remembered before the render, for the
    // next pass to compare with.
    void update() {
        // The language is part of the key, as the configuration below is built for the same one.
        const std::string key = model->renderKey() + "en";
        const auto token = model->focusToken.get();
        // True on the first call and whenever the model has issued a new token. That alone forces
        // a render, even when the key is unchanged.
        const bool focus = !renderedFocus || !(*renderedFocus == token);
        if (!focus && key == renderedKey && renderedActive == model->active()) return;
        renderedFocus = token;
        renderedKey = key;
        renderedActive = model->active();
        const auto configuration = model->renderConfiguration("en");
        // With nothing to show, the page is sent a JSON null, which is how it learns that the last
        // document was closed.
        bridge->render(configuration ? *configuration : JSON(nullptr), key, focus);
    }
    template <typename Ready>
    bool until(Ready ready) {
        // The model's changes go to the page before each test, so a condition that depends on the
        // page's answer can come true.
        return pump([&] {
            update();
            return ready();
        });
    }
    std::shared_ptr<Velmarix::EditorDocument> shown() const {
        return model->current() ? model->current()->document() : nullptr;
    }
    // Asks the bridge to synchronize and waits for its answer. A time-out and a negative answer
    // both return false; the result is read only once it is known to be there.
    bool sync() {
        std::optional<bool> result;
        bridge->synchronize([&](bool value) { result = value; });
        return until([&] { return result.has_value(); }) && *result;
    }
    // Opens `path` until the page answered its render; the time it took.
    std::optional<double> open(const std::string& path) {
        // An answer left from an earlier open of the same path would end the wait at once.
        shownAt.reset();
        const auto start = Clock::now();
        model->openFile(path, false, {});
        if (!until([&] { return shownAt && shownPath == path; })) return std::nullopt;
        // Uses the moment the answer came in, not the moment the wait noticed it, so the event
        // loop's polling adds nothing to the figure.
        return ms(*shownAt - start);
    }
    // Closes the current document until none is left, which relies on closeDocument replacing the
    // current one before it returns, since no events run inside the loop. The until() call then
    // sends the emptied state to the page, and sync() waits until the page has caught up, so the
    // next open starts from an idle page.
    void closeAll() {
        while (auto document = shown()) model->closeDocument(document);
        (void)until([&] { return true; });
        (void)sync();
    }
    // Qt WebEngine takes keys in an inner widget, which it names as focus proxy. It is looked up
    // on each call, and the outer widget serves when there is none.
    QWidget* keys() {
        QWidget* web = factory.last->inner().widget();
        return web->focusProxy() ? web->focusProxy() : web;
    }
};

// The fixtures hold widgets: made on first use, gone before the application object.
std::unique_ptr<Editor> editorFixture;
// A failed start is not tried again: the fixture stays with `ok` false, and each benchmark using
// it skips at once without another long wait.
Editor& editor() {
    if (!editorFixture) editorFixture = std::make_unique<Editor>();
    return *editorFixture;
}

// Opening.

void Open16MiBUntilRendered(benchmark::State& state) {
    auto& e = editor();
    if (!e.ok) return state.SkipWithError("no editor page");
    // Another benchmark may have left a document open. An open must start from none, or there may
    // be no fresh render to wait for.
    e.closeAll();
    std::vector<double> times;
    for (auto _ : state) {
        const auto took = e.open("big.js");
        if (!took) {
            state.SkipWithError("the page did not answer the render");
            break;
        }
        // The library takes seconds and the samples are in milliseconds.
        state.SetIterationTime(*took / 1000);
        times.push_back(*took);
        // Under manual time only the value passed above counts, so closing costs the figure
        // nothing.
        e.closeAll();
    }
    // Also reached after a failed iteration: the figure then rests on the samples taken so far, or
    // is 0 without any.
    figures()["open16"] = percentile(times, 50);
    state.counters["p50_ms"] = percentile(times, 50);
}
BENCHMARK(Open16MiBUntilRendered)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

struct Bare {
    // Declared before the view, whose initializer uses it, and so destroyed after it.
    VelmarWebView::QtWebViewFactory factory;
    std::unique_ptr<VelmarWebView::WebView> view = makeBareView(factory);
    QWidget window;
    std::vector<JSON> messages;
    bool ready = false;
    std::optional<Clock::time_point> typedAt;
    std::size_t typedLength = 0;

    Bare() {
        // Set before load(), since "ready" is posted as soon as the page's script runs and is not
        // repeated.
        view->events.message = [this](const nlohmann::json& message, const std::string&) {
            const std::string kind = message.value("kind", "");
            if (kind == "ready") ready = true;
            if (kind == "typed") {
                typedAt = Clock::now();
                // A message without a length counts as 0, which can never exceed an earlier length
                // and so never ends a wait.
                typedLength = message.value("length", std::size_t{0});
            }
        };
        // The cast relies on this factory making Qt views; the general interface offers no widget.
        auto* widget = static_cast<VelmarWebView::QtWebView&>(*view).widget();
        window.resize(1000, 760);
        widget->setParent(&window);
        widget->setGeometry(0, 0, 1000, 760);
        window.show();
        view->load(EditorBridge::pageURL);
        if (!pump([&] { return ready; })) std::fprintf(stderr, "the bare page did not become ready\n");
    }
    // As in Editor, the window is destroyed before the view, so the widget must leave it first.
    ~Bare() { static_cast<VelmarWebView::QtWebView&>(*view).widget()->setParent(nullptr); }
    QWidget* keys() {
        QWidget* widget = static_cast<VelmarWebView::QtWebView&>(*view).widget();
        return widget->focusProxy() ? widget->focusProxy() : widget;
    }
};

std::unique_ptr<Bare> bareFixture;
Bare& bare() {
    if (!bareFixture) bareFixture = std::make_unique<Bare>();
    return *bareFixture;
}

// What the model sends for the 16 MiB file, built the same way.
JSON sixteenMiBConfiguration() {
    // Nearly all of the payload is the text; the other fields only give it the form of a real
    // render call.
    return JSON{{"id", VelmarCore::UUID::random().uuidString()}, {"path", "big.js"}, {"text", sixteenMiB()},
                {"generation", VelmarCore::UUID::random().uuidString()}, {"cursor", 0}, {"scroll", 0.0},
                {"language", "en"}, {"focus", true}};
}

void Store16MiBThroughTheBarePortPeer(benchmark::State& state) {
    auto& b = bare();
    if (!b.ready) return state.SkipWithError("no bare page");
    // Built once, outside the timed part. Copying it into the argument array below falls inside,
    // so the peer's time includes one copy of the text.
    const JSON configuration = sixteenMiBConfiguration();
    std::vector<double> times;
    for (auto _ : state) {
        std::optional<bool> accepted;
        const auto start = Clock::now();
        b.view->callPage("store", JSON::array({configuration}), [&](std::optional<bool> a) { accepted = a.value_or(false); });
        if (!pump([&] { return accepted.has_value(); }) || !*accepted) {
            state.SkipWithError("the bare page did not store the payload");
            break;
        }
        // Read after pump() has returned, so the rest of that event pass is included, unlike in
        // Editor::open, which takes its time in the callback.
        const double took = ms(Clock::now() - start);
        state.SetIterationTime(took / 1000);
        times.push_back(took);
        // Dropped before the next one, as the editor's page forgets a closed document.
        std::optional<JSON> cleared;
        // Runs after the time is taken. The script ends in 0 so that a small value comes back, and
        // waiting for it keeps the clean-up out of the next sample.
        b.view->evaluate("window.stored = null; 0", [&](const JSON& value) { cleared = value; });
        (void)pump([&] { return cleared.has_value(); });
    }
    figures()["store16"] = percentile(times, 50);
    state.counters["p50_ms"] = percentile(times, 50);
}
BENCHMARK(Store16MiBThroughTheBarePortPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Keystrokes.

void typeIntoEditor(benchmark::State& state, const std::string& path, const char* figure) {
    auto& e = editor();
    if (!e.ok) return state.SkipWithError("no editor page");
    e.closeAll();
    if (!e.open(path)) return state.SkipWithError("the file did not open");
    auto document = e.shown();
    e.keys()->setFocus();
    (void)e.sync();
    idle(typingGapMs);
    // The whole path, and its two halves: the key through the page to the
    // host, and the host's message into the model's text.
    std::vector<double> times, page, model;
    for (auto _ : state) {
        for (int i = 0; i < keystrokes; ++i) {
            // Success is judged by the size: 'x' adds one byte, so any growth past this value
            // means the key has arrived.
            const std::size_t before = document->text.size();
            // Cleared for each key, so that a message from the previous one cannot be taken for
            // this one's half-way mark.
            e.factory.last->changesAt.reset();
            std::optional<Clock::time_point> landed;
            // The time is taken inside the notification, and only for the first growth. `watch` is
            // declared after `landed` and so goes before the variable its callback writes to.
            auto watch = document->changed.connect([&](std::string_view name) {
                if (name == "text" && document->text.size() > before && !landed) landed = Clock::now();
            });
            const auto start = Clock::now();
            QTest::keyClick(e.keys(), 'x');
            if (!e.until([&] { return landed.has_value(); })) {
                // Tells the cases apart on a time-out: whether the text or the edit count moved at
                // all, whether the model holds an error, and which messages the page has sent
                // since the view was made.
                std::fprintf(stderr, "keystroke %d: text %zu bytes (before %zu), edits %lld, error %s, messages:", i,
                             document->text.size(), before, static_cast<long long>(document->editCount),
                             e.model->errorKey.get().value_or("none").c_str());
                for (const auto& [kind, n] : e.factory.last->kinds) std::fprintf(stderr, " %s %d", kind.c_str(), n);
                std::fprintf(stderr, "\n");
                state.SkipWithError("a keystroke did not reach the model");
                return;
            }
            times.push_back(ms(*landed - start));
            // The two halves add up to the whole: a key that lands after 30 ms and whose message
            // came in at 22 ms counts 22 for the page and 8 for the model.
            if (const auto at = e.factory.last->changesAt) {
                page.push_back(ms(*at - start));
                model.push_back(ms(*landed - *at));
            }
            // The pause comes after the sample, so it is not measured, and it keeps the next key
            // out of this one's batch.
            idle(typingGapMs);
        }
        // The mean key; the percentiles are the figures.
        state.SetIterationTime(std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size()) / 1000);
    }
    figures()[std::string(figure) + "_p50"] = percentile(times, 50);
    figures()[std::string(figure) + "_p99"] = percentile(times, 99);
    state.counters["p50_ms"] = percentile(times, 50);
    state.counters["p99_ms"] = percentile(times, 99);
    state.counters["page_p50_ms"] = percentile(page, 50);
    state.counters["model_p50_ms"] = percentile(model, 50);
    state.counters["keys"] = static_cast<double>(times.size());
    // The typed text goes with the document.
    e.closeAll();
}

void KeystrokeToModel1KB(benchmark::State& state) { typeIntoEditor(state, "small.js", "key1k"); }
// One iteration is enough, since each types the full run of keys.
BENCHMARK(KeystrokeToModel1KB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void KeystrokeToModel16MiB(benchmark::State& state) { typeIntoEditor(state, "typing.js", "key16"); }
BENCHMARK(KeystrokeToModel16MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void KeystrokeIntoBareTextareaPeer(benchmark::State& state) {
    auto& b = bare();
    if (!b.ready) return state.SkipWithError("no bare page");
    b.keys()->setFocus();
    // Puts the caret in the textarea; the widget's focus alone does not choose an element. The
    // answer is not waited for, and the pause after it gives the call time to arrive.
    b.view->callPage("focus", JSON::array());
    idle(typingGapMs);
    std::vector<double> times;
    for (auto _ : state) {
        for (int i = 0; i < keystrokes; ++i) {
            // The textarea is never emptied, so the length keeps growing and each key is compared
            // with the one before.
            const std::size_t before = b.typedLength;
            b.typedAt.reset();
            const auto start = Clock::now();
            QTest::keyClick(b.keys(), 'x');
            // Both conditions are needed: a message for this key, and one that reports a longer
            // text.
            if (!pump([&] { return b.typedAt && b.typedLength > before; })) {
                state.SkipWithError("a keystroke did not reach the host");
                return;
            }
            times.push_back(ms(*b.typedAt - start));
            idle(typingGapMs);
        }
        state.SetIterationTime(std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size()) / 1000);
    }
    figures()["keybare_p50"] = percentile(times, 50);
    figures()["keybare_p99"] = percentile(times, 99);
    state.counters["p50_ms"] = percentile(times, 50);
    state.counters["p99_ms"] = percentile(times, 99);
    state.counters["keys"] = static_cast<double>(times.size());
}
BENCHMARK(KeystrokeIntoBareTextareaPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Loading until "ready".

// One load of the editor's page (`editor`) or the tiny page in a new view of
// its own; the time until "ready", or none.
std::optional<double> loadOnce(bool editorPage) {
    VelmarQtPlatform::QtExecutor main;
    const auto start = Clock::now();
    if (editorPage) {
        EditorBridge::Dependencies dependencies;
        dependencies.main = &main;
        dependencies.folder = fs::path(VELMAR_CODE_EDITOR_DIR);
        // No factory is given here, unlike in the Editor fixture, so no observing layer stands
        // between the bridge and its view.
        EditorBridge bridge(std::move(dependencies));
        (void)bridge.view();
        if (!pump([&] { return bridge.ready(); })) return std::nullopt;
        return ms(Clock::now() - start);
    }
    VelmarWebView::QtWebViewFactory factory;
    auto view = makeBareView(factory);
    bool ready = false;
    view->events.message = [&](const nlohmann::json& message, const std::string&) {
        // Stays true once set, whatever messages follow.
        ready = ready || message.value("kind", "") == "ready";
    };
    view->load(EditorBridge::pageURL);
    if (!pump([&] { return ready; })) return std::nullopt;
    return ms(Clock::now() - start);
}

// Cold: this program again, as a child that makes its first web view and
// prints the time until "ready".
const char* childFlag = "--load-once=";

// Runs this program with the child flag, its standard output going to a pipe, and reads the one
// number it prints. Any failure, from making the pipe to a non-zero exit, gives an empty result.
std::optional<double> loadColdInChild(bool editorPage) {
    int pipe[2];
    if (::pipe(pipe) != 0) return std::nullopt;
    // Linux's link to the running program, so the child is the same binary wherever it was started
    // from.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string flag = std::string(childFlag) + (editorPage ? "editor" : "bare");
    // Points into `self` and `flag`, which must stay alive and unchanged until the spawn call has
    // returned.
    std::vector<char*> argv{self.data(), flag.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These run in the child before the program starts: descriptor 1 becomes the pipe's write end,
    // and the read end, which is the parent's, is closed.
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next, before reading. While it was open, read() would never
    // see the end of the output and the loop below would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (rc != 0) {
        ::close(pipe[0]);
        return std::nullopt;
    }
    std::string out;
    char buffer[256];
    // Reads to the end before waiting for the exit, so the child can never block on a full pipe
    // while the parent waits for it.
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child exits with 1 when its page did not become ready. An end by signal counts as a
    // failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::strtod(out.c_str(), nullptr);
}

void measureLoads(benchmark::State& state, bool editorPage, bool cold, const char* figure) {
    std::vector<double> times;
    for (auto _ : state) {
        // The child reports its own measurement, so a cold figure leaves out starting the process
        // and creating its QApplication.
        const auto took = cold ? loadColdInChild(editorPage) : loadOnce(editorPage);
        if (!took) {
            state.SkipWithError("the page did not become ready");
            break;
        }
        state.SetIterationTime(*took / 1000);
        times.push_back(*took);
    }
    figures()[figure] = percentile(times, 50);
    state.counters["p50_ms"] = percentile(times, 50);
}

void PageLoadColdUntilReady(benchmark::State& state) { measureLoads(state, true, true, "cold"); }
// Five iterations give a true median, index 2 of 5, at the price of one new process each.
BENCHMARK(PageLoadColdUntilReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
void BarePageLoadColdPeer(benchmark::State& state) { measureLoads(state, false, true, "coldbare"); }
BENCHMARK(BarePageLoadColdPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void PageLoadWarmUntilReady(benchmark::State& state) {
    // Warm: the engine runs already, for the first view of this process too.
    (void)bare();
    measureLoads(state, true, false, "warm");
}
BENCHMARK(PageLoadWarmUntilReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
void BarePageLoadWarmPeer(benchmark::State& state) {
    (void)bare();
    measureLoads(state, false, false, "warmbare");
}
BENCHMARK(BarePageLoadWarmPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Refusing a file over the size limit.

struct Refusal {
    fs::path root = scratch() / "refusal";
    VelmarQtPlatform::QtExecutor main;
    std::shared_ptr<Velmarix::ProjectEditorModel> model;
    bool ok = false;
    Refusal() {
        fs::create_directories(root);
        // 50 MB of nothing: a sparse file, never read.
        const int fd = ::open((root / "sparse.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // ftruncate sets the size without writing data, so the file takes hardly any disk space
        // and yet reports 50,000,000 bytes, far over 16 MiB.
        ok = fd >= 0 && ::ftruncate(fd, 50'000'000) == 0;
        if (fd >= 0) ::close(fd);
        Velmarix::ProjectEditorModel::Dependencies dependencies;
        // No bridge is handed to this model, so no page takes part, and plain pump() is enough for
        // the waits.
        dependencies.main = &main;
        model = std::make_shared<Velmarix::ProjectEditorModel>(std::move(dependencies));
        model->open(VelmarCore::VelmarProject("refusal", "R", "112233", root.string(), "claude"), std::nullopt, false);
        ok = ok && pump([&] { return model->current() && !model->loading.get(); });
    }
};

std::unique_ptr<Refusal> refusalFixture;
Refusal& refusal() {
    if (!refusalFixture) refusalFixture = std::make_unique<Refusal>();
    return *refusalFixture;
}

void RefuseSparse50MB(benchmark::State& state) {
    auto& r = refusal();
    if (!r.ok) return state.SkipWithError("no project");
    std::vector<double> times;
    for (auto _ : state) {
        // Cleared first, because the error of the previous iteration would otherwise pass for a
        // refusal in this one.
        r.model->errorKey.set(std::nullopt);
        bool done = false;
        const auto start = Clock::now();
        // The callback ends the wait whether the open succeeds or not, so the reason is checked
        // afterwards, once the time is taken.
        r.model->openFile("sparse.bin", false, {}, [&] { done = true; });
        if (!pump([&] { return done; })) {
            state.SkipWithError("the open did not end");
            break;
        }
        const double took = ms(Clock::now() - start);
        if (r.model->errorKey.get() != std::optional<std::string>("editor.too_large")) {
            state.SkipWithError("the file was not refused as too large");
            break;
        }
        state.SetIterationTime(took / 1000);
        times.push_back(took);
    }
    figures()["refuse"] = percentile(times, 50);
    // The samples are in milliseconds: 0.05 ms shows as 50.
    state.counters["p50_us"] = percentile(times, 50) * 1000;
}
BENCHMARK(RefuseSparse50MB)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

void StatSparse50MBPeer(benchmark::State& state) {
    // Needs the sparse file and not the model, so `ok` is not asked; the size check below shows
    // whether the file is as expected.
    const std::string path = (refusal().root / "sparse.bin").string();
    std::vector<double> times;
    for (auto _ : state) {
        struct stat status {};
        const auto start = Clock::now();
        const int rc = ::stat(path.c_str(), &status);
        const double took = ms(Clock::now() - start);
        if (rc != 0 || status.st_size != 50'000'000) {
            state.SkipWithError("stat");
            break;
        }
        state.SetIterationTime(took / 1000);
        times.push_back(took);
    }
    figures()["stat"] = percentile(times, 50);
    state.counters["p50_us"] = percentile(times, 50) * 1000;
}
BENCHMARK(StatSparse50MBPeer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// Prints a row only when both its figures were recorded, so a run limited by a filter gives a
// shorter table.
void printRatios() {
    const auto& f = figures();
    // `ours` and `peer` are keys of figures() and must match what the benchmarks store. For
    // keystrokes that is the prefix plus "_p50" or "_p99", such as "key1k" becoming "key1k_p50".
    struct Row {
        const char* name;
        const char* ours;
        const char* peer;
    };
    const Row rows[] = {
        {"open 16 MiB until rendered / bare store (p50)", "open16", "store16"},
        {"keystroke 1 KB / bare textarea (p50)", "key1k_p50", "keybare_p50"},
        {"keystroke 1 KB / bare textarea (p99)", "key1k_p99", "keybare_p99"},
        {"keystroke 16 MiB / bare textarea (p50)", "key16_p50", "keybare_p50"},
        {"keystroke 16 MiB / bare textarea (p99)", "key16_p99", "keybare_p99"},
        {"keystroke 16 MiB / 1 KB (p50)", "key16_p50", "key1k_p50"},
        {"cold load until ready / bare page (p50)", "cold", "coldbare"},
        {"warm load until ready / bare page (p50)", "warm", "warmbare"},
        {"refuse sparse 50 MB / stat (p50)", "refuse", "stat"},
    };
    std::printf("\n%-48s %12s %12s %10s\n", "figure", "ours ms", "peer ms", "ratio");
    for (const auto& row : rows) {
        auto a = f.find(row.ours);
        auto b = f.find(row.peer);
        if (a == f.end() || b == f.end()) continue;
        // A peer without samples has the figure 0, and the ratio then prints as 0.00x in place of
        // a division by zero. Otherwise 30 ms against 12 ms prints as 2.50x.
        std::printf("%-48s %12.4f %12.4f %9.2fx\n", row.name, a->second, b->second,
                    b->second > 0 ? a->second / b->second : 0.0);
    }
}

}  // namespace

// The environment is set before any Qt object exists, and the children inherit it. A platform
// chosen by the caller is kept, as the last argument of the first setenv is 0.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Chromium refuses its sandbox to root.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // Child mode ends before the benchmark library is touched, so its standard output carries just
    // the number that the parent parses.
    if (argc == 2 && std::strncmp(argv[1], childFlag, std::strlen(childFlag)) == 0) {
        const bool editorPage = std::strcmp(argv[1] + std::strlen(childFlag), "editor") == 0;
        // A count of 1 hides the flag from Qt. QApplication keeps a reference to the count, so it
        // needs a variable that lives as long as the application.
        int childArgc = 1;
        VelmarWebView::prepareApplication();
        QApplication application(childArgc, argv);
        const auto took = loadOnce(editorPage);
        std::error_code ec;
        // The form with an error code does not throw, so a failed clean-up cannot lose the
        // measurement.
        fs::remove_all(scratch(), ec);
        if (!took) return 1;
        std::printf("%.4f\n", *took);
        return 0;
    }
    // Takes the library's own flags out of argc and argv before QApplication sees them.
    benchmark::Initialize(&argc, argv);
    VelmarWebView::prepareApplication();
    QApplication application(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Done by hand because the fixtures are globals: left alone, they would outlive `application`,
    // which ends with this function.
    editorFixture.reset();
    bareFixture.reset();
    refusalFixture.reset();
    printRatios();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
