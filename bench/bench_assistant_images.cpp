// A generated picture of 16,000 by 4,000 pixels (a small PNG file): its
// preview decoded at the preview's size, with the process's peak memory
// during the decode, beside the whole decode the preview used to need; and a
// row built again, which shows the kept preview without decoding, beside the
// one-frame budget.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VelmarCore/AssistantImages.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Base64.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Assistant/views/AssistantGeneratedImage.h"
#include "Velmarix/Assistant/views/AssistantImagePreviews.h"

#include "PeakMemory.h"
#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
namespace images = VelmarCore::AssistantImages;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_assistant_images";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

struct Picture {
    fs::path folder;
    fs::path file;
    std::string bytes;
    Picture() {
        folder = makeScratchFolder("bench-assistant-images");
        const std::uint32_t w = 16'000, h = 4'000;
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                auto* p = &pixels[(std::size_t(y) * w + x) * 4];
                p[0] = std::uint8_t(x / 64);
                p[1] = std::uint8_t(y / 16);
                p[2] = 128;
                p[3] = 255;
            }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = w;
        image.height = h;
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
        bytes.resize(size);
        png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
        bytes.resize(size);
        const auto encoded = VelmarPlatform::base64Encode(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        file = images::store(encoded, folder).value();
    }
    ~Picture() { fs::remove_all(folder); }
};

Picture& picture() {
    static Picture p;
    return p;
}

// The peak resident size above what was resident before, over the work.
template <typename Work>
void withPeak(benchmark::State& state, Work work) {
    timedWithPeak(state, [] {}, work);
    state.counters["file_KB"] = double(picture().bytes.size()) / 1024.0;
}

void PreviewDecodedAtThePreviewsSize(benchmark::State& state) {
    auto& p = picture();
    withPeak(state, [&] {
        auto thumb = images::thumbnail(p.file, p.folder, 680, 540);
        benchmark::DoNotOptimize(thumb);
        state.counters["width"] = thumb ? thumb->width : 0;
        state.counters["height"] = thumb ? thumb->height : 0;
    });
}
BENCHMARK(PreviewDecodedAtThePreviewsSize)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: the whole picture decoded, as every preview did before.
void WholeDecodePeer(benchmark::State& state) {
    auto& p = picture();
    withPeak(state, [&] { benchmark::DoNotOptimize(images::decode(p.bytes)); });
}
BENCHMARK(WholeDecodePeer)->Unit(benchmark::kMillisecond)->Iterations(5);

// A row built again after a font-size or language change: the kept preview
// is shown before the constructor returns; nothing is decoded.
void RebuiltRowWithAKeptPreview(benchmark::State& state) {
    app();
    auto& p = picture();
    static VelmarPlatform::ManualExecutor executor;
    static auto setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
        std::vector<VelmarCore::ToolDescriptor>{}, nullptr, VelmarPlatform::UserDefaults(p.folder / "defaults.json"),
        VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, executor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));
    auto previews = Velmarix::AssistantImagePreviews::make([](std::function<void()> work) { work(); });
    {
        Velmarix::AssistantGeneratedImage first(p.file, false, p.folder, *setup, nullptr, {}, {}, previews);
        QApplication::processEvents();
    }
    for (auto _ : state) {
        Velmarix::AssistantGeneratedImage row(p.file, false, p.folder, *setup, nullptr, {}, {}, previews);
        benchmark::DoNotOptimize(row.thumbnail());
    }
    state.counters["decodes"] = double(previews->decodes());
    state.counters["frame_budget_ms"] = 16.7;
}
BENCHMARK(RebuiltRowWithAKeptPreview)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
