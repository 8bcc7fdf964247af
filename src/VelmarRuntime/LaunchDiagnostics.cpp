/*
 * Records the state of a launch attempt, turns that record into JSON and back, and names the
 * localized message for a failed start. collect checks the paths it is given and, when the harness
 * file is executable, runs it with --version; harnessVersion then picks the version out of that
 * output. A check that fails leaves a false flag, an unset optional or a placeholder word in the
 * record, so the other fields are still collected.
 */
#include "VelmarRuntime/LaunchDiagnostics.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <regex>

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/HarnessKind.h"
#include "VelmarRuntime/OpenCodeVersion.h"
#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/Process.h"

#ifndef VELMAR_APPLICATION_VERSION
#define VELMAR_APPLICATION_VERSION ""
#endif

namespace VelmarRuntime {

using VelmarCore::JSON;
using VelmarCore::ObjectReader;
using VelmarCore::ObjectWriter;

namespace {

bool isExecutableFile(const std::optional<std::string>& path) { return path && VelmarPlatform::isExecutableFile(*path); }

using VelmarCore::graphemePrefix;

// Matches the UTF-8 bytes of a break and sets length to the bytes it takes; length stays untouched
// when the answer is false. The caller must keep at below text.size(), since text[at] is read
// unchecked. CR LF counts as two breaks.
bool isLineBreak(std::string_view text, std::size_t at, std::size_t& length) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        length = 1;
        return true;
    }
    if (text.substr(at, 2) == "\xC2\x85" ) {
        length = 2;
        return true;
    }
    if (text.substr(at, 3) == "\xE2\x80\xA8" || text.substr(at, 3) == "\xE2\x80\xA9") {
        length = 3;
        return true;
    }
    return false;
}

// The loop goes one step past the last byte so that a final line without a break is returned too.
// For "\r\nabc" the CR moves start to 1, the LF moves it to 2, and the end at 5 yields "abc". A
// line of spaces counts as non-empty.
std::string firstNonEmptyLine(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        std::size_t length = 0;
        if (at == text.size() || isLineBreak(text, at, length)) {
            if (at > start) return std::string(text.substr(start, at - start));
            start = at + length;
            if (length > 1) at += length - 1;
        }
    }
    return {};
}

std::string operatingSystem() {
    struct utsname name {};
    if (::uname(&name) != 0) return "unknown";
    return fmt::format("{} {}", name.sysname, name.release);
}

std::string iso8601(const VelmarCore::Date& date) {
    // Rounding down instead of toward zero keeps times before 1970 right: -0.5 becomes -1, one
    // second before the epoch, not the epoch itself.
    const auto seconds = static_cast<std::time_t>(std::floor(date.unixSeconds()));
    std::tm utc {};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

// A missing executable's key is built from the stored name, so "shell" gives
// diagnostic.missing.shell. The return after the switch catches a kind outside the enumerators.
std::string SessionLaunchFailure::localizationKey() const {
    switch (kind) {
        case Kind::executableMissing: return "diagnostic.missing." + executable;
        case Kind::projectDirectoryMissing: return "diagnostic.root_missing";
        case Kind::endedImmediately: return "diagnostic.ended";
    }
    return "diagnostic.ended";
}

JSON LaunchDiagnostic::toJSON() const {
    return ObjectWriter()
        .set("id", id)
        .set("date", date)
        .set("operation", operation)
        .set("errorCode", errorCode)
        .set("harness", harness)
        .set("harnessVersion", harnessVersion)
        .set("shell", shell)
        .set("localEngine", localEngine)
        .set("localModel", localModel)
        .set("rootExists", rootExists)
        .set("runtimeExecutable", runtimeExecutable)
        .set("harnessExecutable", harnessExecutable)
        .set("shellExecutable", shellExecutable)
        .set("appVersion", appVersion)
        .set("system", system)
        .set("lastLines", lastLines)
        .json();
}

// Reads the same keys that toJSON writes, so a renamed key must change in both. The four optional
// reads match the fields that collect can leave unset.
std::expected<LaunchDiagnostic, VelmarCore::DecodingError> LaunchDiagnostic::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<LaunchDiagnostic>(json, "LaunchDiagnostic", [](const ObjectReader& r) {
        LaunchDiagnostic d;
        d.id = r.required<VelmarCore::UUID>("id");
        d.date = r.required<VelmarCore::Date>("date");
        d.operation = r.required<std::string>("operation");
        d.errorCode = r.required<std::string>("errorCode");
        d.harness = r.required<std::string>("harness");
        d.harnessVersion = r.optional<std::string>("harnessVersion");
        d.shell = r.required<std::string>("shell");
        d.localEngine = r.optional<std::string>("localEngine");
        d.localModel = r.optional<std::string>("localModel");
        d.rootExists = r.required<bool>("rootExists");
        d.runtimeExecutable = r.required<bool>("runtimeExecutable");
        d.harnessExecutable = r.required<bool>("harnessExecutable");
        d.shellExecutable = r.required<bool>("shellExecutable");
        d.appVersion = r.required<std::string>("appVersion");
        d.system = r.required<std::string>("system");
        d.lastLines = r.optional<std::string>("lastLines");
        return d;
    });
}

