#pragma once
// The editor's only way to the disk, for one project root: it lists the
// project, reads one text file and writes one back without ever replacing a
// change another program made in the meantime. Every path is relative to
// the root; nothing below the root is reached through a symbolic link.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/Text.h"
#include "VelmarEditor/EditorFailure.h"

namespace VelmarEditor {

struct EditorFile {
    std::string path;
    std::string text;      // UTF-8, no byte-order mark, CR LF pairs as LF
    std::string revision;  // SHA-256 hex of the bytes as stored
    bool crlf = false;
    bool bom = false;
    bool operator==(const EditorFile&) const = default;
};

struct EditorFileEntry {
    std::string path;
    bool directory = false;
    const std::string& id() const { return path; }
    std::string name() const;
    VelmarCore::JSON toJSON() const;
    static std::expected<EditorFileEntry, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
    bool operator==(const EditorFileEntry&) const = default;
};

struct EditorFileIndex {
    std::vector<EditorFileEntry> entries;
    bool limited = false;
    bool operator==(const EditorFileIndex&) const = default;
};

// Where a save lets a test run another writer.
enum class EditorSavePoint {
    beforeExchange,      // the temporary file is written and the file checked once more
    afterExchange,       // the names are exchanged, the displaced content not yet read
    afterDisplacedRead,  // the displaced content was read
    beforeExchangeBack,  // a third writer's moment: the new bytes are checked, not yet moved back
};

class EditorFiles {
public:
    static constexpr std::uint64_t maximumBytes = 16'777'216;
    static constexpr std::size_t maximumEntries = 20'000;
    static constexpr std::size_t maximumFolderEntries = 30'000;
    static constexpr std::size_t maximumDepth = 23;
    static constexpr std::string_view temporaryPrefix = ".velmar-edit-";

    explicit EditorFiles(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }

    static bool valid(std::string_view path);
    static std::string digest(std::string_view bytes);

    EditorResult<EditorFileIndex> index(std::stop_token stop = {});
    EditorResult<EditorFile> read(std::string_view path);
    // Where the file's owner or group cannot be given to a new file, the
    // file itself is rewritten; `beforeInPlace` runs first (it puts the text
    // in recovery), and false from it stops the save with nothing changed.
    EditorResult<EditorFile> save(std::string_view path, std::string_view text, std::string_view expected, bool crlf,
                                  bool bom, const std::function<bool()>& beforeInPlace = {});

    // Tests only: runs at each point of a save, on the saving thread.
    void setSaveHook(std::function<void(EditorSavePoint)> hook);

private:
    struct Directory;
    // `resolved`: the root with its links resolved, when the caller has it.
    EditorResult<std::shared_ptr<Directory>> directory(std::string_view path, const std::string* resolved = nullptr) const;
    std::string resolvedRoot() const;
    EditorResult<std::pair<std::shared_ptr<Directory>, std::string>> parent(std::string_view path) const;
    EditorResult<EditorFile> saveLocked(std::string_view path, std::string_view text, std::string_view expected,
                                        bool crlf, bool bom, const std::function<bool()>& beforeInPlace);
    void at(EditorSavePoint point) const;

    std::mutex mutex_;
    std::filesystem::path root_;
    std::function<void(EditorSavePoint)> hook_;
};

// Decoding of stored bytes as the file service does it: BOM, UTF-8, CR LF.
struct EditorDecodedText {
    std::string text;
    bool crlf = false;
    bool bom = false;
};
EditorResult<EditorDecodedText> decodeEditorBytes(std::string_view bytes);
// The bytes a save stores for LF-only `text`.
std::string encodeEditorText(std::string_view text, bool crlf, bool bom);
// Well-formed UTF-8 (no overlong forms, surrogates or scalars past U+10FFFF).
using VelmarCore::isValidUTF8;

}  // namespace VelmarEditor
