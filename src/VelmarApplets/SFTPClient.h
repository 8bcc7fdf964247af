#pragma once
// A read-only SFTP client over the user's own ssh: one host, one request in
// flight, every exchange under a deadline on the monotonic clock, and
// cancellable from any thread. Used once: stopped or cancelled, it never
// connects again.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelmarApplets/SFTPPackets.h"
#include "VelmarApplets/SFTPRecords.h"

namespace VelmarApplets {

struct SFTPClientOptions {
    std::string sshProgram = "/usr/bin/ssh";
    double requestTimeout = 30;          // seconds for one request and its answer
    double authenticationTimeout = 120;  // seconds for the start-up, authentication included
};

class SFTPDiagnostics;

class SFTPClient {
public:
    SFTPClient(SFTPConnection connection, std::optional<std::string> askPassPath, std::optional<std::string> language,
               SFTPClientOptions options = {});
    virtual ~SFTPClient();
    SFTPClient(const SFTPClient&) = delete;
    SFTPClient& operator=(const SFTPClient&) = delete;

    SFTPResult<void> connect();
    SFTPResult<std::string> canonicalPath(const std::string& path);
    SFTPResult<SFTPAttributes> attributes(const std::string& path, bool followLinks);
    SFTPResult<std::vector<SFTPEntry>> list(const std::string& path, int maxEntries);
    SFTPResult<SFTPDownloadResult> download(const std::string& path, const std::string& destination,
                                            std::int64_t maxBytes,
                                            const std::function<void(std::int64_t)>& progress);
    // Any thread, any time; never waits for a running operation.
    void cancel();
    void close();

    const SFTPConnection& connection() const { return connection_; }
    const std::optional<std::string>& askPassPath() const { return askPassPath_; }
    const std::optional<std::string>& language() const { return language_; }
    bool isCancelled() const;
    bool isStopped() const;
    bool isConnected() const;
    // The ssh child while it runs (0 when none); for tests and diagnostics.
    pid_t processID() const;

private:
    using Deadline = double;  // seconds on the monotonic clock
    static double now();

    template <typename T, typename Body>
    SFTPResult<T> envelope(Body&& body);
    SFTPResult<SFTPPacketReader> request(std::uint8_t type, const std::vector<std::uint8_t>& payload,
                                         std::uint8_t expecting);
    SFTPResult<SFTPAttributes> pathAttributes(const std::string& path, bool followLinks);
    SFTPResult<SFTPAttributes> handleAttributes(const std::string& handle);
    // Empty optional: end of file.
    SFTPResult<std::optional<std::string>> read(const std::string& handle, std::uint64_t offset, std::uint32_t count);
    void closeHandle(const std::string& handle);
    SFTPResult<std::vector<SFTPEntry>> listBody(const std::string& path, int maxEntries);
    SFTPResult<SFTPDownloadResult> downloadBody(const std::string& path, const std::string& destination,
                                                std::int64_t maxBytes,
                                                const std::function<void(std::int64_t)>& progress);
    SFTPResult<void> writePacket(const std::vector<std::uint8_t>& payload, Deadline deadline);
    SFTPResult<std::vector<std::uint8_t>> readPacket(Deadline deadline);
    SFTPResult<void> readExactly(std::uint8_t* buffer, std::size_t count, Deadline deadline);
    SFTPResult<void> waitFor(int fd, short events, Deadline deadline);
    SFTPError connectionFailure();
    void shutdownLocked();
    void killLocked();  // caller holds stateLock_

    mutable std::recursive_mutex operationLock_;
    mutable std::mutex stateLock_;
    SFTPConnection connection_;
    std::optional<std::string> askPassPath_;
    std::optional<std::string> language_;
    SFTPClientOptions options_;
    pid_t process_ = 0;
    int input_ = -1;
    int output_ = -1;
    std::shared_ptr<SFTPDiagnostics> diagnostics_;
    bool cancelled_ = false;
    bool stopped_ = false;
    bool connected_ = false;
    bool selectedOnePasswordUnavailable_ = false;
    std::uint32_t nextRequestID_ = 0;
};

}  // namespace VelmarApplets
