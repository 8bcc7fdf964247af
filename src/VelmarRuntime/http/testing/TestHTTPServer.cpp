/*
 * Runs a small HTTP/1.1 server on loopback ports and builds the scripted answers and the
 * certificate that tests give it. One thread polls the listeners and a wake-up pipe; each accepted
 * connection gets its own thread, which reads one request, records it, finds the handler by method
 * and path, sends the reply and closes. The routes, the request log and the list of open
 * connections share one mutex, which is not held while a handler runs. Shutdown wakes and joins
 * the acceptor, shuts the open sockets down and then joins the workers.
 */
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace VelmarHTTPTesting {

// One accepted socket, plain or under TLS.
struct TestHTTPServer::Connection {
    // Not closed by the destructor: serve() closes it under the server's lock, together with its
    // removal from connections_.
    int fd = -1;
    SSL* ssl = nullptr;

    ~Connection() {
        if (ssl) SSL_free(ssl);
    }
    ssize_t receive(char* buffer, std::size_t size) {
        if (!ssl) return ::recv(fd, buffer, size, 0);
        const int n = SSL_read(ssl, buffer, static_cast<int>(size));
        return n > 0 ? n : -1;
    }
    bool sendAll(std::string_view data) {
        while (!data.empty()) {
            // One call may send only part of the data, so the loop drops what went out and sends
            // the rest. MSG_NOSIGNAL makes a closed peer show up as an error return instead of a
            // SIGPIPE that would end the test program.
            ssize_t n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                            : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && !ssl && errno == EINTR) continue;
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
};

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

std::string ReceivedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return {};
}

Reply Reply::text(std::string body, int status, std::string contentType) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

Reply Reply::redirect(std::string location, int status) {
    Reply r = text("moved", status);
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

std::optional<TLSIdentity> makeSelfSignedIdentity(const std::filesystem::path& folder) {
    TLSIdentity identity{folder / "server.crt", folder / "server.key"};
    const std::string certificate = identity.certificate.string(), key = identity.key.string();
    // The program is started without a shell, so a folder with spaces needs no quoting. -nodes
    // leaves the key unencrypted, so the server can load it without a passphrase, and
    // subjectAltName holds the names that clients check.
    std::vector<std::string> arguments = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                          "-subj", "/CN=localhost", "-addext",
                                          "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out",
                                          certificate};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/usr/bin/openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return identity;
}

TestHTTPServer::TestHTTPServer(int ports, std::optional<TLSIdentity> tls) {
    if (tls) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (!context || SSL_CTX_use_certificate_chain_file(context, tls->certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (context) SSL_CTX_free(context);
            throw std::runtime_error("tls");
        }
        tls_ = context;
    }
    if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
    for (int i = 0; i < ports; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, which getsockname then reads back into ports_,
        // at the same index as its listener.
        address.sin_port = 0;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0)
            throw std::runtime_error("listen");
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        listeners_.push_back(fd);
        ports_.push_back(ntohs(address.sin_port));
    }
    // Started last: the acceptor reads listeners_ and ports_ without the lock, so both must be
    // complete. Clients may connect before it runs, since the sockets already listen and
    // connections queue.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TestHTTPServer::~TestHTTPServer() {
    // The flag is set before the byte wakes poll(), which has no time-out. Joining the acceptor
    // first means that no connection or worker is added during the steps below.
    stopping_ = true;
    char byte = 0;
    [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
    acceptor_.join();
    {
        std::lock_guard guard(lock_);
        // Ends a receive that would otherwise block a worker. The lock is released before the
        // joins, since each worker takes it in finish(). A handler that waits on its own condition
        // is not woken by this, so held answers must be released first.
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_) w.join();
    for (int fd : listeners_) ::close(fd);
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void TestHTTPServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard guard(lock_);
    routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestHTTPServer::route(std::string method, std::string path, Reply reply) {
    route(std::move(method), std::move(path), [reply](const ReceivedRequest&) { return reply; });
}

std::string TestHTTPServer::url(std::string_view path, std::string_view host, int index) const {
    return (tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port(index)) + std::string(path);
}

std::vector<ReceivedRequest> TestHTTPServer::requests() const {
    std::lock_guard guard(lock_);
    return received_;
}

std::size_t TestHTTPServer::requestCount(std::string_view path) const {
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(
        std::count_if(received_.begin(), received_.end(), [&](const ReceivedRequest& r) { return r.path == path; }));
}

void TestHTTPServer::acceptLoop() {
    std::vector<pollfd> fds;
    for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
    // The pipe comes last, so that fds[i] and listeners_[i] stay the same socket.
    fds.push_back({wake_[0], POLLIN, 0});
    while (!stopping_) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds.back().revents) return;
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            int client = ::accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // The connection is listed before its thread starts, so finish() finds it there and
            // the destructor can shut it down. Finished threads stay in workers_ until the
            // destructor joins them.
            std::lock_guard guard(lock_);
            connections_.push_back(client);
            const int port = ports_[i];
            workers_.emplace_back([this, client, port] { serve(client, port); });
        }
    }
}

