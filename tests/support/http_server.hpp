#pragma once
// Loopback servers for the network tests. Both listen on 127.0.0.1 on a port the system
// picks, serve from a thread of their own and record every request they get.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mossgate::test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The path of a file under tests/data.
std::string test_data_file(std::string_view name);

// "<status line>\r\n<name>: <value>\r\n...\r\n<body>", for RawServer scripts.
std::string raw_response(std::string_view status_line, const HeaderPairs& headers,
                         std::string_view body = {});

struct RecordedRequest {
    std::string method;
    std::string path;
    HeaderPairs headers;  // RawServer: in the order sent; TestServer: sorted by name

    // First occurrence, name compared without regard to case; "" when absent.
    std::string header(std::string_view name) const;
};

// Holds recorded requests and lets a server thread wait in a way the test's end cuts short.
class ServerLog {
  public:
    void record(RecordedRequest request);
    std::vector<RecordedRequest> requests() const;
    // Requests seen so far with this method and path.
    std::size_t count(std::string_view method, std::string_view path) const;

    // Sleeps up to `limit`; returns early (true) once stop() was called.
    bool sleep_unless_stopped(std::chrono::milliseconds limit);
    void stop();
    bool stopped() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable stop_signal_;
    bool stopped_ = false;
    std::vector<RecordedRequest> requests_;
};

// What a TestServer route answers.
struct Reply {
    int status = 200;
    HeaderPairs headers;  // Content-Length and Content-Type are the library's business
    std::string body;
};

// A package served as a file server would serve it, with its validators and byte ranges.
struct ServedPackage {
    std::string body;
    std::string etag;  // sent when not empty
    std::string last_modified;
    // A "Range: bytes=N-" is answered with a 206 for the rest when this is set and the
    // request's If-Range, if any, equals the ETag; otherwise with a 200 and the whole body.
    bool honours_ranges = true;
    // The connection of the n-th GET drops once the package's bytes up to this offset are
    // sent (a cut); GETs beyond the list, and offsets at or past the end, are served whole.
    std::vector<std::uint64_t> cut_at;
};

// A well-behaved HTTP/1.1 server (cpp-httplib), plain or over TLS, with scripted routes.
// Routes match the request path exactly; unknown paths answer 404.
class TestServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    TestServer();
    // TLS with this certificate chain and key (PEM files).
    TestServer(const std::string& cert_file, const std::string& key_file);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>", or https for a TLS server.
    std::string url(std::string_view path) const;

    // method "" answers every method.
    void answer(const std::string& path, Reply reply, const std::string& method = "");
    void redirect(const std::string& path, int status, const std::string& location);
    // Holds the answer back for `delay` (ended early when the server stops), then answers.
    void stall(const std::string& path, std::chrono::milliseconds delay, Reply reply = {});
    // A body without Content-Length, in chunked transfer coding.
    void chunked(const std::string& path, std::vector<std::string> chunks);
    void handle(const std::string& path, Handler handler, const std::string& method = "");
    // GET and HEAD for the package; replacing it takes effect at the next request.
    void serve_package(const std::string& path, ServedPackage package);

    std::vector<RecordedRequest> requests() const { return log_.requests(); }
    std::size_t count(std::string_view method, std::string_view path) const {
        return log_.count(method, path);
    }
    ServerLog& log() { return log_; }

  private:
    void start();
    void dispatch(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
    ServerLog log_;
    std::mutex routes_mutex_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;  // (method, path)
};

// Answers each connection with scripted bytes: for what a proper server never sends, such
// as a reason phrase of our choosing or none, a body cut short, a malformed Content-Length,
// and for seeing the request's headers in the order they were sent. One connection at a
// time; each is closed after its script.
class RawServer {
  public:
    struct Script {
        std::string bytes;                  // written as they are, head and body
        std::uint64_t filler_bytes = 0;     // then this many 'x' bytes, as a large body
        std::chrono::milliseconds hold{0};  // then the connection stays open this long
        // Before the filler, wait this long for the client to hang up: shows whether a
        // client that only wants the head closes without waiting for any of the body.
        std::chrono::milliseconds pause_before_filler{0};
        // After `bytes`: `drip` sent `drips` times, drip_interval apart, then `tail`; for a
        // server that keeps something coming but never gets on (a trickle, interim heads).
        std::string drip{};
        int drips = 0;
        std::chrono::milliseconds drip_interval{0};
        std::string tail{};
    };
    struct Delivery {
        std::string path;
        std::uint64_t bytes_sent = 0;
        bool cut_by_client = false;  // the client closed before all bytes were written
        // The client sent more on this connection during pause_before_filler: it reused a
        // connection it had been answered on.
        bool client_sent_more = false;
    };

    RawServer();
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url(std::string_view path) const;
    // method "" answers every method. Unknown paths get a 404.
    void answer(const std::string& path, Script script, const std::string& method = "");
    void answer(const std::string& path, std::string bytes, const std::string& method = "") {
        answer(path, Script{std::move(bytes)}, method);
    }
    // A script chosen for each request in turn, for a server whose answer depends on what was
    // asked (a Range header) or on how many times it was asked before. Any method.
    using Responder = std::function<Script(const RecordedRequest& request)>;
    void respond(const std::string& path, Responder responder);

    std::vector<RecordedRequest> requests() const { return log_.requests(); }
    std::size_t count(std::string_view method, std::string_view path) const {
        return log_.count(method, path);
    }
    // Waits (up to 5 s) until `connections` connections have been served completely.
    std::vector<Delivery> wait_for_deliveries(std::size_t connections);

  private:
    void serve();
    void serve_connection(std::intptr_t client);
    Script script_for(const RecordedRequest& request);

    std::intptr_t listener_ = -1;
    int port_ = 0;
    ServerLog log_;
    std::mutex mutex_;
    std::condition_variable delivered_;
    std::map<std::pair<std::string, std::string>, Script> scripts_;
    std::map<std::string, Responder> responders_;  // by path
    std::vector<Delivery> deliveries_;
    std::thread thread_;
};

// A TLS test server with the certificate and key named `name` in the test data, trusted by
// the test authority, answering `path` with `answer`.
std::unique_ptr<TestServer> tls_test_server(const std::string& name, const std::string& path,
                                            Reply answer);

}  // namespace mossgate::test
