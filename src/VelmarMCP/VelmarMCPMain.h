#pragma once
// What a start of velmar-mcp is: with no argument the MCP server on standard
// input and output, with one argument a background helper mode; always with
// the launch credentials the application put in the environment.
#include <map>
#include <string>
#include <vector>

namespace VelmarMCP {

struct VelmarMCPMain {
    static constexpr int refused = 2;
    static constexpr std::string_view credentialsMessage =
        "Velmarix MCP requires private launch credentials from Velmarix.\n";
    static constexpr std::string_view inputMessage = "Velmarix MCP input unavailable or capacity exceeded.\n";

    // `arguments` holds the program name first. Returns the exit status.
    static int main(const std::vector<std::string>& arguments);
};

}  // namespace VelmarMCP
