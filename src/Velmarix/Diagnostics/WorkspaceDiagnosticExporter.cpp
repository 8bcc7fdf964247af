/*
 * Runs one diagnostic at a time and then saves its bytes. start() captures on the calling thread,
 * one background job collects the tmux inventory, a second one builds the resources and encodes,
 * and finishRun() gets the result through the main executor. exportReport() writes those same
 * encoded bytes to the chosen path in another background job. The jobs hold a weak pointer and
 * their own copies of what they call, so an exporter dropped midway is not kept alive and its
 * result is discarded.
 */
#include "Velmarix/Diagnostics/WorkspaceDiagnosticExporter.h"

#include <cstdio>
#include <thread>

#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"
#include "Velmarix/Diagnostics/WorkspaceResourceDiagnostic.h"

namespace Velmarix {

using Exporter = WorkspaceDiagnosticExporter;

std::shared_ptr<Exporter> Exporter::make(Dependencies dependencies) {
    // The constructor is private, which std::make_shared could not reach. Shared ownership is
    // required: weak_from_this() would otherwise be empty and each result would be dropped.
    return std::shared_ptr<Exporter>(new Exporter(std::move(dependencies)));
}

// Only the empty functions get a default. `main` has none and is dereferenced when a result is
// posted, so it must be set and outlive the jobs.
Exporter::WorkspaceDiagnosticExporter(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.collector)
        deps_.collector = [](const std::vector<VelmarCore::VelmarProject>& projects,
                             const std::optional<std::filesystem::path>& tmux) {
            // A fresh collector, with its own command runner, for each run.
            VelmarRuntime::DiagnosticSessionInventoryCollector collector(standardSocketRoot());
            return collector.collect(projects, tmux);
        };
    // Detached, so nothing waits for the thread; the work must own all that it touches.
    if (!deps_.background)
        deps_.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    if (!deps_.writer)
        deps_.writer = [](const std::filesystem::path& path, const std::string& bytes) -> std::optional<std::string> {
            VelmarPlatform::AtomicWriteOptions options;
            options.mode = 0600;
            // The error text is just the numeric code, so it carries no path. exportReport() looks
            // only at whether there is a text.
            if (auto written = VelmarPlatform::writeFileAtomically(path, bytes, options); !written)
                return std::to_string(written.error().code);
            return std::nullopt;
        };
}

std::filesystem::path Exporter::standardSocketRoot() {
    return VelmarPlatform::privateSocketDirectory();
}

std::string Exporter::proposedFileName(DiagnosticDate capturedAt) {
    // Rounds down to midnight UTC, so the rest is a time of day from zero up. 90061 seconds after
    // the epoch give day 1 and 01:01:01, hence "1970-01-02-010101Z".
    const auto days = std::chrono::floor<std::chrono::days>(capturedAt);
    const std::chrono::year_month_day ymd(days);
    const std::chrono::hh_mm_ss time(capturedAt - days);
    char name[64];
    std::snprintf(name, sizeof name, "Velmarix-diagnostic-%04d-%02u-%02u-%02lld%02lld%02lldZ.json", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), static_cast<long long>(time.hours().count()),
                  static_cast<long long>(time.minutes().count()), static_cast<long long>(time.seconds().count()));
    return name;
}

void Exporter::setPhase(Phase phase) {
    // An unchanged value sends no signal, and a changed one is stored first, so a listener reads
    // the new value.
    if (phase_ == phase) return;
    phase_ = phase;
    changed("phase");
}

void Exporter::setFlag(bool& flag, bool value, std::string_view name) {
    if (flag == value) return;
    flag = value;
    changed(name);
}

bool Exporter::start(Start start) {
    // `exporting_` also covers the time the save dialog is open, so a new run cannot replace the
    // report being saved.
    if (phase_ == Phase::running || exporting_) return false;
    // Before the capture, so a running recording holds the event in this very report.
    if (start.recording) start.recording->record(DiagnosticTraceEvent::Kind::reportCaptured);
    auto captured = start.capture ? start.capture() : WorkspaceDiagnosticReport{};
    // The signal goes out once both the report and its bytes are gone, and only if there was a
    // report to lose.
    const bool hadReport = report_.has_value();
    report_.reset();
    encoded_.reset();
    if (hadReport) changed("report");
    setFlag(saveFailed_, false, "saveFailed");
    setFlag(saved_, false, "saved");
    // Set before the work is handed over, so that a background which runs at once cannot have its
    // final phase overwritten.
    setPhase(Phase::running);

    std::weak_ptr<Exporter> weak = weak_from_this();
    auto* main = deps_.main;
    auto collector = deps_.collector;
    auto background = deps_.background;
    background([weak, main, collector, background, captured = std::move(captured),
                projects = std::move(start.projects), tmux = std::move(start.tmuxExecutable)]() mutable {
        auto inventory = collector(projects, tmux);
        // The inventory and the encoding are built on a worker of their own.
        background([weak, main, captured = std::move(captured), projects = std::move(projects),
                    inventory = std::move(inventory)]() mutable {
            captured.runtimeResources =
                WorkspaceResourceDiagnostic::make(inventory, projects, captured.workspace.loaded);
            std::optional<std::pair<WorkspaceDiagnosticReport, std::string>> result;
            // A failed encoding leaves the result empty, which finishRun() turns into the failed
            // phase; the error text is not passed on.
            if (auto bytes = captured.encoded()) result.emplace(std::move(captured), std::move(*bytes));
            main->post([weak, result = std::move(result)]() mutable {
                if (auto self = weak.lock()) self->finishRun(std::move(result));
            });
        });
    });
    return true;
}

void Exporter::finishRun(std::optional<std::pair<WorkspaceDiagnosticReport, std::string>> result) {
    if (!result) {
        setPhase(Phase::failed);
        return;
    }
    // Both halves are stored before the phase changes, so a listener that hears of the finished
    // phase can export right away.
    report_ = std::move(result->first);
    encoded_ = std::move(result->second);
    changed("report");
    setPhase(Phase::finished);
}

void Exporter::exportReport(DiagnosticSavePanel& panel, const std::string& title) {
    if (phase_ != Phase::finished || exporting_ || !report_ || !encoded_) return;
    // Raised before the dialog appears, because the completion may come at once and lowers it
    // again.
    setFlag(exporting_, true, "exporting");
    setFlag(saveFailed_, false, "saveFailed");
    setFlag(saved_, false, "saved");
    std::weak_ptr<Exporter> weak = weak_from_this();
    panel.present(title, proposedFileName(report_->capturedAt),
                  [weak, bytes = *encoded_](std::optional<std::filesystem::path> chosen) {
                      const auto self = weak.lock();
                      if (!self) return;
                      // Cancelling leaves both saved and saveFailed false, as they were reset
                      // above.
                      if (!chosen) {
                          self->setFlag(self->exporting_, false, "exporting");
                          return;
                      }
                      auto* main = self->deps_.main;
                      auto writer = self->deps_.writer;
                      self->deps_.background([weak, main, writer, path = *chosen, bytes] {
                          const auto error = writer(path, bytes);
                          main->post([weak, failed = error.has_value()] {
                              const auto exporter = weak.lock();
                              if (!exporter) return;
                              if (failed) exporter->setFlag(exporter->saveFailed_, true, "saveFailed");
                              else exporter->setFlag(exporter->saved_, true, "saved");
                              // Lowered after the outcome is set, so a listener told that the
                              // export ended already finds saved or saveFailed.
                              exporter->setFlag(exporter->exporting_, false, "exporting");
                          });
                      });
                  });
}

}  // namespace Velmarix
