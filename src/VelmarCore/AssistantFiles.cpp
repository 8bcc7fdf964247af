#include "VelmarCore/AssistantFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/FileSystem.h"

namespace VelmarCore::AssistantFiles {

namespace {

AssistantFileError errnoError(int code, std::string_view what, const std::filesystem::path& path) {
    return AssistantFileError::system(code, std::string(what) + " " + path.string() + ": " + std::strerror(code));
}

std::filesystem::path normalized(const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    // "/a/b/" names the same folder as "/a/b".
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
}

bool writeAll(int fd, std::string_view data, int& error) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Rename that never replaces: the exclusive rename, or a hard link where the
// file system lacks it.
bool renameExclusively(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

std::filesystem::path root(const UUID& sessionID) { return PersonaConversation::directory(sessionID) / "assistant"; }

AssistantResult<> prepareDirectory(const std::filesystem::path& path) {
    if (auto made = VelmarPlatform::createDirectories(path, 0700); !made)
        return std::unexpected(AssistantFileError::system(made.error().code, made.error().message));
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(AssistantStorageError::invalidFile);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
        return std::unexpected(AssistantStorageError::invalidFile);
    return {};
}

AssistantResult<FileDescriptor> handle(const std::filesystem::path& path, int flags) {
    FileDescriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(AssistantStorageError::unavailable);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 ||
        !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return std::unexpected(AssistantStorageError::invalidFile);
    return fd;
}

AssistantResult<std::string> bytes(const std::filesystem::path& path, std::int64_t maximum) {
    auto fd = handle(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    off_t size = ::lseek(fd->get(), 0, SEEK_END);
    if (size < 0) return std::unexpected(errnoError(errno, "seek", path));
    if (maximum < 0 || size > maximum) return std::unexpected(AssistantStorageError::invalidFile);
    if (::lseek(fd->get(), 0, SEEK_SET) < 0) return std::unexpected(errnoError(errno, "seek", path));
    std::string out;
    out.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd->get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errnoError(errno, "read", path));
        if (n == 0) break;  // shrank meanwhile
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

AssistantResult<> writeData(std::string_view data, const std::filesystem::path& path, bool overwrite) {
    auto tmp = path.parent_path() / ("." + UUID::random().uuidString());
    FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(AssistantStorageError::invalidFile);
    struct Cleanup {
        FileDescriptor& fd;
        const std::filesystem::path& tmp;
        ~Cleanup() {
            fd.reset();
            ::unlink(tmp.c_str());
        }
    } cleanup{fd, tmp};
    int error = 0;
    if (!writeAll(fd.get(), data, error)) return std::unexpected(errnoError(error, "write", tmp));
    // The creation mode is subject to the umask; the file must end 0600.
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(AssistantStorageError::invalidFile);
    bool moved = overwrite ? ::rename(tmp.c_str(), path.c_str()) == 0 : renameExclusively(tmp, path);
    if (!moved) return std::unexpected(AssistantStorageError::invalidFile);
    return {};
}

AssistantResult<> append(const AssistantEvent& event, const std::filesystem::path& journal) {
    auto fd = handle(journal, O_WRONLY | O_APPEND | O_CREAT);
    if (!fd) return std::unexpected(fd.error());
    std::string line = encodeJSON(event.toJSON());
    if (line.size() > maximumRecordBytes) return std::unexpected(AssistantStorageError::invalidFile);
    line.push_back('\n');
    ssize_t n;
    do {
        n = ::write(fd->get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(errnoError(errno, "append to", journal));
    if (static_cast<std::size_t>(n) != line.size()) return std::unexpected(errnoError(EIO, "append to", journal));
    return {};
}

AssistantResult<AssistantEventBatch> events(const std::filesystem::path& journal, std::uint64_t offset) {
    auto fd = handle(journal, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    off_t end = ::lseek(fd->get(), 0, SEEK_END);
    if (end < 0) return std::unexpected(errnoError(errno, "seek", journal));
    auto size = static_cast<std::uint64_t>(end);
    std::uint64_t start = (size > maximumJournalChunk && offset == 0) ? size - maximumJournalChunk
                                                                      : std::min(offset, size);
    std::string chunk;
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(maximumJournalChunk, size - start)));
    std::size_t got = 0;
    while (got < chunk.size()) {
        ssize_t n = ::pread(fd->get(), chunk.data() + got, chunk.size() - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errnoError(errno, "read", journal));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    chunk.resize(got);
    std::string_view view(chunk);
    if (start != 0 && offset == 0) {
        // The chunk begins inside a line.
        if (auto lf = view.find('\n'); lf != std::string_view::npos) {
            view.remove_prefix(lf + 1);
            start += lf + 1;
        }
    }
    AssistantEventBatch batch;
    auto last = view.rfind('\n');
    if (last == std::string_view::npos) {
        batch.offset = start;
        return batch;
    }
    std::string_view complete = view.substr(0, last + 1);
    std::size_t pos = 0;
    while (pos < complete.size()) {
        std::size_t lf = complete.find('\n', pos);
        std::string_view line = complete.substr(pos, lf - pos);
        pos = lf + 1;
        if (line.empty() || line.size() > maximumRecordBytes) continue;
        if (auto event = decodeText<AssistantEvent>(line)) batch.events.push_back(std::move(*event));
    }
    batch.offset = start + complete.size();
    return batch;
}

AssistantResult<AssistantLaunchInfo> launch(const UUID& sessionID, const UUID& projectID,
                                            const std::optional<std::filesystem::path>& givenRoot) {
    auto folder = givenRoot.value_or(root(sessionID));
    auto info = read<AssistantLaunchInfo>(folder / "current.json", maximumRecordBytes);
    if (!info) return std::unexpected(info.error());
    auto directory = normalized(std::filesystem::path(info->directory));
    bool accepted = info->sessionID == sessionID && info->projectID == projectID &&
                    (info->harnessID == "claude" || info->harnessID == "codex") &&
                    directory.parent_path() == normalized(folder) &&
                    directory.filename() == info->launchID.lowercaseString();
    if (!accepted) return std::unexpected(AssistantStorageError::invalidFile);
    return std::move(*info);
}

AssistantResult<UUID> send(const AssistantCommand& command, const AssistantLaunchInfo& info) {
    if (command.launchID != info.launchID || !command.isValid())
        return std::unexpected(AssistantStorageError::invalidCommand);
    std::filesystem::path directory(info.directory);
    struct stat st {};
    if (::lstat((directory / "active").c_str(), &st) != 0) return std::unexpected(AssistantStorageError::unavailable);
    auto written = write(command, directory / "commands" / (command.id.lowercaseString() + ".json"), false);
    if (!written) return std::unexpected(written.error());
    return command.id;
}

}  // namespace VelmarCore::AssistantFiles
