#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>

#include "sim/motion_script.h"

namespace {

// No file is opened here: mill.txt is only the name the parser puts at the front of its messages.
bool parse(const std::string& text, sim::motion_plan& plan, std::string& error) {
    std::istringstream in(text);
    return sim::parse_motion_script(in, "mill.txt", plan, error);
}

TEST(motion_script, moves_waits_units_and_repeat_become_segments) {
    sim::motion_plan plan;
    std::string error;
    ASSERT_TRUE(parse("# a pass\n"
                      "move x 2500 at 1000   # X up\n"
                      "\n"
                      "  MOVE X -300 y 40 at 500\n"
                      "wait 1.5\n"
                      "units rev 1440\n"
                      "move z -2.5 at 0.5\n"
                      "units steps\n"
                      "move y 7 at 14\n"
                      "repeat\n"
                      "# done\n",
                      plan, error))
        << error;
    // The script has three commands that add no segment (two units and one repeat), besides its
    // comments and blank line. What remains is four moves and one wait.
    ASSERT_EQ(plan.segments.size(), 5u);
    EXPECT_TRUE(plan.repeat);
    // Rates carry the direction as their sign. The first move takes 2500 / 1000 = 2.5 s; the
    // second takes 300 / 500 = 0.6 s, so Y goes at 40 / 0.6, about 66.7 steps a second.
    struct expected {
        double seconds, x, y, z;
    } want[] = {
        {2.5, 1000, 0, 0},
        {0.6, -500, 40 / 0.6, 0},  // the longest move sets the time; the others arrive with it
        {1.5, 0, 0, 0},
        {5.0, 0, 0, -720},  // 2.5 rev of 1440 steps at 0.5 rev a second
        {0.5, 0, 14, 0},
    };
    for (std::size_t i = 0; i < plan.segments.size(); ++i) {
        const auto& s = plan.segments[i];
        // EXPECT_DOUBLE_EQ allows a few units in the last place, which quotients such as 40 / 0.6
        // need.
        EXPECT_DOUBLE_EQ(s.seconds, want[i].seconds) << i;
        EXPECT_DOUBLE_EQ(s.rate[0], want[i].x) << i;
        EXPECT_DOUBLE_EQ(s.rate[1], want[i].y) << i;
        EXPECT_DOUBLE_EQ(s.rate[2], want[i].z) << i;
    }
    // The machine makes llround(seconds x rate) steps: the distances come out whole.
    EXPECT_EQ(std::llround(plan.segments[1].seconds * plan.segments[1].rate[1]), 40);
    // 5 s at 720 steps a second is 3600 steps, the same as 2.5 revolutions of 1440. The minus sign
    // turns the negative rate round.
    EXPECT_EQ(std::llround(plan.segments[3].seconds * -plan.segments[3].rate[2]), 3600);
}

TEST(motion_script, a_fault_names_the_file_the_line_and_what_is_wrong) {
    // The limits meet in some cases: 1000000000 steps is an allowed distance, but at 1 step a
    // second it breaks the limit on time. Likewise 0.001 rev at 360 steps is 0.36 of a step, so it
    // is refused. Unprintable bytes show as one question mark each, and the backslash in that
    // expected text keeps the two marks and the quote from forming a trigraph.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"move x 10 at 5\njog x 3\n", "mill.txt:2: unknown command 'jog' (move, wait, units or repeat)"},
        {"move w 3 at 2\n", "mill.txt:1: 'w' is not an axis (x, y or z)"},
        {"move x 3 x 4 at 2\n", "mill.txt:1: axis x is given twice in one move"},
        {"move x at 2\n", "mill.txt:1: axis x has no distance"},
        {"move x 12.5 at 2\n", "mill.txt:1: a distance in steps must be a whole number, not 12.5"},
        {"units rev 360\nmove x 0.001 at 2\n", "mill.txt:2: 0.001 rev is not a whole number of steps at 360 steps per revolution"},
        {"move x 10e abc\n", "mill.txt:1: '10e' is not a number (a distance)"},
        {"move x 10\n", "mill.txt:1: the move has no 'at' and rate (move x 2500 at 1000)"},
        {"move x 10 at\n", "mill.txt:1: 'at' has no rate after it"},
        {"move x 10 at 5 fast\n", "mill.txt:1: 'fast' after the rate: a move ends with its rate"},
        {"move x 10 at 0\n", "mill.txt:1: the rate must be more than 0 and at most 1000000 steps per second, not 0"},
        {"move x 10 at -3\n", "mill.txt:1: the rate must be more than 0 and at most 1000000 steps per second, not -3"},
        {"move x 10 at nan\n", "mill.txt:1: 'nan' is not a number (a rate)"},
        {"move x 0 y 0 at 5\n", "mill.txt:1: nothing moves: every distance is 0 (use wait to stand still)"},
        {"move x 2000000000 at 5\n", "mill.txt:1: a move may be at most 1000000000 steps"},
        {"move x 1000000000 at 1\n", "mill.txt:1: this move would take longer than 1000000 seconds"},
        {"move at 5\n", "mill.txt:1: move takes an axis and a distance, then 'at' and a rate (move x 2500 at 1000)"},
        {"wait\n", "mill.txt:1: wait takes one number of seconds (wait 1.5)"},
        {"wait 0\n", "mill.txt:1: a wait must be more than 0 and at most 1000000 seconds"},
        {"wait inf\n", "mill.txt:1: 'inf' is not a number (seconds)"},
        {"units inch\n", "mill.txt:1: units takes 'steps' or 'rev' and the steps in one revolution (units rev 1440)"},
        {"units rev 2.5\n", "mill.txt:1: steps per revolution must be a whole number from 1 to 1000000, not 2.5"},
        {"wait 1\nrepeat now\n", "mill.txt:2: repeat takes nothing after it"},
        {"wait 1\nrepeat\n\nmove x 1 at 1\n", "mill.txt:4: 'move' after repeat (line 2): repeat must be the last line"},
        {"# only words\n\nrepeat\n", "mill.txt: the script has no move or wait"},
        {"", "mill.txt: the script has no move or wait"},
        {"move x 1 at 1\n\x01\xff\n", "mill.txt:2: unknown command '?\?' (move, wait, units or repeat)"},
        // A round too short to repeat: the machine would turn it over faster than any read.
        {"wait 0.000000001\nrepeat\n", "mill.txt:2: a round that repeats must take at least 0.001 seconds (this one takes 1e-09 s)"},
        {"move x 1 at 2000\n# a comment\nrepeat\n", "mill.txt:3: a round that repeats must take at least 0.001 seconds (this one takes 0.0005 s)"},
    };
    for (const auto& c : cases) {
        // Starting from the demo plan and not an empty one lets the size check below notice a
        // parser that clears or extends the plan before it fails.
        sim::motion_plan plan = sim::demo_motion();
        std::string error;
        EXPECT_FALSE(parse(c.text, plan, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(plan.segments.size(), sim::demo_motion().segments.size()) << "a bad script changed the plan";
    }
}

TEST(motion_script, a_round_of_a_millisecond_or_more_may_repeat) {
    // The limit itself is allowed, and it applies to the whole round: two waits of 0.0005 s pass
    // together although each alone would be too short.
    for (const char* text : {"wait 0.001\nrepeat\n", "move x 1 at 1000\nrepeat\n", "wait 0.0005\nwait 0.0005\nrepeat\n"}) {
        sim::motion_plan plan;
        std::string error;
        EXPECT_TRUE(parse(text, plan, error)) << text << error;
        EXPECT_TRUE(plan.repeat) << text;
    }
}

TEST(motion_script, a_missing_file_is_named_with_the_reason) {
    sim::motion_plan plan;
    std::string error;
    EXPECT_FALSE(sim::load_motion_script("no-such-script.txt", plan, error));
    // The last part is the system's text for ENOENT, so the test needs a working directory without
    // a file of that name.
    EXPECT_EQ(error, "no-such-script.txt: cannot open the motion script: No such file or directory");
}

// Text without end: a comment line over and over, as a device might give.
class endless_comments : public std::streambuf {
public:
    // The end pointer stops one short of the array's size to leave out the terminating null, which
    // would otherwise be read as part of the text.
    endless_comments() { setg(line, line, line + sizeof line - 1); }

private:
    // Called when the 40 characters are used up. It rewinds to the start and returns the first
    // character without consuming it, as streambuf requires, and it never reports end of file.
    int_type underflow() override {
        setg(line, line, line + sizeof line - 1);
        return traits_type::to_int_type(line[0]);
    }
    // Forty characters with the newline, plus the terminating null. Each line is far below the
    // line limit, so only the limit on the whole script can end the read.
    char line[41] = "# the same line, again and again ......\n";
};

TEST(motion_script, lines_and_scripts_have_a_limit_that_is_named) {
    // The part before the dashes has 15 characters, so the line has exactly 1000 and the newline
    // makes 1001. The newline is not counted against the limit, but the comment is.
    const std::string at_limit = "move x 1 at 1 #" + std::string(1000 - 15, '-') + "\n";
    ASSERT_EQ(at_limit.size(), 1001u);
    sim::motion_plan plan;
    std::string error;
    EXPECT_TRUE(parse(at_limit, plan, error)) << error;
    // A line of nothing but blanks is refused too, so the length is judged on the text as read and
    // not on what is left after trimming.
    EXPECT_FALSE(parse("wait 1\n" + std::string(1001, ' ') + "\n", plan, error));
    EXPECT_EQ(error, "mill.txt:2: a line may be at most 1000 characters");

    endless_comments source;
    // The stream only points at the buffer and does not own it, so source is declared first and is
    // destroyed last.
    std::istream endless(&source);
    EXPECT_FALSE(sim::parse_motion_script(endless, "/dev/comments", plan, error));
    EXPECT_EQ(error, "/dev/comments: a motion script may be at most 1048576 bytes (1 MiB)");
}

class motion_script_file : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "dro-script-test-XXXXXX";
        // mkdtemp writes the folder's real name over the X's, hence the writable data(). The
        // assertion leaves SetUp on failure, so folder is set only once the directory exists.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        folder = tmpl;
    }
    void TearDown() override {
        // With an error code, a failed removal is not thrown out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // A script of `bytes` bytes: one move, then comment lines.
    std::string script_of(std::size_t bytes) {
        std::string text = "move z 3 at 3\n";
        // Each round adds at most 100 bytes including the newline, and the last adds just what is
        // missing. For 1048576 bytes the 14 of the move are followed by 10485 full lines and one
        // of 62 bytes.
        while (text.size() < bytes)
            text += std::string(std::min<std::size_t>(bytes - text.size(), 100) - 1, '#') + "\n";
        const std::string path = folder + "/long.txt";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned. Binary mode keeps the byte count exact.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string folder;
};

TEST_F(motion_script_file, only_a_regular_file_within_the_limit_is_read) {
    sim::motion_plan plan;
    std::string error;
    std::string path = script_of(1 << 20);
    EXPECT_TRUE(sim::load_motion_script(path, plan, error)) << error;
    EXPECT_EQ(plan.segments.size(), 1u);
    // Writes over the same file with one byte more, which puts it just past the limit.
    path = script_of((1 << 20) + 1);
    EXPECT_FALSE(sim::load_motion_script(path, plan, error));
    EXPECT_EQ(error, path + ": a motion script may be at most 1048576 bytes (1 MiB)");

    // A pipe with no writer must not wait; a device must not be read for ever.
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The folder is in the list as well, since a directory can be opened but is no regular file.
    for (const std::string& not_a_file : {fifo, std::string("/dev/zero"), folder}) {
        EXPECT_FALSE(sim::load_motion_script(not_a_file, plan, error)) << not_a_file;
        EXPECT_EQ(error, not_a_file + ": a motion script must be a regular file");
    }
    EXPECT_EQ(plan.segments.size(), 1u) << "a refused script changed the plan";
}

// The shipped examples load.
TEST(motion_script, the_shipped_examples_load) {
    const std::string examples = DRO_SOURCE_DIR "/examples/";
    for (const char* name : {"milling_pass.txt", "rotary_table.txt"}) {
        const std::string path = examples + name;
        sim::motion_plan plan;
        std::string error;
        EXPECT_TRUE(sim::load_motion_script(path, plan, error)) << error;
        EXPECT_FALSE(plan.segments.empty()) << name;
    }
}

}  // namespace
