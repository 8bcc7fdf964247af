/*
 * Lets palette tests drive the real model through its bridge while the test holds the window, the
 * search field and the clipboard as plain data. A World writes its projects to disk, loads them
 * through the workspace models, and then attaches a FakeSurface to the palette that the workspace
 * owns. Key presses put their text on the surface and pass an event to the palette, which reads
 * that text back from the surface. Work the palette posts there waits until the test runs it.
 */
#pragma once
// The palette over the real workspace model (offline: the running sessions
// are set on the overview), with a fake window and search field.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "../../VelmarRuntime/tests/SessionFields.h"
#include "Velmarix/CommandPalette/CommandPaletteModel.h"
#include "Velmarix/CommandPalette/views/WorkspacePaletteBridge.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "WorkspaceFixture.h"

namespace PaletteTesting {

using namespace VelmarixTesting;
using Velmarix::CommandPaletteModel;
using Velmarix::PaletteInputSurface;
using Velmarix::WorkspaceKeyEvent;
using Kind = CommandPaletteModel::Action::Kind;
using Page = CommandPaletteModel::Page;

// One bit each, to be joined with | for the flags of `key` and `modifiers`: shift | command is
// 0x120000.
constexpr std::uint64_t shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000;

using namespace VelmarixTesting;
using Velmarix::CommandPaletteModel;
using Velmarix::PaletteInputSurface;
using Velmarix::WorkspaceKeyEvent;
using Kind = CommandPaletteModel::Action::Kind;
using Page = CommandPaletteModel::Page;


// Tests set the fields to pose a situation and read them to see what the palette did. The defaults
// describe an active window whose field is shown and takes focus.
struct FakeSurface : PaletteInputSurface {
    bool active = true;
    bool sheet = false;
    Focus current = Focus::none;
    bool shown = true;
    bool composingText = false;
    bool acceptsFocus = true;
    std::string fieldText;
    // The -1 pair stands for "no selection set yet", so a test can tell it from a selection at 0.
    std::pair<int, int> selection{-1, -1};
    std::string key;
    std::optional<std::string> clipboard;
    std::deque<std::function<void()>> posted;

    bool windowActive() const override { return active; }
    bool hasSheet() const override { return sheet; }
    Focus focus() const override { return current; }
    void focusResponder() override { current = Focus::responder; }
    bool fieldShown() const override { return shown; }
    bool composing() const override { return composingText; }
    void setFieldText(const std::string& text) override { fieldText = text; }
    void setFieldSelection(int location, int length) override { selection = {location, length}; }
    // With `acceptsFocus` off this returns false and leaves the focus where it was, which lets a
    // test play a field that isn't ready.
    bool focusField() override {
        if (acceptsFocus) current = Focus::field;
        return acceptsFocus;
    }
    std::string keyText() const override { return key; }
    std::optional<std::string> clipboardText() const override { return clipboard; }
    void setClipboardText(const std::string& text) override { clipboard = text; }
    // Queues without running, so a test can look at the state between the call that posts and the
    // work itself.
    void post(std::function<void()> work) override { posted.push_back(std::move(work)); }
    void runPosted() {
        // Checks the queue anew each round, so work that posts more work is finished in the same
        // call; work that always posts again would loop forever. Each item is taken out before it
        // runs because it may add to the queue.
        while (!posted.empty()) {
            auto work = std::move(posted.front());
            posted.pop_front();
            work();
        }
    }
};

// Each call draws a new random id, so two projects made with the same arguments are still
// different. Keep the returned value to refer to its id later.
inline VelmarProject projectNamed(const std::string& name, const std::string& abbreviation, const std::string& root,
                           std::vector<AgentSession> sessions = {}, std::vector<VelmarCore::Persona> personas = {}) {
    return VelmarProject(UUID::random(), name, abbreviation, "3366FF", root, "claude", 1, std::move(sessions),
                         std::move(personas));
}

inline AgentSession sessionNumbered(std::int64_t number, std::optional<UUID> persona = std::nullopt,
                             std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt) {
    VelmarRuntimeTesting::SessionFields s;
    s.number = number;
    s.runtimePath = "/usr/bin/tmux";
    s.shellPath = "/bin/sh";
    s.harnessPath = "/bin/true";
    s.harnessID = "claude";
    s.personaID = persona;
    s.kind = kind;
    return s.build();
}

// The models over a projects file written before the first load, with a
// palette, its bridge and a fake surface.
struct World {
    // Members are destroyed in reverse order, so the bridge and the palette pointer go before the
    // models they point into, and those go before the executor and the fixture they were built on.
    VelmarRuntimeTesting::LauncherFixture f;
    VelmarPlatform::ManualExecutor main;
    std::unique_ptr<Models> m;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::shared_ptr<CommandPaletteModel> palette;
    std::unique_ptr<Velmarix::WorkspacePaletteBridge> bridge;
    std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();

