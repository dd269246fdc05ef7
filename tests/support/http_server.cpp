/*
 * Runs two kinds of HTTP server on loopback for the tests. TestServer wraps httplib: every GET,
 * HEAD and POST goes to `dispatch`, which logs it and then runs the handler registered for its
 * method and path; `answer`, `stall` and the like only register such handlers. RawServer owns its
 * socket and sends scripted bytes as they are, so it can also send what is not valid HTTP, and
 * serves one connection at a time on one thread. Both write to a ServerLog, whose stop flag cuts
 * waits short when a server is destroyed. Routes can be added while a server runs, because their
 * tables are locked.
 */
#include "support/http_server.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace mossgate::test {

namespace {

// The sizes are compared first, because `std::equal` would otherwise read past a shorter `b`. The
// casts matter as well: `tolower` is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Bounds every wait of the servers, so a test that goes wrong still ends.
constexpr std::chrono::seconds SERVER_PATIENCE{5};

}  // namespace

std::string test_data_file(std::string_view name) {
    return std::string(MOSSGATE_TEST_DATA_DIR) + "/" + std::string(name);
}

// Adds nothing of its own, not even a Content-Length, so a test can leave out or falsify any
// header.
std::string raw_response(std::string_view status_line, const HeaderPairs& headers,
                         std::string_view body) {
    std::string text(status_line);
    text += "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

// Returns the first match in the order received. A missing header and an empty one both give an
// empty string.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return value;
    }
    return {};
}

void ServerLog::record(RecordedRequest request) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::vector<RecordedRequest> ServerLog::requests() const {
    const std::lock_guard lock(mutex_);
    // A copy, since the server thread may append while the caller reads.
    return requests_;
}

std::size_t ServerLog::count(std::string_view method, std::string_view path) const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        requests_.begin(), requests_.end(),
        [&](const RecordedRequest& r) { return r.method == method && r.path == path; }));
}

// True means stopped, false that the whole time passed. The predicate is tested before waiting, so
// a stop that came earlier returns at once, and the mutex is released during the wait, so requests
// can still be recorded.
bool ServerLog::sleep_unless_stopped(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return stop_signal_.wait_for(lock, limit, [this] { return stopped_; });
}

void ServerLog::stop() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock so that no waiter can miss it between testing the flag and going to
        // sleep.
        stopped_ = true;
    }
    stop_signal_.notify_all();
}

bool ServerLog::stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

// ---- TestServer ----

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {
    start();
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
TestServer::TestServer(const std::string& cert_file, const std::string& key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())),
      tls_(true) {
    // httplib reports a certificate or key that did not load only through `is_valid`, so this has
    // to come before the start.
    if (!server_->is_valid()) throw std::runtime_error("cannot load " + cert_file);
    start();
}
#else
// Without a TLS library for the test programs (the Windows build), a Linux process on
// loopback terminates TLS with this certificate and passes the bytes on to this server.
int tls_front_port(const std::string& cert_file, const std::string& key_file, int backend_port);

TestServer::TestServer(const std::string& cert_file, const std::string& key_file)
    : server_(std::make_unique<httplib::Server>()), tls_(true) {
    start();
    // The plain server's port is passed on as the backend and then replaced, so `url` leads
    // clients to the TLS side.
    port_ = tls_front_port(cert_file, key_file, port_);
}
#endif

void TestServer::start() {
    // The route captures `this`, so the server must stay at one address for as long as it runs.
    const Handler route = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    // HEAD is routed through the GET handlers.
    server_->Get(".*", route);
    server_->Post(".*", route);
    // Each connection ends after one request, so an idle kept-alive connection cannot hold up the
    // shutdown.
    server_->set_keep_alive_max_count(1);
    // Bound before the thread starts, so the port is known by the time the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so the destructor could hang.
    const auto deadline = std::chrono::steady_clock::now() + SERVER_PATIENCE;
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TestServer::~TestServer() {
    log_.stop();  // wakes handlers that are stalling
    server_->stop();
    // The listening thread ends only when the handlers still running have returned, which is why
    // stalled ones were woken first.
    thread_.join();
}

// The path is appended as it stands and has to bring its own leading slash.
std::string TestServer::url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
}

void TestServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.path, {}};
    for (const auto& [name, value] : request.headers) {
        // The library adds what it knows of the socket as pseudo-headers.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        recorded.headers.emplace_back(name, value);
    }
    // Logged before the route is looked up, so requests that end in 404 are counted too.
    log_.record(std::move(recorded));

    // The handler is copied under the lock and run without it, so a stalling one blocks neither
    // other requests nor the adding of routes.
    Handler handler;
    {
        const std::lock_guard lock(routes_mutex_);
        auto found = routes_.find({request.method, request.path});
        // A route for the exact method wins; one registered with an empty method serves any other.
        if (found == routes_.end()) found = routes_.find({"", request.path});
        if (found != routes_.end()) handler = found->second;
    }
    if (!handler) {
        response.status = 404;
        return;
    }
    handler(request, response);
}

// Registering the same method and path again replaces the handler; a request already running keeps
// its own copy.
void TestServer::handle(const std::string& path, Handler handler, const std::string& method) {
    const std::lock_guard lock(routes_mutex_);
    routes_[{method, path}] = std::move(handler);
}

void TestServer::answer(const std::string& path, Reply reply, const std::string& method) {
    handle(
        path,
        [reply](const httplib::Request&, httplib::Response& response) {
            response.status = reply.status;
            for (const auto& [name, value] : reply.headers) response.set_header(name, value);
            if (!reply.body.empty()) response.set_content(reply.body, "application/octet-stream");
        },
        method);
}

void TestServer::serve_package(const std::string& path, ServedPackage package) {
    // Handlers are copied for each request, so package and counter are shared: the body is not
    // copied every time, and all copies count the same GETs.
    auto served = std::make_shared<const ServedPackage>(std::move(package));
    auto gets = std::make_shared<std::atomic<std::size_t>>(0);
    handle(path, [served, gets](const httplib::Request& request, httplib::Response& response) {
        // The library would cut the answer to the asked range itself; this route decides.
        const_cast<httplib::Request&>(request).ranges.clear();
        const ServedPackage& package = *served;
        const std::uint64_t size = package.body.size();
        std::uint64_t from = 0;
        const std::string range = request.get_header_value("Range");
        const std::string if_range = request.get_header_value("If-Range");
        constexpr std::string_view UNIT = "bytes=";
        // Only the open form "bytes=N-" is honoured. Any other range, or an If-Range that differs
        // from the ETag, falls through to the full body with status 200, as if the package had
        // changed.
        if (package.honours_ranges && range.starts_with(UNIT) && range.ends_with("-") &&
            (if_range.empty() || if_range == package.etag)) {
            // `stoull` stops at the dash, so "400-" gives 400.
            from = std::stoull(range.substr(UNIT.size()));
            if (from >= size) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            // For 1000 bytes asked from 400 the header reads "bytes 400-999/1000"; the last
            // position is inclusive.
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                     std::to_string(size - 1) + "/" +
                                                     std::to_string(size));
        }
        if (!package.etag.empty()) response.set_header("ETag", package.etag);
        if (!package.last_modified.empty())
            response.set_header("Last-Modified", package.last_modified);
        // Returns before the counter, so a HEAD does not use up an entry of `cut_at`.
        if (request.method == "HEAD") {
            response.set_header("Content-Length", std::to_string(size));
            return;
        }
        const std::size_t nth = gets->fetch_add(1);
        // Entry n of `cut_at` ends the nth GET at that offset of the whole body, not of the range.
        // With {100} the first GET stops at byte 100 and later ones run to the end.
        const std::uint64_t end = nth < package.cut_at.size() ? package.cut_at[nth] : size;
        // The length announced is the full remainder even if a cut is planned, so the client can
        // tell that bytes are missing.
        response.set_content_provider(
            static_cast<std::size_t>(size - from), "application/octet-stream",
            [served, from, end](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The library counts `offset` from the start of this answer, so the range start is
                // added to get the place in the body.
                const std::uint64_t at = from + offset;
                if (at >= end) return false;  // drops the connection mid-body
                // A cut beyond the end of the body must not make the read run past it.
                const std::uint64_t stop = std::min<std::uint64_t>(end, served->body.size());
                // Sends at most 64 KiB per call; the library calls again with a larger offset
                // until the announced length is reached.
                const std::size_t piece =
                    static_cast<std::size_t>(std::min<std::uint64_t>(stop - at, 65536));
                return sink.write(served->body.data() + at, piece);
            });
    });
}

// The location is sent as given, so relative targets can be tested as well.
void TestServer::redirect(const std::string& path, int status, const std::string& location) {
    answer(path, Reply{status, {{"Location", location}}, {}});
}

