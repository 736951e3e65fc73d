#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "web/server.h"

namespace web {

std::string web_help(int column) {
    static constexpr const char* lines[][2] = {
        {"--web [ADDR:]PORT", "serve the readout as a web page on PORT, to this machine"},
        {"", "only; with ADDR (0.0.0.0: every network) also elsewhere,"},
        {"", "and then the page's address carries a key"},
        {"--web-control", "the page may also zero and halve axes, step the mode and"},
        {"", "the hole (the readout's own keys, nothing else)"},
    };
    std::string out;
    for (const auto& line : lines) {
        std::string start = std::string("  ") + line[0];
        start.resize(std::max<std::size_t>(static_cast<std::size_t>(column - 1), start.size() + 2), ' ');
        out += start + line[1] + "\n";
    }
    return out;
}

namespace {

// "[ADDR:]PORT": ADDR numeric IPv4, [IPv6] or localhost; PORT 0 to 65535.
bool address_and_port(const std::string& text, web_options& out, std::string& error) {
    std::string address = "127.0.0.1", port = text;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string::npos) {
            error = "--web takes [ADDR:]PORT, an IPv6 address in brackets ([::1]:8080), not '" + text + "'";
            return false;
        }
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    unsigned char probe[16];
    const bool numeric = ::inet_pton(AF_INET, address.c_str(), probe) == 1 ||
                         (text[0] == '[' && ::inet_pton(AF_INET6, address.c_str(), probe) == 1);
    if (!numeric && address != "localhost") {
        error = "--web takes [ADDR:]PORT with ADDR an IP address (0.0.0.0, 192.168.1.20, [::1]) or localhost, "
                "not '" + text + "'";
        return false;
    }
    int value = -1;
    const auto r = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size() || value < 0 || value > 65535) {
        error = "--web takes [ADDR:]PORT with PORT from 0 (any free one) to 65535, not '" + text + "'";
        return false;
    }
    out.address = address;
    out.port = value;
    return true;
}

}  // namespace

bool take_web_options(int& argc, char** argv, web_options& out, std::string& error) {
    web_options o;
    bool control = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (std::strcmp(arg, "--web") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0' || argv[i + 1][0] == '-') {
                error = "--web needs [ADDR:]PORT (8080, or 0.0.0.0:8080 for every network)";
                return false;
            }
            value = argv[++i];
        } else if (std::strncmp(arg, "--web=", 6) == 0) {
            value = arg + 6;
            if (*value == '\0') {
                error = "--web needs [ADDR:]PORT (8080, or 0.0.0.0:8080 for every network)";
                return false;
            }
        } else if (std::strcmp(arg, "--web-control") == 0) {
            if (control) {
                error = "--web-control is given twice";
                return false;
            }
            control = true;
            continue;
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        if (o.asked) {
            error = "--web is given twice";
            return false;
        }
        o.asked = true;
        if (!address_and_port(value, o, error)) return false;
    }
    if (control && !o.asked) {
        error = "--web-control goes with --web [ADDR:]PORT";
        return false;
    }
    o.control = control;
    argc = kept;
    argv[argc] = nullptr;
    out = o;
    return true;
}

}  // namespace web
