#include "functions/companion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/console.h"
#include "functions/functions.h"
#include "functions/kept.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace fn {

namespace {

std::vector<key_contributor>& contributors() {
    static std::vector<key_contributor> list;
    return list;
}

// The file as the start-up found it, for the save: another program's file put in its place
// since is kept beside, and so are the bytes of a file that did not read cleanly.
file_seen seen_at_load;
bool load_tried = false;
bool load_troubled = false;

std::vector<companion_key>* collecting = nullptr;
void collect(const companion_key& k) {
    if (collecting) collecting->push_back(k);
}

const char* const axis_names[axis_count] = {"x", "y", "z"};
const char* const mode_names[4] = {"a", "b", "c", "d"};

// The settings' keys, in the order the file lists them. One line adds a key.
std::vector<companion_key> settings_keys() {
    std::vector<companion_key> keys;
    auto put = [&](std::string name, value_kind k, void* p) { keys.push_back({std::move(name), k, p}); };
    for (int a = 0; a < axis_count; ++a) put(std::string("diameter.") + axis_names[a], value_kind::whole16, &lathe_diameter[a]);
    for (int t = 1; t <= tool_count; ++t) {
        const std::string tool = "tool." + std::to_string(t) + ".";
        for (int a = 0; a < axis_count; ++a) put(tool + axis_names[a], value_kind::real, &tools[t].offset[a]);
        put(tool + "text", value_kind::text, &tools[t].description);
    }
    put("pattern.kind", value_kind::pattern_kind, &pattern.kind);
    put("pattern.x", value_kind::real, &pattern.centre[0]);
    put("pattern.y", value_kind::real, &pattern.centre[1]);
    put("pattern.diameter", value_kind::real, &pattern.diameter);
    put("pattern.start", value_kind::real, &pattern.start);
    put("pattern.arc", value_kind::real, &pattern.arc);
    put("pattern.angle", value_kind::real, &pattern.angle);
    put("pattern.spacing", value_kind::real, &pattern.spacing);
    put("pattern.holes", value_kind::whole16, &pattern.holes);
    collecting = &keys;
    for (key_contributor c : contributors()) c(&collect);
    collecting = nullptr;
    return keys;
}

// The kept positions: written only when there are any, read into the kept record, which
// restore_kept_positions then judges.
std::vector<companion_key> kept_keys() {
    std::vector<companion_key> keys;
    auto put = [&](std::string name, value_kind k, void* p) { keys.push_back({std::move(name), k, p}); };
    put("kept.boot", value_kind::hex32, &kept.boot_id);
    put("kept.tool", value_kind::whole16, &kept.tool);
    put("kept.time", value_kind::whole64, &kept.taken_ns);
    for (int a = 0; a < axis_count; ++a) {
        kept_axis& k = kept.axis[a];
        const std::string axis = std::string("kept.") + axis_names[a] + ".";
        put(axis + "adapter", value_kind::whole32, &k.raw);
        put(axis + "count", value_kind::real, &k.count);
        put(axis + "position", value_kind::real, &k.position);
        put(axis + "turns", value_kind::whole16, &k.revolutions);
        put(axis + "lash.last", value_kind::real, &k.history.lasttime);
        put(axis + "lash.before", value_kind::real, &k.history.lastlasttime);
        put(axis + "lash.third", value_kind::real, &k.history.lastlastlasttime);
        put(axis + "lash.turn", value_kind::real, &k.history.changed_direction_point);
        for (int m = 0; m < 4; ++m) put(axis + "zero." + mode_names[m], value_kind::real, &k.zero[m]);
    }
    return keys;
}

std::string value_text(const companion_key& k) {
    char buf[128];
    switch (k.kind) {
    case value_kind::real: {
        // The shortest text that reads back as the same extended real.
        const auto r = std::to_chars(buf, buf + sizeof buf, *static_cast<const real80*>(k.value));
        return std::string(buf, r.ptr);
    }
    case value_kind::whole16: return std::to_string(*static_cast<const int16*>(k.value));
    case value_kind::whole32: return std::to_string(*static_cast<const std::int32_t*>(k.value));
    case value_kind::whole64: return std::to_string(*static_cast<const std::int64_t*>(k.value));
    case value_kind::hex32:
        std::snprintf(buf, sizeof buf, "%08" PRIX32, *static_cast<const std::uint32_t*>(k.value));
        return buf;
    case value_kind::text: return *static_cast<const std::string*>(k.value);
    case value_kind::pattern_kind:
        return *static_cast<const pattern_kind*>(k.value) == pattern_kind::line ? "line" : "circle";
    }
    return "";
}

template <typename T>
bool whole(const std::string& text, T& out, int base = 10) {
    T v{};
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v, base);
    if (r.ec != std::errc() || r.ptr != end) return false;
    out = v;
    return true;
}

// Takes the value text into the key's field; false (the field unchanged) when it is no value
// of the key's kind.
bool take_value(const companion_key& k, const std::string& text) {
    switch (k.kind) {
    case value_kind::real: {
        real80 v = 0;
        const char* end = text.data() + text.size();
        const auto r = std::from_chars(text.data(), end, v);
        if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
        *static_cast<real80*>(k.value) = v;
        return true;
    }
    case value_kind::whole16: return whole(text, *static_cast<int16*>(k.value));
    case value_kind::whole32: return whole(text, *static_cast<std::int32_t*>(k.value));
    case value_kind::whole64: return whole(text, *static_cast<std::int64_t*>(k.value));
    case value_kind::hex32: return text.size() == 8 && whole(text, *static_cast<std::uint32_t*>(k.value), 16);
    case value_kind::text: {
        std::string v;
        for (char c : text)
            if (c >= ' ' && c <= '~') v.push_back(c);
        v.resize(std::min<std::size_t>(v.size(), description_length));
        *static_cast<std::string*>(k.value) = v;
        return true;
    }
    case value_kind::pattern_kind: {
        pattern_kind& p = *static_cast<pattern_kind*>(k.value);
        if (text == "circle") p = pattern_kind::circle;
        else if (text == "line") p = pattern_kind::line;
        else return false;
        return true;
    }
    }
    return false;
}

