/*
 * Feeds argument lists to the option parser the way a shell would and checks three results: the
 * filled options, the exact error text, and the motion plan that machine_plan makes from those
 * options. Each test goes through one helper that puts a program name in front, so the lists hold
 * only what a user would type. The accepted forms come first, then a motion script read from disk,
 * then a table of refusals. The expected messages are compared whole, so a change of wording in
 * the parser has to be made here too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "sim/sim_options.h"

namespace {

// The vector is taken by value, so the program name goes into a copy and the caller's list, often
// a table row, stays as it was. It fills argv[0], which makes an empty list reach the parser as
// argc 1.
bool parse(std::vector<const char*> args, sim::sim_options& o, std::string& error) {
    args.insert(args.begin(), "dro-sim");
    return sim::parse_sim_options(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(sim_options, defaults_are_the_demo_on_888_and_irq_7) {
    sim::sim_options o;
    std::string error;
    ASSERT_TRUE(parse({}, o, error));
    EXPECT_EQ(o.motion.segments.size(), sim::demo_motion().segments.size());
    EXPECT_TRUE(o.motion.repeat);
    EXPECT_EQ(o.port, 888);
    EXPECT_EQ(o.irq, 7);
    EXPECT_LT(o.irq_latency_us, 0);  // the board's own
    EXPECT_FALSE(o.paced);
    EXPECT_EQ(o.glitches_per_second, 0);
    EXPECT_TRUE(o.link.empty());
    // Pacing and settling go together: this unpaced plan has no settle reads, while the paced one
    // in the next test must have some.
    const sim::motion_plan plan = sim::machine_plan(o);
    EXPECT_FALSE(plan.paced);
    EXPECT_EQ(plan.settle_reads, 0);
}

TEST(sim_options, every_option_in_both_spellings) {
    sim::sim_options o;
    std::string error;
    // Values follow either as the next argument or after an equals sign, and both kinds are mixed
    // in one call. The port is given in hex: 0x278 is 2*256 + 7*16 + 8 = 632.
    ASSERT_TRUE(parse({"--motion", "still", "--glitches=2.5", "--port", "0x278", "--irq=5", "--paced", "--link",
                       "bench_2", "--irq-latency", "40"},
                      o, error))
        << error;
    EXPECT_TRUE(o.motion.segments.empty());
    EXPECT_EQ(o.glitches_per_second, 2.5);
    EXPECT_EQ(o.port, 632);
    EXPECT_EQ(o.irq, 5);
    EXPECT_EQ(o.irq_latency_us, 40);
    EXPECT_EQ(o.link, "bench_2");
    const sim::motion_plan plan = sim::machine_plan(o);
    EXPECT_TRUE(plan.paced);
    EXPECT_GT(plan.settle_reads, 0);
    EXPECT_EQ(plan.glitches_per_second, 2.5);

    // The same options object is parsed into again. It already holds the still motion, yet --rate
    // is accepted, so the rule of one motion counts only the arguments of a single call. Two rates
    // are given for three axes, and the third comes out as 0.
    ASSERT_TRUE(parse({"--rate=100,-2.5"}, o, error)) << error;
    ASSERT_EQ(o.motion.segments.size(), 1u);
    EXPECT_TRUE(o.motion.repeat);
    EXPECT_EQ(o.motion.segments[0].rate[0], 100);
    EXPECT_EQ(o.motion.segments[0].rate[1], -2.5);
    EXPECT_EQ(o.motion.segments[0].rate[2], 0);

    // Asking for help is a successful parse that sets a flag; acting on it is left to the caller.
    ASSERT_TRUE(parse({"--help"}, o, error));
    EXPECT_TRUE(o.help);
}

// The short forms, and a long option shortened as far as it stays one option's.
TEST(sim_options, short_forms_and_unique_abbreviations) {
    // Irq is 7, the default, in the rows that do not set it. The last row shows that a bare "--"
    // with nothing behind it is accepted. Each row needs at least one argument, because the
    // failure messages print args[0].
    const struct {
        std::vector<const char*> args;
        bool help, version, paced;
        int irq;
    } cases[] = {
        {{"-h"}, true, false, false, 7},
        {{"-V"}, false, true, false, 7},
        {{"-hV"}, true, true, false, 7},
        {{"--vers"}, false, true, false, 7},
        {{"--pac", "--irq=5"}, false, false, true, 5},  // "--ir" would also be --irq-latency
        {{"--irq", "5", "--"}, false, false, false, 5},
    };
    for (const auto& c : cases) {
        // Fresh options for each row, so a flag set by one row cannot make the next one pass.
        sim::sim_options o;
        std::string error;
        ASSERT_TRUE(parse(c.args, o, error)) << c.args[0] << ": " << error;
        EXPECT_EQ(o.help, c.help) << c.args[0];
        EXPECT_EQ(o.version, c.version) << c.args[0];
        EXPECT_EQ(o.paced, c.paced) << c.args[0];
        EXPECT_EQ(o.irq, c.irq) << c.args[0];
    }
}

TEST(sim_options, a_script_is_loaded_and_its_fault_reported) {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/dro-sim-options-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string good = std::string(folder) + "/good.txt", bad = std::string(folder) + "/bad.txt";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the parser opens it.
    std::ofstream(good) << "move y -40 at 20\nwait 1\n";
    std::ofstream(bad) << "move y -40 at 20\nwiat 1\n";
    sim::sim_options o;
    std::string error;
    EXPECT_TRUE(parse({"--script", good.c_str()}, o, error)) << error;
    ASSERT_EQ(o.motion.segments.size(), 2u);
    EXPECT_FALSE(o.motion.repeat);
    // The script gives a signed distance and a plain speed; the segment holds a signed rate.
    // Moving y by -40 at 20 therefore becomes -20 on axis 1, and the wait is the second segment.
    EXPECT_EQ(o.motion.segments[0].rate[1], -20);
    EXPECT_FALSE(parse({"--script", bad.c_str()}, o, error));
    // A script fault is reported with the file and the 1-based line, here the misspelt second
    // line, and not with the option's name.
    EXPECT_EQ(error, bad + ":2: unknown command 'wiat' (move, wait, units or repeat)");
    ::unlink(good.c_str());
    ::unlink(bad.c_str());
    ::rmdir(folder);
}

TEST(sim_options, a_bad_option_gets_one_line_naming_it) {
    // The rows also fix how an option is named. "--speed=3" is reported without its value, "-hx"
    // by the letter that is wrong, and the shortened "--mot" by its full name. Port 33 lies inside
    // the range and is still refused, and after "--" even a known option such as --paced is
    // unknown.
    const struct {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{"--speed", "3"}, "unknown option '--speed' (dro-sim --help lists them)"},
        {{"still"}, "unknown option 'still' (dro-sim --help lists them)"},
        {{"--motion"}, "--motion needs a value (dro-sim --help)"},
        {{"--motion", "fast"}, "--motion is demo or still, not 'fast' (a script: --script FILE)"},
        {{"--motion", "still", "--rate", "5"}, "give one motion: --rate and an earlier --motion, --rate or --script"},
        {{"--rate", "1,2,3,4"}, "--rate takes up to three steps-per-second rates X,Y,Z (at most 1000000 each), not '1,2,3,4'"},
        {{"--rate", "1,,3"}, "--rate takes up to three steps-per-second rates X,Y,Z (at most 1000000 each), not '1,,3'"},
        {{"--rate", "2e6"}, "--rate takes up to three steps-per-second rates X,Y,Z (at most 1000000 each), not '2e6'"},
        {{"--glitches", "-1"}, "--glitches takes glitches per second from 0 to 1000, not '-1'"},
        {{"--glitches", "many"}, "--glitches takes glitches per second from 0 to 1000, not 'many'"},
        {{"--port", "70000"}, "--port takes a port address from 1 to 65533 (not the interrupt controller's 32 and 33), not '70000'"},
        {{"--port", "33"}, "--port takes a port address from 1 to 65533 (not the interrupt controller's 32 and 33), not '33'"},
        {{"--port", "88x"}, "--port takes a port address from 1 to 65533 (not the interrupt controller's 32 and 33), not '88x'"},
        {{"--irq", "3"}, "--irq is 7 or 5, not '3'"},
        {{"--irq-latency", "-1"}, "--irq-latency takes microseconds from 0 to 100000, not '-1'"},
        {{"--irq-latency=1e6"}, "--irq-latency takes microseconds from 0 to 100000, not '1e6'"},
        {{"--link", "a/b"}, "--link takes a name of 1 to 32 letters, digits, '-' or '_', not 'a/b'"},
        {{"--paced=yes"}, "--paced takes no value"},
        {{"--script", "/no/such/file"}, "/no/such/file: cannot open the motion script: No such file or directory"},
        {{"--script", "/dev/zero"}, "/dev/zero: a motion script must be a regular file"},
        {{"--speed=3"}, "unknown option '--speed' (dro-sim --help lists them)"},
        {{"-x"}, "unknown option '-x' (dro-sim --help lists them)"},
        {{"--paced", "-hx"}, "unknown option '-x' (dro-sim --help lists them)"},
        {{"--paced", "-xh"}, "unknown option '-x' (dro-sim --help lists them)"},
        {{"--p", "1"}, "'--p' is short for more than one option (dro-sim --help lists them)"},
        {{"--help=me"}, "--help takes no value"},
        {{"--glitches"}, "--glitches needs a value (dro-sim --help)"},
        {{"--irq", "5", "--", "--paced"}, "unknown option '--paced' (dro-sim --help lists them)"},
        {{"--mot", "still", "--rate=1"}, "give one motion: --rate and an earlier --motion, --rate or --script"},
    };
    for (const auto& c : cases) {
        sim::sim_options o;
        // 956 is neither the default 888 nor a port used in the table, so a parse that resets the
        // port or stores a new one before failing shows up in the last check.
        o.port = 956;
        std::string error;
        // The expected message doubles as the label of the row when a bad option is accepted.
        EXPECT_FALSE(parse(c.args, o, error)) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(o.port, 956) << "a failed parse changed the options";
    }
}

}  // namespace
