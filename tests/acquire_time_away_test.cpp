// The readers' watch on their time away from the port: every gap between two reads in which
// an axis could have changed twice (at its fastest rate) leaves a possible error on it,
// whatever it did before, unless the machine knows its lines stood still; nothing else
// does. Both readers, each read timed by a scripted clock.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "acquire/readers.h"
#include "sim/machine_model.h"
#include "support/harness.h"
#include "support/sim_lockstep.h"

namespace {

constexpr std::int64_t us = 1000;
constexpr std::int64_t ms = 1000 * us;

// One axis moving `steps` steps (signed) at `rate` steps a second from `from` on.
struct move {
    int axis;
    std::int64_t from;
    double rate;
    std::int64_t steps;
};

// Reads every `every` ns up to `until`: one stretch of a reader's timeline. A stretch of one
// read after a long `every` is a stall.
struct stretch {
    std::int64_t until, every;
};

enum class reader_kind { polling, interrupt };

struct away_case {
    const char* name;
    std::int32_t fastest;  // every axis's fastest rate, steps a second
    std::vector<move> moves;
    std::vector<stretch> reads;  // from the first read at `every` of the first stretch
    int errors[3];
    // The machine knows its lines stand still over this time (0, 0: it knows nothing).
    std::int64_t still_from = 0, still_to = 0;
    // The other reader takes over before the read at this time (0: none).
    std::int64_t switch_at = 0;
    unsigned still_axes = 7;  // the axes the machine knows still then (bit 0 X)
};

void PrintTo(const away_case& c, std::ostream* os) { *os << c.name; }

std::int64_t position(const std::vector<move>& moves, int axis, std::int64_t t) {
    std::int64_t p = 0;
    for (const move& m : moves) {
        if (m.axis != axis || t < m.from) continue;
        const auto made = static_cast<std::int64_t>(std::floor(static_cast<double>(t - m.from) * m.rate / 1e9));
        const std::int64_t n = std::min<std::int64_t>(made, m.steps < 0 ? -m.steps : m.steps);
        p += m.steps < 0 ? -n : n;
    }
    return p;
}

std::vector<std::int64_t> read_times(const std::vector<stretch>& reads) {
    std::vector<std::int64_t> t;
    std::int64_t last = 0;
    for (const stretch& s : reads)
        for (std::int64_t at = last + s.every; at <= s.until; at += s.every) t.push_back(last = at);
    return t;
}

// The first five are losses a rule that watches only an axis seen moving lets pass unmarked,
// the next two its marks where nothing could have been lost; the rest pin the bound down.
const away_case cases[] = {
    // A move that starts while the reader is away: 1,000 steps (a whole number of cycles,
    // so the same byte as before) while stopped for 300 ms. Every axis could have moved.
    {"a_move_that_starts_during_a_stall", 10000, {{0, 100 * ms, 10000, 1000}},
     {{2 * ms, 50 * us}, {302 * ms, 300 * ms}, {303 * ms, 50 * us}}, {1, 1, 1}},
    // One reader hands over to the other and nobody reads for a second while X moves on.
    {"a_switch_of_reader_while_moving", 5000, {{0, 0, 1000, 100000}},
     {{10 * ms, 100 * us}, {1010 * ms, 1000 * ms}, {1015 * ms, 100 * us}}, {1, 1, 1}, 0, 0, 1010 * ms},
    // 2 steps a second, then 10,000 from 1.2 s on, across a stall of 600 ms: judged against
    // the old interval of 500 ms the stall looked short.
    {"an_acceleration_across_a_stall", 10000, {{0, 0, 2, 2}, {0, 1200 * ms, 10000, 100000}},
     {{1100 * ms, 80 * us}, {1700 * ms, 600 * ms}, {1710 * ms, 80 * us}}, {1, 1, 1}},
    // 20 steps a second: a first stall of 69 ms stretches the interval seen to 70 ms, and a
    // second of 103 ms then hides three changes (a step back). Both could hold two.
    {"two_stalls_each_under_the_old_threshold", 20, {{0, 0, 20, 100}},
     {{101 * ms, ms}, {170 * ms, 69 * ms}, {199 * ms, ms}, {302 * ms, 103 * ms}, {340 * ms, ms}}, {2, 2, 2}},
    // Interrupts 10 ms apart at 400 steps a second: four changes between two reads, the same
    // byte every time, so the reader never saw X move.
    {"slow_interrupts", 5000, {{0, 0, 400, 100000}}, {{50 * ms, 10 * ms}}, {4, 4, 4}},
    // The interrupt chain rests 18 ms right after a stop of 3,000 steps a second; the machine
    // knows nothing changes then.
    {"a_rest_of_the_chain_after_a_stop", 5000, {{0, 0, 3000, 30}},
     {{10500 * us, 100 * us}, {28500 * us, 18 * ms}, {30 * ms, 100 * us}}, {0, 0, 0}, 10500 * us, 28500 * us},
    // The demo's stops, starts and a reversal, with a rest as the last axis stops.
    {"stops_starts_and_reversals_with_a_rest", 5000,
     {{0, 0, 3000, 15}, {0, 6 * ms, -2500, 10}, {1, 6 * ms, 1800, 9}, {2, 20 * ms, -1200, 6}},
     {{25200 * us, 150 * us}, {43200 * us, 18 * ms}, {45 * ms, 150 * us}}, {0, 0, 0}, 25200 * us, 43200 * us},
    // The bound itself.
    // A gap of a step's time at the fastest rate holds one change at most.
    {"gaps_of_a_step_time_at_the_fastest_rate", 5000, {{0, 0, 5000, 40}}, {{10 * ms, 200 * us}}, {0, 0, 0}},
    {"a_gap_just_over_a_step_time", 5000, {{0, 0, 1000, 40}},
     {{2 * ms, 100 * us}, {2 * ms + 200 * us + 1, 200 * us + 1}, {3 * ms, 100 * us}}, {1, 1, 1}},
    // A stall the machine knows nothing of marks, moving or not; one it knows still does not.
    {"a_stall_with_everything_standing", 5000, {}, {{ms, 100 * us}, {6 * ms, 5 * ms}}, {1, 1, 1}},
    {"a_stall_the_machine_knows_still", 5000, {}, {{ms, 100 * us}, {6 * ms, 5 * ms}}, {0, 0, 0}, ms, 6 * ms},
    // X moves through a stall; the machine knows Y and Z stood.
    {"a_stall_marks_only_what_the_machine_cannot_vouch_for", 5000, {{0, 0, 1000, 100}},
     {{ms, 100 * us}, {6 * ms, 5 * ms}, {7 * ms, 100 * us}}, {1, 0, 0}, ms, 6 * ms, 0, 6},
    // Each axis by its own rate: here only X's is fast enough to hide two changes in 1 ms.
    {"each_axis_by_its_own_rate", -1, {}, {{ms, 100 * us}, {2 * ms, ms}}, {1, 0, 0}},
};

class time_away : public harness::dro_test, public ::testing::WithParamInterface<away_case> {
protected:
    void SetUp() override {
        harness::dro_test::SetUp();
        harness::settle_at_machine(pc);
        restart_decoder_history();
        const away_case& c = GetParam();
        for (int a = 0; a < axis_count; ++a) fastest_rate[a] = c.fastest > 0 ? c.fastest : 1000 * (a == 0 ? 3 : 1);
        if (c.still_to > 0) pc.script_still(c.still_from, c.still_to, c.still_axes);
        for (const std::int64_t t : read_times(c.reads)) {
            const std::int64_t p[3] = {position(c.moves, 0, t), position(c.moves, 1, t), position(c.moves, 2, t)};
            (t < c.switch_at || c.switch_at == 0 ? first_ : second_).push_back({sim::lines_for(p), t});
        }
    }
    struct read {
        std::uint8_t byte;
        std::int64_t t;
    };
    void run(reader_kind kind, const std::vector<read>& reads) {
        std::vector<std::uint8_t> bytes;
        std::vector<std::int64_t> times;
        for (const read& r : reads) {
            bytes.push_back(r.byte);
            times.push_back(r.t);
        }
        const std::size_t n = bytes.size();
        pc.script_bytes(std::move(bytes));
        pc.script_clock(std::move(times));
        if (kind == reader_kind::interrupt) {
            for (std::size_t i = 0; i < n; ++i) encoder_interrupt();
        } else {
            // A call returns after a quiet stretch; the next one goes on with the script.
            while (pc.script_left() > 0) poll_encoders(10);
        }
        ASSERT_EQ(pc.script_left(), 0u);
    }
    void run_both(reader_kind first) {
        run(first, first_);
        if (second_.empty()) return;
        hand_over_reader();
        run(first == reader_kind::polling ? reader_kind::interrupt : reader_kind::polling, second_);
    }
    void expect_errors() {
        for (int a = 0; a < axis_count; ++a) {
            EXPECT_EQ(channel[a].errors, GetParam().errors[a]) << "axis " << a;
            EXPECT_EQ(channel[a].error_flag, GetParam().errors[a] > 0 ? 1 : 0) << "axis " << a;
        }
    }
    std::vector<read> first_, second_;
};

TEST_P(time_away, polling) {
    run_both(reader_kind::polling);
    expect_errors();
}

TEST_P(time_away, interrupt) {
    run_both(reader_kind::interrupt);
    expect_errors();
}

INSTANTIATE_TEST_SUITE_P(cases, time_away, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<away_case>& i) { return std::string(i.param.name); });