void TestHTTPServer::serve(int fd, int port) {
    Connection connection;
    connection.fd = fd;
    // Each return path runs this once. Removal and close happen under one lock, so the destructor
    // cannot shut down a descriptor number that was closed and given to another socket. Clearing
    // ssl keeps ~Connection from freeing it twice.
    auto finish = [&] {
        std::lock_guard guard(lock_);
        connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
        if (connection.ssl) {
            SSL_free(connection.ssl);
            connection.ssl = nullptr;
        }
        ::close(fd);
    };
    if (tls_) {
        connection.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        if (!connection.ssl || SSL_set_fd(connection.ssl, fd) != 1 || SSL_accept(connection.ssl) != 1) {
            ERR_clear_error();
            return finish();
        }
    }
    std::string buffer;
    char chunk[16'384];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = connection.receive(chunk, sizeof chunk);
        if (n <= 0) return finish();
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    ReceivedRequest request;
    request.port = port;
    const std::string head = buffer.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    // For "GET /a?x=1 HTTP/1.1" the target is "/a?x=1" and the path "/a"; without a '?', find
    // gives npos and the path is the whole target.
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    std::size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        auto end = head.find("\r\n", position);
        // The last field has no line end, since `head` stops before the blank line; position then
        // passes the size and ends the loop.
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(position, end - position);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        position = end + 2;
    }
    std::size_t bodyLength = 0;
    if (auto length = request.header("Content-Length"); !length.empty()) bodyLength = std::stoul(length);
    // Body bytes that came with the head are kept; only the rest is read. If the client closes
    // early, the request is handled with the shorter body.
    request.body = buffer.substr(headEnd + 4);
    while (request.body.size() < bodyLength) {
        ssize_t n = connection.receive(chunk, sizeof chunk);
        if (n <= 0) break;
        request.body.append(chunk, static_cast<std::size_t>(n));
    }

    Handler handler;
    {
        std::lock_guard guard(lock_);
        // Recorded before the handler runs, so a test can see a request whose answer is still
        // held. The handler is copied and called without the lock, so it may block or call route()
        // and requests().
        received_.push_back(request);
        if (auto it = routes_.find({request.method, request.path}); it != routes_.end()) handler = it->second;
    }
    Reply reply = handler ? handler(request) : Reply::text("not found", 404);

    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    // Chunked framing wins over sendLength. With neither, the closing of the connection marks the
    // end of the body.
    if (reply.chunked) out += "Transfer-Encoding: chunked\r\n";
    else if (reply.sendLength) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    bool ok = connection.sendAll(out);
    if (ok && request.method != "HEAD") {
        const std::size_t step = std::max<std::size_t>(1, reply.chunkSize);
        bool first = true;
        for (std::size_t offset = 0; ok && offset < reply.body.size() && !stopping_; offset += step) {
            const auto piece = std::string_view(reply.body).substr(offset, step);
            if (reply.chunked) {
                char size[32];
                // The size line is hexadecimal: a piece of 100 bytes is sent as "64", then the
                // data and a line end.
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                ok = connection.sendAll(size) && connection.sendAll(piece) && connection.sendAll("\r\n");
            } else {
                ok = connection.sendAll(piece);
            }
            if (first && reply.afterFirstChunk) reply.afterFirstChunk();
            first = false;
            if (reply.chunkDelay.count() > 0) std::this_thread::sleep_for(reply.chunkDelay);
        }
        if (ok && reply.chunked) connection.sendAll("0\r\n\r\n");
    }
    if (connection.ssl) SSL_shutdown(connection.ssl);
    ::shutdown(fd, SHUT_WR);
    // Drain until the client closes, so it reads the whole answer.
    pollfd p{fd, POLLIN, 0};
    // Closing with unread input can make the system reset the connection and drop data the client
    // has not read yet. Each wait lasts at most five seconds.
    while (!stopping_ && ::poll(&p, 1, 5'000) > 0 && ::recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
    finish();
}

struct HeldAnswers::State {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t arrived = 0;
    std::size_t held = 0;
    bool released = false;
};

HeldAnswers::HeldAnswers() : state_(std::make_shared<State>()) {}

TestHTTPServer::Handler HeldAnswers::handler(Reply reply) {
    // The handler keeps the state: a request after the test's end is simply answered.
    return [state = state_, reply](const ReceivedRequest&) {
        // wait() gives up the lock, so many requests can be held at once. `arrived` only grows,
        // while `held` falls as answers go. After release() the condition is already true and the
        // handler returns at once.
        std::unique_lock lock(state->lock);
        ++state->arrived;
        ++state->held;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
        --state->held;
        return reply;
    };
}

void HeldAnswers::release() {
    std::lock_guard lock(state_->lock);
    state_->released = true;
    state_->changed.notify_all();
}

std::size_t HeldAnswers::arrived() const {
    std::lock_guard lock(state_->lock);
    return state_->arrived;
}

std::size_t HeldAnswers::held() const {
    std::lock_guard lock(state_->lock);
    return state_->held;
}

bool HeldAnswers::waitForArrivals(std::size_t count, double seconds) const {
    std::unique_lock lock(state_->lock);
    // Arrivals before the call count too, since the condition is tested before the first wait.
    return state_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [&] { return state_->arrived >= count; });
}

}  // namespace VelmarHTTPTesting
