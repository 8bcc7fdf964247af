/*
 * Turns a finished launch environment and command into what tmux and the pane's shell receive.
 * Private values travel in the script's export lines and are stripped from the tmux client's
 * environment, pass-through values become "-e" arguments, and the pane command unsets leftovers
 * before the login shell starts. The remaining functions read help and version text, or a
 * transport's name, to decide whether a harness can take background events.
 */
#include "VelmarRuntime/LaunchCommand.h"

#include <algorithm>
#include <charconv>

#include "VelmarRuntime/LaunchPlan.h"

namespace VelmarRuntime::LaunchCommand {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> splitWhitespace(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        if (i > start) parts.emplace_back(text.substr(start, i - start));
    }
    return parts;
}
}  // namespace

bool isPrivate(std::string_view name) {
    return std::find(privateVariables.begin(), privateVariables.end(), name) != privateVariables.end();
}

bool isPassThrough(std::string_view name) {
    return std::find(passThroughVariables.begin(), passThroughVariables.end(), name) != passThroughVariables.end();
}

namespace {
// Inside single quotes the shell expands nothing, so the quote itself is the one character to
// treat: it's becomes 'it'\''s', which closes the string, adds an escaped quote and opens it
// again.
std::string singleQuoted(std::string_view value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += "'";
    return quoted;
}
}  // namespace

std::string exportLine(std::string_view name, std::string_view value) {
    return "export " + std::string(name) + "=" + singleQuoted(value);
}

std::optional<std::string> launchScript(const Environment& environment, bool hasCredential,
                                        const std::optional<std::string>& openCodeDatabase,
                                        const std::optional<std::string>& initialArgumentFile) {
    // Private variables alone do not call for a script; without a credential or a database the
    // caller gets none, even if an initial argument file was named.
    if (!hasCredential && !openCodeDatabase) return std::nullopt;
    Environment values;  // std::map: ascending byte order of names
    if (openCodeDatabase) values["OPENCODE_DB"] = *openCodeDatabase;
    // Walks the private list, not the environment, so no other variable can slip into the script.
    // OPENCODE_DB is not on that list, so the value set above is not overwritten.
    for (auto name : privateVariables)
        if (auto it = environment.find(std::string(name)); it != environment.end()) values[it->first] = it->second;
    std::string script = std::string(removeSelfText) + "\n";
    for (const auto& [name, value] : values) script += exportLine(name, value) + "\n";
    if (initialArgumentFile) {
        // A quoted substitution is data; the "." keeps the trailing line feeds
        // the substitution would strip. An unreadable file starts nothing.
        const std::string file = singleQuoted(*initialArgumentFile);
        script += "velmarix_initial=$(/bin/cat -- " + file + " && printf .) || exit 66\n";
        // Reached only after a successful read, since the line before exits with 66 otherwise and
        // leaves the file in place.
        script += "/bin/rm -f -- " + file + "\n";
        // Content "a" with a line feed is captured as "a", line feed, "."; cutting one "."
        // restores it, and a full stop of the text's own stays. The set line appends the text to
        // the positional parameters, which the exec line then passes on.
        script += "set -- \"$@\" \"${velmarix_initial%.}\"\n";
    }
    script += execText;
    script += "\n";
    return script;
}

std::vector<std::string> paneCommand(const std::string& shellPath, bool terminal, const std::vector<std::string>& command) {
    std::vector<std::string> pane = {"/usr/bin/env"};
    for (auto name : removedVariables) {
        pane.emplace_back("-u");
        pane.emplace_back(name);
    }
    // A terminal pane gets an interactive login shell, and the command is ignored.
    if (terminal) {
        pane.insert(pane.end(), {shellPath, "-l", "-i"});
        return pane;
    }
    const auto slash = shellPath.find_last_of('/');
    const std::string last = slash == std::string::npos ? shellPath : shellPath.substr(slash + 1);
    // fish puts the words after the "-c" text into $argv. Other shells take the first of them as
    // $0, so a filler name stands there; without it the command's own program name would be
    // missing from "$@".
    if (last == "fish") pane.insert(pane.end(), {shellPath, "-l", "-c", "exec $argv"});
    else pane.insert(pane.end(), {shellPath, "-l", "-c", std::string(execText), "velmarix-agent"});
    pane.insert(pane.end(), command.begin(), command.end());
    return pane;
}

std::vector<std::string> environmentArguments(const Environment& environment,
                                              const std::optional<std::string>& openCodeDatabase) {
    std::vector<std::string> arguments;
    if (openCodeDatabase) arguments.insert(arguments.end(), {"-e", "OPENCODE_DB=" + *openCodeDatabase});
    // Some names, such as VELMARIX_AGENT_ID, are on both the private and the pass-through list.
    // They would be lost if this were given the result of clientEnvironment instead of the full
    // environment.
    for (const auto& [name, value] : environment)
        if (isPassThrough(name)) arguments.insert(arguments.end(), {"-e", name + "=" + value});
    return arguments;
}

Environment clientEnvironment(const Environment& environment) {
    Environment client = environment;
    for (auto name : privateVariables) client.erase(std::string(name));
    return client;
}

bool offersNoDaemon(const std::optional<std::string>& codexHelp) {
    if (!codexHelp) return false;
    const auto words = splitWhitespace(*codexHelp);
    // Compares whole words, so a longer option that merely starts with this text does not count.
    return std::find(words.begin(), words.end(), "--no-daemon") != words.end();
}

bool claudeSupportsBackground(std::string_view versionOutput) {
    const auto words = splitWhitespace(versionOutput);
    if (words.empty()) return false;
    std::vector<long long> numbers;
    std::string_view first = words.front();
    std::size_t start = 0;
    // The bound includes the end of the text, so a trailing dot yields one last empty piece, which
    // is skipped.
    while (start <= first.size()) {
        const auto dot = first.find('.', start);
        const auto piece = first.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        long long value = 0;
        // A piece that is not all digits, or overflows, is left out without ending the loop.
        // "2.1.248-beta" therefore yields just 2 and 1 and fails the test for three numbers.
        if (!piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos) {
            auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (ec == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (numbers.size() < 3) return false;
    // 2.1.248, 2.2.0 and 3.0.0 pass; 2.1.247 and 2.0.300 do not.
    if (numbers[0] >= 3) return true;
    if (numbers[0] != 2) return false;
    if (numbers[1] >= 2) return true;
    return numbers[1] == 1 && numbers[2] >= 248;
}

bool codexSupportsBackground(const std::optional<std::string>& codexHelp, std::string_view appServerHelp) {
    // Unlike offersNoDaemon, a match anywhere in the help text is enough, and all three marks must
    // be present.
    return codexHelp && codexHelp->find("--remote") != std::string::npos &&
           appServerHelp.find("proxy") != std::string_view::npos &&
           appServerHelp.find("--listen") != std::string_view::npos;
}

std::optional<std::string> backgroundTransport(std::string_view harness) {
    const auto kind = harnessKind(harness);
    // None means an unknown harness; a known one returns its adapter's transport name, which
    // receivesBackground can then judge.
    if (!kind) return std::nullopt;
    return std::string(launchAdapter(*kind).backgroundTransport());
}

// Names are compared exactly, so a new transport is refused until it is listed here.
bool receivesBackground(std::string_view transport) {
    // Codex through its app-server, Claude Code through its inbox server and
    // hook, Gemini CLI through its hook, OpenCode through its plug-in.
    return transport == "codex_queue" || transport == "claude_inbox" || transport == "gemini_next_turn" ||
           transport == "opencode_queue";
}

}  // namespace VelmarRuntime::LaunchCommand
