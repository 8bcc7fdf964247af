#include "VelmarRuntime/GitCommand.h"

#include <set>

#include "VelmarPlatform/Process.h"

namespace VelmarRuntime {

Environment gitEnvironment() {
    Environment env = VelmarPlatform::processEnvironment();
    std::erase_if(env, [](const auto& entry) { return entry.first.starts_with("GIT_"); });
    env["LC_ALL"] = "C";
    env["GIT_OPTIONAL_LOCKS"] = "0";
    env["GIT_TERMINAL_PROMPT"] = "0";
    return env;
}

GitCommand::GitCommand(std::filesystem::path executable, std::function<double()> clock)
    : git_(std::move(executable)), clock_(std::move(clock)) {}

Environment GitCommand::environment(GitAccess access) {
    Environment env = gitEnvironment();
    if (access == GitAccess::local) {
        // Set in the environment, this wins over any protocol.<name>.allow
        // of the repository: not even a partial clone's missing object is
        // fetched.
        env["GIT_ALLOW_PROTOCOL"] = "";
        env["GIT_NO_LAZY_FETCH"] = "1";
    } else {
        env["GIT_ALLOW_PROTOCOL"] = "https:ssh:file";
        env["GIT_SSH_COMMAND"] = "/usr/bin/ssh -o BatchMode=yes";
        env["GIT_ASKPASS"] = "/usr/bin/false";
        env["SSH_ASKPASS"] = "/usr/bin/false";
        env["SSH_ASKPASS_REQUIRE"] = "never";
        env["GCM_INTERACTIVE"] = "never";
    }
    return env;
}

std::vector<std::string> GitCommand::options(GitAccess access) {
    std::vector<std::string> args{"--no-pager", "--no-optional-locks"};
    for (const char* setting : {"core.fsmonitor=false", "core.hooksPath=/dev/null", "diff.external=",
                                "diff.submodule=short", "log.showSignature=false", "core.quotePath=true",
                                "i18n.logOutputEncoding=UTF-8", "color.ui=false"}) {
        args.push_back("-c");
        args.push_back(setting);
    }
    if (access == GitAccess::local) {
        // An embedded bare repository below the project is never entered.
        args.push_back("-c");
        args.push_back("safe.bareRepository=explicit");
    }
    return args;
}

std::expected<std::vector<std::string>, CommandFailure> GitCommand::filterOverrides(const std::string& root,
                                                                                    std::stop_token stop) const {
    // Reading the configuration runs nothing; it names the filter drivers
    // whose clean, smudge and process programs the command could start, and
    // the file each setting comes from.
    auto args = options(GitAccess::local);
    for (const char* a : {"-C", root.c_str(), "config", "--null", "--name-only", "--show-scope", "--get-regexp",
                          "^filter\\..*\\.(clean|smudge|process|required)$"})
        args.emplace_back(a);
    CommandOptions separate;
    separate.separateStandardError = true;
    separate.clock = clock_;
    auto listed = runner_.execute(git_, args, environment(GitAccess::local), std::chrono::seconds(5), 65536,
                                  separate, stop);
    if (!listed) return std::unexpected(listed.error());
    if (listed->timedOut) return std::unexpected(CommandRunner::result(git_, *listed).error());
    // A cut listing, whether git was stopped for it or ended by itself, is
    // no answer; a stopped run has no status to test.
    if (listed->outputExceeded || listed->output.size() > 65536)
        return std::unexpected(CommandFailure("Git output exceeded the size limit."));
    if (listed->exitCode != 0 && listed->exitCode != 1)  // 1: none configured
        return std::unexpected(CommandRunner::result(git_, *listed).error());
    const auto unusable = [] { return std::unexpected(CommandFailure("Unusable filter configuration.")); };
    // The user's own drivers (system and global files) run as they would
    // for the user's own git. Every other file here is the repository's:
    // its local and worktree configuration and whatever those include.
    std::set<std::string> emptied;   // the repository names a program
    std::set<std::string> optional;  // the repository makes it required
    std::string_view rest = listed->output;
    while (!rest.empty()) {
        auto next = [&rest] {
            const auto end = rest.find('\0');
            const auto piece = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            return piece;
        };
        const auto scope = next();
        const auto key = next();
        const auto last = key.rfind('.');
        if (!key.starts_with("filter.") || last == std::string_view::npos || last <= 7) return unusable();
        if (scope == "system" || scope == "global") continue;
        const auto name = key.substr(7, last - 7);
        // "-c" splits at the first "=": such a name cannot be overridden.
        if (name.find('=') != std::string_view::npos) return unusable();
        (key.substr(last + 1) == "required" ? optional : emptied).emplace(name);
    }
    // A required driver without a program fails git: a checkout in its
    // middle, a status at once. Not required, its files are checked out
    // and read unfiltered.
    std::vector<std::string> overrides;
    for (const auto& d : emptied) {
        for (const char* kind : {".clean=", ".smudge=", ".process="}) {
            overrides.push_back("-c");
            overrides.push_back("filter." + d + kind);
        }
        optional.insert(d);
    }
    for (const auto& d : optional) {
        overrides.push_back("-c");
        overrides.push_back("filter." + d + ".required=false");
    }
    return overrides;
}

std::expected<std::vector<std::string>, CommandFailure> GitCommand::arguments(const GitRun& run,
                                                                              std::stop_token stop) const {
    auto args = options(run.access);
    if (run.filters && run.root) {
        auto overrides = filterOverrides(*run.root, stop);
        if (!overrides) return std::unexpected(overrides.error());
        args.insert(args.end(), overrides->begin(), overrides->end());
    }
    if (run.root) {
        args.push_back("-C");
        args.push_back(*run.root);
    }
    args.insert(args.end(), run.command.begin(), run.command.end());
    return args;
}

std::expected<CommandOutcome, CommandFailure> GitCommand::execute(const GitRun& run, std::stop_token stop) const {
    auto args = arguments(run, stop);
    if (!args) return std::unexpected(args.error());
    CommandOptions options;
    options.stopAtOutputLimit = true;
    options.unboundedOutput = run.unboundedOutput;
    options.waitedForAtTheEnd = run.waitedForAtTheEnd;
    options.outlivesTheProgram = run.outlivesTheProgram;
    options.separateStandardError = true;
    options.clock = clock_;
    if (run.gentleStop) {
        // git removes its lock files on SIGTERM; one it could not remove
        // before the kill is removed after it, when it is still git's own.
        options.gentleStop = true;
        options.terminationGrace = gentleGrace;
        options.removeLeftLocks = true;
    }
    return runner_.execute(git_, *args, environment(run.access), run.timeout, run.outputLimit, options, stop);
}

std::expected<std::string, CommandFailure> GitCommand::run(const GitRun& run, std::stop_token stop) const {
    auto outcome = execute(run, stop);
    if (!outcome) return std::unexpected(outcome.error());
    return CommandRunner::result(git_, *outcome);
}

}  // namespace VelmarRuntime

namespace VelmarRuntime {

std::optional<bool> GitCommand::plainBranchName(std::string_view name) {
    if (name.empty()) return false;
    if (name.starts_with('-') || name == "HEAD") return std::nullopt;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '/' || c == '-';
        if (!plain) return std::nullopt;
    }
    if (name.ends_with('/') || name.ends_with('.') || name.find("..") != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const auto slash = name.find('/', start);
        const auto component = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component.empty() || component.starts_with('.') || component.ends_with(".lock")) return std::nullopt;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

bool GitCommand::checkoutableBranch(const std::string& root, const std::string& name, std::stop_token stop) const {
    if (auto plain = plainBranchName(name)) return *plain;
    auto checked = execute(GitRun::on(root, {"check-ref-format", "--branch", name}, std::chrono::seconds(10), 65536), stop);
    return checked && !checked->timedOut && checked->exitCode == 0;
}

}  // namespace VelmarRuntime
