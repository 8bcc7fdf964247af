#include "VelmarRuntime/AssistantLaunchPreparation.h"

#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/AssistantLaunchInfo.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarRuntime/CodexBackgroundScripts.h"

namespace VelmarRuntime::AssistantLaunchPreparation {

namespace fs = std::filesystem;
using VelmarCore::AssistantFileError;

namespace {

CommandFailure failure(std::string_view what, const fs::path& path, const AssistantFileError& error) {
    std::string text = std::string(what) + " " + path.string();
    if (error.kind == AssistantFileError::Kind::system) return CommandFailure::system(error.code, text + ": " + error.message);
    if (error.kind == AssistantFileError::Kind::decoding) return CommandFailure(text + ": " + error.message);
    return CommandFailure(text + ": not a private file or folder of the user");
}

}  // namespace

bool supportsHarness(std::optional<HarnessKind> harness) {
    return harness == HarnessKind::claude || harness == HarnessKind::codex;
}

std::string quote(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'";
    return out;
}

std::expected<AssistantLaunchCommand, SessionError> prepare(const HarnessStatusContext& context,
                                                            const VelmarCore::VelmarProject& project,
                                                            const VelmarCore::AgentSession& session,
                                                            const fs::path& identityDirectory, const std::string& bridge,
                                                            const std::vector<std::string>& arguments) {
    namespace files = VelmarCore::AssistantFiles;
    if (!session.personaID()) return std::unexpected(PersonaActivationFailure::unsupportedHarness);
    const std::string harnessID = session.harnessID().value_or(project.harnessID());
    const auto harness = harnessKind(harnessID);
    if (!supportsHarness(harness)) return std::unexpected(PersonaActivationFailure::unsupportedHarness);

    const fs::path assistant = identityDirectory / "assistant";
    if (auto made = files::prepareDirectory(assistant); !made)
        return std::unexpected(failure("Cannot prepare", assistant, made.error()));

    // Anything wrong with the previous record just means there is none.
    std::optional<VelmarCore::AssistantLaunchInfo> previous;
    if (auto found = files::launch(session.id(), project.id(), assistant)) previous = *found;

    const auto launchID = VelmarCore::UUID::random();
    const fs::path launchFolder = assistant / launchID.lowercaseString();
    if (auto made = files::prepareDirectory(launchFolder / "commands"); !made)
        return std::unexpected(failure("Cannot prepare", launchFolder / "commands", made.error()));

    std::optional<std::string> endpoint;
    if (harness == HarnessKind::codex) {
        const fs::path sockets = CodexBackgroundLaunchConfiguration::defaultSocketRoot();
        if (auto made = files::prepareDirectory(sockets); !made)
            return std::unexpected(failure("Cannot prepare", sockets, made.error()));
        endpoint = "unix://" + (sockets / ("codex-" + launchID.lowercaseString() + ".sock")).string();
    }

    VelmarCore::AssistantLaunchInfo info{project.id(), session.id(), launchID, harnessID, launchFolder.string(), endpoint};

    std::optional<std::string> resume = session.resumeConversationID();
    if (harness == HarnessKind::codex) {
        if (auto record = VelmarCore::PersonaConversation::read(session.id()); record && record->pending.value_or(false))
            resume.reset();
    }

    VelmarCore::AssistantLaunchConfiguration configuration{info, session.harnessPath(), arguments, project.rootPath(),
                                                           resume, identityDirectory.string()};
    if (auto written = files::write(configuration, launchFolder / "config.json", true); !written)
        return std::unexpected(failure("Cannot write", launchFolder / "config.json", written.error()));
    if (auto written = files::write(info, assistant / "current.json", true); !written)
        return std::unexpected(failure("Cannot write", assistant / "current.json", written.error()));

    std::string script = "#!/bin/sh\numask 077\n";
    if (previous) {
        const std::string marker = quote((fs::path(previous->directory) / "active").string());
        script += "attempt=0\n";
        script += "while [ -e " + marker + " ]; do\n";
        script += "  attempt=$((attempt + 1))\n";
        script += "  if [ \"$attempt\" -ge 160 ]; then exit 69; fi\n";
        script += "  sleep 0.05\n";
        script += "done\n";
    }
    script += "exec " + quote(bridge) + " " + quote("--assistant-bridge") + " " +
              quote((launchFolder / "config.json").string()) + "\n";
    auto written = context.write(script, "assistant-launch.sh");
    if (!written) return std::unexpected(written.error());
    return AssistantLaunchCommand{{"/bin/sh", written->string()}, endpoint};
}

}  // namespace VelmarRuntime::AssistantLaunchPreparation
