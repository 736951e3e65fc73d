// Events played into the readout loop, one per idle turn; when they are used up the run ends.
#pragma once

#include <deque>
#include <functional>
#include <utility>

#include "console/console.h"
#include "support/harness.h"

namespace harness {

struct scripted_events {
    // Empties the script and hooks it into the loop's idle turns.
    static void start() {
        queue().clear();
        console::set_idle_hook(next);
    }
    static void stop() { queue().clear(); }
    static void then(std::function<void()> e) { queue().push_back(std::move(e)); }
    static void next(bool) {
        if (console::key_ready()) return;
        if (queue().empty()) throw script_ended();
        auto e = std::move(queue().front());
        queue().pop_front();
        e();
    }

private:
    static std::deque<std::function<void()>>& queue() {
        static std::deque<std::function<void()>> events;
        return events;
    }
};

}  // namespace harness
