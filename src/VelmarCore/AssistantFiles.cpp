/*
 * Moves records through private files and one append-only journal. Reads and appends go through
 * handle, which checks the descriptor it has just opened, while whole files go through writeData,
 * which gives them their final name by a rename. A sender first gets a checked launch record from
 * launch, then passes it to send, which places a command file in that launch's folder. A reader
 * calls events repeatedly and hands back the returned offset, so each call resumes after the last
 * complete line.
 */
#include "VelmarCore/AssistantFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Folder.h"

namespace VelmarCore::AssistantFiles {

namespace {

// Takes the code as an argument because building the text may change errno. A failed read of /s/j
// gives "read /s/j: " followed by the system's text for the code.
AssistantFileError errnoError(int code, std::string_view what, const std::filesystem::path& path) {
    return AssistantFileError::system(code, std::string(what) + " " + path.string() + ": " + std::strerror(code));
}

// Works on the text of the path alone and resolves no symbolic link. "/a/./b/" becomes "/a/b", so
// launch can compare folders by value; the root path keeps its slash.
std::filesystem::path normalized(const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    // "/a/b/" names the same folder as "/a/b".
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
}

}  // namespace

std::filesystem::path root(const UUID& sessionID) { return PersonaConversation::directory(sessionID) / "assistant"; }

AssistantResult<> prepareDirectory(const std::filesystem::path& path) {
    auto folder = VelmarPlatform::Folder(path, {.isPrivate = true, .create = true, .creationMode = 0700}).open();
    if (folder) {
        folder->sweepLeftovers();
        return {};
    }
    // Only this fault keeps its system code and message; other refusals become invalidFile.
    if (folder.error().fault == VelmarPlatform::FileFault::folderUnavailable)
        return std::unexpected(AssistantFileError::system(folder.error().code, folder.error().message));
    return std::unexpected(AssistantStorageError::invalidFile);
}

AssistantResult<FileDescriptor> handle(const std::filesystem::path& path, int flags) {
    // O_NONBLOCK keeps the open from hanging on a FIFO before its type can be checked, and
    // O_NOFOLLOW refuses a symbolic link as the last path component. The mode 0600 matters only
    // when flags contain O_CREAT.
    FileDescriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(AssistantStorageError::unavailable);
    struct stat st {};
    // Checked on the descriptor, not the path, so a file swapped in under the same name afterwards
    // is not the one that gets used.
    if (::fstat(fd.get(), &st) != 0 || !VelmarPlatform::isPrivateFileStatus(st))
        return std::unexpected(AssistantStorageError::invalidFile);
    return fd;
}

AssistantResult<std::string> bytes(const std::filesystem::path& path, std::int64_t maximum) {
    auto fd = handle(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(errnoError(errno, "inspect", path));
    // Must come before the cast below: -1 would turn into 18446744073709551615 and lift the limit.
    if (maximum < 0) return std::unexpected(AssistantStorageError::invalidFile);
    auto content = VelmarPlatform::readOpened(fd->get(), st, static_cast<std::uint64_t>(maximum), path);
    if (content) return std::move(*content);
    if (content.error().fault == VelmarPlatform::FileFault::readFailed)
        return std::unexpected(errnoError(content.error().code, "read", path));
    return std::unexpected(AssistantStorageError::invalidFile);
}

AssistantResult<> writeData(std::string_view data, const std::filesystem::path& path, bool overwrite) {
    // The folder must exist already, since create is false. The write template and
    // AssistantImages::store call prepareDirectory first.
    auto folder = VelmarPlatform::Folder(path.parent_path(), {.isPrivate = false, .create = false}).open();
    if (!folder) return std::unexpected(AssistantStorageError::invalidFile);
    // Flushed before the rename, so a crash never leaves an empty command or image.
    auto written = folder->write(path.filename().string(), data,
                                 {.mode = 0600,
                                  .exclusive = !overwrite,
                                  .synchronize = true,
                                  .temporary = VelmarPlatform::TemporaryNaming::hiddenUppercaseUUID,
                                  .checkExisting = false});
    if (written) return {};
    // Write errors pass on; a refused temporary file or rename is an invalid file.
    if (written.error().fault == VelmarPlatform::FileFault::writeFailed)
        return std::unexpected(AssistantFileError::system(written.error().code, written.error().message));
    return std::unexpected(AssistantStorageError::invalidFile);
}

AssistantResult<> append(const AssistantEvent& event, const std::filesystem::path& journal) {
    auto fd = handle(journal, O_WRONLY | O_APPEND | O_CREAT);
    if (!fd) return std::unexpected(fd.error());
    std::string line = encodeJSON(event.toJSON());
    // Measured without the newline, just as events measures a line, so a record accepted here is
    // not skipped there for its size.
    if (line.size() > maximumRecordBytes) return std::unexpected(AssistantStorageError::invalidFile);
    line.push_back('\n');
    ssize_t n;
    do {
        // The global write, not the template of this namespace. O_APPEND puts the bytes at the
        // current end of the file, and a signal that arrives before anything is written only
        // repeats the call.
        n = ::write(fd->get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(errnoError(errno, "append to", journal));
    // A short write is reported as EIO and not continued, because a second write could land behind
    // a line from another writer.
    if (static_cast<std::size_t>(n) != line.size()) return std::unexpected(errnoError(EIO, "append to", journal));
    return {};
}

AssistantResult<AssistantEventBatch> events(const std::filesystem::path& journal, std::uint64_t offset) {
    auto fd = handle(journal, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    off_t end = ::lseek(fd->get(), 0, SEEK_END);
    if (end < 0) return std::unexpected(errnoError(errno, "seek", journal));
    auto size = static_cast<std::uint64_t>(end);
    // With offset 0 and a journal of 20971520 bytes, reading starts at 20971520 - 8388608 =
    // 12582912. An offset beyond the end is pulled back to the size, which gives an empty batch.
    std::uint64_t start = (size > maximumJournalChunk && offset == 0) ? size - maximumJournalChunk
                                                                      : std::min(offset, size);
    std::string chunk;
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(maximumJournalChunk, size - start)));
    std::size_t got = 0;
    while (got < chunk.size()) {
        ssize_t n = ::pread(fd->get(), chunk.data() + got, chunk.size() - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errnoError(errno, "read", journal));
        // The file became shorter after its size was taken; what was read so far is still used.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    chunk.resize(got);
    std::string_view view(chunk);
    if (start != 0 && offset == 0) {
        // The chunk begins inside a line.
        if (auto lf = view.find('\n'); lf != std::string_view::npos) {
            view.remove_prefix(lf + 1);
            // Moves with the view, because the returned offset is counted from start.
            start += lf + 1;
        }
    }
    AssistantEventBatch batch;
    auto last = view.rfind('\n');
    // Without a newline there is no complete line yet, so the offset stays at start and the next
    // call reads these bytes again.
    if (last == std::string_view::npos) {
        batch.offset = start;
        return batch;
    }
    std::string_view complete = view.substr(0, last + 1);
    std::size_t pos = 0;
    while (pos < complete.size()) {
        // Always finds a newline, because complete ends with one. For "a\nb\nc" complete is the
        // first 4 bytes, the loop sees "a" and "b", and the offset grows by 4, leaving "c" for
        // later.
        std::size_t lf = complete.find('\n', pos);
        std::string_view line = complete.substr(pos, lf - pos);
        pos = lf + 1;
        if (line.empty() || line.size() > maximumRecordBytes) continue;
        if (auto event = decodeText<AssistantEvent>(line)) batch.events.push_back(std::move(*event));
    }
    // Counts skipped lines too, so a bad line is passed once and not met again.
    batch.offset = start + complete.size();
    return batch;
}

AssistantResult<AssistantLaunchInfo> launch(const UUID& sessionID, const UUID& projectID,
                                            const std::optional<std::filesystem::path>& givenRoot) {
    auto folder = givenRoot.value_or(root(sessionID));
    auto info = read<AssistantLaunchInfo>(folder / "current.json", maximumRecordBytes);
    if (!info) return std::unexpected(info.error());
    auto directory = normalized(std::filesystem::path(info->directory));
    // The record must name this session and project, a known harness, and a directory that is a
    // direct child of the folder, named after the launch id in lower case. send builds its paths
    // from that directory, so loosening this check widens where commands can be written.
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
    // Any entry named "active" counts as a running launch; its type and content are not looked at.
    if (::lstat((directory / "active").c_str(), &st) != 0) return std::unexpected(AssistantStorageError::unavailable);
    // With overwrite false, a second command with the same id fails and leaves the first file as
    // it was. The template also prepares the "commands" folder.
    auto written = write(command, directory / "commands" / (command.id.lowercaseString() + ".json"), false);
    if (!written) return std::unexpected(written.error());
    return command.id;
}

}  // namespace VelmarCore::AssistantFiles
