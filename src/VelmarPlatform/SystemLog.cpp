/*
 * Sends each log line either to the newest living LogCapture or to syslog, with an optional copy
 * on standard error. One process-wide mutex guards the capture pointer, the entries of every
 * capture and the output itself, so lines from several threads do not mix.
 */
#include "VelmarPlatform/SystemLog.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace VelmarPlatform {
namespace {

// Built on first use, so logging works even from the initialisers of other static objects.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// Returns a reference to the pointer, so callers can also replace it; they must hold logMutex().
LogCapture*& currentCapture() {
    static LogCapture* capture = nullptr;
    return capture;
}

bool logsToStandardError() {
    // The variable is read once, at the first line that reaches syslog; changing it later has no
    // effect.
    static const bool enabled = [] {
        const char* v = std::getenv("VELMARIX_LOG_STDERR");
        return v != nullptr && std::string_view(v) == "1";
    }();
    return enabled;
}

int syslogPriority(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
    }
    return LOG_INFO;
}

}  // namespace

std::string_view toString(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
    }
    return "info";
}

SystemLog::SystemLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void SystemLog::log(LogLevel level, std::string_view message) const {
    std::lock_guard lock(logMutex());
    if (LogCapture* capture = currentCapture()) {
        // A captured line goes nowhere else. append() takes no lock because this one is already
        // held and the mutex is not recursive.
        capture->append({subsystem_, category_, level, std::string(message)});
        return;
    }
    // A string_view need not end in a zero byte, so the length is passed with the text.
    syslog(syslogPriority(level), "[%s:%s] %.*s", subsystem_.c_str(), category_.c_str(),
           static_cast<int>(message.size()), message.data());
    if (logsToStandardError()) {
        std::fprintf(stderr, "[%s:%s] %s: %.*s\n", subsystem_.c_str(), category_.c_str(),
                     std::string(toString(level)).c_str(), static_cast<int>(message.size()),
                     message.data());
    }
}

LogCapture::LogCapture() {
    std::lock_guard lock(logMutex());
    previous_ = currentCapture();
    currentCapture() = this;
}

LogCapture::~LogCapture() {
    std::lock_guard lock(logMutex());
    // Hands the entries back to the capture that was active before. Captures must therefore end in
    // the reverse order of their creation.
    if (currentCapture() == this) currentCapture() = previous_;
}

void LogCapture::append(LogEntry entry) { entries_.push_back(std::move(entry)); }

std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard lock(logMutex());
    // Returns a copy made under the lock, so the caller can go through it while other threads keep
    // logging.
    return entries_;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard lock(logMutex());
    for (const auto& e : entries_) {
        if (e.message.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(logMutex());
    entries_.clear();
}

}  // namespace VelmarPlatform
