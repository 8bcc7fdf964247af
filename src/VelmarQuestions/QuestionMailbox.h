#pragma once
// The private folder through which agents' question requests reach the
// application and its replies go back. Both sides poll; there are no locks:
// request and heartbeat files are replaced by atomic renames and a reply
// appears through one exclusive rename, which never replaces an earlier reply.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelmarPlatform/Folder.h"
#include "VelmarQuestions/QuestionRequest.h"

namespace VelmarQuestions {

struct QuestionMailboxError {
    enum class Kind {
        fileReadNoPermission,  // the folder is not the user's private folder
        fileReadCorruptFile,   // not a regular file, too large, or an invalid request
        fileReadNoSuchFile,    // the request cannot be answered (any more)
        fileWriteFileExists,   // a reply is there already
        system,                // a file-system error, passed on (`code` is errno)
        decoding,              // a JSON error, passed on
    };
    Kind kind = Kind::system;
    int code = 0;
    std::string message;

    bool operator==(Kind k) const { return kind == k; }
};

template <typename T = void>
using MailboxResult = std::expected<T, QuestionMailboxError>;

class QuestionMailbox {
public:
    static constexpr std::size_t maximumFileBytes = 65536;
    static constexpr double heartbeatInterval = 2;
    static constexpr double heartbeatFreshness = 8;

    using Clock = std::function<double()>;

    // "Questions" in the application-support folder.
    static std::filesystem::path defaultRoot();

    // Touches no file. The default clock is the system uptime.
    explicit QuestionMailbox(std::optional<std::filesystem::path> root = std::nullopt, Clock uptime = {});

    const std::filesystem::path& root() const { return root_; }

    MailboxResult<> heartbeat();
    bool appAvailable() const;
    MailboxResult<> publish(const QuestionRequest& request);
    MailboxResult<std::vector<QuestionRequest>> requests() const;
    MailboxResult<> reply(const QuestionRequest& request, const std::optional<Answers>& answers) const;
    std::optional<QuestionReply> response(const QuestionRequest& request) const;
    void remove(const QuestionRequest& request) const;

    static std::string requestFileName(const VelmarCore::UUID& id);
    static std::string replyFileName(const VelmarCore::UUID& id);

private:
    MailboxResult<VelmarPlatform::OpenFolder> prepare() const;
    template <typename T>
    MailboxResult<T> read(const VelmarPlatform::OpenFolder& folder, const std::string& name) const;
    template <typename T>
    MailboxResult<> write(const VelmarPlatform::OpenFolder& folder, const T& value, const std::string& name,
                          bool exclusive = false) const;

    std::filesystem::path root_;
    Clock uptime_;
    std::optional<double> lastHeartbeat_;
    mutable std::mutex mutex_;
};

}  // namespace VelmarQuestions
