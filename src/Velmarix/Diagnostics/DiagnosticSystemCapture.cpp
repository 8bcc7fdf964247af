/*
 * Collects kernel, hardware and application facts and narrows them to the plain forms the report
 * accepts. captureDiagnosticSystem reads through the DiagnosticSystemSource interface and clamps
 * or filters the numbers and the build value itself, so a source may return raw values. The Posix
 * source answers a failed system call with an empty text or 0, and parses os-release once in its
 * constructor.
 */
#include "Velmarix/Diagnostics/DiagnosticSystemCapture.h"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace Velmarix {

namespace {

// Plain ASCII ranges, because the <cctype> functions depend on the locale and are undefined for
// negative char values.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::string> readWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // nullopt means the file could not be opened, which makes the constructor try the next path.
    // An empty file gives an empty text and ends that search.
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The value of `KEY=` in os-release form: optionally quoted, no escapes we need.
std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    // A last line without a newline is still read: end is then clamped to the text's size, and pos
    // becomes size + 1, which ends the loop.
    while (pos <= text.size()) {
        const auto end = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Requiring "=" right after the key keeps VERSION_ID from matching a longer name such as
        // VERSION_ID_LIKE.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            std::string_view value = line.substr(key.size() + 1);
            // Only a matching pair of quotes is removed. The size check keeps a lone quote from
            // serving as both its own opening and closing mark.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
    }
    return std::nullopt;
}

}  // namespace

KernelVersion kernelVersionOf(std::string_view release) {
    std::int64_t parts[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int n = 0; n < 3; ++n) {
        if (i >= release.size() || !isDigit(release[i])) break;
        std::int64_t value = 0;
        while (i < release.size() && isDigit(release[i])) {
            // Capping after each digit keeps the next product near ten billion, so a digit run of
            // any length cannot overflow.
            value = std::min<std::int64_t>(value * 10 + (release[i] - '0'), 1'000'000'000);
            ++i;
        }
        parts[n] = value;
        // Parsing ends at the first character that is not a dot: "6.1.0-28-amd64" gives 6, 1, 0
        // and "6.8-rc1" gives 6, 8, 0.
        if (i >= release.size() || release[i] != '.') break;
        ++i;
    }
    return {parts[0], parts[1], parts[2]};
}

std::optional<std::string> distributionBuildOf(std::string_view osRelease) {
    if (auto build = osReleaseValue(osRelease, "BUILD_ID")) return build;
    return osReleaseValue(osRelease, "VERSION_ID");
}

std::optional<std::string> reportedSystemBuild(const std::optional<std::string>& raw) {
    if (!raw || raw->empty() || raw->size() > 63) return std::nullopt;
    // One other character drops the whole value: "20240101" passes, "22.04" does not.
    if (!std::ranges::all_of(*raw, isAlnum)) return std::nullopt;
    return raw;
}

std::optional<std::string> numericVersion(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 32) return std::nullopt;
    // Tells whether the current group between dots has a digit yet. "1.2.3" passes, ".1" and
    // "1..2" fail inside the loop, and "1." fails at the check after it.
    bool groupHasDigit = false;
    for (char c : *text) {
        if (isDigit(c)) {
            groupHasDigit = true;
        } else if (c == '.' && groupHasDigit) {
            groupHasDigit = false;
        } else {
            return std::nullopt;
        }
    }
    if (!groupHasDigit) return std::nullopt;
    return text;
}

double measuredLength(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;  // also -0, which would print as "-0.0"
    return std::round(std::min(value, 100000.0));
}

PosixDiagnosticSystemSource::PosixDiagnosticSystemSource(std::optional<std::string> osRelease) {
    // A text passed in, even an empty one, keeps the files from being read.
    if (!osRelease) osRelease = readWhole("/etc/os-release");
    if (!osRelease) osRelease = readWhole("/usr/lib/os-release");
    if (osRelease) build_ = distributionBuildOf(*osRelease);
}

std::string PosixDiagnosticSystemSource::kernelRelease() const {
    utsname name{};
    if (uname(&name) != 0) return {};
    return name.release;
}

std::int64_t PosixDiagnosticSystemSource::uptimeSeconds() const {
    timespec now{};
    // CLOCK_BOOTTIME also counts time spent suspended, which CLOCK_MONOTONIC leaves out on Linux.
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec);
}

std::int64_t PosixDiagnosticSystemSource::physicalMemoryBytes() const {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::int64_t>(pages) * static_cast<std::int64_t>(pageSize);
}

std::int64_t PosixDiagnosticSystemSource::processorCount() const {
    // Counts configured processors, including any that are offline.
    const long count = sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? count : 0;
}

WorkspaceDiagnosticReport::System captureDiagnosticSystem(const DiagnosticSystemSource& system,
                                                          const DiagnosticAccessibility& accessibility) {
    const auto version = kernelVersionOf(system.kernelRelease());
    WorkspaceDiagnosticReport::System out;
    out.macOSMajor = version.major;
    out.macOSMinor = version.minor;
    out.macOSPatch = version.patch;
    out.macOSBuild = reportedSystemBuild(system.distributionBuild());
    out.architecture = std::string(diagnosticBuildArchitecture);
    out.uptimeSeconds = std::max<std::int64_t>(system.uptimeSeconds(), 0);
    // The shift divides by 2^30 and drops the remainder, so one byte less than 16 GiB gives 15.
    out.physicalMemoryGiB = std::max<std::int64_t>(system.physicalMemoryBytes(), 0) >> 30;
    out.processorCount = std::max<std::int64_t>(system.processorCount(), 0);
    out.reduceMotion = accessibility.reduceMotion();
    out.increaseContrast = accessibility.increaseContrast();
    return out;
}

WorkspaceDiagnosticReport::App captureDiagnosticApp(const DiagnosticAppFacts& facts) {
    WorkspaceDiagnosticReport::App out;
    out.version = numericVersion(facts.version);
    out.build = numericVersion(facts.build);
    // A different or absent identifier becomes the fixed text "other", so its own text does not
    // enter the report.
    out.bundleIdentifier = facts.bundleIdentifier == std::optional<std::string>("local.dravenli.velmarix")
                               ? "local.dravenli.velmarix"
                               : "other";
    out.language = facts.german ? "de" : "en";
    out.active = facts.active;
    return out;
}

}  // namespace Velmarix
