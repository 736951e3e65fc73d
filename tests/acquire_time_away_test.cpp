// The readers' watch on their time away from the port: a gap in which a moving axis could
// have changed three times unseen leaves a possible error on that axis, and nothing else
// does. Both readers, each sample timed by a scripted clock.
#include <cstdint>
#include <string>
#include <vector>

#include "acquire/readers.h"
#include "sim/machine_model.h"
#include "support/harness.h"
#include "support/sim_lockstep.h"

namespace {

struct sample {
    std::int64_t x, y, z;  // where the axes stand at the read
    std::int64_t t;        // ns
};

struct away_case {
    const char* name;
    std::vector<sample> samples;
    int errors[3];
};

// X steps every 1000 ns from 1000 on, read every 500 ns from 500 on, up to `x`: the last
// change seen at 1000 * x.
std::vector<sample> x_steady_to(std::int64_t x) {
    std::vector<sample> s;
    for (std::int64_t t = 500; t <= 1000 * x; t += 500) s.push_back({t / 1000, 0, 0, t});
    return s;
}

std::vector<sample> then(std::vector<sample> s, std::initializer_list<sample> more) {
    s.insert(s.end(), more);
    return s;
}

// Then X stands where it is, read every 500 ns until `until`.
std::vector<sample> standing_until(std::vector<sample> s, std::int64_t until) {
    const sample last = s.back();
    for (std::int64_t t = last.t + 500; t <= until; t += 500) s.push_back({last.x, last.y, last.z, t});
    return s;
}

const away_case cases[] = {
    // Moving: a gap of three intervals hides three changes (read as a step back).
    {"moving_then_a_long_gap", then(x_steady_to(4), {{7, 0, 0, 7000}}), {1, 0, 0}},
    // Four changes unseen: the byte is the same as before the gap.
    {"moving_then_a_gap_that_hides_a_whole_cycle", then(x_steady_to(4), {{8, 0, 0, 8500}}), {1, 0, 0}},
    {"moving_then_a_gap_just_over_one_and_a_half_intervals", then(x_steady_to(4), {{5, 0, 0, 5600}}), {1, 0, 0}},
    {"moving_then_a_gap_of_one_and_a_half_intervals", then(x_steady_to(4), {{5, 0, 0, 5500}}), {0, 0, 0}},
    {"moving_with_short_gaps_only", x_steady_to(40), {0, 0, 0}},
    // Two changes in one gap: both phases changed, the decoder's own error, no second mark.
    {"moving_then_a_double_change", then(x_steady_to(4), {{6, 0, 0, 5400}}), {1, 0, 0}},
    // Stopped a few intervals ago: it may only be slowing down.
    {"slowing_then_a_long_gap", then(standing_until(x_steady_to(4), 7000), {{4, 0, 0, 30000}}), {1, 0, 0}},
    // Standing for longer than that: a gap costs nothing, even when it moves again after.
    {"still_then_a_long_gap", then(standing_until(x_steady_to(4), 8500), {{4, 0, 0, 100000}}), {0, 0, 0}},
    {"still_then_a_long_gap_and_a_step", then(standing_until(x_steady_to(4), 8500), {{5, 0, 0, 100000}}),
     {0, 0, 0}},
    // One change alone tells no speed.
    {"one_change_then_a_long_gap", {{0, 0, 0, 500}, {1, 0, 0, 1000}, {1, 0, 0, 90000}}, {0, 0, 0}},
    // Each axis on its own: Y moving, X and Z standing.
    {"only_the_moving_axis_is_marked",
     {{0, 0, 0, 500}, {0, -1, 0, 1000}, {0, -2, 0, 2000}, {0, -3, 0, 3000}, {0, -6, 0, 6000}},
     {0, 1, 0}},
};

class time_away : public harness::dro_test, public ::testing::WithParamInterface<away_case> {
protected:
    void SetUp() override {
        harness::dro_test::SetUp();
        harness::settle_at_machine(pc);
        restart_decoder_history();
        std::vector<std::uint8_t> bytes;
        std::vector<std::int64_t> times;
        for (const sample& s : GetParam().samples) {
            const std::int64_t p[3] = {s.x, s.y, s.z};
            bytes.push_back(sim::lines_for(p));
            times.push_back(s.t);
        }
        n_ = bytes.size();
        pc.script_bytes(std::move(bytes));
        pc.script_clock(std::move(times));
    }
    void expect_errors() {
        for (int a = 0; a < axis_count; ++a) {
            EXPECT_EQ(channel[a].errors, GetParam().errors[a]) << "axis " << a;
            EXPECT_EQ(channel[a].error_flag, GetParam().errors[a] > 0 ? 1 : 0) << "axis " << a;
        }
    }
    std::size_t n_ = 0;
};

TEST_P(time_away, polling) {
    poll_encoders(10);
    ASSERT_EQ(pc.script_left(), 0u);
    expect_errors();
}

TEST_P(time_away, interrupt) {
    for (std::size_t i = 0; i < n_; ++i) encoder_interrupt();
    ASSERT_EQ(pc.script_left(), 0u);
    expect_errors();
}

INSTANTIATE_TEST_SUITE_P(cases, time_away, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<away_case>& i) { return std::string(i.param.name); });

class time_away_calls : public harness::dro_test {};

// A time away across two calls of the polling reader (the display pass between them) is
// seen at the next call's first sample, and a reader handed over starts its watch again.
TEST_F(time_away_calls, polling_sees_its_time_away_between_calls_and_a_hand_over_starts_again) {
    harness::settle_at_machine(pc);
    restart_decoder_history();
    const auto run = [&](std::vector<sample> s) {
        std::vector<std::uint8_t> bytes;
        std::vector<std::int64_t> times;
        for (const sample& x : s) {
            const std::int64_t p[3] = {x.x, x.y, x.z};
            bytes.push_back(sim::lines_for(p));
            times.push_back(x.t);
        }
        pc.script_bytes(std::move(bytes));
        pc.script_clock(std::move(times));
        poll_encoders(10);
    };
    run(x_steady_to(4));
    run({{7, 0, 0, 7000}});
    EXPECT_EQ(channel_X.errors, 1);
    run({{8, 0, 0, 8000}, {9, 0, 0, 9000}});
    hand_over_reader();
    run({{12, 0, 0, 12000}});
    EXPECT_EQ(channel_X.errors, 1);
}

}  // namespace
