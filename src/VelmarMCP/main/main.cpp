#include <string>
#include <vector>

#include "VelmarMCP/VelmarMCPMain.h"

int main(int argc, char** argv) {
    return VelmarMCP::VelmarMCPMain::main(std::vector<std::string>(argv, argv + argc));
}
