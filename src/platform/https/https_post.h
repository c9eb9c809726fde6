#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vel::platform {

// Sets up HTTPS for the whole process: loads the implementation (in the player a module of its own, so that a
// macro that sends nothing never loads the HTTPS library) and initialises it. Call it at start, before any other
// thread exists, when the program is going to send; a program that does not gets the same set-up at its first
// request (the library's initialisation is thread-safe in the versions the build accepts, only slower to meet
// there). Later calls do nothing. It also reads the test route (below) from the environment, once.
//
// The test route exists only for tests and is never set in use: VELMARON_TEST_CA_FILE names a PEM file of the
// only certificate authorities trusted, and VELMARON_TEST_CONNECT_TO a connect-to mapping in curl's form
// ("HOST:PORT:CONNECT-HOST:CONNECT-PORT", an empty HOST and PORT matching any), so requests reach a local server
// while the real host names stay in the URL, the TLS name check and the Host header. Certificate and host
// checks stay on with it.
void initHttps();

// The same route set directly, for tests in the same process; empty texts switch it off.
void setHttpsTestRoute(const std::string& caFile, const std::string& connectTo);

// The parts of an absolute URL as the URL parser reads them; each optional part is empty when absent. The
// scheme and host come out in lower case.
struct UrlParts {
    std::string scheme;
    std::string user;  // also set when only a password is given
    std::string host;
    std::string port;  // as written, empty when the URL names none
    std::string path;  // "/" at least
    std::string query;
    std::string fragment;
};

// Nothing when the text is not an absolute URL the parser accepts.
std::optional<UrlParts> parseUrl(const std::string& url);

struct HttpsRequest {
    UrlParts url;  // scheme must be https; user, query and fragment are sent as parsed
    std::string contentType;
    std::string userAgent;
    std::span<const std::uint8_t> body;  // may be empty
    std::int32_t connectTimeoutMs = 10000;  // name resolution, connection and TLS handshake together
    std::int32_t sendTimeoutMs = 10000;     // from the connection until the last body byte is out
    std::int32_t receiveTimeoutMs = 15000;  // from then until the answer has arrived
};

// The most of an answer's body that an outcome keeps: enough for a service's explanation of an error.
inline constexpr std::size_t kKeptAnswerBytes = 16384;

struct HttpsOutcome {
    // Unavailable: the HTTPS implementation could not be loaded; codeText says why.
    enum class Failure { None, Unavailable, Setup, Transfer, StatusQuery };
    Failure failure = Failure::None;
    int code = 0;          // the library's error code when failure is not None
    std::string codeText;  // its own short text for the code; never holds the URL
    // The library's own account of this failure when it gave one (which check of the certificate failed, which
    // host could not be reached); never holds the URL's user, path or query. May be empty.
    std::string detail;
    long status = 0;     // the HTTP status when failure is None
    std::string answer;  // the start of the answer's body, at most kKeptAnswerBytes, when failure is None
};

// One POST over HTTP/1.1 and TLS with certificate and host checks, no redirects, no connection reuse. Blocks the
// calling thread until the answer has arrived, a time-out passed or the exchange failed; the start of the
// answer's body is kept, the rest dropped. Any thread, several at once.
HttpsOutcome postHttps(const HttpsRequest& request);

// Why HTTPS cannot be used in this process (its implementation does not load), or "" when it can. Loads it.
std::string httpsUnavailable();

}  // namespace vel::platform
