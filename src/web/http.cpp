#include "web/http.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace web {
namespace {

bool token_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The next line of the head, without its CR LF (a bare LF ends a line too).
bool next_line(std::string_view& rest, std::string_view& line) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return false;
    line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    rest.remove_prefix(lf + 1);
    return true;
}

parse_result refuse(int status) {
    parse_result r;
    r.status = parse_status::refused;
    r.refusal = status;
    switch (status) {
    case 413: r.why = "the body is too long: a key's name at most"; break;
    case 414: r.why = "the address is too long"; break;
    case 431: r.why = "the request's head is too large: 8192 bytes and 40 headers at most"; break;
    case 501: r.why = "no chunked bodies here"; break;
    case 505: r.why = "HTTP/1.0 and HTTP/1.1 only"; break;
    default: r.why = "the request is not understood"; break;
    }
    return r;
}

// Where the head ends (after its empty line), or npos.
std::size_t head_end(std::string_view b) {
    for (std::size_t i = b.find('\n'); i != std::string_view::npos; i = b.find('\n', i + 1)) {
        if (i + 1 < b.size() && b[i + 1] == '\n') return i + 2;
        if (i + 2 < b.size() && b[i + 1] == '\r' && b[i + 2] == '\n') return i + 3;
    }
    return std::string_view::npos;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

// The headers every answer carries: nothing is cached, framed, sniffed or fetched from
// elsewhere, and no address leaks in a Referer.
void common_headers(answer& a) {
    a.headers.emplace_back("Cache-Control", "no-store");
    a.headers.emplace_back("X-Content-Type-Options", "nosniff");
    a.headers.emplace_back("Referrer-Policy", "no-referrer");
    a.headers.emplace_back("X-Frame-Options", "DENY");
}

answer text(int status, std::string_view body) {
    answer a;
    a.status = status;
    a.content_type = "text/plain; charset=utf-8";
    a.body = std::string(body) + "\n";
    common_headers(a);
    return a;
}

// Host names a page on this machine may be reached by while the server listens on loopback.
bool loopback_host(std::string_view host, int port) {
    const std::string number = std::to_string(port);
    for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (host.substr(0, name.size()) != name) continue;
        const std::string_view rest = host.substr(name.size());
        if (rest.empty() || (rest[0] == ':' && rest.substr(1) == number)) return true;
    }
    return false;
}

void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    out += '"';
}

void json_field(std::string& out, const char* name, std::string_view value) {
    json_string(out, name);
    out += ':';
    json_string(out, value);
}

}  // namespace

const std::string* request::header(std::string_view name) const {
    for (const auto& h : headers)
        if (h.first == name) return &h.second;
    return nullptr;
}

parse_result parse_request(std::string_view buffer, request& out) {
    const std::size_t end = head_end(buffer);
    if (end == std::string_view::npos) {
        // A request line that cannot end within its limit is told as such at once.
        const std::size_t lf = buffer.find('\n');
        if ((lf == std::string_view::npos ? buffer.size() : lf) > max_target + 32) return refuse(414);
        if (buffer.size() >= max_head) return refuse(431);
        return parse_result{};
    }
    if (end > max_head) return refuse(431);
    request r;
    std::string_view rest = buffer.substr(0, end);
    std::string_view line;
    next_line(rest, line);
    // METHOD SP target SP HTTP/1.x
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return refuse(400);
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (method.empty() || method.size() > 16 || !std::all_of(method.begin(), method.end(), token_char)) return refuse(400);
    if (target.size() > max_target) return refuse(414);
    if (target.empty() || target[0] != '/') return refuse(400);
    for (const char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return refuse(400);
    if (version.substr(0, 5) != "HTTP/") return refuse(400);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(505);
    r.method = std::string(method);
    r.target = std::string(target);
    const std::size_t q = target.find('?');
    r.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
    r.keep_alive = version == "HTTP/1.1";

    while (next_line(rest, line) && !line.empty()) {
        if (line[0] == ' ' || line[0] == '\t') return refuse(400);  // folded lines are obsolete
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return refuse(400);
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), token_char)) return refuse(400);
        const std::string_view value = trim(line.substr(colon + 1));
        for (const char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return refuse(400);
        if (r.headers.size() == max_header_count) return refuse(431);
        r.headers.emplace_back(lower(name), std::string(value));
    }
    std::size_t hosts = 0, lengths = 0;
    for (const auto& h : r.headers) {
        hosts += h.first == "host";
        lengths += h.first == "content-length";
    }
    if (hosts > 1 || (hosts == 0 && version == "HTTP/1.1") || lengths > 1) return refuse(400);
    if (r.header("transfer-encoding")) return refuse(501);  // no chunked bodies: a key is a few bytes
    if (const std::string* c = r.header("connection")) {
        const std::string v = lower(*c);
        if (v.find("close") != std::string::npos) r.keep_alive = false;
        else if (v.find("keep-alive") != std::string::npos) r.keep_alive = true;
    }
    std::size_t body = 0;
    if (const std::string* cl = r.header("content-length")) {
        if (cl->empty() || cl->size() > 6 || !std::all_of(cl->begin(), cl->end(), [](char c) { return c >= '0' && c <= '9'; }))
            return refuse(400);
        body = std::stoul(*cl);
        if (body > max_body) return refuse(413);
    }
    if (buffer.size() < end + body) return parse_result{};
    r.body = std::string(buffer.substr(end, body));
    out = std::move(r);
    parse_result done;
    done.status = parse_status::complete;
    done.consumed = end + body;
    return done;
}

