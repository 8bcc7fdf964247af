#pragma once
// The system and application facts of a support report. Everything here is
// read from memory or a cheap system call, so the capture can run on the
// main thread: the one file involved, os-release, is read at start-up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Velmarix/Diagnostics/WorkspaceDiagnosticReport.h"

namespace Velmarix {

// The architecture the application is built for, as the report names it.
#if defined(__aarch64__)
inline constexpr std::string_view diagnosticBuildArchitecture = "arm64";
#elif defined(__x86_64__)
inline constexpr std::string_view diagnosticBuildArchitecture = "x86_64";
#else
#error "Velmarix is built for x86_64 or arm64 only"
#endif

// The desktop's accessibility settings; an implementation answers false
// whenever the desktop says nothing.
class DiagnosticAccessibility {
public:
    virtual ~DiagnosticAccessibility() = default;
    virtual bool reduceMotion() const = 0;
    virtual bool increaseContrast() const = 0;
};

// The desktop that gives no answer.
class SilentDiagnosticAccessibility final : public DiagnosticAccessibility {
public:
    bool reduceMotion() const override { return false; }
    bool increaseContrast() const override { return false; }
};

// The operating system's facts as the capture reads them.
class DiagnosticSystemSource {
public:
    virtual ~DiagnosticSystemSource() = default;
    // The kernel release text, e.g. "6.1.0-28-amd64"; empty when unknown.
    virtual std::string kernelRelease() const = 0;
    // The raw build value of the distribution, before the report's rule.
    virtual std::optional<std::string> distributionBuild() const = 0;
    virtual std::int64_t uptimeSeconds() const = 0;
    virtual std::int64_t physicalMemoryBytes() const = 0;
    virtual std::int64_t processorCount() const = 0;
};

// uname, os-release (read once, when made), CLOCK_BOOTTIME and sysconf.
class PosixDiagnosticSystemSource final : public DiagnosticSystemSource {
public:
    // `osRelease` is the file's text; none reads the standard files.
    explicit PosixDiagnosticSystemSource(std::optional<std::string> osRelease = std::nullopt);
    std::string kernelRelease() const override;
    std::optional<std::string> distributionBuild() const override { return build_; }
    std::int64_t uptimeSeconds() const override;
    std::int64_t physicalMemoryBytes() const override;
    std::int64_t processorCount() const override;

private:
    std::optional<std::string> build_;
};

struct KernelVersion {
    std::int64_t major = 0, minor = 0, patch = 0;
    bool operator==(const KernelVersion&) const = default;
};

// The leading dotted numbers of a kernel release; a missing number is 0.
KernelVersion kernelVersionOf(std::string_view release);
// os-release's BUILD_ID, else its VERSION_ID, unquoted.
std::optional<std::string> distributionBuildOf(std::string_view osRelease);
// A build value of 1 to 63 ASCII letters and digits, else none.
std::optional<std::string> reportedSystemBuild(const std::optional<std::string>& raw);
// The text when it is a plain dotted number of at most 32 characters.
std::optional<std::string> numericVersion(const std::optional<std::string>& text);
// Every measured width and height: not finite or negative gives 0, else at
// most 100000, rounded half away from zero.
double measuredLength(double value);

WorkspaceDiagnosticReport::System captureDiagnosticSystem(const DiagnosticSystemSource& system,
                                                          const DiagnosticAccessibility& accessibility);

struct DiagnosticAppFacts {
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::optional<std::string> bundleIdentifier;
    bool german = false;
    bool active = false;
};
WorkspaceDiagnosticReport::App captureDiagnosticApp(const DiagnosticAppFacts& facts);

}  // namespace Velmarix