void TestServer::stall(const std::string& path, std::chrono::milliseconds delay, Reply reply) {
    handle(path, [this, delay, reply](const httplib::Request&, httplib::Response& response) {
        // The result is not needed: the reply is filled in whether the delay ran out or the server
        // is stopping.
        log_.sleep_unless_stopped(delay);
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        if (!reply.body.empty()) response.set_content(reply.body, "application/octet-stream");
    });
}

void TestServer::chunked(const std::string& path, std::vector<std::string> chunks) {
    handle(path, [chunks](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [chunks](std::size_t, httplib::DataSink& sink) {
                                                  // All chunks go out in a single call of the
                                                  // provider; a failed write means that the client is
                                                  // gone and ends it.
                                                  for (const std::string& chunk : chunks) {
                                                      if (!sink.write(chunk.data(), chunk.size()))
                                                          return false;
                                                  }
                                                  // Sends the closing zero-length chunk, without which
                                                  // the client would take the body for truncated.
                                                  sink.done();
                                                  return true;
                                              });
    });
}

// ---- RawServer ----

namespace {

#ifdef _WIN32
using socket_handle = SOCKET;
void close_socket(socket_handle s) {
    closesocket(s);
}
// Winsock takes the length as int, so a call offers at most 1 MiB; the caller has to loop over
// partial sends anyway.
long send_some(socket_handle s, const char* data, std::size_t size) {
    return ::send(s, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
}
int poll_sockets(pollfd* fds, unsigned long count, int ms) {
    return WSAPoll(fds, count, ms);
}
bool would_block() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
void set_non_blocking(socket_handle s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}
// Used as a function-local static, so Winsock is started on first use and stays up until the
// process ends. Starting it from several places is allowed, as Winsock counts the starts.
struct WinsockInit {
    WinsockInit() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};
#else
using socket_handle = int;
void close_socket(socket_handle s) {
    ::close(s);
}
long send_some(socket_handle s, const char* data, std::size_t size) {
    // Without MSG_NOSIGNAL, a client that hangs up early would end the test program with SIGPIPE
    // instead of giving an error here.
    return ::send(s, data, size, MSG_NOSIGNAL);
}
int poll_sockets(pollfd* fds, nfds_t count, int ms) {
    return ::poll(fds, count, ms);
}
bool would_block() {
    // An interrupted call counts as "try again" too.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
void set_non_blocking(socket_handle s) {
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
}
#endif

// The longest time in milliseconds a poll sleeps before its loop looks at the stop flag and the
// deadline again.
constexpr int POLL_SLICE_MS = 20;

// Sockets are kept and passed between the methods as `std::intptr_t`, which has room for a SOCKET
// as well as for an int.
socket_handle as_socket(std::intptr_t value) {
    return static_cast<socket_handle>(value);
}

RecordedRequest parse_request_head(const std::string& head) {
    RecordedRequest request;
    std::size_t line_start = 0;
    bool first = true;
    while (line_start < head.size()) {
        std::size_t line_end = head.find("\r\n", line_start);
        // A last line without CR LF is taken up to the end of the text.
        if (line_end == std::string::npos) line_end = head.size();
        const std::string line = head.substr(line_start, line_end - line_start);
        line_start = line_end + 2;
        // The blank line ends the head; body bytes that arrived along with it are ignored.
        if (line.empty()) break;
        if (first) {
            first = false;
            const std::size_t method_end = line.find(' ');
            const std::size_t target_end = line.find(' ', method_end + 1);
            request.method = line.substr(0, method_end);
            // For "GET /a?x=1 HTTP/1.1" the blanks are at 3 and 10, so six characters from 4 are
            // taken: "/a?x=1". The query stays part of the path, and routes and log entries have
            // to match it that way.
            request.path = line.substr(method_end + 1, target_end - method_end - 1);
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::size_t value_start = colon + 1;
        while (value_start < line.size() && line[value_start] == ' ') ++value_start;
        request.headers.emplace_back(line.substr(0, colon), line.substr(value_start));
    }
    return request;
}

}  // namespace

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
// Asks the TLS process for a front: the port file says where it listens, one line names
// certificate, key and backend port, and the number at the start of its reply is the new port.
int tls_front_port(const std::string& cert_file, const std::string& key_file, int backend_port) {
#ifdef _WIN32
    static WinsockInit winsock;
#endif
    const std::string port_file = std::string(MOSSGATE_TLS_FRONT_DIR) + "/port";
    std::ifstream in(port_file);
    int control_port = 0;
    if (!(in >> control_port)) {
        throw std::runtime_error("no TLS front is running (" + port_file +
                                 "): run the tests through ctest");
    }
    const socket_handle control = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(control_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays empty if connecting or sending fails, so each of those failures ends in the same
    // exception below.
    std::string answer;
    if (::connect(control, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string line =
            cert_file + " " + key_file + " " + std::to_string(backend_port) + "\n";
        if (send_some(control, line.data(), line.size()) == static_cast<long>(line.size())) {
            char buffer[64];
            for (;;) {
                const auto got = ::recv(control, buffer, sizeof(buffer), 0);
                if (got <= 0) break;
                answer.append(buffer, static_cast<std::size_t>(got));
                // The reply may arrive in pieces, so reading goes on until a line end or until the
                // other side closes.
                if (answer.find('\n') != std::string::npos) break;
            }
        }
    }
    // Closed before the reply is judged, so the exception does not leak the socket.
    close_socket(control);
    const int port = std::atoi(answer.c_str());
    if (port <= 0) throw std::runtime_error("the TLS front gave no port for " + cert_file);
    return port;
}
#endif

RawServer::RawServer() {
#ifdef _WIN32
    static WinsockInit winsock;
#endif
    const socket_handle listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // -1 is the failure value on both systems, since INVALID_SOCKET has all bits set.
    if (listener == static_cast<socket_handle>(-1)) throw std::runtime_error("socket failed");
    listener_ = static_cast<std::intptr_t>(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free one; `getsockname` then tells which.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run for a constructor that throws, so the socket is closed here.
        close_socket(listener);
        throw std::runtime_error("cannot listen on a loopback port");
    }
    port_ = ntohs(address.sin_port);
    // A client can vanish between poll and accept; a blocking accept would then hang and never see
    // the stop flag.
    set_non_blocking(listener);
    // Started last, because `serve` uses the listener at once.
    thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
    log_.stop();
    // The listener is closed only after the thread that polls it has ended.
    thread_.join();
    close_socket(as_socket(listener_));
}

std::string RawServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawServer::answer(const std::string& path, Script script, const std::string& method) {
    const std::lock_guard lock(mutex_);
    scripts_[{method, path}] = std::move(script);
}

void RawServer::respond(const std::string& path, Responder responder) {
    const std::lock_guard lock(mutex_);
    responders_[path] = std::move(responder);
}

// A responder for the path comes before any script and is asked whatever the method. It is copied
// and called without the lock, so it may take its time or register further answers itself.
RawServer::Script RawServer::script_for(const RecordedRequest& request) {
    Responder responder;
    {
        const std::lock_guard lock(mutex_);
        if (const auto it = responders_.find(request.path); it != responders_.end()) {
            responder = it->second;
        }
    }
    if (responder) return responder(request);
    const std::lock_guard lock(mutex_);
    auto found = scripts_.find({request.method, request.path});
    if (found == scripts_.end()) found = scripts_.find({"", request.path});
    if (found != scripts_.end()) return found->second;
    return Script{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
}

// Counts all deliveries since the server started, not just new ones. After the patience runs out
// it returns what there is, so the caller has to check the size.
std::vector<RawServer::Delivery> RawServer::wait_for_deliveries(std::size_t connections) {
    std::unique_lock lock(mutex_);
    delivered_.wait_for(lock, SERVER_PATIENCE, [&] { return deliveries_.size() >= connections; });
    return deliveries_;
}

void RawServer::serve() {
    const socket_handle listener = as_socket(listener_);
    while (!log_.stopped()) {
        pollfd waiting{listener, POLLIN, 0};
        // Zero is a timeout and a negative value an error; both lead back to the test of the stop
        // flag.
        if (poll_sockets(&waiting, 1, POLL_SLICE_MS) <= 0) continue;
        const socket_handle client = ::accept(listener, nullptr, nullptr);
        if (client == static_cast<socket_handle>(-1)) continue;
        // Whether an accepted socket takes over the listener's mode differs between systems, so it
        // is set here.
        set_non_blocking(client);
        serve_connection(static_cast<std::intptr_t>(client));
        close_socket(client);
    }
}

void RawServer::serve_connection(std::intptr_t client_value) {
    const socket_handle client = as_socket(client_value);
    // One deadline covers reading the head and all sending together, not each step.
    const auto deadline = std::chrono::steady_clock::now() + SERVER_PATIENCE;

    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        // A connection that ends before its head is complete leaves neither a log entry nor a
        // delivery.
        if (log_.stopped() || std::chrono::steady_clock::now() > deadline) return;
        pollfd readable{client, POLLIN, 0};
        if (poll_sockets(&readable, 1, POLL_SLICE_MS) <= 0) continue;
        char buffer[4096];
        const auto received = ::recv(client, buffer, sizeof(buffer), 0);
        if (received == 0) return;
        if (received < 0) {
            if (would_block()) continue;
            return;
        }
        head.append(buffer, static_cast<std::size_t>(received));
    }
    RecordedRequest request = parse_request_head(head);
    const Script script = script_for(request);
    // The path is copied here, before the request is moved into the log.
    Delivery delivery{request.path, 0, false};
    log_.record(std::move(request));

    // Sends everything or returns false: on a stop, past the deadline, or when the connection
    // fails.
    const auto send_all = [&](const char* data, std::size_t size) {
        std::size_t sent = 0;
        while (sent < size) {
            if (log_.stopped() || std::chrono::steady_clock::now() > deadline) return false;
            pollfd writable{client, POLLOUT, 0};
            if (poll_sockets(&writable, 1, POLL_SLICE_MS) <= 0) continue;
            if (writable.revents & (POLLERR | POLLHUP)) return false;
            const long written = send_some(client, data + sent, size - sent);
            if (written < 0) {
                if (would_block()) continue;
                return false;
            }
            sent += static_cast<std::size_t>(written);
            // Counts what the system took for sending, which may be more than the client has read.
            delivery.bytes_sent += static_cast<std::uint64_t>(written);
        }
        return true;
    };

    // True when the client hung up within `limit`.
    const auto client_hung_up = [&](std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!log_.stopped() && std::chrono::steady_clock::now() < until) {
            pollfd readable{client, POLLIN, 0};
            if (poll_sockets(&readable, 1, POLL_SLICE_MS) <= 0) continue;
            char byte = 0;
            const auto received = ::recv(client, &byte, 1, 0);
            // Zero bytes mean an orderly close; an error other than "try again" means a reset.
            // Both count as hung up.
            if (received == 0 || (received < 0 && !would_block())) return true;
            // Bytes that arrive after the request are swallowed one at a time and only leave this
            // mark.
            if (received > 0) delivery.client_sent_more = true;
        }
        return false;
    };

    // The script runs in a fixed order: bytes, drips, tail, pause, filler, hold. `complete` turns
    // false at the first step that fails, and the later ones are then skipped.
    bool complete = send_all(script.bytes.data(), script.bytes.size());
    for (int drip = 0; complete && drip < script.drips; ++drip) {
        if (log_.sleep_unless_stopped(script.drip_interval)) {
            complete = false;
            break;
        }
        complete = send_all(script.drip.data(), script.drip.size());
    }
    // The tail belongs to the drips and is not sent without them.
    if (complete && script.drips > 0) complete = send_all(script.tail.data(), script.tail.size());
    if (complete && script.pause_before_filler.count() > 0) {
        complete = !client_hung_up(script.pause_before_filler);
    }
    const std::string filler(65536, 'x');
    // Goes out in pieces of 64 KiB: 150000 bytes become 65536, 65536 and 18928.
    for (std::uint64_t left = script.filler_bytes; complete && left > 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, 65536));
        complete = send_all(filler.data(), piece);
        left -= piece;
    }
    // Also true when the deadline or a stop of the server ended the script, not only when the
    // client left.
    delivery.cut_by_client = !complete;
    // Keeps the connection open with nothing more to send. The delivery is stored only afterwards,
    // so `wait_for_deliveries` waits through the hold as well.
    if (complete && script.hold.count() > 0) log_.sleep_unless_stopped(script.hold);

    {
        const std::lock_guard lock(mutex_);
        deliveries_.push_back(delivery);
    }
    delivered_.notify_all();
}

// The certificate and key files are found by name: "a" stands for "a-cert.pem" and "a-key.pem" in
// the test data folder.
std::unique_ptr<TestServer> tls_test_server(const std::string& name, const std::string& path,
                                            Reply answer) {
    auto server = std::make_unique<TestServer>(test_data_file(name + "-cert.pem"),
                                               test_data_file(name + "-key.pem"));
    server->answer(path, std::move(answer));
    return server;
}

}  // namespace mossgate::test
