// Waiting for a condition the test cannot be told about: checked every 50 ms.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

inline bool WaitFor(const std::function<bool()>& Done,
                    std::chrono::milliseconds Limit = std::chrono::seconds(10)) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace TestSupport
