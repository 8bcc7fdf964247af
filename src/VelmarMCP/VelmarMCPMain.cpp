#include "VelmarMCP/VelmarMCPMain.h"

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <variant>

#include "VelmarControl/ControlMailbox.h"
#include "VelmarMCP/MCPHostClient.h"
#include "VelmarMCP/MCPLaunchContext.h"
#include "VelmarMCP/MCPLineTransport.h"
#include "VelmarMCP/MCPServer.h"

namespace VelmarMCP {
namespace {

void report(std::string_view text) { [[maybe_unused]] auto n = ::write(2, text.data(), text.size()); }

// The background helper modes are not built yet: every mode reports failure.
bool runHelperMode(const std::string& /*argument*/, const MCPLaunchContext& /*launch*/) { return false; }

}  // namespace

int VelmarMCPMain::main(const std::vector<std::string>& arguments) {
    // A closed pipe must fail the write, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    if (arguments.empty() || arguments.size() > 2) {
        report(credentialsMessage);
        return refused;
    }
    auto launch = MCPLaunchContext::make(MCPLaunchContext::processEnvironment());
    if (!launch) {
        report(credentialsMessage);
        return refused;
    }
    if (arguments.size() == 2) return runHelperMode(arguments[1], *launch) ? 0 : refused;

    auto mailbox = std::make_shared<VelmarControl::ControlMailbox>(launch->root);
    const MCPHostClient client(*launch, mailbox);
    MCPServer server([&client](VelmarControl::ControlTool tool, const JSONObject& args, std::stop_token stop) {
        return client.call(tool, args, stop);
    });
    auto input = MCPLineTransport::input();
    for (;;) {
        auto next = input->next();
        if (auto* line = std::get_if<std::string>(&next)) {
            server.accept(*line);
            continue;
        }
        if (std::get<MCPLineEnd>(next).error) report(inputMessage);
        break;
    }
    server.finish();
    return 0;
}

}  // namespace VelmarMCP
