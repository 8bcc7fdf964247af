#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests: scripted routes, chunked and
// slow answers, redirects, and several ports so that "127.0.0.1" and
// "localhost" name two origins. One response per connection. With a
// certificate it speaks TLS on every port instead.
#include <atomic>
#include <filesystem>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace VelmarHTTPTesting {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
    std::string method;
    std::string target;  // as sent, with the query
    std::string path;    // without the query
    HeaderFields headers;
    std::string body;
    int port = 0;
    std::string header(std::string_view name) const;  // first field of that name, any case
};

struct Reply {
    int status = 200;
    HeaderFields headers;
    std::string body;
    bool chunked = false;
    std::size_t chunkSize = 16'384;
    std::chrono::milliseconds chunkDelay{0};
    bool sendLength = true;  // off (and not chunked): the body ends with the connection
    // Called once the first piece of the body is on the wire.
    std::function<void()> afterFirstChunk;

    static Reply text(std::string body, int status = 200, std::string contentType = "text/plain");
    static Reply redirect(std::string location, int status = 302);
};

// A PEM certificate and its key.
struct TLSIdentity {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A self-signed certificate for "localhost" and 127.0.0.1, made by the
// openssl program in `folder`; nothing when openssl fails.
std::optional<TLSIdentity> makeSelfSignedIdentity(const std::filesystem::path& folder);

class TestHTTPServer {
public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    explicit TestHTTPServer(int ports = 2, std::optional<TLSIdentity> tls = std::nullopt);
    ~TestHTTPServer();
    TestHTTPServer(const TestHTTPServer&) = delete;
    TestHTTPServer& operator=(const TestHTTPServer&) = delete;

    void route(std::string method, std::string path, Handler handler);
    void route(std::string method, std::string path, Reply reply);

    int port(int index = 0) const { return ports_.at(static_cast<std::size_t>(index)); }
    // "http://<host>:<port of index><path>" ("https://" with TLS)
    std::string url(std::string_view path, std::string_view host = "127.0.0.1", int index = 0) const;

    std::vector<ReceivedRequest> requests() const;
    std::size_t requestCount(std::string_view path) const;

private:
    void acceptLoop();
    void serve(int fd, int port);
    struct Connection;

    void* tls_ = nullptr;  // the server's SSL_CTX
    std::vector<int> listeners_;
    std::vector<int> ports_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::vector<ReceivedRequest> received_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// Answers held until the test lets them go: a route whose handler waits for
// release() and counts the requests that reach it, so a test waits on a
// count, never on a clock. Going away releases every held answer.
class HeldAnswers {
public:
    HeldAnswers();
    ~HeldAnswers() { release(); }
    HeldAnswers(const HeldAnswers&) = delete;
    HeldAnswers& operator=(const HeldAnswers&) = delete;

    TestHTTPServer::Handler handler(Reply reply);
    // Lets every held answer and every later one go.
    void release();
    std::size_t arrived() const;
    std::size_t held() const;
    // Waits until `count` requests have arrived; false after `seconds`.
    bool waitForArrivals(std::size_t count, double seconds = 20) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace VelmarHTTPTesting