// The few values the screens could not show sensibly: brought into range, as a damaged line.
bool in_range() {
    bool ok = true;
    for (int a = 0; a < axis_count; ++a)
        if (lathe_diameter[a] != 0 && lathe_diameter[a] != 1) lathe_diameter[a] = 0, ok = false;
    if (pattern.holes < 1 || pattern.holes > max_holes) pattern.holes = 6, ok = false;
    if (kept.tool < 0 || kept.tool > tool_count) kept.tool = 0, ok = false;
    return ok;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

}  // namespace

void add_companion_keys(key_contributor contributor) {
    for (key_contributor c : contributors())
        if (c == contributor) return;
    contributors().push_back(contributor);
}

std::string read_companion(const std::string& text) {
    std::vector<companion_key> keys = settings_keys();
    const std::vector<companion_key> kept_list = kept_keys();
    std::string trouble;
    auto note = [&](const std::string& t) {
        if (trouble.empty()) trouble = t;
    };
    bool versioned = false, any_kept = false, kept_whole = true;
    std::size_t kept_seen = 0;
    std::size_t at = 0;
    int line_number = 0;
    // An editor's byte-order mark before the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find_first_of(" \t");
        const std::string name = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : trimmed(line.substr(space));
        if (!versioned) {
            int version = 0;
            if (name != "readout.cfg" || !whole(value, version) || version < 1) {
                return "READOUT.CFG DAMAGED: NOT READ";
            }
            if (version > companion_version) note("READOUT.CFG IS NEWER: SOME KEYS SKIPPED");
            versioned = true;
            continue;
        }
        const companion_key* key = nullptr;
        bool is_kept = false;
        for (const companion_key& k : keys)
            if (k.name == name) key = &k;
        for (const companion_key& k : kept_list)
            if (k.name == name) key = &k, is_kept = true;
        if (key == nullptr) {
            note("READOUT.CFG LINE " + std::to_string(line_number) + ": UNKNOWN KEY");
            continue;
        }
        if (!take_value(*key, value)) {
            note("READOUT.CFG LINE " + std::to_string(line_number) + " DAMAGED");
            if (is_kept) kept_whole = false;
            continue;
        }
        if (is_kept) {
            any_kept = true;
            ++kept_seen;
        }
    }
    if (!versioned) return "READOUT.CFG DAMAGED: NOT READ";
    // Half a set of kept positions is none: the counts would stand on a mix of two runs.
    kept.present = any_kept && kept_whole && kept_seen == kept_list.size();
    if (any_kept && !kept.present) note("READOUT.CFG: KEPT POSITIONS DAMAGED");
    if (!in_range()) note("READOUT.CFG: A VALUE OUT OF RANGE");
    return trouble;
}

void load_companion() {
    kept.present = false;
    load_tried = true;
    load_troubled = false;
    seen_at_load = file_seen{};
    std::string refused;
    std::FILE* f = open_own_file(companion_path, refused, &seen_at_load);
    if (f == nullptr) {
        if (!refused.empty()) {
            load_troubled = true;
            readout_note = "READOUT.CFG NOT READ: " + refused;
            return;
        }
        // A first run has neither file: only settings kept without their companion are news.
        if (std::FILE* cfg = open_regular_file("encode.cfg")) {
            std::fclose(cfg);
            readout_note = "READOUT.CFG MISSING: NO TOOLS KEPT";
        }
        return;
    }
    std::string text;
    char buf[4096];
    // Far more than any file of ours: a file this long is no companion file.
    constexpr std::size_t limit = 1 << 20;
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < limit;) text.append(buf, n);
    std::fclose(f);
    if (text.size() >= limit) {
        load_troubled = true;
        readout_note = "READOUT.CFG TOO LONG: NOT READ";
        return;
    }
    const std::string trouble = read_companion(text);
    if (trouble.empty()) return;
    load_troubled = true;
    readout_note = trouble;
}

std::string companion_text() {
    take_kept_positions();
    std::string text = "# The readout's tools, hole pattern, diameter axes and kept positions.\n";
    text += "readout.cfg " + std::to_string(companion_version) + "\n";
    for (const companion_key& k : settings_keys()) text += k.name + " " + value_text(k) + "\n";
    if (kept.present)
        for (const companion_key& k : kept_keys()) text += k.name + " " + value_text(k) + "\n";
    return text;
}

bool save_companion(bool wait_key) {
    save_care care;
    if (load_tried) care.as_read = &seen_at_load;
    care.keep_old = load_troubled;
    const std::string text = companion_text();
    save_result r;
    {
        // A signal in the middle of the save waits until the file is whole.
        const platform::signals_held held;
        r = save_whole_file(companion_path, text, care);
    }
    if (!r.refused.empty()) {
        console::plain_write("\nCannot write READOUT.CFG\n" + std::string(companion_path) + ": " + r.refused + "\n");
        if (wait_key) console::plain_wait_key();
        return false;
    }
    if (!r.kept_other.empty())
        console::plain_write("\nREADOUT.CFG was changed by another program while this one ran: that version is kept as " +
                             r.kept_other + "\n");
    else if (!r.kept_old.empty())
        console::plain_write("\nREADOUT.CFG had not loaded cleanly: its old bytes are kept as " + r.kept_old + "\n");
    return true;
}

}  // namespace fn
