#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace vel::test {

// A local HTTPS server (https_test_server.py, Python's standard library) that records every request, for tests of
// the chat clients and of the sealed player. It listens on 127.0.0.1 on a free port with a certificate for the
// Telegram and Discord host names, signed by a test authority made at start. A client reaches it under the real
// host names with the test route: trust caFile() only and connect through connectTo() (in the player, the
// environment variables VELMARON_TEST_CA_FILE and VELMARON_TEST_CONNECT_TO; in a test process,
// platform::setHttpsTestRoute).
//
// Request N (from 1) is stored as requestJson(N), with the body as the standard library parsed it ("form",
// "json" or "parts", each part's bytes in the file its "file" member names), and its raw body in requestBody(N).
class HttpsTestServer {
public:
    struct Options {
        int status = 200;
        int retryAfterSeconds = -1;  // a Retry-After header when 0 or more
        int delayMs = 0;             // wait this long after reading a request before answering it
        bool untrusted = false;      // serve a certificate that caFile() does not vouch for
        bool selfSigned = false;     // serve a certificate for the right names that signs itself
    };

    HttpsTestServer();
    explicit HttpsTestServer(const Options& options);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string caFile() const { return (dir_ / "ca.pem").string(); }
    // curl's connect-to form: every host and port to this server.
    std::string connectTo() const { return "::127.0.0.1:" + std::to_string(port_); }

    std::filesystem::path requestJson(int number) const;
    std::filesystem::path requestBody(int number) const;
    // Every later request is answered with this status and body (the body's bytes as given), whatever the
    // options said; for tests that go through many answers without starting a server for each.
    void answerWith(int status, const std::string& body) const;
    // Requests recorded so far.
    int requestCount() const;
    // Waits until at least `count` requests are recorded; false when the time ran out first.
    bool waitForRequests(int count, std::chrono::milliseconds timeout) const;

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

}  // namespace vel::test