    explicit World(const std::vector<VelmarProject>& projects = {}, bool fakeSurface = true,
                   std::shared_ptr<Velmarix::HotkeyStore> hotkeys = nullptr,
                   std::shared_ptr<Velmarix::DiagnosticRecording> recording = nullptr) {
        const auto file = VelmarPlatform::applicationSupportDirectory() / "projects.json";
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before the models are built.
        std::ofstream(file) << VelmarCore::encodeJSON(VelmarCore::encode(projects));
        m = std::make_unique<Models>(f, main, Velmarix::ProjectOverviewModel::Dependencies{},
                                     [&](Velmarix::WorkspaceModel::Dependencies& w) {
                                         w.hotkeys = hotkeys;
                                         // A recording has to be given when a palette is
                                         // constructed, so a palette is made here in advance.
                                         // Otherwise this dependency is left as it was.
                                         if (recording) w.palette = std::make_shared<CommandPaletteModel>(recording);
                                     });
        bool done = false;
        m->overview->refresh([&] { done = true; });
        // The refresh reports back through a callback that writes to the local `done`, so the
        // constructor has to wait here. The organization is loaded after it because it takes the
        // projects that the refresh found.
        m->pump([&] { return done; });
        m->organization->load(m->overview->projects());
        main.runPending();
        setup = makeSetup(f.home);
        // The workspace owns the palette, so this pointer has an empty deleter. A copy of it that
        // outlives the World would dangle.
        palette = std::shared_ptr<CommandPaletteModel>(&m->workspace->palette(), [](CommandPaletteModel*) {});
        bridge = std::make_unique<Velmarix::WorkspacePaletteBridge>(m->workspace);
        if (fakeSurface) palette->setInputSurface(surface);
    }
    // Every session of these projects runs.
    void run(const std::vector<VelmarProject>& projects) {
        // Builds the complete map of running sessions, so sessions from an earlier call are not
        // carried over. A project without sessions gets no entry.
        std::map<UUID, std::set<std::string>> live;
        for (const auto& p : projects)
            for (const auto& s : p.sessions) live[p.id()].insert(s.tmuxName());
        m->overview->replaceActive(live);
    }
    void open() { palette->toggle(*bridge, setup.get()); }
    bool key(std::uint16_t code, std::uint64_t flags = 0, std::string text = {}, bool repeat = false) {
        // The text has to be on the surface before the event is handled, since the event carries
        // only the code and the flags. It stays there until the next call.
        surface->key = std::move(text);
        return palette->handle(WorkspaceKeyEvent::keyDown(code, flags, repeat), *bridge, setup.get());
    }
    // Sends a change of the modifier keys alone and leaves the surface's key text untouched.
    bool modifiers(std::uint16_t code, std::uint64_t flags) {
        WorkspaceKeyEvent e;
        e.type = Velmarix::HotkeyKeyEvent::Type::flagsChanged;
        e.keyCode = code;
        e.modifierFlags = flags;
        return palette->handle(e, *bridge, setup.get());
    }
    std::vector<CommandPaletteModel::Entry> rows() const { return palette->entries(*bridge, setup.get()); }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& e : rows()) out.push_back(e.id);
        return out;
    }
    void type(std::string_view text) {
        // Sends one byte per key press, so this suits ASCII text: "é" would arrive as two broken
        // halves. Every press uses key code 0, and whether the palette handled it is ignored.
        for (char c : text) key(0, 0, std::string(1, c));
    }
};

}  // namespace PaletteTesting