// The readout loop's own time away (the menu, a setup screen) with the polling reader.
class resuming : public harness::dro_test {
protected:
    void SetUp() override {
        harness::dro_test::SetUp();
        harness::settle_at_machine(pc);
        restart_decoder_history();
    }
    // Polling reads at these times, the lines standing.
    void poll_at(std::vector<std::int64_t> times) {
        pc.script_bytes(std::vector<std::uint8_t>(times.size(), pc.lines.load()));
        pc.script_clock(std::move(times));
        while (pc.script_left() > 0) poll_encoders(10);
    }
    void clock_at(std::int64_t t) {
        pc.script_clock({t});
        (void)pc.in8(888);
    }
    int errors() const { return channel_X.errors + channel_Y.errors + channel_Z.errors; }
};

// Counts missed while away are said once, instead of a mark on every axis; a return too soon
// to have missed anything, a first start and a machine known to have stood say nothing.
TEST_F(resuming, a_time_away_is_said_once_and_marks_nothing) {
    EXPECT_FALSE(port_reading_resumes()) << "nothing counted yet";
    poll_at({100 * us, 200 * us});
    clock_at(250 * us);
    EXPECT_FALSE(port_reading_resumes()) << "back after 50 us";
    clock_at(2 * ms);
    EXPECT_TRUE(port_reading_resumes());
    poll_at({2 * ms + 100 * us, 2 * ms + 200 * us});
    EXPECT_EQ(errors(), 0);
    clock_at(900 * ms);
    pc.script_still(2 * ms, 900 * ms);
    EXPECT_FALSE(port_reading_resumes()) << "the machine stood all the time";
    poll_at({901 * ms});
    EXPECT_EQ(errors(), 0);
}

// While the handler counts nothing is missed; once it is disabled and nothing reads, the
// time until polling resumes is.
TEST_F(resuming, the_handler_counts_while_away_until_it_is_disabled) {
    install_encoder_interrupt();
    pc.script_clock({100 * us});
    encoder_interrupt();
    clock_at(5 * ms);
    EXPECT_FALSE(port_reading_resumes());
    disable_encoder_interrupt();
    clock_at(10 * ms);
    EXPECT_TRUE(port_reading_resumes());
    EXPECT_EQ(errors(), 0);
}

}  // namespace
