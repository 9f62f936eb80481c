// Waiting in tests for something that another thread or process does, with
// a limit, so that a fault fails the test rather than hanging it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quarnel::test {

// True as soon as done() holds; false when it still doesn't once limit has
// passed. Asks every 50 ms unless told otherwise: some conditions start a
// program to find out.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace quarnel::test