bool same_token(std::string_view given, std::string_view expected) {
    // Every byte of the expected token is looked at, whatever was given.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        diff |= static_cast<unsigned char>(g ^ expected[i]);
    }
    return diff == 0 && !expected.empty();
}

std::string query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) != name) continue;
        if (eq == std::string_view::npos) return {};
        std::string out;
        const std::string_view v = pair.substr(eq + 1);
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '+') {
                out += ' ';
            } else if (v[i] == '%' && i + 2 < v.size() && hex_digit(v[i + 1]) >= 0 && hex_digit(v[i + 2]) >= 0) {
                out += static_cast<char>(hex_digit(v[i + 1]) * 16 + hex_digit(v[i + 2]));
                i += 2;
            } else {
                out += v[i];
            }
        }
        return out;
    }
    return {};
}

int remote_key_named(std::string_view name) {
    static constexpr std::pair<std::string_view, int> keys[] = {
        {"zero-x", 59}, {"zero-y", 60}, {"zero-z", 61}, {"half-x", 62},        {"half-y", 63},
        {"half-z", 64}, {"mode", 'm'},  {"next-hole", 'n'}, {"previous-hole", 'p'},
    };
    for (const auto& k : keys)
        if (k.first == name) return k.second;
    return -1;
}

answer refusal(int status, std::string_view why) {
    answer a = text(status, why);
    a.close = true;
    return a;
}

answer respond(const request& r, const site& s, key_pusher push) {
    const std::string* host = r.header("host");
    if (s.loopback_only && (host == nullptr || !loopback_host(*host, s.port)))
        return refusal(403, "this readout answers only to this machine's own names");
    const bool get = r.method == "GET" || r.method == "HEAD";
    if (s.token_required && get && !same_token(query_value(r.query, "t"), s.token))
        return text(401, "the address needs its key: the one the program shows on its main menu");
    const bool page = r.path == "/", events = r.path == "/events", state = r.path == "/state";
    const bool key = r.path == "/key";
    if (!page && !events && !state && !key) return text(404, "nothing here: the readout is at /");
    if ((page || events || state) && !get) {
        answer a = text(405, "only GET here");
        a.headers.emplace_back("Allow", "GET, HEAD");
        return a;
    }
    if (key && r.method != "POST") {
        answer a = text(405, "only POST here");
        a.headers.emplace_back("Allow", "POST");
        return a;
    }
    if (key) {
        const std::string* token = r.header("x-readout-key");
        if (token == nullptr || !same_token(*token, s.token)) return text(401, "a key press needs the address's key");
        const std::string* origin = r.header("origin");
        if (origin == nullptr || host == nullptr || *origin != "http://" + *host)
            return text(403, "a key press comes only from the readout's own page");
        if (!s.control) return text(403, "the page may not press keys: start the program with --web-control");
        const int code = remote_key_named(trim(r.body));
        if (code < 0) return text(400, "not a key the page may press");
        switch (push(code)) {
        case snapshot::push_result::taken: {
            answer a;
            a.status = 204;
            common_headers(a);
            return a;
        }
        case snapshot::push_result::readout_not_open: return text(409, "the readout is not open on the PC");
        case snapshot::push_result::full: return text(429, "too many key presses at once");
        case snapshot::push_result::not_a_remote_key: return text(400, "not a key the page may press");
        }
    }
    answer a;
    common_headers(a);
    if (page) {
        a.content_type = "text/html; charset=utf-8";
        a.body = page_html;
        a.headers.emplace_back("Content-Security-Policy",
                               "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                               "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
                               "frame-ancestors 'none'");
    } else if (state) {
        a.content_type = "application/json";
        a.body = view_json(snapshot::current(), s.control);
    } else {
        a.content_type = "text/event-stream";
        a.stream = true;
    }
    return a;
}

std::string serialize(const answer& a, bool head_only) {
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    if (!a.content_type.empty()) out += "Content-Type: " + a.content_type + "\r\n";
    for (const auto& h : a.headers) out += h.first + ": " + h.second + "\r\n";
    if (a.stream) {
        out += "Connection: close\r\n\r\n";
        return out;
    }
    out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    out += a.close ? "Connection: close\r\n\r\n" : "\r\n";
    if (!head_only) out += a.body;
    return out;
}

std::string view_json(const snapshot::view& v, bool control) {
    std::string out = "{\"sequence\":" + std::to_string(v.sequence);
    out += ",\"open\":";
    out += v.readout_open ? "true" : "false";
    out += ",\"control\":";
    out += control ? "true" : "false";
    out += ',';
    json_field(out, "mode", v.mode);
    out += ',';
    json_field(out, "link", v.link_mark);
    out += ',';
    json_field(out, "restart", v.restart_mark);
    out += ',';
    json_field(out, "tool", v.tool);
    out += ',';
    json_field(out, "hole", v.hole);
    out += ',';
    json_field(out, "note", v.note);
    out += ",\"axes\":[";
    for (int i = 0; i < 3; ++i) {
        const snapshot::axis_view& a = v.axis[i];
        out += i ? ",{" : "{";
        json_field(out, "value", a.value);
        out += ',';
        json_field(out, "unit", a.unit);
        out += ',';
        json_field(out, "errors", a.errors);
        out += ',';
        json_field(out, "marks", a.marks);
        out += ',';
        json_field(out, "turns", a.revolutions);
        out += ",\"diameter\":";
        out += a.diameter ? "true" : "false";
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace web
