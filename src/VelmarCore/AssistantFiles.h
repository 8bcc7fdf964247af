#pragma once
// The file exchange between the persona assistant bridge and the assistant
// view: private folders and files, command files, the JSON-lines event
// journal and the current launch record.
#include <fcntl.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/AssistantCommand.h"
#include "VelmarCore/AssistantEvent.h"
#include "VelmarCore/AssistantLaunchInfo.h"
#include "VelmarCore/AssistantStorageError.h"
#include "VelmarCore/FileDescriptor.h"

namespace VelmarCore {

template <typename T = void>
using AssistantResult = std::expected<T, AssistantFileError>;

struct AssistantEventBatch {
    std::vector<AssistantEvent> events;
    std::uint64_t offset = 0;  // where the next read starts
};

namespace AssistantFiles {

inline constexpr std::size_t maximumRecordBytes = 1048576;
inline constexpr std::size_t maximumJournalChunk = 8388608;

std::filesystem::path root(const UUID& sessionID);

// Creates the folder (and missing parents) with 0700, then accepts it only as
// a real folder of the user's with mode exactly 0700; nothing is repaired.
AssistantResult<> prepareDirectory(const std::filesystem::path& path);

// Opens a private file: regular, the user's, 0600, exactly one link, never
// through a symbolic link.
AssistantResult<FileDescriptor> handle(const std::filesystem::path& path, int flags);

// The whole content of a private file of at most `maximum` bytes.
AssistantResult<std::string> bytes(const std::filesystem::path& path, std::int64_t maximum);

// Writes `data` as a new private file through a hidden temporary file and a
// rename; without `overwrite` an existing file is never replaced.
AssistantResult<> writeData(std::string_view data, const std::filesystem::path& path, bool overwrite);

template <typename T>
AssistantResult<T> read(const std::filesystem::path& path, std::int64_t maximum) {
    auto data = bytes(path, maximum);
    if (!data) return std::unexpected(data.error());
    auto value = decodeText<T>(*data);
    if (!value) return std::unexpected(AssistantFileError::decoding(value.error().message));
    return std::move(*value);
}

template <typename T>
AssistantResult<> write(const T& record, const std::filesystem::path& path, bool overwrite) {
    auto prepared = prepareDirectory(path.parent_path());
    if (!prepared) return prepared;
    std::string json = encodeJSON(encode(record));
    if (json.size() > maximumRecordBytes) return std::unexpected(AssistantStorageError::invalidFile);
    return writeData(json, path, overwrite);
}

// Appends one event as one line, in a single write.
AssistantResult<> append(const AssistantEvent& event, const std::filesystem::path& journal);

// The complete lines after `offset` (at most 8 MiB per call; a first read of
// a larger journal starts at its last 8 MiB). A trailing unfinished line is
// left for the next call; oversized and undecodable lines are skipped.
AssistantResult<AssistantEventBatch> events(const std::filesystem::path& journal, std::uint64_t offset);

// The session's current launch from "current.json", checked against the
// session, the project and the assistant folder.
AssistantResult<AssistantLaunchInfo> launch(const UUID& sessionID, const UUID& projectID,
                                            const std::optional<std::filesystem::path>& root = std::nullopt);

// Places a command file for a running launch; returns the command's id.
AssistantResult<UUID> send(const AssistantCommand& command, const AssistantLaunchInfo& info);

}  // namespace AssistantFiles

}  // namespace VelmarCore
