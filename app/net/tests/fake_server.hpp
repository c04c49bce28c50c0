/*
 * Carries a request from a real socket to the test's handler and the reply back, keeping a record
 * the test can inspect. The constructor binds, learns its port and starts accept_loop, which hands
 * an accepted connection to serve on a new thread; serve parses it, runs the handler, records the
 * request, waits out the delay and writes the reply. mutex_ guards stopping_, workers_ and
 * received_, but the handler runs without it, so a handler that touches shared state must do its
 * own locking. The destructor sets stopping_, ends the acceptor and then joins the workers.
 */
#pragma once
// An HTTP/1.1 server on 127.0.0.1 with a system-chosen port, for tests of the service clients.
// Each connection is served on its own thread (so concurrent clients really overlap), answered by
// the test's handler and then closed. With a certificate and key it speaks TLS instead.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace net::testing {

struct Received {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;                                         // without the "?"
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
    std::string body;

    // The comparison is exact and the stored names are lower-case, so ask for "content-type", not
    // "Content-Type". With duplicates the first one sent wins; a missing header gives nullopt,
    // while one without a value gives an empty string.
    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return std::nullopt;
    }
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{
        0};                // waited before answering (cut short when the server stops)
    // The delay still applies first and the request is still recorded.
    bool hang_up = false;  // close the connection without any answer
};

class FakeServer {
  public:
    using Handler = std::function<Reply(const Received&)>;

    // A non-empty cert_file switches TLS on, and key_file must then name its private key in PEM
    // form. Throws std::runtime_error when the pair cannot be loaded or the port cannot be opened.
    explicit FakeServer(Handler handler, std::string cert_file = {}, std::string key_file = {})
        : handler_(std::move(handler)) {
        // OpenSSL writes to a socket the client already closed (after refusing the certificate).
        std::signal(SIGPIPE, SIG_IGN);
        if (!cert_file.empty()) {
            tls_ = SSL_CTX_new(TLS_server_method());
            if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, cert_file.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(tls_, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("fake server: cannot load the certificate");
        }
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 64) != 0)
            throw std::runtime_error("fake server: cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, since the loop needs the listening socket. Clients can connect as soon as
        // the constructor returns, because the kernel queues them until accept4 runs.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~FakeServer() {
        {
            // Changed under the lock so that a worker between testing stopping_ and going to sleep
            // cannot miss the notification.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        // The acceptor has to end first, as it is the one that adds to workers_.
        acceptor_.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            // Moved out so that the joins happen without the lock: a worker needs mutex_ to record
            // its request, and joining it while holding the lock would deadlock.
            workers.swap(workers_);
        }
        for (auto& t : workers)
            t.join();
        if (tls_) SSL_CTX_free(tls_);
    }

    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    std::string base() const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }

    // A copy, so it stays stable while workers run. Concurrent requests appear in the order their
    // handlers finished, not the order they arrived.
    std::vector<Received> requests() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

  private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;  // the listening socket was shut down
            std::lock_guard lock(mutex_);
            // A connection accepted while the destructor is starting is dropped here, so no worker
            // is added once stopping_ is set.
            if (stopping_) {
                ::close(fd);
                return;
            }
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    struct Conn {
        int fd;
        SSL* ssl = nullptr;
        long read(char* buf, size_t n) {
            return ssl ? SSL_read(ssl, buf, static_cast<int>(n)) : ::recv(fd, buf, n, 0);
        }
        bool write(const std::string& s) {
            size_t done = 0;
            while (done < s.size()) {
                const long n =
                    ssl ? SSL_write(ssl, s.data() + done, static_cast<int>(s.size() - done))
                        : ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
                if (n <= 0) return false;
                done += static_cast<size_t>(n);
            }
            return true;
        }
    };

    static std::string lower(std::string s) {
        // std::tolower is undefined for negative values other than EOF, which a plain char above
        // 0x7F can be.
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    void serve(int fd) {
        Conn conn{fd};
        if (tls_) {
            conn.ssl = SSL_new(tls_);
            SSL_set_fd(conn.ssl, fd);
            if (SSL_accept(conn.ssl) != 1) {  // the client refused our certificate
                SSL_free(conn.ssl);
                ERR_clear_error();
                ::close(fd);
                return;
            }
        }
        Received req;
        if (read_request(conn, req)) {
            Reply reply;
            // An exception leaving a thread function would end the whole test program; the client
            // gets a 500 with an empty body instead.
            try {
                reply = handler_(req);
            } catch (...) {
                reply.status = 500;
            }
            {
                // Recorded before the delay and the answer, so a client that timed out or has just
                // got its reply already finds the request counted.
                std::lock_guard lock(mutex_);
                received_.push_back(req);
            }
            if (reply.delay.count() > 0) {
                std::unique_lock lock(mutex_);
                // Waiting releases mutex_, so other connections go on meanwhile.
                wake_.wait_for(lock, reply.delay, [this] { return stopping_; });
            }
            if (!reply.hang_up) {
                std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
                out += "Content-Type: " + reply.content_type + "\r\n";
                for (const auto& [k, v] : reply.headers)
                    out += k + ": " + v + "\r\n";
                out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
                out += "Connection: close\r\n\r\n";
                out += reply.body;
                conn.write(out);
            }
        }
        if (conn.ssl) {
            SSL_shutdown(conn.ssl);
            SSL_free(conn.ssl);
        }
        ::close(fd);
    }

    static bool read_request(Conn& conn, Received& req) {
        std::string data;
        char buf[4096];
        size_t head_end;
        // The whole buffer is searched again after a read, because the blank line may be split
        // between two reads.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            const long n = conn.read(buf, sizeof buf);
            if (n <= 0) return false;
            data.append(buf, static_cast<size_t>(n));
        }
        const std::string head = data.substr(0, head_end);
        std::string rest = data.substr(head_end + 4);
        size_t line_end = head.find("\r\n");
        const std::string first = head.substr(0, line_end);
        // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
        // from 4, "/a?b=1".
        const auto sp1 = first.find(' ');
        const auto sp2 = first.find(' ', sp1 + 1);
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        const auto q = req.target.find('?');
        req.path = req.target.substr(0, q);
        req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        size_t content_length = 0;
        // line_end stands on the CRLF before the next header. The last header has none after it,
        // as head stops before the blank line, so line_end becomes npos and the loop ends.
        while (line_end != std::string::npos && line_end < head.size()) {
            const size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            const std::string line = head.substr(
                start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            const std::string name = lower(line.substr(0, colon));
            if (name == "content-length") content_length = std::stoul(value);
            req.headers.emplace_back(name, value);
        }
        while (rest.size() < content_length) {
            const long n = conn.read(buf, sizeof buf);
            if (n <= 0) return false;
            rest.append(buf, static_cast<size_t>(n));
        }
        // Without a Content-Length the body is empty, and bytes beyond the declared length are
        // dropped.
        req.body = rest.substr(0, content_length);
        return true;
    }

    Handler handler_;
    SSL_CTX* tls_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::vector<Received> received_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed again).
inline int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace net::testing
