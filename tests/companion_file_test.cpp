// readout.cfg: its round trip, and files that are damaged, cut short, newer or missing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "functions/companion.h"
#include "functions/functions.h"
#include "functions/kept.h"
#include "shell/shell.h"
#include "support/harness.h"
#include "support/reset.h"

namespace {

using harness::dro_test;

class companion : public dro_test {};

void some_settings() {
    lathe_diameter[0] = 1;
    fn::tools[1] = fn::tool_record{{0.1L, -2.5L, 1e-19L}, "face mill 50"};
    fn::tools[20] = fn::tool_record{{1.0L / 3, 0, 12345678.123456789L}, "last"};
    fn::pattern = fn::pattern_record{fn::pattern_kind::line, {-3.25L, 7}, 80, 15, 270, 30, 12.7L, 9};
}

TEST_F(companion, every_setting_comes_back_exactly) {
    some_settings();
    const std::string text = fn::companion_text();
    EXPECT_EQ(text.rfind("# ", 0), 0u) << "a comment first says what the file is";
    EXPECT_NE(text.find("\nreadout.cfg 1\n"), std::string::npos);
    EXPECT_NE(text.find("\ntool.1.text face mill 50\n"), std::string::npos);
    EXPECT_NE(text.find("\npattern.kind line\n"), std::string::npos);
    EXPECT_EQ(text.find("kept."), std::string::npos) << "no adapter: no kept positions";
    reset_program_state();
    EXPECT_EQ(fn::read_companion(text), "");
    EXPECT_EQ(lathe_diameter[0], 1);
    EXPECT_EQ(lathe_diameter[1], 0);
    EXPECT_EQ(fn::tools[1].offset[0], 0.1L);
    EXPECT_EQ(fn::tools[1].offset[1], -2.5L);
    EXPECT_EQ(fn::tools[1].offset[2], 1e-19L);
    EXPECT_EQ(fn::tools[1].description, "face mill 50");
    EXPECT_EQ(fn::tools[20].offset[0], 1.0L / 3) << "every bit of the extended real";
    EXPECT_EQ(fn::tools[20].offset[2], 12345678.123456789L);
    EXPECT_EQ(fn::pattern.kind, fn::pattern_kind::line);
    EXPECT_EQ(fn::pattern.centre[0], -3.25L);
    EXPECT_EQ(fn::pattern.spacing, 12.7L);
    EXPECT_EQ(fn::pattern.holes, 9);
    EXPECT_EQ(fn::companion_text(), text);
}

// Kept positions are written as one block and read only as a whole one.
TEST_F(companion, kept_positions_round_trip_and_half_a_block_is_none) {
    fn::kept.present = true;
    fn::kept.boot_id = 0x00C0FFEE;
    fn::kept.tool = 7;
    fn::kept.axis[1].raw = -123456;
    fn::kept.axis[1].count = -12.345678901234567L;
    fn::kept.axis[2].zero[3] = 2.5L;
    // The block as a save with an adapter writes it; take_kept_positions is not asked here.
    std::string text = "readout.cfg 1\n";
    text += "kept.boot 00C0FFEE\nkept.tool 7\nkept.time 123456789012\n";
    for (const char* a : {"x", "y", "z"}) {
        const int i = a[0] - 'x';
        const fn::kept_axis& k = fn::kept.axis[i];
        char buf[256];
        std::snprintf(buf, sizeof buf, "kept.%s.adapter %d\nkept.%s.count %.21Lg\nkept.%s.position 0\nkept.%s.turns 0\n",
                      a, int(k.raw), a, k.count, a, a);
        text += buf;
        for (const char* h : {"last", "before", "third", "turn"}) text += std::string("kept.") + a + ".lash." + h + " 0\n";
        for (int m = 0; m < 4; ++m) {
            std::snprintf(buf, sizeof buf, "kept.%s.zero.%c %.21Lg\n", a, "abcd"[m], k.zero[m]);
            text += buf;
        }
    }
    fn::kept = fn::kept_record{};
    EXPECT_EQ(fn::read_companion(text), "");
    EXPECT_TRUE(fn::kept.present);
    EXPECT_EQ(fn::kept.boot_id, 0x00C0FFEEu);
    EXPECT_EQ(fn::kept.tool, 7);
    EXPECT_EQ(fn::kept.taken_ns, 123456789012);
    EXPECT_EQ(fn::kept.axis[1].raw, -123456);
    EXPECT_EQ(fn::kept.axis[1].count, -12.345678901234567L);
    EXPECT_EQ(fn::kept.axis[2].zero[3], 2.5L);

    const std::string cut = text.substr(0, text.find("kept.z."));
    fn::kept = fn::kept_record{};
    EXPECT_EQ(fn::read_companion(cut), "READOUT.CFG: KEPT POSITIONS DAMAGED");
    EXPECT_FALSE(fn::kept.present);
}

struct damaged_case {
    const char* name;
    const char* text;
    const char* note;
    real80 tool1_x;  // what tool 1's X offset is then (the good lines are taken)
};

TEST_F(companion, a_damaged_file_is_said_once_and_its_good_lines_taken) {
    const damaged_case cases[] = {
        {"empty", "", "READOUT.CFG DAMAGED: NOT READ", 0},
        {"no version line", "tool.1.x 2\n", "READOUT.CFG DAMAGED: NOT READ", 0},
        {"version 0", "readout.cfg 0\ntool.1.x 2\n", "READOUT.CFG DAMAGED: NOT READ", 0},
        {"a number that is none", "readout.cfg 1\ntool.1.x 2..5\ntool.1.y 1\n", "READOUT.CFG LINE 2 DAMAGED", 0},
        {"a number cut short", "readout.cfg 1\ntool.1.x 2e\n", "READOUT.CFG LINE 2 DAMAGED", 0},
        {"infinity is no offset", "readout.cfg 1\ntool.1.x inf\n", "READOUT.CFG LINE 2 DAMAGED", 0},
        {"an unknown key", "readout.cfg 1\n# note\nfeed.x 3\ntool.1.x 2\n", "READOUT.CFG LINE 3: UNKNOWN KEY", 2},
        {"two troubles: the first said", "readout.cfg 1\nwhat 1\ntool.1.x x\ntool.1.x 4\n",
         "READOUT.CFG LINE 2: UNKNOWN KEY", 4},
        {"a newer file", "readout.cfg 2\ntool.1.x 2\n", "READOUT.CFG IS NEWER: SOME KEYS SKIPPED", 2},
        {"a diameter switch of 5", "readout.cfg 1\ndiameter.x 5\ntool.1.x 2\n", "READOUT.CFG: A VALUE OUT OF RANGE", 2},
        {"no holes", "readout.cfg 1\npattern.holes 0\ntool.1.x 2\n", "READOUT.CFG: A VALUE OUT OF RANGE", 2},
        {"a kind of pattern unknown", "readout.cfg 1\npattern.kind star\n", "READOUT.CFG LINE 2 DAMAGED", 0},
        {"Windows line ends and a byte-order mark", "\xEF\xBB\xBFreadout.cfg 1\r\ntool.1.x 2\r\n", "", 2},
        {"a last line without its end", "readout.cfg 1\ntool.1.x 2", "", 2},
    };
    for (const damaged_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program_state();
        EXPECT_EQ(fn::read_companion(c.text), c.note);
        EXPECT_EQ(fn::tools[1].offset[0], c.tool1_x);
        EXPECT_TRUE(lathe_diameter[0] == 0 || lathe_diameter[0] == 1);
        EXPECT_GE(fn::pattern.holes, 1);
    }
}

// Through the program: a damaged file is said on the readout, not on the plain console
// before it; the exit writes the file whole again and keeps the damaged bytes beside it.
TEST_F(companion, the_program_says_a_damaged_file_on_the_readout) {
    harness::write_file("encode.cfg", harness::default_config_text);
    harness::write_file("readout.cfg", "readout.cfg 1\ntool.3.x ?\n");
    type("r");
    EXPECT_THROW(program_main(), harness::script_ended);
    EXPECT_EQ(text(22, 1, 40), "       READOUT.CFG LINE 2 DAMAGED       ");
    EXPECT_TRUE(colors(22, 8, 26, 15, 4));
    EXPECT_EQ(plain.output, "") << "nothing on the plain console";
}

TEST_F(companion, the_exit_writes_a_damaged_file_whole_and_keeps_its_bytes_beside) {
    harness::write_file("encode.cfg", harness::default_config_text);
    harness::write_file("readout.cfg", "readout.cfg 1\ntool.3.x ?\n");
    type("r");
    keys({27});
    type("qy");
    program_main();
    const std::string saved = harness::read_file("readout.cfg");
    EXPECT_NE(saved.find("\ntool.3.x 0\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("?"), std::string::npos);
    EXPECT_EQ(harness::read_file("readout.cfg.bak"), "readout.cfg 1\ntool.3.x ?\n") << "the damaged bytes kept beside";
    EXPECT_NE(plain.output.find("READOUT.CFG had not loaded cleanly: its old bytes are kept as readout.cfg.bak"),
              std::string::npos)
        << plain.output;
}

TEST_F(companion, the_note_is_on_the_readout_until_the_next_key) {
    harness::write_file("encode.cfg", harness::default_config_text);
    fn::load_companion();
    EXPECT_EQ(fn::readout_note, "READOUT.CFG MISSING: NO TOOLS KEPT");
    reset_program_state();
    ::unlink("encode.cfg");
    fn::load_companion();
    EXPECT_EQ(fn::readout_note, "") << "a first run has neither file";
    harness::write_file("readout.cfg", "tool.1.x 2\n");
    fn::load_companion();
    EXPECT_EQ(fn::readout_note, "READOUT.CFG DAMAGED: NOT READ");
    type("m");
    keys({27});
    read_encoders();
    EXPECT_EQ(fn::readout_note, "");
    EXPECT_EQ(text(22, 1, 40), std::string(40, ' '));
}

TEST_F(companion, a_refused_save_is_said_and_the_old_file_stays) {
    harness::write_file("readout.cfg", "readout.cfg 1\ntool.1.x 2\n");
    ASSERT_EQ(::chmod("readout.cfg", 0444), 0);
    fn::tools[1].offset[0] = 5;
    type(" ");
    EXPECT_FALSE(fn::save_companion());
    EXPECT_NE(plain.output.find("Cannot write READOUT.CFG\nreadout.cfg: "), std::string::npos) << plain.output;
    EXPECT_EQ(plain.key_waits, 1);
    EXPECT_EQ(harness::read_file("readout.cfg"), "readout.cfg 1\ntool.1.x 2\n");
}

// Kept positions with the parallel port: nothing counted while the program was closed, so
// they start as at any start, and the readout says why; without kept positions it says
// nothing.
TEST_F(companion, kept_positions_on_the_parallel_port_start_afresh_and_say_why) {
    fn::restore_kept_positions();
    EXPECT_EQ(fn::readout_note, "");
    fn::kept.present = true;
    fn::kept.axis[0].count = 5;
    fn::kept.axis[0].zero[0] = 2;
    fn::kept.tool = 4;
    fn::restore_kept_positions();
    EXPECT_EQ(fn::readout_note, "POSITIONS NOT KEPT: PARALLEL PORT");
    EXPECT_EQ(encoder_X.count, 0);
    EXPECT_EQ(mode_zero[1][0], 0);
    EXPECT_EQ(fn::active_tool, 0);
    EXPECT_EQ(fn::companion_text().find("kept."), std::string::npos) << "and the next save keeps none";
}

// A file another program (an editor, a second dro) put in place while this one ran is not
// lost to the save: it is kept beside, and said.
TEST_F(companion, a_file_changed_meanwhile_by_another_program_is_kept_beside) {
    harness::write_file("readout.cfg", "readout.cfg 1\ntool.1.x 2\n");
    fn::load_companion();
    ::unlink("readout.cfg");
    harness::write_file("readout.cfg", "readout.cfg 1\ntool.1.x 7\ntool.2.x 8\n");
    EXPECT_TRUE(fn::save_companion());
    EXPECT_EQ(harness::read_file("readout.cfg.other"), "readout.cfg 1\ntool.1.x 7\ntool.2.x 8\n");
    EXPECT_NE(harness::read_file("readout.cfg").find("\ntool.1.x 2\n"), std::string::npos);
    EXPECT_NE(plain.output.find("kept as readout.cfg.other"), std::string::npos) << plain.output;
}

}  // namespace
