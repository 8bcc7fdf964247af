/*
 * Builds a temporary tree of adapter root, session id, "assistant" and launch id, and lets a test
 * play the writing side by adding events to a launch's journal. writeLaunch comes first, because
 * the info it returns names the folder that setActive, append and the event helpers write into.
 * open then hands the same project, persona and session to the model, and runTasks drives the
 * executor that the model was made with. commandFiles and readCommand look at the other direction,
 * the command files under a launch folder.
 */
#pragma once
// An assistant session's files written the way the bridge writes them, and
// the model on a manual executor over them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VelmarCore/AssistantFiles.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Assistant/AssistantWorkspaceModel.h"

namespace AssistantModelTesting {

namespace fs = std::filesystem;
namespace files = VelmarCore::AssistantFiles;
using VelmarCore::AgentSession;
using VelmarCore::AssistantEvent;
using VelmarCore::AssistantLaunchInfo;
using VelmarCore::AssistantPhase;
using VelmarCore::AssistantRole;
using VelmarCore::Persona;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using Velmarix::AssistantWorkspaceModel;

// Only the persona is required. The default id is evaluated at each call, so two calls give two
// different sessions; pass `id` to build a variant of an existing one.
inline AgentSession makeSession(const UUID& persona, bool assistant = true, std::int64_t number = 1,
                                std::optional<VelmarCore::AgentControlProvenance> provenance = std::nullopt,
                                UUID id = UUID::random()) {
    // The arguments are positional: five empty optionals stand before the provenance and two after
    // it. std::nullopt fits any optional parameter, so a miscounted one may still compile and fill
    // the wrong field.
    return AgentSession(number, "/bin/sh", "/bin/sh", "/usr/bin/claude", id, persona, std::string("claude"),
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::move(provenance),
                        std::nullopt, std::nullopt, assistant);
}

inline Persona makePersona() { return Persona("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt); }

// Each call draws a new project id, so a test that compares ids has to keep one project instead of
// building it twice.
inline VelmarProject makeProject(const std::string& root, std::vector<AgentSession> sessions,
                                 std::vector<Persona> personas) {
    return VelmarProject(UUID::random(), "Project", "PR", "336699", root, "claude", 1, std::move(sessions),
                         std::move(personas));
}

inline std::vector<std::string> commandFiles(const fs::path& launch) {
    // The iterator takes an error code, so a launch without a "commands" folder gives an empty
    // list instead of an exception. Directory order is unspecified; sort the names before
    // comparing more than one.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(launch / "commands", ec)) names.push_back(e.path().filename().string());
    return names;
}

inline VelmarCore::AssistantCommand readCommand(const fs::path& launch, const std::string& name) {
    return files::read<VelmarCore::AssistantCommand>(launch / "commands" / name, 1 << 20).value();
}

// One persona's assistant session in a temporary adapter root.
struct AssistantModelFixture {
    // Members are initialised in this order and depend on it: adapterRoot needs home, session
    // needs the persona's id, project needs both, and model needs main and adapterRoot.
    // Destruction runs backwards, so the fixture lets go of the model before the executor and the
    // folder.
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    fs::path adapterRoot = home.root() / "adapters";
    Persona persona = makePersona();
    AgentSession session = makeSession(persona.id());
    // The braces copy session and persona into the project. Changing those fields later leaves the
    // project's copies as they were.
    VelmarProject project = makeProject((home.root() / "project").string(), {session}, {persona});
    std::shared_ptr<AssistantWorkspaceModel> model = AssistantWorkspaceModel::make(main, adapterRoot);

    fs::path assistantRoot() const { return adapterRoot / session.id().lowercaseString() / "assistant"; }

    // A launch folder, and "current.json" naming it unless `current` is false.
    AssistantLaunchInfo writeLaunch(const std::string& harness = "claude", bool current = true, bool active = true,
                                    std::optional<std::string> endpoint = std::nullopt) {
        // The directory starts empty because its path contains the launch id drawn in this same
        // initialiser; it is filled in below, before anything uses it. Every call makes a new
        // launch folder.
        AssistantLaunchInfo info{project.id(), session.id(), UUID::random(), harness, "", std::move(endpoint)};
        const fs::path dir = assistantRoot() / info.launchID.lowercaseString();
        info.directory = dir.string();
        // EXPECT, not ASSERT: a fatal gtest assertion returns without a value and would not
        // compile in a function that returns one.
        EXPECT_TRUE(files::prepareDirectory(dir));
        // The marker is in place before "current.json" points at the folder, so whoever follows
        // that file finds the launch in the state the test asked for.
        if (active) setActive(info, true);
        if (current) {
            EXPECT_TRUE(files::write(info, assistantRoot() / "current.json", true));
        }
        return info;
    }
    void setActive(const AssistantLaunchInfo& info, bool active) {
        // The marker file is written empty; its presence alone is the state.
        const fs::path marker = fs::path(info.directory) / "active";
        if (active) {
            EXPECT_TRUE(files::writeData("", marker, true));
        } else {
            // Removing a marker that does not exist is no error for std::filesystem, so an
            // inactive launch can be set inactive again.
            fs::remove(marker);
        }
    }
    void append(const AssistantEvent& event, const AssistantLaunchInfo& info) {
        // The folder comes from `info`, not from the event. The helpers below take the event's
        // launch id from the same `info`, which keeps the two in step; a direct call can mix them
        // on purpose.
        EXPECT_TRUE(files::append(event, fs::path(info.directory) / "events.jsonl"));
    }
    void message(const AssistantLaunchInfo& info, const std::string& id, const std::string& text,
                 const std::string& kind = "message", AssistantRole role = AssistantRole::assistant) {
        append(AssistantEvent::make(info.launchID, kind, id, role, text), info);
    }
    void phase(const AssistantLaunchInfo& info, AssistantPhase phase) {
        append(AssistantEvent::make(info.launchID, "phase", std::nullopt, std::nullopt, std::nullopt, std::nullopt, phase),
               info);
    }
    void voiceState(const AssistantLaunchInfo& info, const std::string& state) {
        // The voice state travels in the slot that message() uses for its text.
        append(AssistantEvent::make(info.launchID, "voice", std::nullopt, std::nullopt, state), info);
    }
    // Both optionals are passed on as given, so a test can also write a receipt that names no
    // command or carries no result.
    void receipt(const AssistantLaunchInfo& info, std::optional<UUID> command, std::optional<bool> success,
                 std::optional<std::string> text = std::nullopt) {
        append(AssistantEvent::make(info.launchID, "receipt", std::nullopt, std::nullopt, std::move(text), std::nullopt,
                                    std::nullopt, std::nullopt, command, success),
               info);
    }
    void approval(const AssistantLaunchInfo& info, const std::string& id) {
        // The empty braces are the question list, so this approval asks nothing that needs an
        // answer.
        VelmarCore::AssistantApproval a{id, "Run", "ls", {}};
        append(AssistantEvent::make(info.launchID, "approval", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, a),
               info);
    }

    void open() { model->open(project, persona, session); }
    // The journal re-read, as the view's refresh does (without the team).
    void reread() { model->open(project, persona, session); }
    // Runs the send task the model posted.
    void runTasks() { main.runPending(); }
};

}  // namespace AssistantModelTesting
