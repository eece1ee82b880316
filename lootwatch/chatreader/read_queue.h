#pragma once
// How the chat reader's engine spreads the readings of a frame over its reading threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace chatreader {

// The readings of one frame, made by whichever reader is free: the lines' first readings, then the
// readings that confirm their numbers and the second model's readings of doubtful lines, each
// queued as soon as the reading it follows is made. The widest is taken first, so that no reader
// is left with a long reading at the end; a reading by the shared second model is taken as soon
// as that model is free, since only one reader at a time can use it.
template <typename Worker> class ReadQueue {
public:
    using Task = std::function<void(Worker&)>;

    // One waiting reader is woken for a reading it can take; a reading by the second model while
    // that model is busy is taken by the reader using it, once it is done.
    void push(int width, bool second, Task task) {
        bool takeable = true;
        {
            const std::lock_guard lock(m_guard);
            (second ? m_second : m_first).push_back({width, std::move(task)});
            takeable = !second || !m_second_busy;
        }
        if (takeable) m_wake.notify_one();
    }

    // Takes readings until none is queued or being made.
    void work(Worker& reader) {
        std::unique_lock lock(m_guard);
        for (;;) {
            const bool second = !m_second.empty() && !m_second_busy;
            std::vector<Entry>& from = second ? m_second : m_first;
            if (from.empty()) {
                if (m_running == 0 && m_second.empty()) break;
                const auto since = std::chrono::steady_clock::now();
                m_wake.wait(lock);
                m_idle += std::chrono::steady_clock::now() - since;
                continue;
            }
            const auto widest = std::max_element(
                from.begin(), from.end(), [](const Entry& a, const Entry& b) { return a.width < b.width; });
            const Task task = std::move(widest->task);
            from.erase(widest);
            ++m_running;
            if (second) m_second_busy = true;
            lock.unlock();
            std::exception_ptr error;
            try {
                task(reader);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !m_error) m_error = error;
            --m_running;
            if (second) m_second_busy = false;
            // No one is woken here: the readings this one queued woke a reader each, and this reader
            // takes the next itself (the second model's first, now that it is free); the last one
            // done wakes them all on leaving.
        }
        m_wake.notify_all();
    }

    // The first error of a reading, once all are made.
    void rethrow() const {
        if (m_error) std::rethrow_exception(m_error);
    }

    // How long readers waited for a reading while others were still reading, summed.
    double idle_ms() const {
        const std::lock_guard lock(m_guard);
        return std::chrono::duration<double, std::milli>(m_idle).count();
    }

private:
    struct Entry {
        int width = 0;
        Task task;
    };

    mutable std::mutex m_guard;
    std::condition_variable m_wake;
    std::vector<Entry> m_first;  // readings by the readers' own model
    std::vector<Entry> m_second; // readings by the shared second model
    bool m_second_busy = false;
    int m_running = 0;
    std::exception_ptr m_error;
    std::chrono::steady_clock::duration m_idle{};
};

// Runs task(worker, i) for i from 0 to count - 1, each on the first of `workers` that is free, the
// calling thread on the first of them; the first error of a task is thrown once all are done.
template <typename Worker, typename Task>
void on_workers(const std::vector<std::unique_ptr<Worker>>& workers, size_t count, const Task& task) {
    std::vector<std::exception_ptr> errors(count);
    std::atomic<size_t> next{0};
    auto work = [&](Worker& worker) {
        for (size_t n = next++; n < count; n = next++) {
            try {
                task(worker, n);
            } catch (...) {
                errors[n] = std::current_exception();
            }
        }
    };
    const size_t helpers = count == 0 ? 0 : std::min(workers.size(), count) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i)
        threads.emplace_back(work, std::ref(*workers[i + 1]));
    if (count > 0) work(*workers[0]);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

} // namespace chatreader
