// Waiting on a condition in tests, never a fixed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace harness {

// Waits up to 5 s (a loaded machine) for `done`; polls every 2 ms.
inline bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

}  // namespace harness
