#pragma once
// The system log: lines carry a subsystem and a category, go to syslog(3) and,
// when asked (VELMARIX_LOG_STDERR=1 or a capture), elsewhere too.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace VelmarPlatform {

enum class LogLevel { debug, info, notice, error, fault };

std::string_view toString(LogLevel level);

struct LogEntry {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

class SystemLog {
public:
    SystemLog(std::string subsystem, std::string category);

    void log(LogLevel level, std::string_view message) const;
    void debug(std::string_view message) const { log(LogLevel::debug, message); }
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void notice(std::string_view message) const { log(LogLevel::notice, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    void fault(std::string_view message) const { log(LogLevel::fault, message); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

// Collects every entry logged while it lives (tests). Captures nest; the
// newest receives the entries.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    bool contains(std::string_view fragment) const;
    void clear();

private:
    friend class SystemLog;
    void append(LogEntry entry);
    LogCapture* previous_ = nullptr;
    mutable std::vector<LogEntry> entries_;
};

}  // namespace VelmarPlatform
