// The applet runtime over real Qt WebEngine, offscreen:
// - 1,000 "storage.get" round trips from the page through the bridge and the
//   runtime to the storage file and back, p50 and p99 as the page sees them,
//   next to an echo that the host answers at once over the same web channel
//   and the same SDK, with no runtime in between;
// - opening the sample applet until the runtime is ready (its page asked for
//   the context), cold (the first web view of the process) and warm, next to
//   loading the same entry page in a bare QWebEngineView with the same
//   scheme handler until its load finished. The cold figures hold for the
//   first benchmark of a process: run OpenSamplerCold and
//   BareViewLoadPeerCold each alone (--benchmark_filter).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

#include "VelmarApplets/AppletService.h"
#include "VelmarCore/UUID.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "Velmarix/Applets/AppletAssetLoader.h"
#include "Velmarix/Applets/AppletRuntime.h"

using namespace Velmarix;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int roundTrips = 1000;

template <typename Ready>
bool pump(Ready ready, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Without waiting for more events, which can sleep past a reply that
    // arrives through another thread's wake-up.
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::yield();
    }
    return ready();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

// The page of the round trips: the same for the runtime and the echo.
constexpr const char* loopPage = R"(<!doctype html><html><head><script src="/velmar-sdk.js"></script>
<script src="loop.js"></script></head><body></body></html>)";
constexpr const char* loopScript = R"JS(
window.velmar.call('context')
  .then(() => window.velmar.call('storage.set', {key: 'bench', value: {n: 1, text: 'a value of some length'}}))
  .then(() => { window.benchReady = true; });
window.roundTrips = async function (count) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = performance.now();
    await window.velmar.call('storage.get', {key: 'bench'});
    times.push(performance.now() - start);
  }
  window.times = times;
};
)JS";

struct Fixture {
    fs::path root;
    VelmarQtPlatform::QtExecutor executor;
    VelmarWebView::QtWebViewFactory views;
    std::shared_ptr<VelmarApplets::AppletService> service;

