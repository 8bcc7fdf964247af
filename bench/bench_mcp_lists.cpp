// The MCP lists that grow with the user's data: the approval queue in the
// main window's popover at 16, 64 and 256 pending requests (the mailbox's
// most), opened and with the requests arriving one by one while it shows;
// and revoking one remembered grant of 96 and of 512 on the settings page.
// Each with the process's peak memory over the work and the rows made.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Kit/views/LazyStack.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/MCPSettings/views/MCPApprovalViews.h"
#include "Velmarix/MCPSettings/views/MCPSettingsPage.h"

#include "PeakMemory.h"
#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace Velmarix;
using VelmarControl::ControlPermissionGrant;
using VelmarControl::ControlPermissions;
using VelmarControl::ControlTool;
using VelmarCore::Date;
using VelmarCore::UUID;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_mcp_lists";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

void settle() {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

fs::path textResources() {
    return fs::path(VELMAR_BENCH_FIXTURES).parent_path().parent_path() / "src/VelmarOnboarding/resources";
}

// A settings model over a control folder of its own, with the shipped texts.
struct Rig {
    ScratchFolder folder{"bench-mcp-lists"};
    fs::path root = folder.path() / "Control";
    VelmarPlatform::ManualExecutor executor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::unique_ptr<MCPSettingsModel> model;

    explicit Rig(int grants = 0) {
        app();
        fs::create_directories(root);
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
        if (grants > 0) {
            auto value = ControlPermissions::initial();
            for (int i = 0; i < grants; ++i)
                value.grants.emplace_back(UUID::random(), project, UUID::random(), std::nullopt, ControlTool::sendMessage,
                                          project, std::nullopt);
            (void)VelmarControl::ControlPermissionStore(root).save(value);
        }
        setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
            VelmarPlatform::UserDefaults(folder.path() / "defaults.json"), VelmarLocalAI::LocalHardware::current(),
            std::nullopt, nullptr, executor, std::vector<std::string>{"en"},
            std::make_shared<VelmarOnboarding::TextTables>(textResources()));
        model = std::make_unique<MCPSettingsModel>(executor, std::make_shared<VelmarControl::ControlPermissionStore>(root));
    }
    ~Rig() {
        model.reset();
        setup.reset();
        settle();
    }
    std::vector<MCPApprovalPresentation> requests(int count) const {
        std::vector<MCPApprovalPresentation> out;
        for (int i = 0; i < count; ++i) {
            MCPApprovalPresentation r;
            r.id = UUID::random();
            r.callerName = "Lead " + std::to_string(i);
            r.callerProjectName = "Atlas";
            r.targetName = "Worker " + std::to_string(i);
            r.targetProjectName = "Atlas";
            r.action = i % 2 ? ControlTool::sendMessage : ControlTool::startAgent;
            r.summary = i % 3 ? "Fix the parser and report back with the failing cases." : "";
            r.expiresAt = Date::now().addingSeconds(300);
            out.push_back(std::move(r));
        }
        return out;
    }
    UUID project = UUID::random();
};

// The popover opened over `count` pending requests, until it is drawn.
void ApprovalQueueOpened(benchmark::State& state) {
    Rig rig;
    const int count = int(state.range(0));
    rig.model->setPending(rig.requests(count));
    QWidget anchor;
    anchor.resize(30, 30);
    anchor.show();
    std::unique_ptr<MCPApprovalPopover> popover;
    std::size_t made = 0;
    timedWithPeak(
        state,
        [&] {
            popover.reset();
            settle();
        },
        [&] {
            popover = std::make_unique<MCPApprovalPopover>(*rig.model, *rig.setup, rig.executor, &Date::now, &anchor);
            popover->showBelowAnchor();
            QApplication::processEvents();
            popover->repaint();
            made = popover->queue()->list()->madeCount();
        });
    popover.reset();
    state.counters["cards_made"] = double(made);
}
BENCHMARK(ApprovalQueueOpened)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(10);

// One request arriving while the popover shows `count - 1`: what each
// arrival costs, which should not grow with the queue.
void ApprovalArriving(benchmark::State& state) {
    Rig rig;
    const int count = int(state.range(0));
    const auto all = rig.requests(count);
    const std::vector<MCPApprovalPresentation> before(all.begin(), all.end() - 1);
    QWidget anchor;
    anchor.resize(30, 30);
    anchor.show();
    rig.model->setPending(before);
    MCPApprovalPopover popover(*rig.model, *rig.setup, rig.executor, &Date::now, &anchor);
    popover.showBelowAnchor();
    settle();
    timedWithPeak(
        state,
        [&] {
            rig.model->setPending(before);
            settle();
        },
        [&] {
            rig.model->setPending(all);
            QApplication::processEvents();
            popover.repaint();
        });
    state.counters["cards_made"] = double(popover.queue()->list()->madeCount());
}
BENCHMARK(ApprovalArriving)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(20);

// The popover open while all `count` requests arrive one at a time, each
// handled by the event loop as the control host's arrivals are.
void ApprovalQueueFilledWhileShown(benchmark::State& state) {
    Rig rig;
    const int count = int(state.range(0));
    const auto all = rig.requests(count);
    QWidget anchor;
    anchor.resize(30, 30);
    anchor.show();
    std::unique_ptr<MCPApprovalPopover> popover;
    std::size_t made = 0;
    double seconds = 0;
    timedWithPeak(
        state,
        [&] {
            popover.reset();
            rig.model->setPending({});
            settle();
            popover = std::make_unique<MCPApprovalPopover>(*rig.model, *rig.setup, rig.executor, &Date::now, &anchor);
            popover->showBelowAnchor();
            settle();
        },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            std::vector<MCPApprovalPresentation> pending;
            for (const auto& request : all) {
                pending.push_back(request);
                rig.model->setPending(pending);
                QApplication::processEvents();
            }
            popover->repaint();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            made = popover->queue()->list()->madeCount();
        });
    popover.reset();
    state.counters["cards_made"] = double(made);
    state.counters["per_arrival_ms"] = 1000.0 * seconds / double(state.iterations() * count);
}
BENCHMARK(ApprovalQueueFilledWhileShown)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);

// One of `count` remembered grants revoked on the settings page's approvals
// scope, until the page is laid out and drawn again; the grant is remembered
// again untimed, so every round revokes the first row in view.
void GrantRevoked(benchmark::State& state) {
    const int count = int(state.range(0));
    Rig rig(count);
    MCPSettingsView view(*rig.model, {}, *rig.setup, rig.executor);
    view.resize(720, 900);
    view.show();
    rig.executor.runPending();
    view.setSection(MCPSettingsView::Section::permissions);
    view.setPermissionSection("approvals");
    settle();
    if (rig.model->value().get().grants.size() != std::size_t(count)) state.SkipWithError("the grants did not load");
    auto* rows = dynamic_cast<LazyStack*>(view.findChild<QWidget*>(QStringLiteral("grant-rows")));
    std::optional<ControlPermissionGrant> revoked;
    timedWithPeak(
        state,
        [&] {
            if (revoked) (void)rig.model->remember(*revoked);
            settle();
            revoked = rig.model->value().get().grants.front();
        },
        [&] {
            rig.model->revokeGrant(revoked->id);
            settle();
            view.repaint();
        });
    state.counters["rows_made"] = rows ? double(rows->madeCount()) : -1;
}
BENCHMARK(GrantRevoked)->Arg(96)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
