// The helper modes as a program of their own, started the way hooks and
// harnesses start them: one mode argument and the launch's environment.
#include <signal.h>
#include <unistd.h>

#include <string_view>

#include "VelmarBackgroundHelper/BackgroundHelper.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    constexpr std::string_view refused = "Velmarix MCP requires private launch credentials from Velmarix.\n";
    auto launch = VelmarBackgroundHelper::HelperLaunch::make(VelmarBackgroundHelper::processEnvironment());
    if (argc != 2 || !launch) {
        [[maybe_unused]] auto n = ::write(2, refused.data(), refused.size());
        return 2;
    }
    return VelmarBackgroundHelper::BackgroundHelper::run(argv[1], *launch) ? 0 : 2;
}
