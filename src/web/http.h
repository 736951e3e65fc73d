// The web readout's requests and answers, apart from any socket: a request's head parsed
// within fixed limits, and the answer to it. The server feeds it bytes; the fuzz target and
// the tests feed it the same way.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/snapshot.h"

namespace web {

// Limits on what a client may send.
constexpr std::size_t max_head = 8192;         // request line and headers together
constexpr std::size_t max_target = 1024;       // the request line's target
constexpr std::size_t max_header_count = 40;
constexpr std::size_t max_body = 64;           // a POST's body: one key's name

struct request {
    std::string method;
    std::string target;
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    bool keep_alive = true;
    // The first value of a header (name in lower case); nullptr when absent.
    const std::string* header(std::string_view name) const;
};

enum class parse_status { incomplete, complete, refused };

struct parse_result {
    parse_status status = parse_status::incomplete;
    int refusal = 0;           // the status code when refused: 400, 413, 414, 431, 501, 505
    std::size_t consumed = 0;  // bytes of the buffer taken by a complete request
    const char* why = "";      // the refusal said for a person
};

// Parses one request from the start of `buffer`.
parse_result parse_request(std::string_view buffer, request& out);

// How the server was started, as the answers need it.
struct site {
    std::string token;          // every request carries it when required; POSTs always
    bool token_required = false;  // listening beyond loopback
    bool control = false;       // --web-control: the page may send readout keys
    bool loopback_only = true;  // then Host must name this machine (no DNS rebinding)
    int port = 0;
};

struct answer {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool stream = false;  // a Server-Sent Events stream follows the head
    bool close = false;   // the connection ends after this answer
};

// The key a POST may send, by its name on the page: -1 for none.
int remote_key_named(std::string_view name);

// The answer to a complete request. `push` hands a remote key to the readout.
using key_pusher = snapshot::push_result (*)(int key);
answer respond(const request& r, const site& s, key_pusher push);

// The answer to a request refused while parsing, or by the server's own limits.
answer refusal(int status, std::string_view why);

// The head of an answer on the wire (and the body, unless it is a stream).
std::string serialize(const answer& a, bool head_only);

// The view as the page reads it: one JSON object.
std::string view_json(const snapshot::view& v, bool control);

// The token compared in a time that does not depend on where they differ.
bool same_token(std::string_view given, std::string_view expected);

// One value of an application/x-www-form-urlencoded query, decoded; empty when absent.
std::string query_value(std::string_view query, std::string_view name);

// The page: one self-contained HTML file.
extern const char* const page_html;

}  // namespace web
