// A document switch in the notes preview over real Qt WebEngine, offscreen:
// from selecting a 2 MiB documentation page with images in the notes pane
// (over the real model on a temporary project) to its finished page with the
// reader's scroll offset restored, as the page reports it to the host. Each
// round shows a second note first, then the big page again, so every timed
// switch makes a fresh preview and restores the offset the reader left.
//
// The peer loads the same HTML through the same private scheme in a bare
// QWebEngineView (an off-the-record profile, page scripts off) and scrolls it
// to the same offset: with one view kept for every load (argument 0), or a
// fresh view per switch as the preview makes one (1). Preview and peer take
// turns within each round, so that a busy machine slows both alike. Reported
// in milliseconds: the p50 and p99 of each side (p99 is the slowest of a
// dozen), their ratios, and the p50 of the preview's stages: the selection
// itself, the render until the load starts, the load, and the restore (the
// peer's scroll beside it). The main thread beside a frame of 16.7 ms: its
// longest stretch in a switch to the page (p50 and p99) and in one away from
// it to the note, and all its work in a switch to the page (p50). With
// VELMAR_BENCH_STRETCHES set, each stretch over 4 ms and each switch's
// longest go to standard error, named by the receiver and event type.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/Notes/views/ProjectNotesView.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int imageCount = 8;       // noise PNGs of 400 × 400, about 470 KiB each
constexpr int diagramCount = 4;     // SVGs of 600 shapes, about 40 KiB each
constexpr double offset = 40000;    // where the reader left the big page (px)
constexpr int warmSwitches = 2;     // rounds before the timed ones
constexpr const char* guidePath = "docs/guide.md";
constexpr const char* planPath = ".velmarix/notes/plan.md";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The main thread's part of a switch, as the event loop hands it out: each
// event the loop dispatches is one stretch in which no key or paint of the
// window is handled. The longest stretch is what the reader feels.
struct MainThread {
    bool recording = false;
    int depth = 0;
    double longest = 0;
    double busy = 0;
    std::string longestWhat;
    void start() {
        recording = true;
        longest = busy = 0;
        longestWhat.clear();
    }
    void stretch(double taken, const char* what, int type) {
        busy += taken;
        if (taken <= longest) return;
        longest = taken;
        longestWhat = std::string(what) + " event " + std::to_string(type);
    }
};
MainThread& mainThread() {
    static MainThread shared;
    return shared;
}

class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        auto& clock = mainThread();
        if (!clock.recording || clock.depth > 0) {
            ++clock.depth;
            const bool handled = QApplication::notify(receiver, event);
            --clock.depth;
            return handled;
        }
        const int type = event->type();
        const char* what = receiver->metaObject()->className();
        const auto start = Clock::now();
        ++clock.depth;
        const bool handled = QApplication::notify(receiver, event);
        --clock.depth;
        const double taken = ms(Clock::now() - start);
        if (std::getenv("VELMAR_BENCH_STRETCHES") && taken > 4)
            std::fprintf(stderr, "stretch %.1f ms: %s event %d\n", taken, what, type);
        clock.stretch(taken, what, type);
        return handled;
    }
};

