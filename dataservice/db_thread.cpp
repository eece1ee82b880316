/*
 * One thread runs queued jobs in order of arrival: run waits for its job, post doesn't. Work a job
 * hands to after follows that job on the same thread. While the queue is empty, a due trim returns
 * freed heap memory to the system.
 */
#include "dataservice/service_impl.h"

#include <malloc.h>

namespace dataservice::detail {

namespace {
// A trim soon after large work, for what the work freed, and a later one for its request and
// answer, which the front frees once the answer is written.
constexpr std::chrono::milliseconds TRIM_PAUSE{400};
constexpr std::chrono::milliseconds TRIM_AGAIN{3000};
} // namespace

DbThread::DbThread() : m_thread([this] { loop(); }) {}

DbThread::~DbThread() {
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void DbThread::run(const std::function<void()>& job) {
    // Queued from this thread, the job would wait for itself forever.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        job();
        return;
    }
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_jobs.push_back([&] {
            job();
            // Notified under the lock, so that the caller can't return and destroy done_cv before
            // notify_all is through.
            std::lock_guard<std::mutex> dl(done_mutex);
            done = true;
            done_cv.notify_all();
        });
    }
    m_cv.notify_one();
    std::unique_lock<std::mutex> dl(done_mutex);
    done_cv.wait(dl, [&] { return done; });
}

void DbThread::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
}

// m_after is touched without the mutex, so call this only from code running on this thread.
void DbThread::after(std::function<void()> work) {
    m_after.push_back(std::move(work));
}

void DbThread::trim_soon() {
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_trim_at = std::chrono::steady_clock::now() + TRIM_PAUSE;
        m_trim_again = true;
    }
    m_cv.notify_one();
}

void DbThread::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lk(m_mutex);
            const auto ready = [this] { return m_stop || !m_jobs.empty(); };
            while (!ready()) {
                if (!m_trim_at) {
                    m_cv.wait(lk);
                    continue;
                }
                if (m_cv.wait_until(lk, *m_trim_at, ready)) break;
                // Set before the unlock, so that a trim_soon during the trim isn't overwritten. An
                // idle thread trims 400 ms after a request and again about 3,000 ms later.
                m_trim_at.reset();
                if (m_trim_again) m_trim_at = std::chrono::steady_clock::now() + TRIM_AGAIN;
                m_trim_again = false;
                lk.unlock();
                malloc_trim(0);
                lk.lock();
            }
            // A stop ends the loop only once the queue is empty, so no caller of run is left
            // waiting.
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
        std::vector<std::function<void()>> later;
        later.swap(m_after);
        for (auto& work : later)
            work();
    }
}

} // namespace dataservice::detail
