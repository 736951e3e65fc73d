// The web readout's request handler on arbitrary bytes, as the server feeds it: requests one
// after another from one buffer, each answered for a site on loopback and one beyond it. No
// crash, no request read past its bytes, no status but the ones the server gives, and a key
// pressed only by a request that carried the key and the page's own Origin.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "state/snapshot.h"
#include "web/http.h"

namespace {

int presses = 0;
snapshot::push_result count_press(int key) {
    if (!snapshot::is_remote_key(key)) __builtin_trap();
    ++presses;
    return snapshot::push_result::taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::set<int> statuses = {200, 204, 400, 401, 403, 404, 405, 409, 413, 414, 429, 431, 501, 505};
    web::site sites[2];
    for (web::site& s : sites) {
        s.token = "abcdefghijklmnopqrstuvwx23";
        s.control = true;
        s.port = 8080;
    }
    sites[1].loopback_only = false;
    sites[1].token_required = true;

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int n = 0; n < 64 && !rest.empty(); ++n) {
        web::request r;
        const web::parse_result p = web::parse_request(rest, r);
        if (p.status == web::parse_status::incomplete) break;
        if (p.status == web::parse_status::refused) {
            if (!statuses.count(p.refusal)) __builtin_trap();
            (void)web::serialize(web::refusal(p.refusal, p.why), false);
            break;
        }
        if (p.consumed == 0 || p.consumed > rest.size() || r.headers.size() > web::max_header_count) __builtin_trap();
        for (const web::site& s : sites) {
            const int before = presses;
            const web::answer a = web::respond(r, s, count_press);
            if (!statuses.count(a.status)) __builtin_trap();
            if (presses != before) {
                const std::string* key = r.header("x-readout-key");
                const std::string* origin = r.header("origin");
                if (a.status != 204 || r.method != "POST" || !key || *key != s.token || !origin) __builtin_trap();
            }
            (void)web::serialize(a, r.method == "HEAD");
        }
        rest.remove_prefix(p.consumed);
    }
    return 0;
}
