// The web readout's requests and answers without a socket: what is refused and with which
// status, what is served, the key and its comparison, the options.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "state/snapshot.h"
#include "support/reset.h"
#include "web/http.h"
#include "web/server.h"

namespace {

const std::string key = "abcdefghijklmnopqrstuvwx23";

web::site loopback_site() {
    web::site s;
    s.token = key;
    s.control = true;
    s.port = 8080;
    return s;
}

web::site beyond_site(bool control = true) {
    web::site s = loopback_site();
    s.loopback_only = false;
    s.token_required = true;
    s.control = control;
    return s;
}

std::vector<int> pushed;
snapshot::push_result record_push(int k) {
    pushed.push_back(k);
    return snapshot::push_result::taken;
}

// The status a whole request gets: refused while parsing, or answered.
int status_of(const std::string& raw, const web::site& s) {
    web::request r;
    const web::parse_result p = web::parse_request(raw, r);
    if (p.status == web::parse_status::refused) return p.refusal;
    if (p.status == web::parse_status::incomplete) return 0;
    return web::respond(r, s, record_push).status;
}

std::string get(const std::string& target, const std::string& host = "127.0.0.1:8080") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

std::string post_key(const std::string& body, const std::string& token, const std::string& origin,
                     const std::string& host = "127.0.0.1:8080") {
    std::string r = "POST /key HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!token.empty()) r += "X-Readout-Key: " + token + "\r\n";
    if (!origin.empty()) r += "Origin: " + origin + "\r\n";
    return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string many_headers(int n) {
    std::string r = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
    for (int i = 0; i < n; ++i) r += "X-" + std::to_string(i) + ": v\r\n";
    return r + "\r\n";
}

struct bad_case {
    const char* name;
    std::string raw;
    bool beyond;
    int status;
};

TEST(web_requests, every_bad_request_gets_its_own_clear_status) {
    const std::string lan = "192.168.1.20:8080";
    const std::string lan_origin = "http://" + lan;
    const std::vector<bad_case> cases = {
        {"request line longer than any target", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n", false, 414},
        {"target over its limit", get("/" + std::string(1100, 'a')), false, 414},
        {"one huge header", "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(9000, 'b') + "\r\n\r\n", false, 431},
        {"head that never ends", "GET / HTTP/1.1\r\n" + std::string(9000, 'c'), false, 431},
        {"many headers", many_headers(41), false, 431},
        {"as many headers as allowed", many_headers(37), false, 200},
        {"no version", "GET /\r\nHost: a\r\n\r\n", false, 400},
        {"version 2", "GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", false, 505},
        {"not HTTP", "GET / SMTP/1.0\r\n\r\n", false, 400},
        {"no Host in 1.1", "GET / HTTP/1.1\r\n\r\n", false, 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", false, 400},
        {"folded header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n folded\r\n\r\n", false, 400},
        {"header without colon", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nbroken\r\n\r\n", false, 400},
        {"control byte in a value", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\x01z\r\n\r\n", false, 400},
        {"absolute target", "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, 400},
        {"method with a slash", "G/T / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, 400},
        {"chunked body", "POST /key HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", false, 501},
        {"body too long", "POST /key HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65\r\n\r\n", false, 413},
        {"length not a number", "POST /key HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1x\r\n\r\n", false, 400},
        {"two lengths", "POST /key HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", false, 400},
        {"DELETE the page", "DELETE / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", false, 405},
        {"POST the page", "POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 0\r\n\r\n", false, 405},
        {"an unknown method", "BREW /events HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", false, 405},
        {"GET a key", get("/key"), false, 405},
        {"path traversal", get("/../../etc/passwd"), false, 404},
        {"encoded traversal", get("/%2e%2e/%2e%2e/etc/passwd"), false, 404},
        {"a file beside the page", get("/index.html"), false, 404},
        {"the page under another name", get("//"), false, 404},
        {"a foreign Host on loopback", get("/", "attacker.example:8080"), false, 403},
        {"loopback Host, other port", get("/", "127.0.0.1:9090"), false, 403},
        {"page without the key", get("/", lan), true, 401},
        {"page with a wrong key", get("/?t=" + std::string(26, 'a'), lan), true, 401},
        {"page with a key one letter short", get("/?t=" + key.substr(0, 25), lan), true, 401},
        {"stream without the key", get("/events", lan), true, 401},
        {"page with the key", get("/?t=" + key, lan), true, 200},
        {"state with the key", get("/state?x=1&t=" + key, lan), true, 200},
        {"key press without the key", post_key("zero-x", "", lan_origin, lan), true, 401},
        {"key press with a wrong key", post_key("zero-x", std::string(26, 'z'), lan_origin, lan), true, 401},
        {"key press without Origin", post_key("zero-x", key, "", lan), true, 403},
        {"key press from another site", post_key("zero-x", key, "http://evil.example", lan), true, 403},
        {"key press from https of the same host", post_key("zero-x", key, "https://" + lan, lan), true, 403},
        {"key press of a key not allowed", post_key("exit", key, lan_origin, lan), true, 400},
        {"key press of settings", post_key("x", key, lan_origin, lan), true, 400},
        {"key press taken", post_key("zero-x", key, lan_origin, lan), true, 204},
        {"key press on loopback needs the key too", post_key("mode", "", "http://127.0.0.1:8080"), false, 401},
        {"key press on loopback", post_key("mode", key, "http://127.0.0.1:8080"), false, 204},
    };
    for (const bad_case& c : cases) {
        const web::site s = c.beyond ? beyond_site() : loopback_site();
        EXPECT_EQ(status_of(c.raw, s), c.status) << c.name;
    }
}

TEST(web_requests, a_page_without_control_presses_no_key) {
    pushed.clear();
    const std::string lan = "192.168.1.20:8080";
    EXPECT_EQ(status_of(post_key("zero-x", key, "http://" + lan, lan), beyond_site(false)), 403);
    EXPECT_TRUE(pushed.empty());
    EXPECT_EQ(status_of(post_key("half-z", key, "http://" + lan, lan), beyond_site(true)), 204);
    EXPECT_EQ(pushed, std::vector<int>{64});
}

TEST(web_requests, the_page_keys_are_the_readout_codes_and_only_those) {
    const std::vector<std::pair<std::string, int>> names = {
        {"zero-x", 59}, {"zero-y", 60}, {"zero-z", 61}, {"half-x", 62},           {"half-y", 63},
        {"half-z", 64}, {"mode", 'm'},  {"next-hole", 'n'}, {"previous-hole", 'p'},
    };
    std::set<int> codes;
    for (const auto& [name, code] : names) {
        EXPECT_EQ(web::remote_key_named(name), code) << name;
        EXPECT_TRUE(snapshot::is_remote_key(code)) << name;
        codes.insert(code);
    }
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(snapshot::is_remote_key(code), codes.count(code) == 1) << code;
    for (const char* other : {"", "esc", "zero-X", "zero-x ", "x", "q", "59"}) EXPECT_EQ(web::remote_key_named(other), -1);
}

TEST(web_requests, an_incomplete_request_waits_and_two_in_a_row_are_read_one_by_one) {
    web::request r;
    EXPECT_EQ(web::parse_request("GET / HTTP/1.1\r\nHost: 127.0.0.1", r).status, web::parse_status::incomplete);
    const std::string body_short = "POST /key HTTP/1.1\r\nHost: a\r\nContent-Length: 6\r\n\r\nzero";
    EXPECT_EQ(web::parse_request(body_short, r).status, web::parse_status::incomplete);
    const std::string two = get("/state") + get("/");
    const web::parse_result first = web::parse_request(two, r);
    ASSERT_EQ(first.status, web::parse_status::complete);
    EXPECT_EQ(r.path, "/state");
    ASSERT_EQ(web::parse_request(std::string_view(two).substr(first.consumed), r).status, web::parse_status::complete);
    EXPECT_EQ(r.path, "/");
    EXPECT_EQ(web::parse_request("GET / HTTP/1.0\n\n", r).status, web::parse_status::complete);
    EXPECT_FALSE(r.keep_alive);
}

TEST(web_answers, the_page_is_whole_and_fetches_nothing_from_elsewhere) {
    web::request r;
    ASSERT_EQ(web::parse_request(get("/"), r).status, web::parse_status::complete);
    const web::answer a = web::respond(r, loopback_site(), record_push);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
    const std::string& page = a.body;
    EXPECT_NE(page.find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_NE(page.find("</html>"), std::string::npos);
    for (const char* outside : {"http://", "https://", "//fonts", "@import", "src=\"", "url("})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    bool csp = false;
    for (const auto& h : a.headers) csp |= h.first == "Content-Security-Policy" && h.second.find("default-src 'none'") == 0;
    EXPECT_TRUE(csp);
    // HEAD: the same head, no body.
    const std::string head = web::serialize(a, true);
    EXPECT_EQ(head.find("<!DOCTYPE"), std::string::npos);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(page.size())), std::string::npos);
}

TEST(web_answers, the_view_as_json_escapes_what_it_carries) {
    snapshot::view v;
    v.sequence = 7;
    v.readout_open = true;
    v.mode = "Mode \"A\"";
    v.axis[0].value = "-1.2500";
    v.axis[0].errors = "E12";
    v.axis[1].unit = "deg";
    v.axis[2].value = "12\xc2\xb0 30' 0\" ";
    v.link_mark = "COUNTER NOT LIVE: UNPLUGGED";
    v.tool = std::string("T\n1\\");
    const std::string j = web::view_json(v, true);
    EXPECT_EQ(j.substr(0, 40), "{\"sequence\":7,\"open\":true,\"control\":true");
    EXPECT_NE(j.find("\"mode\":\"Mode \\\"A\\\"\""), std::string::npos);
    EXPECT_NE(j.find("\"value\":\"-1.2500\",\"unit\":\"\",\"errors\":\"E12\""), std::string::npos);
    EXPECT_NE(j.find("\"value\":\"12\xc2\xb0 30' 0\\\" \""), std::string::npos);
    EXPECT_NE(j.find("\"link\":\"COUNTER NOT LIVE: UNPLUGGED\""), std::string::npos);
    EXPECT_NE(j.find("\"tool\":\"T\\u000a1\\\\\""), std::string::npos);
}

TEST(web_key, made_long_random_and_compared_whole) {
    const std::string a = web::make_token(), b = web::make_token();
    ASSERT_EQ(a.size(), 26u);
    EXPECT_NE(a, b);
    for (const char c : a) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << c;
    EXPECT_TRUE(web::same_token(a, a));
    EXPECT_FALSE(web::same_token("", a));
    EXPECT_FALSE(web::same_token(a + "x", a));
    EXPECT_FALSE(web::same_token(a.substr(0, 25), a));
    std::string last = a;
    last.back() = last.back() == 'a' ? 'b' : 'a';
    EXPECT_FALSE(web::same_token(last, a));
    EXPECT_FALSE(web::same_token("", ""));  // no key is never a match
    EXPECT_EQ(web::query_value("a=1&t=x%41y&t=2", "t"), "xAy");
    EXPECT_EQ(web::query_value("tt=1", "t"), "");
}

struct option_case {
    std::vector<std::string> args;
    bool ok;
    std::string address;
    int port;
    bool control;
    std::string error_part;
    int left;  // arguments left for the program's own options
};

TEST(web_options, web_and_web_control_are_taken_out_of_the_arguments) {
    const std::vector<option_case> cases = {
        {{"--web", "8080"}, true, "127.0.0.1", 8080, false, "", 1},
        {{"--web=0"}, true, "127.0.0.1", 0, false, "", 1},
        {{"--paced", "--web", "0.0.0.0:80", "--web-control"}, true, "0.0.0.0", 80, true, "", 2},
        {{"--web", "[::1]:8080"}, true, "::1", 8080, false, "", 1},
        {{"--web", "localhost:1"}, true, "localhost", 1, false, "", 1},
        {{"--web"}, false, "", 0, false, "--web needs [ADDR:]PORT", 0},
        {{"--web", "--paced"}, false, "", 0, false, "--web needs [ADDR:]PORT", 0},
        {{"--web="}, false, "", 0, false, "--web needs [ADDR:]PORT", 0},
        {{"--web", "65536"}, false, "", 0, false, "PORT from 0", 0},
        {{"--web", "-1"}, false, "", 0, false, "--web needs", 0},
        {{"--web", "80x"}, false, "", 0, false, "PORT from 0", 0},
        {{"--web", "host.example:80"}, false, "", 0, false, "ADDR an IP address", 0},
        {{"--web", "::1:80"}, false, "", 0, false, "ADDR an IP address", 0},
        {{"--web", "[::1]"}, false, "", 0, false, "in brackets", 0},
        {{"--web", "1", "--web", "2"}, false, "", 0, false, "--web is given twice", 0},
        {{"--web-control"}, false, "", 0, false, "--web-control goes with --web", 0},
        {{"--web", "1", "--web-control", "--web-control"}, false, "", 0, false, "twice", 0},
        {{"--motion", "still"}, true, "", 0, false, "", 3},
    };
    for (const option_case& c : cases) {
        std::vector<std::string> words = {"prog"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(words.size());
        web::web_options o;
        std::string error;
        const bool ok = web::take_web_options(argc, argv.data(), o, error);
        const std::string what = c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        ASSERT_EQ(ok, c.ok) << what << ": " << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error_part), std::string::npos) << what << ": " << error;
            continue;
        }
        EXPECT_EQ(argc, c.left) << what;
        EXPECT_EQ(argv[argc], nullptr);
        if (c.address.empty()) {
            EXPECT_FALSE(o.asked) << what;
            continue;
        }
        EXPECT_TRUE(o.asked);
        EXPECT_EQ(o.address, c.address) << what;
        EXPECT_EQ(o.port, c.port) << what;
        EXPECT_EQ(o.control, c.control) << what;
    }
}

TEST(web_options, the_help_lines_fit_80_columns_at_either_program_column) {
    for (const int column : {21, 23}) {
        const std::string help = web::web_help(column);
        std::size_t start = 0;
        int lines = 0;
        for (std::size_t nl; (nl = help.find('\n', start)) != std::string::npos; start = nl + 1, ++lines)
            EXPECT_LE(nl - start, 80u) << help.substr(start, nl - start);
        EXPECT_EQ(lines, 5);
        EXPECT_NE(help.find("  --web [ADDR:]PORT"), std::string::npos);
        EXPECT_NE(help.find("  --web-control"), std::string::npos);
    }
}

}  // namespace
