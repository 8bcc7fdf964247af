#pragma once
// Where the engine writes its diagnostics: an interface the host installs
// (the application forwards it to the system log). Without one the engine
// writes nothing anywhere.
#include <string_view>

namespace Tessaly {

enum class LogLevel { debug, info, notice, error, fault };

class Log {
public:
    virtual ~Log() = default;
    // `category` names the part of the engine ("Terminal", "Parser", ...).
    virtual void write(LogLevel level, std::string_view category, std::string_view message) = 0;
};

}  // namespace Tessaly
