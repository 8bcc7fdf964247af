/*
 * Lists the branches of a remote repository and clones repositories by running git, and turns
 * git's output into progress values and typed failures. clone checks address, branch and
 * destination first, lets git fill a staging folder beside the destination, and renames the
 * finished checkout into place. While git runs, a single loop reads its pipe, passes complete
 * lines to parseProgress and watches the stop token. branches and clone take the same mutex before
 * they contact the remote, so one service object does one such job at a time. Git's own words
 * reach a failure only through safeDetail.
 */
#include "VelmarRuntime/GitCloneService.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/ChildProcess.h"

namespace fs = std::filesystem;

namespace VelmarRuntime {

namespace {

bool hasControlOrFormat(std::string_view text) {
    return VelmarCore::containsScalar(text, VelmarCore::isControlOrFormat);
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes outside ASCII.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool asciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct URLParts {
    std::string scheme;
    std::string authority;
    std::string path;
};

std::optional<URLParts> splitURL(std::string_view text) {
    const auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    for (char c : text.substr(0, sep))
        if (!asciiAlnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    URLParts parts{lower(text.substr(0, sep)), {}, {}};
    auto rest = text.substr(sep + 3);
    const auto slash = rest.find('/');
    parts.authority = std::string(rest.substr(0, slash));
    parts.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    return parts;
}

// Accepts https, ssh and file addresses without query, fragment or password. A file address must
// have no user, an empty host or "localhost", and an absolute path; the other two need a host and
// a path beyond "/".
bool validURL(const URLParts& url) {
    if (url.scheme != "https" && url.scheme != "ssh" && url.scheme != "file") return false;
    if (url.path.find_first_of("?#") != std::string::npos || url.authority.find_first_of("?#") != std::string::npos)
        return false;
    std::string host = url.authority;
    std::optional<std::string> user;
    // Splits at the last "@", so an earlier one stays in the user part and does not end up in the
    // host.
    if (const auto at = host.rfind('@'); at != std::string::npos) {
        user = host.substr(0, at);
        host = host.substr(at + 1);
        if (user->find(':') != std::string::npos) return false;  // a password
    }
    if (url.scheme == "file") {
        if (user) return false;
        if (!host.empty() && lower(host) != "localhost") return false;
        return url.path.starts_with("/");
    }
    // A bracketed IPv6 host contains colons of its own, so it is not cut at the first colon as
    // "host:22" is below.
    if (host.starts_with('[')) {
        if (host.find(']') == std::string::npos) return false;
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    if (host.empty() || host.starts_with('-')) return false;
    return !url.path.empty() && url.path != "/";
}

// host:path, the host part without "/" and with at most one "@".
std::optional<std::string> scpPath(std::string_view text) {
    // "::" is git's notation for a remote helper, as in "transport::address", and not a host with
    // a path.
    if (text.find("::") != std::string_view::npos) return std::nullopt;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto host = text.substr(0, colon);
    const auto path = text.substr(colon + 1);
    if (path.empty()) return std::nullopt;
    if (std::count(host.begin(), host.end(), '@') > 1) return std::nullopt;
    for (char c : host)
        if (!asciiAlnum(c) && c != '.' && c != '-' && c != '_' && c != '@') return std::nullopt;
    std::size_t start = 0;
    // Checks the pieces around "@" one by one: "git@host" gives "git" and "host". The "<=" lets a
    // trailing "@" produce an empty last piece, so "git@" is refused just like "@host".
    while (start <= host.size()) {
        const auto at = host.find('@', start);
        const auto piece = host.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (piece.empty() || piece.starts_with('-')) return std::nullopt;
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return std::string(path);
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    // An empty search text matches everywhere, and the loop below would never end.
    if (what.empty()) return text;
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        // Continues behind the inserted text, so a replacement that contains the search text is
        // not replaced again.
        at += with.size();
    }
    return text;
}

// "https://user@host" and "ssh://user@host" with the user hidden.
std::string redactUsers(std::string text) {
    std::size_t at = 0;
    while ((at = text.find("://", at)) != std::string::npos) {
        std::size_t start = at;
        while (start > 0 && asciiAlnum(text[start - 1])) --start;
        // The backward walk stops at the first character that is no letter or digit, so "git+ssh"
        // arrives here as "ssh". Comparing the end also covers a scheme with other letters stuck
        // to its front.
        const auto scheme = lower(std::string_view(text).substr(start, at - start));
        const std::size_t authority = at + 3;
        at = authority;
        if (!scheme.ends_with("https") && !scheme.ends_with("ssh")) continue;
        std::size_t end = authority;
        while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '\n' && text[end] != '\'' &&
               text[end] != '"')
            ++end;
        // Searches backwards from the end of the authority, which hides a user that itself
        // contains "@". The search can run past the start of the authority, so a hit before it is
        // discarded on the next line.
        const auto atSign = text.rfind('@', end == 0 ? 0 : end - 1);
        if (atSign == std::string::npos || atSign < authority) continue;
        text.replace(authority, atSign - authority, "[redacted]");
        at = authority + 10;
    }
    return text;
}


// Only the haystack is lowered, so the needles have to be written in lower case.
bool containsFolded(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    const auto folded = lower(haystack);
    return std::any_of(needles.begin(), needles.end(), [&](auto n) { return folded.find(n) != std::string::npos; });
}

// Stops git and the helpers it started (its process group), so that none of
// them writes into the staging folder once it is being removed.
void sendStop(pid_t pid) {
    ::kill(-pid, SIGTERM);
    // The negative pid in the signals addresses a process group, which works because clone starts
    // git as the leader of its own group.
    bool reaped = false;
    // 100 rounds of 10 ms give git about one second to end by itself.
    for (int i = 0; i < 100 && !reaped; ++i) {
        reaped = ::waitpid(pid, nullptr, WNOHANG) == pid;
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);
    // SIGKILL has gone to the whole group by now, even where git ended in time, because its
    // helpers can outlive it. What remains is to reap a git that needed the kill.
    if (reaped) return;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Removes the staging folder, again while git's helpers still let go of it.
void removeStaging(const fs::path& staging) {
    // 50 attempts 20 ms apart, so about one second; after that the folder is left behind without a
    // report.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::error_code ec;
        fs::remove_all(staging, ec);
        // Asks the disk whether the folder is gone instead of relying on the result of remove_all,
        // which can fail while a helper still adds files.
        if (!fs::exists(fs::symlink_status(staging, ec))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

GitCloneService::GitCloneService(fs::path gitExecutable) : git_(std::move(gitExecutable)) {}

// Accepts an absolute path, a valid URL or the host:path form. It judges the text alone and does
// not look whether the repository exists. A relative path such as "./app" has no colon and is
// refused.
bool GitCloneService::validateRepository(std::string_view repository) {
    // Git would take a leading "-" for an option.
    if (repository.empty() || repository.starts_with('-')) return false;
    if (trimWhitespaceAndNewlines(repository) != repository) return false;
    if (hasControlOrFormat(repository)) return false;
    if (repository.starts_with('/')) return true;
    if (auto url = splitURL(repository)) return validURL(*url);
    if (repository.find("://") != std::string_view::npos) return false;
    return scpPath(repository).has_value();
}

// Takes the last non-empty part of the path without ".git": "git@host:team/app.git" and
// "/srv/app.git/" both give "app". Returns nothing where the repository is invalid or the part
// makes no usable folder name.
std::optional<std::string> GitCloneService::suggestedDirectoryName(std::string_view repository) {
    if (!validateRepository(repository)) return std::nullopt;
    std::string path;
    if (repository.starts_with('/'))
        path = std::string(repository);
    else if (auto url = splitURL(repository))
        path = url->path;
    else
        path = scpPath(repository).value_or("");
    std::string last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        auto piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty()) last = piece;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (last.ends_with(".git")) last.resize(last.size() - 4);
    // A part that was just ".git" is empty by now and is refused here.
    if (last.empty() || last == "." || last == ".." || last.starts_with('-')) return std::nullopt;
    if (last.find_first_of(":\\") != std::string::npos || hasControlOrFormat(last)) return std::nullopt;
    return last;
}

// Makes git's output fit to show: the address and user names are masked, control characters
// dropped, the error lines picked out and the end kept within detailLimit. The result is never
// empty, since a fixed sentence stands in.
std::string GitCloneService::safeDetail(std::string_view output, std::string_view repository) {
    std::string text = replaceAll(std::string(output), "\r\n", "\n");
    std::replace(text.begin(), text.end(), '\r', '\n');
    // Runs before redactUsers, which would change the user inside the address so that the literal
    // text no longer matched.
    if (!repository.empty()) text = replaceAll(std::move(text), repository, "[repository]");
    text = redactUsers(std::move(text));
    std::string clean;
    clean.reserve(text.size());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        const auto begin = i;
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        // U8_NEXT sets a negative value for malformed UTF-8 and still moves on, so broken bytes
        // are left out and the loop makes progress.
        if (c < 0) continue;
        if (c != '\t' && c != '\n' && (u_charType(c) == U_CONTROL_CHAR)) continue;
        clean.append(text, static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
    }
    std::vector<std::string> lines, marked;
    std::size_t start = 0;
    while (start <= clean.size()) {
        const auto nl = clean.find('\n', start);
        lines.push_back(clean.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    for (const auto& line : lines)
        if (line.find("fatal:") != std::string::npos || line.find("error:") != std::string::npos) marked.push_back(line);
    std::string joined;
    // Lines with "fatal:" or "error:" push out all others; without such a line the whole output is
    // kept.
    for (const auto& line : marked.empty() ? lines : marked) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    auto result = VelmarCore::lastCharacters(trimWhitespaceAndNewlines(joined), detailLimit);
    // The cut to the last characters can land in whitespace, so the text is trimmed once more.
    result = trimWhitespaceAndNewlines(result);
    return result.empty() ? "The Git command did not complete." : result;
}

// Recognises failures by phrases in the output, and only the general kind carries git's text.
// Credential phrases are looked for first, so they win where both groups occur.
GitCloneFailure GitCloneService::classify(std::string_view output, std::string_view repository) {
    if (containsFolded(output, {"authentication failed", "could not read username", "could not read password",
                                "permission denied (publickey", "terminal prompts disabled",
                                "host key verification failed", "invalid username or password"}))
        return GitCloneFailure::of(GitCloneFailure::Kind::authentication);
    // macOS prints these when its developer tools are missing, so git itself never ran.
    if (containsFolded(output, {"xcrun: error", "no developer tools", "invalid active developer path"}))
        return GitCloneFailure::of(GitCloneFailure::Kind::gitUnavailable);
    return GitCloneFailure::of(GitCloneFailure::Kind::failed, safeDetail(output, repository));
}

// Reads one progress line: "Receiving objects:  42% (42/100)" gives the receiving phase and 0.42.
// A known phase without a percentage has no fraction, and a line that starts with none of the
// phrases gives nothing.
std::optional<GitCloneProgress> GitCloneService::parseProgress(std::string_view line) {
    if (line.starts_with("remote: ")) line.remove_prefix(8);
    struct Word {
        std::string_view text;
        GitClonePhase phase;
    };
    static constexpr Word words[] = {
        {"Enumerating objects", GitClonePhase::counting}, {"Counting objects", GitClonePhase::counting},
        {"Compressing objects", GitClonePhase::compressing}, {"Receiving objects", GitClonePhase::receiving},
        {"Resolving deltas", GitClonePhase::resolving}, {"Updating files", GitClonePhase::checkingOut},
        {"Checking out files", GitClonePhase::checkingOut},
    };
    for (const auto& w : words) {
        if (!line.starts_with(w.text)) continue;
        GitCloneProgress progress{w.phase, std::nullopt};
        const auto percent = line.find('%');
        if (percent != std::string_view::npos) {
            // Walks back from "%" over the digits, so the amount of space before the number does
            // not matter.
            std::size_t digits = percent;
            while (digits > 0 && line[digits - 1] >= '0' && line[digits - 1] <= '9') --digits;
            if (digits < percent) {
                const int value = std::atoi(std::string(line.substr(digits, percent - digits)).c_str());
                progress.fraction = std::clamp(value, 0, 100) / 100.0;
            }
        }
        return progress;
    }
    return std::nullopt;
}

// Reads the tab-separated lines of "ls-remote --symref": "ref: refs/heads/main", tab, "HEAD" names
// the default, and an object id, tab, "refs/heads/main" names a branch. Other lines are skipped.
// The set sorts the names and drops duplicates.
GitRemoteBranches GitCloneService::parseRemoteBranches(std::string_view output) {
    std::set<std::string> names;
    std::optional<std::string> head;
    std::size_t start = 0;
    while (start <= output.size()) {
        const auto nl = output.find('\n', start);
        auto line = output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? output.size() + 1 : nl + 1;
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const auto left = line.substr(0, tab);
        const auto ref = line.substr(tab + 1);
        if (left.starts_with("ref: ")) {
            // "ref: " has 5 characters and "refs/heads/" has 11, so the name starts at 16.
            if (ref == "HEAD" && left.substr(5).starts_with("refs/heads/")) head = std::string(left.substr(16));
            continue;
        }
        // The range of 40 to 64 hex digits covers SHA-1 and SHA-256 object ids.
        if (left.size() < 40 || left.size() > 64 ||
            !std::all_of(left.begin(), left.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            continue;
        if (ref.starts_with("refs/heads/") && ref.size() > 11) names.emplace(ref.substr(11));
    }
    GitRemoteBranches result;
    result.names.assign(names.begin(), names.end());
    // HEAD can point to a branch that has no commits yet and is not listed, so the default is set
    // only when its name was found too.
    if (head && names.count(*head)) result.defaultBranch = head;
    return result;
}

// Leaves the naming rules to git, with five seconds to answer; a git that does not run or times
// out makes the name invalid. The leading "-" is tested here because the "refs/heads/" prefix
// hides it from git, while clone passes the bare name.
bool GitCloneService::validBranchName(const std::string& name) const {
    if (name.empty() || name.starts_with('-') || hasControlOrFormat(name)) return false;
    auto checked = git_.execute(
        GitRun::on(std::nullopt, {"check-ref-format", "refs/heads/" + name}, std::chrono::seconds(5), 4096));
    return checked && !checked->timedOut && checked->exitCode == 0;
}

std::expected<GitRemoteBranches, GitCloneFailure> GitCloneService::branches(const std::string& repository,
                                                                            std::stop_token stop) {
    using Kind = GitCloneFailure::Kind;
    if (!validateRepository(repository)) return std::unexpected(GitCloneFailure::of(Kind::invalidURL));
    if (!VelmarPlatform::isExecutableFile(git_.executable())) return std::unexpected(GitCloneFailure::of(Kind::gitUnavailable));
    std::scoped_lock lock(mutex_);
    // Waiting for the mutex can take as long as another clone, so a stop is looked for again
    // before git starts.
    if (stop.stop_requested()) return std::unexpected(GitCloneFailure::of(Kind::cancelled));
    // The "--" ends the options, and the two patterns limit the answer to HEAD and the branches.
    auto outcome = git_.execute(GitRun::on(std::nullopt, {"ls-remote", "--symref", "--", repository, "HEAD", "refs/heads/*"},
                                           GitCommand::unbounded, static_cast<std::int64_t>(branchListingLimit),
                                           GitAccess::remote),
                                stop);
    // Tested before the outcome, so that a command broken off by the stop is reported as cancelled
    // and not as a git failure.
    if (stop.stop_requested()) return std::unexpected(GitCloneFailure::of(Kind::cancelled));
    if (!outcome) return std::unexpected(GitCloneFailure::of(Kind::gitUnavailable));
    if (outcome->timedOut) return std::unexpected(GitCloneFailure::of(Kind::failed, "The Git command did not complete."));
    if (outcome->output.size() > branchListingLimit)
        return std::unexpected(
            GitCloneFailure::of(Kind::failed, "The Git branch listing exceeded the supported output size."));
    if (outcome->exitCode != 0) return std::unexpected(classify(outcome->errorOutput + outcome->output, repository));
    return parseRemoteBranches(outcome->output);
}

// Returns the path of the new checkout, or a failure with nothing placed at the destination. It
// blocks until git has ended, and progress is called on the calling thread while the mutex is
// held.
std::expected<fs::path, GitCloneFailure> GitCloneService::clone(const std::string& repository,
                                                                const fs::path& destination,
                                                                const std::optional<std::string>& branch,
                                                                Progress progress, std::stop_token stop) {
    using Kind = GitCloneFailure::Kind;
    if (!validateRepository(repository)) return std::unexpected(GitCloneFailure::of(Kind::invalidURL));
    if (branch && !validBranchName(*branch))
        return std::unexpected(GitCloneFailure::of(Kind::failed, "The selected branch name is invalid."));
    auto target = destination;
    // "/work/app/" has no file name, so its trailing slash is taken off until "app" can be read.
    // The comparison with the parent ends the loop at "/".
    while (target.has_filename() == false && target.has_parent_path() && target != target.parent_path())
        target = target.parent_path();
    const auto name = target.filename().string();
    if (name.empty() || name == "/" || name == "." || name == "..")
        return std::unexpected(GitCloneFailure::of(Kind::invalidDestination));
    std::error_code ec;
    // canonical fails when the parent folder does not exist. An empty parent, as for plain "app",
    // means the current folder.
    const auto parent = fs::canonical(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec);
    if (ec || !fs::is_directory(parent, ec) || ::access(parent.c_str(), W_OK | X_OK) != 0)
        return std::unexpected(GitCloneFailure::of(Kind::invalidDestination));
    const auto final = parent / name;
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing too. The check spares a
    // useless download; the rename at the end is what decides.
    if (::lstat(final.c_str(), &st) == 0 || ::lstat(target.c_str(), &st) == 0)
        return std::unexpected(GitCloneFailure::of(Kind::destinationExists));
    if (!VelmarPlatform::isExecutableFile(git_.executable())) return std::unexpected(GitCloneFailure::of(Kind::gitUnavailable));

    std::scoped_lock lock(mutex_);
    std::optional<GitCloneProgress> last;
    auto report = [&](GitCloneProgress p) {
        // Git repeats lines with the same percentage, and such repeats are not passed on.
        if (last && *last == p) return;
        last = p;
        if (progress) progress(p);
    };
    report({GitClonePhase::connecting, std::nullopt});
    if (stop.stop_requested()) return std::unexpected(GitCloneFailure::of(Kind::cancelled));

    // Staging lies in the destination's parent because a rename cannot cross file systems. mkdtemp
    // writes the chosen name into this string.
    std::string pattern = (parent / ".velmarix-clone-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(GitCloneFailure::of(Kind::invalidDestination));
    const fs::path staging = pattern;
    const fs::path checkout = staging / "checkout";
    // Removes staging on every return from here on. After success the checkout has already moved
    // out, so only the leftover folder goes.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { removeStaging(path); }
    } cleanup{staging};

    // These are git's general options and have to stand before the "clone" command.
    auto args = GitCommand::options(GitAccess::remote);
    args.push_back("clone");
    args.push_back("--progress");
    if (branch) {
        args.push_back("--branch");
        args.push_back(*branch);
    }
    args.push_back("--");
    args.push_back(repository);
    args.push_back(checkout.string());

    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) return std::unexpected(GitCloneFailure::of(Kind::failed, "The Git command did not complete."));
    // With /dev/null as input, a read from standard input gets end of file at once instead of
    // waiting for an answer.
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Output and errors share one pipe because git writes its progress to standard error. The
    // separate process group is what sendStop signals.
    auto started = startChildProcess(git_.executable().string(), args, GitCommand::environment(GitAccess::remote),
                                     staging.string(), input, pipeFDs[1], pipeFDs[1],
                                     /*ownProcessGroup=*/true);
    ::close(pipeFDs[1]);
    if (input >= 0) ::close(input);
    // The parent's write end is closed by now; left open, it would keep the read loop from ever
    // seeing end of file.
    if (!started) {
        ::close(pipeFDs[0]);
        return std::unexpected(GitCloneFailure::of(Kind::gitUnavailable));
    }
    const pid_t pid = *started;
    std::string output, pending;
    bool cancelled = false;
    for (;;) {
        if (stop.stop_requested()) {
            cancelled = true;
            sendStop(pid);
            break;
        }
        pollfd fd{pipeFDs[0], POLLIN, 0};
        // Waits at most 50 ms, so a stop is noticed soon even while git prints nothing.
        const int ready = ::poll(&fd, 1, 50);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[8192];
        const auto n = ::read(pipeFDs[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
        // Keeps the last 262144 bytes, which bounds memory in a long clone and preserves the end,
        // where git reports its errors.
        if (output.size() > 262144) output.erase(0, output.size() - 262144);
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t cut;
        // Git redraws progress with "\r" and ends lines with "\n", so either one completes a line.
        // An unfinished rest stays in `pending` for the next read.
        while ((cut = pending.find_first_of("\r\n")) != std::string::npos) {
            if (auto p = parseProgress(std::string_view(pending).substr(0, cut))) report(*p);
            pending.erase(0, cut + 1);
        }
    }
    ::close(pipeFDs[0]);
    int status = 0;
    // After a cancel, sendStop has already waited for git.
    if (!cancelled) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A stop that arrives after git has ended still counts, as nothing has reached the destination
    // yet.
    if (cancelled || stop.stop_requested()) return std::unexpected(GitCloneFailure::of(Kind::cancelled));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(classify(output, repository));
    report({GitClonePhase::finishing, std::nullopt});
    // Into place only now, and never over something that appeared meanwhile.
    if (!VelmarPlatform::renameExclusively(AT_FDCWD, checkout.c_str(), AT_FDCWD, final.c_str())) {
        if (errno == EEXIST || errno == ENOTEMPTY) return std::unexpected(GitCloneFailure::of(Kind::destinationExists));
        return std::unexpected(GitCloneFailure::of(Kind::invalidDestination));
    }
    // Built from the resolved parent, so it can differ from the path passed in where that led
    // through links.
    return final;
}

}  // namespace VelmarRuntime
