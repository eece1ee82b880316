#include "harvestdesk/worker.h"

#include "harvestdesk/crashlog.h"

#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

WorkerThread::WorkerThread(std::shared_ptr<chatreader::ChatScanner> scanner_, const QVariantMap& roi,
                           double interval, std::shared_ptr<const chatreader::OwnWindows> own_windows)
    : QThread(nullptr), scanner(std::move(scanner_)), m_roi(roi), m_interval(interval),
      m_own_windows(std::move(own_windows)) {}

WorkerThread::~WorkerThread() {
    // Owners release a worker only once it has finished; this covers a worker never started.
    stop();
    wait();
}

void WorkerThread::update_roi(const QVariantMap& new_roi) {
    std::lock_guard lock(m_lock);
    m_roi = new_roi;
}

void WorkerThread::update_interval(double new_interval) {
    std::lock_guard lock(m_lock);
    m_interval = new_interval;
}

void WorkerThread::stop() {
    m_running.store(false);
}

QVariantMap WorkerThread::roi() const {
    std::lock_guard lock(m_lock);
    return m_roi;
}

double WorkerThread::interval() const {
    std::lock_guard lock(m_lock);
    return m_interval;
}

int WorkerThread::pause_slices(double interval) {
    const double slices = std::trunc(interval * 10.0);
    if (!std::isfinite(slices) || slices < 1.0) return 1;
    if (slices > 1e6) return 1000000;
    return int(slices);
}

void WorkerThread::set_notice(const QString& text) {
    if (text == m_notice) return;
    m_notice = text;
    Q_EMIT notice_changed(text);
}

void WorkerThread::pass() {
    const QVariantMap region = roi();
    // The program's own windows are never read as chat: while one lies over the region (before or
    // after the grab) the frame stays unread.
    const std::optional<QRect> rect = chatreader::capture_rect(region);
    const auto own_over = [&] {
        return rect && m_own_windows ? m_own_windows->over(*rect) : QStringList();
    };
    const QString covered_text = u"⏸ Chat alanının üzerinde programın penceresi var: "_s;
    if (const QStringList own = own_over(); !own.isEmpty()) {
        set_notice(covered_text + own.join(u", "_s));
        return;
    }
    QList<chatreader::ChatEvent> events;
    {
        // Held from the capture to the end of the recognition, never while signalling or pausing.
        std::lock_guard scan(scanner->scan_lock);
        const std::optional<cv::Mat> frame = scanner->capture_roi(region);
        if (!frame || frame->empty() || frame->total() == 0) {
            if (rect && ++m_misses >= kMissesBeforeNotice)
                set_notice(u"⚠️ Chat alanı yakalanamıyor: alan ekranların dışında olabilir"_s);
            return;
        }
        m_misses = 0;
        if (const QStringList own = own_over(); !own.isEmpty()) {
            set_notice(covered_text + own.join(u", "_s));
            return;
        }
        set_notice(QString());
        events = scanner->scan_frame(*frame, false);
    }
    for (const chatreader::ChatEvent& event : events) {
        if (!m_running.load()) return;
        Q_EMIT event_detected(event);
    }
}

void WorkerThread::run() {
    while (m_running.load()) {
        QString failure;
        bool failed = false;
        try {
            pass();
        } catch (const std::exception& e) {
            failed = true;
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failed = true;
            failure = u"bilinmeyen hata"_s;
        }
        if (failed) {
            Q_EMIT error_occurred(failure);
            log_worker_error(failure);
        }
        ++m_passes;
        const int slices = pause_slices(interval());
        for (int i = 0; i < slices; ++i) {
            if (!m_running.load()) break;
            QThread::msleep(100);
        }
    }
}

} // namespace harvestdesk
