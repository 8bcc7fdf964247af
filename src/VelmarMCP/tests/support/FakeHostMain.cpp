// velmar-mcp-fake-host <control root>: the application's side of the mailbox
// for the client tests. Prints one JSON line per event, never a token, and
// ends when its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "VelmarMCP/MCPJSON.h"
#include "support/FakeHost.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::mutex printing;
    const auto print = [&](const std::string& line) {
        std::lock_guard lock(printing);
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    };
    VelmarTesting::FakeHost host(argv[1], [&](const std::string& event, const VelmarTesting::FakeHost::Seen& seen) {
        using VelmarControl::JSONValue;
        print(*VelmarMCP::MCPJSON::encode(
            {{"event", JSONValue::string(event)},
             {"id", JSONValue::string(seen.id.uuidString())},
             {"tool", JSONValue::string(std::string(VelmarControl::rawValue(seen.tool)))},
             {"arguments", JSONValue::object(seen.arguments)},
             {"mode", JSONValue::number(seen.mode)}}));
    });
    host.start();
    print(R"({"event":"ready"})");
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    host.stop();
    return 0;
}
