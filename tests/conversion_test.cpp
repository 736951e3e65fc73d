#include <string>
#include <vector>

#include "setup/conversion.h"
#include "support/harness.h"

namespace {

using harness::dro_test;

// Screen places of the box (box row r, column c is screen row 4 + r, column 9 + c).
constexpr int state_rows[3] = {9, 11, 13};
constexpr int state_col = 25;

// What the screen showed when the box asked for a key.
struct seen {
    bool message;
    std::string states;
};

std::vector<int> script;
std::size_t next_key = 0;
std::vector<seen> reads;

std::string states_on_screen() {
    std::string s;
    for (int r : state_rows) s += console::text_at(r, state_col, 3) + "|";
    return s;
}

bool message_on_screen() {
    const std::string first = console::text_at(15, 13, 15);
    const std::string second = console::text_at(16, 10, 15);
    const bool shown = first == "Turn Conversion" && second == "      on first.";
    const bool blank = first == std::string(15, ' ') && second == std::string(15, ' ');
    EXPECT_TRUE(shown || blank) << "message area half drawn";
    if (shown) {
        const auto c = console::cell_at(15, 13);
        EXPECT_EQ(c.fg, 14);
        EXPECT_EQ(c.bg, 7);
    }
    return shown;
}

// Hands out the script one key per read, noting the screen at each read.
void scripted_reader() {
    reads.push_back({message_on_screen(), states_on_screen()});
    if (next_key >= script.size()) throw harness::script_ended();
    console::push_key(script[next_key++]);
}

class conversion : public dro_test {
protected:
    void SetUp() override {
        dro_test::SetUp();
        console::set_text_mode(40);
        console::set_key_waiter(scripted_reader);
    }
    void open(char axis, std::vector<int> keys) {
        script = std::move(keys);
        next_key = 0;
        reads.clear();
        conversion_setup(axis, state);
        EXPECT_EQ(next_key, script.size()) << "keys left unread";
    }
    static std::vector<bool> messages() {
        std::vector<bool> m;
        for (const seen& s : reads) m.push_back(s.message);
        return m;
    }
    conversion_state state;
};

TEST_F(conversion, box_is_drawn_over_the_screen_with_its_shadow) {
    open('x', {27});
    EXPECT_EQ(text(5, 10, 20), "  Conversion setup  ");
    EXPECT_TRUE(colors(5, 10, 20, 15, 6));
    EXPECT_TRUE(colors(20, 10, 21, 7, 8));  // shadow row below
    for (int r = 5; r <= 19; ++r) EXPECT_EQ(cell(r, 30).bg, 8) << "shadow column, row " << r;
    for (int r = 6; r <= 19; ++r) EXPECT_TRUE(colors(r, 10, 1, cell(r, 10).fg, 7)) << "box row " << r - 4;
    EXPECT_EQ(text(9, 10, 13), "   Conversion");
    EXPECT_EQ(text(11, 10, 13), "   inch TO mm");
    EXPECT_EQ(text(13, 10, 13), "   mm TO inch");
    EXPECT_TRUE(colors(9, 14, 9, 0, 7));
    for (int r : state_rows) EXPECT_TRUE(colors(r, 13, 1, 4, 7)) << "hot key on row " << r;
    EXPECT_EQ(text(19, 10, 20), "                Esc ");
    EXPECT_TRUE(colors(19, 26, 3, 0, 7));
    EXPECT_EQ(states_on_screen(), "Off|Off|Off|");
    // Nothing outside the box and its shadow.
    EXPECT_EQ(cell(4, 10).bg, 0);
    EXPECT_EQ(cell(5, 9).bg, 0);
    EXPECT_EQ(cell(21, 10).bg, 0);
    EXPECT_EQ(cell(5, 31).bg, 0);
}

TEST_F(conversion, every_key_from_every_value) {
    struct row {
        int16 from;
        char key;
        int16 to;
        bool message;
        const char* states;  // as shown when the box closes
    };
    const row rows[] = {
        {0, 'c', 1, false, "On |On |Off|"}, {0, 'i', 0, true, "Off|Off|Off|"}, {0, 'm', 0, true, "Off|Off|Off|"},
        {1, 'c', 0, false, "Off|Off|Off|"}, {1, 'i', 1, false, "On |On |Off|"}, {1, 'm', 2, false, "On |Off|On |"},
        {2, 'c', 0, false, "Off|Off|Off|"}, {2, 'i', 1, false, "On |On |Off|"}, {2, 'm', 2, false, "On |Off|On |"},
        // A value from an edited file: no state texts, and only "c" turns it off.
        {3, 'c', 0, false, "Off|Off|Off|"}, {3, 'i', 3, false, "   |   |   |"}, {3, 'm', 3, false, "   |   |   |"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("from ") + std::to_string(r.from) + " key " + r.key);
        console::set_text_mode(40);
        state = {};
        channel_X.conversion = 2;
        channel_Y.conversion = r.from;
        channel_Z.conversion = 1;
        // "x" does nothing: as a command, or as the key that dismisses the message.
        open('y', {r.key, 'x', 27});
        EXPECT_EQ(channel_Y.conversion, r.to);
        EXPECT_EQ(channel_X.conversion, 2);
        EXPECT_EQ(channel_Z.conversion, 1);
        EXPECT_EQ(messages(), (std::vector<bool>{false, r.message, false}));
        EXPECT_EQ(reads.back().states, r.states);
    }
}

TEST_F(conversion, c_from_mm_to_inch_switches_off_and_the_next_c_gives_inch_to_mm) {
    channel_Z.conversion = 2;
    open('z', {'c', 'c', 27});
    EXPECT_EQ(channel_Z.conversion, 1);
    EXPECT_EQ(reads[1].states, "Off|Off|Off|");
    EXPECT_EQ(reads[2].states, "On |On |Off|");
}

TEST_F(conversion, key_that_dismisses_the_message_is_the_next_command) {
    open('x', {'i', 'c', 27});
    EXPECT_EQ(channel_X.conversion, 1);
    EXPECT_EQ(messages(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(reads[2].states, "On |On |Off|");
}

TEST_F(conversion, m_dismissing_the_message_shows_it_again_at_once) {
    // The "m" is tested in the same pass; the "c" that dismisses the second message is
    // handled in the next one.
    open('x', {'i', 'm', 'c', 27});
    EXPECT_EQ(messages(), (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(channel_X.conversion, 1);
    EXPECT_FALSE(state.pending);
}

TEST_F(conversion, esc_dismissing_the_message_closes_the_box_and_keeps_the_pending_flag) {
    open('x', {'m', 27});
    EXPECT_EQ(channel_X.conversion, 0);
    EXPECT_EQ(messages(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(state.pending) << "left for the next opening";
    EXPECT_EQ(state.key_in_hand, 0);
    // The next opening from the same screen takes the pending key (0, nothing) and then reads.
    open('x', {'c', 27});
    EXPECT_EQ(channel_X.conversion, 1);
    EXPECT_FALSE(state.pending);
    EXPECT_EQ(messages(), (std::vector<bool>{false, false}));
}

TEST_F(conversion, reopening_after_esc_reads_a_fresh_key) {
    open('x', {'c', 27});
    EXPECT_EQ(state.key_in_hand, 0);
    EXPECT_FALSE(state.pending);
    open('x', {'c', 27});
    EXPECT_EQ(channel_X.conversion, 0);
}

TEST_F(conversion, upper_case_and_other_keys_do_nothing) {
    open('x', {'C', 'I', 'M', 0, 60, 13, 27});
    EXPECT_EQ(channel_X.conversion, 0);
    for (const seen& s : reads) EXPECT_FALSE(s.message);
}

TEST_F(conversion, text_window_and_colour_are_restored_on_return) {
    console::set_text_window(3, 3, 10, 20);
    console::set_text_color(4);
    open('y', {'i', 27});
    const auto w = console::text_window();
    EXPECT_EQ(w.top, 1);
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(w.bottom, 25);
    EXPECT_EQ(w.right, 40);
    EXPECT_EQ(console::text_color(), 7);
    EXPECT_EQ(channel_Y.conversion, 0);
}

}  // namespace
