// The applets page's online catalog with 10,000 entries, each with a logo on
// a 127.0.0.1 TLS server, next to a plain QListWidget of the same 10,000
// names in the same run: showing to the first painted frame, one search
// keystroke, and scrolling from top to bottom. The logo requests the server
// saw are reported with each catalog measurement.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Kit/views/SharedControls.h"

using namespace Velmarix;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Shared by the served catalog, the plain list and the readiness check, so both sides of each
// comparison hold the same number of rows.
constexpr int entries = 10'000;

// Built on the first call and kept for the rest of the process. Every benchmark calls this before
// it creates a widget, because Qt needs a QApplication to exist first.
QApplication& application() {
    // QApplication keeps references to argc and argv for its whole life, so they are static; stack
    // variables would dangle as soon as this function returned.
    static int argc = 1;
    static char name[] = "bench_applet_catalog";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The platform plugin is chosen in this constructor, so the variable has to be set before it.
    // The 0 passed to setenv keeps a value that is already exported, which lets a run use another
    // platform.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

std::string png() {
    static const unsigned char bytes[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0xb5, 0x1c, 0x0c, 0x02, 0x00,
        0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x64, 0x60, 0x00, 0x00, 0x00, 0x06, 0x00,
        0x02, 0x30, 0x81, 0xd0, 0x2f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The length is given explicitly because the bytes contain zeros; a string built from the
    // pointer alone would end at the first of them.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

QStringList names() {
    QStringList out;
    for (int i = 0; i < entries; ++i) out << QString("Applet %1").arg(i);
    return out;
}

// What the catalog benchmarks share, built once. Members are destroyed in reverse order, so the
// executor and the view factory, declared early, outlive the service and the model that hold plain
// pointers to them.
struct World {
    fs::path home = fs::temp_directory_path() / ("velmarix-bench-applet-catalog-" + std::to_string(::getpid()));
    VelmarPlatform::ManualExecutor executor;
    VelmarWebView::FakeWebViewFactory views;
    std::optional<VelmarHTTPTesting::TLSIdentity> identity;
    // A pointer, because this server needs the TLS identity, which exists only once the
    // constructor body has made the home folder.
    std::unique_ptr<VelmarHTTPTesting::TestHTTPServer> logos;
    VelmarHTTPTesting::TestHTTPServer catalog{1};
    std::shared_ptr<VelmarApplets::AppletService> service;
    std::unique_ptr<AppletWorkspaceModel> model;
    AppletCatalogLogoSettings logoSettings;

    // Ignoring SIGPIPE turns a write to a closed connection into an ordinary error; by default the
    // signal would end the whole benchmark process.
    World() {
        ::signal(SIGPIPE, SIG_IGN);
        fs::create_directories(home);
        identity = VelmarHTTPTesting::makeSelfSignedIdentity(home);
        logos = std::make_unique<VelmarHTTPTesting::TestHTTPServer>(1, identity);
        logos->route("GET", "/logo.png", VelmarHTTPTesting::Reply::text(png(), 200, "image/png"));
        json list = json::array();
        for (int i = 0; i < entries; ++i) {
            const auto n = std::to_string(i);
            // Ids and logo URLs differ for each entry, so a cache keyed by URL can't serve one
            // entry's logo for another. Entries 0, 3, 6 and so on land in "ai-tools", the others
            // in "tools": 3,334 against 6,666.
            list.push_back({{"id", "com.example.a" + n}, {"name", "Applet " + n}, {"version", "1.0"},
                            {"description", "About applet " + n}, {"author", "Ada"},
                            {"category", i % 3 ? "tools" : "ai-tools"},
                            {"download", catalog.url("/pkg/" + n + ".zip")}, {"sha256", std::string(64, 'a')},
                            {"logoURL", logos->url("/logo.png?i=" + n)}});
        }
        catalog.route("GET", "/applets/catalog.json", VelmarHTTPTesting::Reply::text(list.dump(), 200, "application/json"));
        VelmarApplets::AppletServiceOptions options;
        options.root = home / "Applets";
        options.executor = &executor;
        options.catalogURL = catalog.url("/applets/catalog.json");
        options.watchPackages = false;
        service = VelmarApplets::AppletService::make(options);
        AppletWorkspaceOptions o;
        o.service = service;
        o.language = "en";
        // The model gets the same executor as the service, and its clock reads that executor too,
        // so pump() and the wait loop below drive both.
        o.main = &executor;
        o.views = &views;
        // This captures the World's address, so a World must stay where it was constructed; the
        // static in world() sees to that.
        o.clock = [this] { return executor.now(); };
        model = std::make_unique<AppletWorkspaceModel>(std::move(o));
        service->refreshCatalog();
        // Limited to 600 rounds, so a catalog that fails to load ends the wait and shows up in
        // ready() instead of hanging the run.
        for (int i = 0; i < 600 && service->catalog().size() < entries; ++i) executor.waitAndRun(0.1);
        logoSettings.mirrorHost = "127.0.0.1";
        // The logo server's certificate is self-signed, so it is handed over as its own authority.
        // Without an identity the path is empty, and ready() then makes the catalog benchmarks
        // skip.
        logoSettings.certificateAuthority = identity ? identity->certificate.string() : "";
    }
    ~World() {
        // The model goes first because it shares ownership of the service and would otherwise keep
        // it alive past the next line. The home is removed last, with an error code so that a
        // failed removal doesn't throw from a destructor.
        model.reset();
        service.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    // The count must match exactly, so a catalog that came in short, with 9,999 entries for
    // example, is reported as not ready rather than measured.
    bool ready() const { return identity && service->catalog().size() == entries; }

    // The view refers to the shared model, so callers drop it before the World ends. Its size
    // equals the plain list's, and the section is chosen before show(), so the first frame already
    // paints the catalog.
    std::unique_ptr<AppletSettingsView> catalogView() {
        auto view = std::make_unique<AppletSettingsView>(*model, std::vector<VelmarCore::VelmarProject>{},
                                                         [](const std::string& key) { return key; }, nullptr,
                                                         logoSettings);
        view->resize(900, 700);
        view->page().setSection("catalog");
        return view;
    }
    // Work queued on the executor runs first, then the Qt events it may have posted, then the
    // view's own sync, so a frame taken afterwards reflects all three. Pass null once the view is
    // gone, to drain what it left behind.
    void pump(AppletSettingsView* view) {
        executor.runPending();
        QApplication::processEvents();
        if (view) view->syncNow();
    }
};

World& world() {
    // Ends with the program, which removes its home; the application is
    // never deleted, so the world's Qt objects go before it.
    static World w;
    return w;
}

// grab() paints the widget into a pixmap before it returns, so the cost of painting falls inside
// the timed section even without a screen.
void frame(QWidget& widget) { benchmark::DoNotOptimize(widget.grab()); }

std::unique_ptr<QListWidget> plainList() {
    auto list = std::make_unique<QListWidget>();
    list->resize(900, 700);
    list->addItems(names());
    return list;
}

void catalogShown(benchmark::State& state) {
    application();
    auto& w = world();
    if (!w.ready()) return state.SkipWithError("catalog or certificate not ready");
    // The server's request log grows across all benchmarks that share the World, so each one
    // subtracts the count it started with.
    const auto before = w.logos->requests().size();
    for (auto _ : state) {
        auto view = w.catalogView();
        view->show();
        w.pump(view.get());
        frame(*view);
        // Destroying the view and draining its leftovers happen with the timer stopped, so they
        // are charged neither to this showing nor to the next one.
        state.PauseTiming();
        view.reset();
        w.pump(nullptr);
        state.ResumeTiming();
    }
    // kAvgIterations divides the total by the iterations: 60 requests over 5 showings are reported
    // as 12.
    state.counters["logoRequests"] = benchmark::Counter(static_cast<double>(w.logos->requests().size() - before),
                                                        benchmark::Counter::kAvgIterations);
}

void plainShown(benchmark::State& state) {
    application();
    for (auto _ : state) {
        // Making the 10,000 names and items is timed, just as building the view is in
        // catalogShown.
        auto list = plainList();
        list->show();
        QApplication::processEvents();
        frame(*list);
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
}

void catalogKeystroke(benchmark::State& state) {
    application();
    auto& w = world();
    if (!w.ready()) return state.SkipWithError("catalog or certificate not ready");
    auto view = w.catalogView();
    view->show();
    w.pump(view.get());
    auto* field = view->search()->field();
    // Taken after the view has been shown and pumped, so logo requests logged by then are left out
    // of the keystroke figure.
    const auto before = w.logos->requests().size();
    bool typed = false;
    for (auto _ : state) {
        // "9" narrows the list to a tenth; the next keystroke clears it again.
        field->setText(typed ? "" : "9");
        typed = !typed;
        w.pump(view.get());
        frame(*view);
    }
    state.counters["logoRequests"] = benchmark::Counter(static_cast<double>(w.logos->requests().size() - before),
                                                        benchmark::Counter::kAvgIterations);
}

void plainKeystroke(benchmark::State& state) {
    application();
    auto list = plainList();
    list->show();
    QApplication::processEvents();
    bool typed = false;
    for (auto _ : state) {
        const QString query = typed ? "" : "9";
        typed = !typed;
        // Every text contains the empty string, so the clearing keystroke unhides all rows through
        // the same loop.
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setHidden(!list->item(i)->text().contains(query, Qt::CaseInsensitive));
        QApplication::processEvents();
        frame(*list);
    }
}

// Page by page from the top to the bottom, with a frame after each step.
int scrollThrough(QScrollBar* bar, QWidget& widget, const std::function<void()>& pump) {
    int steps = 0;
    bar->setValue(0);
    pump();
    // setValue() clamps to the maximum: with a page of 700 and a maximum of 2,000 the bar goes
    // 700, 1,400, 2,000, which is 3 steps. The maximum is read again each time because pump() may
    // change it, and the guard ends the loop if the bar can't advance. A list that fits on one
    // page gives 0 steps.
    for (int guard = 0; guard < 100'000 && bar->value() < bar->maximum(); ++guard, ++steps) {
        bar->setValue(bar->value() + bar->pageStep());
        pump();
        frame(widget);
    }
    return steps;
}

void catalogScroll(benchmark::State& state) {
    application();
    auto& w = world();
    if (!w.ready()) return state.SkipWithError("catalog or certificate not ready");
    const auto before = w.logos->requests().size();
    int steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new view for each pass, so scrolling starts with rows that this view has not shown
        // before. Requests for its first page still count, since the starting count was taken
        // earlier.
        auto view = w.catalogView();
        view->show();
        w.pump(view.get());
        state.ResumeTiming();
        steps = scrollThrough(view->content()->verticalScrollBar(), *view, [&] { w.pump(view.get()); });
        state.PauseTiming();
        view.reset();
        w.pump(nullptr);
        state.ResumeTiming();
    }
    state.counters["pages"] = steps;
    state.counters["logoRequests"] = benchmark::Counter(static_cast<double>(w.logos->requests().size() - before),
                                                        benchmark::Counter::kAvgIterations);
}

void plainScroll(benchmark::State& state) {
    application();
    int steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto list = plainList();
        list->show();
        QApplication::processEvents();
        state.ResumeTiming();
        steps = scrollThrough(list->verticalScrollBar(), *list, [] { QApplication::processEvents(); });
    }
    state.counters["pages"] = steps;
}

}  // namespace

BENCHMARK(catalogShown)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(plainShown)->Unit(benchmark::kMillisecond)->Iterations(5);
// An even number of iterations, so narrowing and clearing each happen 10 times and weigh equally
// in the mean.
BENCHMARK(catalogKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(plainKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(catalogScroll)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(plainScroll)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