    Fixture() {
        root = fs::temp_directory_path() / ("velmar-bench-applets-" + std::to_string(::getpid()));
        fs::create_directories(root / "packages/bench");
        writeFile(root / "packages/bench/applet.json",
                  json{{"id", "com.example.bench"}, {"name", "Bench"}, {"version", "1"}, {"entry", "index.html"}}.dump());
        writeFile(root / "packages/bench/index.html", loopPage);
        writeFile(root / "packages/bench/loop.js", loopScript);
        fs::copy(VELMAR_BENCH_FIXTURES "/../../examples/applets/sampler", root / "packages/sampler", fs::copy_options::recursive);
        VelmarApplets::AppletServiceOptions options;
        options.root = root;
        options.executor = &executor;
        options.watchPackages = false;
        service = VelmarApplets::AppletService::make(options);
        service->permissionDecision = [](const std::string&, const std::string&) { return true; };
        service->refresh();
        for (const auto& i : service->installations()) service->setEnabled(i.id, true);
        pump([&] {
            return std::ranges::all_of(service->installations(), [](const auto& i) { return i.enabled; });
        });
    }
    ~Fixture() {
        service.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    VelmarApplets::AppletInstallation installation(const std::string& id) const {
        for (const auto& i : service->installations())
            if (i.manifest.id == id) return i;
        std::abort();
    }
    std::shared_ptr<AppletRuntime> runtime(const std::string& id) {
        AppletRuntimeOptions options;
        options.installation = installation(id);
        options.service = service;
        options.views = &views;
        options.executor = &executor;
        return AppletRuntime::make(options);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

json evaluate(VelmarWebView::WebView& view, const std::string& script) {
    std::optional<json> result;
    view.evaluate(script, [&](const json& value) { result = value; });
    pump([&] { return result.has_value(); });
    return result.value_or(json());
}

// Opening the sampler until ready. The first run in the process is cold.
double openSampler() {
    auto& f = fixture();
    const auto start = std::chrono::steady_clock::now();
    auto runtime = f.runtime("app.velmarix.sampler");
    runtime->makeView();
    if (!pump([&] { return runtime->ready(); })) return -1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runtime->stop();
    runtime.reset();
    pump([] { return false; }, std::chrono::seconds(0));
    return seconds;
}

void OpenSamplerCold(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = openSampler();
        if (seconds < 0) state.SkipWithError("the sampler did not become ready");
        state.SetIterationTime(seconds);
    }
}
// First, so that it meets the engine cold.
BENCHMARK(OpenSamplerCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void OpenSamplerWarm(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = openSampler();
        if (seconds < 0) state.SkipWithError("the sampler did not become ready");
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(OpenSamplerWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The peer's scheme handler: the runtime's asset loader, answered as the port does.
class LoaderHandler final : public QWebEngineUrlSchemeHandler {
public:
    LoaderHandler(VelmarWebView::SchemeHandler handler, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), handler_(std::move(handler)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        auto answer = handler_({job->requestUrl().toString(QUrl::FullyEncoded).toStdString(), "GET"});
        if (!answer) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        auto* buffer = new QBuffer(job);
        buffer->setData(answer->body.data(), static_cast<qsizetype>(answer->body.size()));
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArray::fromStdString(answer->contentType), buffer);
    }

private:
    VelmarWebView::SchemeHandler handler_;
};

void BareViewLoadPeer(benchmark::State& state) {
    auto& f = fixture();
    const auto directory = f.installation("app.velmarix.sampler").directory;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto host = VelmarCore::UUID::random().lowercaseString();
        auto* profile = new QWebEngineProfile();
        profile->installUrlSchemeHandler(VelmarWebView::appletScheme,
                                         new LoaderHandler(AppletAssetLoader(directory, host).handler(), profile));
        auto* view = new QWebEngineView();
        auto* page = new QWebEnginePage(profile, view);
        view->setPage(page);
        bool finished = false;
        QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
        page->load(QUrl(QString::fromStdString(AppletRuntime::pageURL(host, "index.html"))));
        // Now and then the first bare load of a process never finishes; it is reported, not waited for.
        if (!pump([&] { return finished; }, std::chrono::seconds(30))) {
            state.SkipWithError("the page did not load");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        delete view;
        delete profile;
    }
}
BENCHMARK(BareViewLoadPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
// Cold only in a process of its own: --benchmark_filter=BareViewLoadPeerCold.
void BareViewLoadPeerCold(benchmark::State& state) { BareViewLoadPeer(state); }
BENCHMARK(BareViewLoadPeerCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Runs the page's loop once per iteration; p50 and p99 of all calls.
void measureRoundTrips(benchmark::State& state, VelmarWebView::WebView& view) {
    if (!pump([&] { return evaluate(view, "window.benchReady === true") == json(true); })) {
        state.SkipWithError("the page did not start");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        evaluate(view, "window.times = undefined; window.roundTrips(" + std::to_string(roundTrips) + "); 0");
        json times;
        pump([&] {
            times = evaluate(view, "window.times === undefined ? null : window.times");
            return times.is_array();
        });
        for (const auto& t : times) ms.push_back(t.get<double>());
    }
    std::ranges::sort(ms);
    if (ms.empty()) return;
    state.counters["p50_us"] = ms[ms.size() / 2] * 1000;
    state.counters["p99_us"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)] * 1000;
    state.counters["calls"] = static_cast<double>(ms.size());
}

void StorageGetThroughTheRuntime(benchmark::State& state) {
    auto& f = fixture();
    auto runtime = f.runtime("com.example.bench");
    runtime->makeView();
    measureRoundTrips(state, *runtime->web());
    runtime->stop();
}
BENCHMARK(StorageGetThroughTheRuntime)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: the host echoes each call's params at once, over the same port.
void EchoOverTheSameChannelPeer(benchmark::State& state) {
    auto& f = fixture();
    const auto host = VelmarCore::UUID::random().lowercaseString();
    VelmarWebView::WebViewConfiguration configuration;
    configuration.scheme = VelmarWebView::appletScheme;
    configuration.host = host;
    configuration.handler = AppletAssetLoader(f.installation("com.example.bench").directory, host).handler();
    configuration.bridge = true;
    auto view = f.views.make(std::move(configuration));
    auto* raw = view.get();
    view->events.message = [raw](const json& message, const std::string&) {
        raw->callPage("receive", json::array({message.at("id"), message.value("params", json::object()), nullptr}));
    };
    view->load(AppletRuntime::pageURL(host, "index.html"));
    measureRoundTrips(state, *view);
}
BENCHMARK(EchoOverTheSameChannelPeer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Chromium refuses its sandbox to root.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    VelmarWebView::prepareApplication();
    QApplication application(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