// Runs the event loop until `ready`, as the application's loop would; the
// limit only ends a run that went wrong.
template <typename Ready>
bool pump(Ready ready, std::chrono::seconds limit = std::chrono::seconds(120)) {
    QTimer tick;
    tick.start(20);  // wakes the wait below for the limit's sake
    const auto deadline = Clock::now() + limit;
    while (!ready() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // A replaced preview goes when control returns to the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return ready();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string noisePNG(int seed) {
    QImage noise(400, 400, QImage::Format_RGB32);
    // Noise, so that the bytes stay large after compression.
    std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(seed);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            noise.setPixel(x, y, static_cast<QRgb>(state));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG", 0);
    return bytes.toStdString();
}

std::string diagramSVG(int seed) {
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='600' height='300' viewBox='0 0 600 300'>\n";
    for (int i = 0; i < 600; ++i)
        svg += "<rect x='" + std::to_string((i * 37 + seed) % 590) + "' y='" + std::to_string((i * 53) % 290) +
               "' width='10' height='10' fill='#" + std::to_string(100000 + (i * 7919 + seed) % 899999) + "'/>\n";
    return svg + "</svg>\n";
}

// A project with a documentation page just under the 2 MiB limit, its
// figures beside it, and a note of some length to switch to.
struct Project {
    fs::path root;
    std::string guide;
    std::string plan;
    std::size_t imageBytes = 0;

    Project() {
        root = fs::canonical(makeScratchFolder("velmar-bench-notes-preview"));
        for (int i = 0; i < imageCount; ++i) {
            auto png = noisePNG(i);
            imageBytes += png.size();
            writeFile(root / "docs" / ("figure-" + std::to_string(i) + ".png"), png);
        }
        for (int i = 0; i < diagramCount; ++i) {
            auto svg = diagramSVG(i);
            imageBytes += svg.size();
            writeFile(root / "docs" / ("diagram-" + std::to_string(i) + ".svg"), svg);
        }
        constexpr std::size_t limit = 2u << 20;
        guide = "# Deployment guide\n\nHow the service is built, shipped and watched.\n\n";
        std::vector<std::string> figures;
        for (int i = 0; i < imageCount; ++i) figures.push_back("![Figure " + std::to_string(i) + "](figure-" + std::to_string(i) + ".png)\n\n");
        for (int i = 0; i < diagramCount; ++i) figures.push_back("![Diagram " + std::to_string(i) + "](diagram-" + std::to_string(i) + ".svg)\n\n");
        for (int section = 0;; ++section) {
            std::string s = "## Step " + std::to_string(section) + "\n\n";
            for (int p = 0; p < 4; ++p)
                s += "The runner reads the **configuration** of stage " + std::to_string(section) +
                     ", checks the `checksum` of each artefact and hands it to the [scheduler](https://example.com/s/" +
                     std::to_string(section) + "). A failed check stops the stage and keeps the previous release.\n\n";
            s += "```bash\nvelmar deploy --stage " + std::to_string(section) + " --wait --timeout 300\n```\n\n";
            s += "| Option | Default | Meaning |\n|---|---|---|\n| `--wait` | off | block until healthy |\n"
                 "| `--timeout` | 300 | seconds before giving up |\n\n";
            s += "- [x] artefacts built\n- [ ] smoke test passed\n\n";
            // The figures spread over the page.
            if (section % 150 == 5 && section / 150 < static_cast<int>(figures.size())) s += figures[section / 150];
            if (guide.size() + s.size() > limit - 4096) break;
            guide += s;
        }
        writeFile(root / guidePath, guide);
        plan = "# Release plan\n\n";
        for (int i = 0; plan.size() < 24 * 1024; ++i)
            plan += "## Item " + std::to_string(i) + "\n\nShip the change, watch the dashboards, write it down.\n\n";
        writeFile(root / planPath, plan);
    }
    ~Project() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    VelmarCore::VelmarProject project() const { return {"Bench", "BEN", "112233", root.string(), "claude"}; }
};

Project& project() {
    static Project p;
    return p;
}

std::vector<double> sorted(std::vector<double> samples) {
    std::ranges::sort(samples);
    return samples;
}
double percentile(const std::vector<double>& sortedSamples, int p) {
    if (sortedSamples.empty()) return 0;
    return sortedSamples[std::min(sortedSamples.size() - 1, sortedSamples.size() * static_cast<std::size_t>(p) / 100)];
}

// The notes pane of the application, its preview on real web views.
struct Pane {
    VelmarPlatform::ManualExecutor main;
    VelmarOnboarding::OnboardingModel setup{{},
                                            nullptr,
                                            VelmarPlatform::UserDefaults(project().root / "setup-defaults.json"),
                                            VelmarLocalAI::LocalHardware{},
                                            std::nullopt,
                                            nullptr,
                                            main,
                                            {"en"},
                                            std::make_shared<VelmarOnboarding::TextTables>(
                                                fs::path(VELMAR_BENCH_FIXTURES "/../../src/VelmarOnboarding/resources"))};
    std::unique_ptr<Velmarix::ProjectNotesModel> model;
    std::unique_ptr<Velmarix::ProjectNotesView> view;

    Pane() {
        Velmarix::ProjectNotesModel::Environment env;
        env.hookRecoveryDirectory = project().root / "hook-drafts";
        model = std::make_unique<Velmarix::ProjectNotesModel>(env);
        model->open(project().project(), false);
        view = std::make_unique<Velmarix::ProjectNotesView>(*model, setup, [] {}, [](const std::string&) {},
                                                            Velmarix::MarkdownNoteView::qtViews());
        view->resize(1200, 800);
        view->show();
    }
    ~Pane() {
        view.reset();
        pump([] { return true; });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::optional<VelmarNotes::ProjectNote> note(const std::string& relative) const {
        for (const auto& n : model->notes.get())
            if (n.relativePath() == relative) return n;
        return std::nullopt;
    }

    struct Marks {
        Clock::time_point start, selected, started, finished, restored;
        std::optional<double> y;
        double longest = 0;  // the main thread's longest stretch (ms)
        double busy = 0;     // all its stretches together (ms)
        std::string longestWhat;
    };
    // Selects the document and waits until its page reported its offset.
    std::optional<Marks> show(const VelmarNotes::ProjectNote& note) {
        auto marks = std::make_shared<Marks>();
        mainThread().start();
        marks->start = Clock::now();
        model->select(note, false);
        marks->selected = Clock::now();
        // The selection is a click's handler: one stretch of its own.
        mainThread().stretch(ms(marks->selected - marks->start), "the selection", 0);
        auto* preview = view->preview();
        if (!preview) return std::nullopt;
        auto& document = preview->document();
        auto& web = document.view();
        web.events.loadStarted = [marks] { marks->started = Clock::now(); };
        web.events.loadFinished = [marks, chain = web.events.loadFinished](const std::string& url) {
            marks->finished = Clock::now();
            if (chain) chain(url);
        };
        web.events.message = [marks, &document, chain = web.events.message](const nlohmann::json& body,
                                                                             const std::string& url) {
            if (chain) chain(body, url);
            if (marks->y || !body.is_object() || !body.contains("token") || !body.contains("y")) return;
            if (body["token"] == document.documentToken() && body["y"].is_number()) {
                marks->y = body["y"].get<double>();
                marks->restored = Clock::now();
            }
        };
        const bool shown = pump([&] { return marks->y.has_value(); });
        auto& clock = mainThread();
        clock.recording = false;
        if (!shown) return std::nullopt;
        marks->longest = clock.longest;
        marks->busy = clock.busy;
        marks->longestWhat = clock.longestWhat;
        return *marks;
    }
};

// The peer's scheme: the same pages by token, as the preview serves them.
class PageHandler final : public QWebEngineUrlSchemeHandler {
public:
    std::map<QString, QByteArray> pages;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        auto it = pages.find(job->requestUrl().toString(QUrl::FullyEncoded));
        if (it == pages.end()) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        auto* buffer = new QBuffer(job);
        buffer->setData(it->second);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html; charset=utf-8", buffer);
    }
};

struct BareView {
    std::unique_ptr<QWebEngineView> view;
    QWebEnginePage* page = nullptr;
    explicit BareView(QWebEngineProfile* profile) : view(std::make_unique<QWebEngineView>()) {
        page = new QWebEnginePage(profile, view.get());
        page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        view->setPage(page);
        view->resize(900, 760);
        view->show();
    }
};

// Loads `html` under a new URL and scrolls it to `y`; the time until the
// page says it is there, or nothing. `restore` gets the scroll's part.
std::optional<double> bareShow(BareView& bare, PageHandler& handler, const QByteArray& html, double y,
                               double* restore = nullptr) {
    const QString url = QStringLiteral("%1://page/%2")
                            .arg(QString::fromLatin1(VelmarWebView::previewScheme),
                                 QString::fromStdString(VelmarCore::UUID::random().uuidString()));
    handler.pages.clear();
    handler.pages[url] = html;
    bool finished = false, ok = false;
    std::optional<double> scrolled;
    auto connection = QObject::connect(bare.page, &QWebEnginePage::loadFinished, [&](bool success) {
        finished = true;
        ok = success;
    });
    const auto start = Clock::now();
    bare.page->load(QUrl(url));
    const bool loaded = pump([&] { return finished; });
    QObject::disconnect(connection);
    if (!loaded || !ok) return std::nullopt;
    const auto finishedAt = Clock::now();
    bare.page->runJavaScript(QStringLiteral("window.scrollTo(0, %1); window.scrollY").arg(y),
                             QWebEngineScript::ApplicationWorld,
                             [&](const QVariant& value) { scrolled = value.toDouble(); });
    if (!pump([&] { return scrolled.has_value(); }) || *scrolled != y) return std::nullopt;
    if (restore) *restore = ms(Clock::now() - finishedAt);
    return ms(Clock::now() - start);
}

// The bare side: its profile, scheme and view.
struct Peer {
    bool fresh;
    std::unique_ptr<QWebEngineProfile> profile = std::make_unique<QWebEngineProfile>();
    PageHandler* handler = new PageHandler();
    std::unique_ptr<BareView> bare;
    explicit Peer(bool freshViews) : fresh(freshViews) {
        handler->setParent(profile.get());
        profile->installUrlSchemeHandler(VelmarWebView::previewScheme, handler);
        bare = std::make_unique<BareView>(profile.get());
    }
    ~Peer() {
        bare.reset();
        pump([] { return true; });
    }
    // With a fresh view, its making and the old one's end count, as they
    // do for the preview.
    std::optional<double> show(const QByteArray& html, double y, double* restore = nullptr) {
        const auto start = Clock::now();
        if (fresh) bare = std::make_unique<BareView>(profile.get());
        if (!bareShow(*bare, *handler, html, y, restore)) return std::nullopt;
        return ms(Clock::now() - start);
    }
};

void BM_DocumentSwitch(benchmark::State& state) {
    Pane pane;
    Peer peer(state.range(0) == 1);
    const auto guide = pane.note(guidePath);
    const auto plan = pane.note(planPath);
    if (!guide || !plan) {
        state.SkipWithError("the documents did not load");
        return;
    }
    // The reader scrolls the big page once; every later switch restores it.
    if (!pane.show(*guide)) {
        state.SkipWithError("the page did not load");
        return;
    }
    const auto guidePage = QByteArray::fromStdString(pane.view->preview()->html());
    const auto planPage = QByteArray::fromStdString(
        Velmarix::MarkdownNoteView::render({project().plan, project().root, std::string(planPath)}, {}));
    pane.view->preview()->document().view().evaluate("window.scrollTo(0, " + std::to_string(offset) + "); 0");
    auto position = pane.model->previewPosition(*guide);
    if (!pump([&] { return position->y == offset; })) {
        state.SkipWithError("the page did not report its offset");
        return;
    }
    for (int i = 0; i < warmSwitches; ++i)
        if (!pane.show(*plan) || !pane.show(*guide) || !peer.show(planPage, 0) || !peer.show(guidePage, offset)) {
            state.SkipWithError("a warm-up switch did not finish");
            return;
        }
    std::vector<double> total, bare, select, render, load, restore, peerRestore, longest, busy, away;
    for (auto _ : state) {
        auto left = pane.show(*plan);
        if (!left) {
            state.SkipWithError("the note did not load");
            break;
        }
        auto marks = pane.show(*guide);
        if (!marks || *marks->y != offset) {
            state.SkipWithError("the page's offset was not restored");
            break;
        }
        if (!peer.show(planPage, 0)) {
            state.SkipWithError("the peer's note did not load");
            break;
        }
        double peerRestored = 0;
        auto shown = peer.show(guidePage, offset, &peerRestored);
        if (!shown) {
            state.SkipWithError("the peer's page did not load or scroll");
            break;
        }
        total.push_back(ms(marks->restored - marks->start));
        bare.push_back(*shown);
        select.push_back(ms(marks->selected - marks->start));
        render.push_back(ms(marks->started - marks->selected));
        load.push_back(ms(marks->finished - marks->started));
        restore.push_back(ms(marks->restored - marks->finished));
        peerRestore.push_back(peerRestored);
        away.push_back(left->longest);
        longest.push_back(marks->longest);
        busy.push_back(marks->busy);
        if (std::getenv("VELMAR_BENCH_STRETCHES"))
            std::fprintf(stderr, "switch: longest %.1f ms (%s), busy %.1f ms; away: longest %.1f ms (%s)\n",
                         marks->longest, marks->longestWhat.c_str(), marks->busy, left->longest,
                         left->longestWhat.c_str());
        state.SetIterationTime(total.back() / 1000);
    }
    const auto preview = sorted(total), peerSorted = sorted(bare);
    state.counters["p50_ms"] = percentile(preview, 50);
    state.counters["p99_ms"] = percentile(preview, 99);
    state.counters["peer_p50_ms"] = percentile(peerSorted, 50);
    state.counters["peer_p99_ms"] = percentile(peerSorted, 99);
    if (!peerSorted.empty()) {
        state.counters["ratio_p50"] = percentile(preview, 50) / percentile(peerSorted, 50);
        state.counters["ratio_p99"] = percentile(preview, 99) / percentile(peerSorted, 99);
    }
    state.counters["select_p50_ms"] = percentile(sorted(select), 50);
    state.counters["render_p50_ms"] = percentile(sorted(render), 50);
    state.counters["load_p50_ms"] = percentile(sorted(load), 50);
    state.counters["restore_p50_ms"] = percentile(sorted(restore), 50);
    state.counters["peer_restore_p50_ms"] = percentile(sorted(peerRestore), 50);
    // The main thread beside one frame at 60 Hz.
    const auto longestSorted = sorted(longest);
    state.counters["main_longest_p50_ms"] = percentile(longestSorted, 50);
    state.counters["main_longest_p99_ms"] = percentile(longestSorted, 99);
    state.counters["main_busy_p50_ms"] = percentile(sorted(busy), 50);
    // Leaving the page for the small note: the big preview goes.
    const auto awaySorted = sorted(away);
    state.counters["away_longest_p50_ms"] = percentile(awaySorted, 50);
    state.counters["away_longest_p99_ms"] = percentile(awaySorted, 99);
    state.counters["frame_budget_ms"] = 16.7;
    state.counters["switches"] = static_cast<double>(preview.size());
    state.counters["page_MiB"] = static_cast<double>(guidePage.size()) / (1 << 20);
    state.counters["text_MiB"] = static_cast<double>(project().guide.size()) / (1 << 20);
    state.counters["images_MiB"] = static_cast<double>(project().imageBytes) / (1 << 20);
    state.SetLabel(state.range(0) == 1 ? "peer: a fresh bare view per switch" : "peer: one bare view for all");
}
BENCHMARK(BM_DocumentSwitch)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A private home, so that nothing of the run reaches the user's folders.
    const fs::path home = makeScratchFolder("velmar-bench-notes-preview-home");
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        ::setenv(name, (home / name).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Chromium refuses its sandbox to root.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    VelmarWebView::prepareApplication();
    TimedApplication application(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
