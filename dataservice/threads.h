#pragma once
// Work spread over a few threads of the moment.
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace dataservice::detail {

// Runs `work` on this thread and on n - 1 others at once and waits for them all; on this thread
// alone when no other can start.
inline void run_on_threads(unsigned n, const std::function<void()>& work) {
    std::vector<std::thread> others;
    try {
        for (unsigned t = 1; t < n; ++t)
            others.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (std::thread& t : others)
        t.join();
}

} // namespace dataservice::detail
