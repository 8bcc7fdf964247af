#include "VelmarMCP/VelmarMCPMain.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <variant>

#include "VelmarControl/ControlMailbox.h"
#include "VelmarMCP/BackgroundHelper.h"
#include "VelmarMCP/MCPHostClient.h"
#include "VelmarMCP/MCPLaunchContext.h"
#include "VelmarMCP/MCPLineTransport.h"
#include "VelmarMCP/MCPServer.h"

namespace VelmarMCP {
namespace {

void report(std::string_view text) { [[maybe_unused]] auto n = ::write(2, text.data(), text.size()); }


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
    if (arguments.size() == 2) return BackgroundHelper::run(arguments[1], *launch) ? 0 : refused;

    // Request files carry the launch token: a helper told to stop withdraws
    // the calls it still waits for before it goes. The stop signals are held
    // back from every thread and taken by one that ends the session first.
    sigset_t stopping;
    sigemptyset(&stopping);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopping, sig);
    ::pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    auto mailbox = std::make_shared<VelmarControl::ControlMailbox>(launch->root);
    auto client = std::make_shared<const MCPHostClient>(*launch, mailbox);
    // Shared with the signal thread, which may outlive the main task.
    auto server = std::make_shared<MCPServer>(
        [client](VelmarControl::ControlTool tool, const JSONObject& args, std::stop_token stop) {
            return client->call(tool, args, stop);
        });
    std::thread([server, stopping] {
        int sig = 0;
        if (::sigwait(&stopping, &sig) != 0) return;
        server->finish();
        // Then end the way the signal would have ended the process.
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
    }).detach();
    auto input = MCPLineTransport::input();
    for (;;) {
        auto next = input->next();
        if (auto* line = std::get_if<std::string>(&next)) {
            server->accept(*line);
            continue;
        }
        if (std::get<MCPLineEnd>(next).error) report(inputMessage);
        break;
    }
    server->finish();
    return 0;
}

}  // namespace VelmarMCP