std::string LaunchDiagnostic::exportText() const {
    try {
        JSON json = toJSON();
        json["date"] = iso8601(date);
        // Linux paths may hold bytes that are no UTF-8 (a Latin-1 shell path):
        // they become U+FFFD rather than losing the whole record.
        return json.dump(2, ' ', false, JSON::error_handler_t::replace);  // objects keep their keys sorted
    } catch (...) {
        // A failed export yields an empty object, so the caller gets valid JSON instead of an
        // exception.
        return "{}";
    }
}

// OpenCode output goes whole to its own parser; for other harnesses only the first non-empty line
// counts, and a line over 100 graphemes is rejected even if it holds a version.
std::optional<std::string> LaunchDiagnostics::harnessVersion(const std::string& harnessID, std::string_view output) {
    if (harnessKind(harnessID) == HarnessKind::opencode) {
        auto version = OpenCodeVersion::parse(output);
        return version ? std::optional(version->string) : std::nullopt;
    }
    const std::string line = firstNonEmptyLine(output);
    if (line.empty() || graphemePrefix(line, 100).second) return std::nullopt;
    // Needs a number with at least one dotted part and takes the suffix attached to it: "tool
    // 1.4.0-beta.2 (x)" gives "1.4.0-beta.2", while "v2" gives nothing.
    static const std::regex pattern(R"([0-9]+(?:\.[0-9]+){1,3}[A-Za-z0-9._+-]*)");
    std::smatch match;
    if (!std::regex_search(line, match, pattern)) return std::nullopt;
    return match.str();
}

LaunchDiagnostic LaunchDiagnostics::collect(const std::string& operation, const std::string& errorCode,
                                            const VelmarCore::VelmarProject& project,
                                            const std::optional<std::string>& runtime,
                                            const std::optional<std::string>& shell,
                                            const std::optional<std::string>& harness, const std::string& harnessID,
                                            const std::optional<VelmarCore::LocalModelBinding>& localModel) const {
    LaunchDiagnostic d;
    d.id = VelmarCore::UUID::random();
    struct stat info {};
    // stat follows symbolic links, so a link to a directory counts as an existing root; a plain
    // file or a failed call does not.
    d.rootExists = ::stat(project.rootPath().c_str(), &info) == 0 && S_ISDIR(info.st_mode);

    d.harnessExecutable = isExecutableFile(harness);
    // The flag is true only when harness holds a path, which is what makes dereferencing it here
    // valid.
    if (d.harnessExecutable) {
        CommandRunner runner;
        if (auto output = runner.run(*harness, {"--version"}, VelmarPlatform::processEnvironment(), std::chrono::seconds(3), 256))
            d.harnessVersion = harnessVersion(harnessID, *output);
    }
    d.harness = harnessID;
    // Keeps just the file name, so /usr/bin/zsh is recorded as zsh. The word "missing" means that
    // no path was given; a path that cannot be executed shows in shellExecutable.
    d.shell = shell ? std::filesystem::path(*shell).filename().string() : "missing";
    d.shellExecutable = isExecutableFile(shell);
    d.runtimeExecutable = isExecutableFile(runtime);
    if (localModel) {
        d.localEngine = localModel->engineID;
        std::string model = localModel->modelID;
        // Only an absolute path is shortened: /models/a.gguf becomes a.gguf, while an ID such as
        // org/a keeps its slash.
        if (model.starts_with("/")) model = std::filesystem::path(model).filename().string();
        d.localModel = graphemePrefix(model, 256).first;
    }
    d.operation = operation;
    d.errorCode = errorCode;
    const std::string version = VELMAR_APPLICATION_VERSION;
    d.appVersion = version.empty() ? "development" : version;
    d.system = operatingSystem();
    // Taken last, so the date marks the end of the checks, which may include running the harness.
    d.date = VelmarCore::Date::now();
    return d;
}

}  // namespace VelmarRuntime
