#include "harvestdesk/worker.h"

#include "harvestdesk/crashlog.h"

#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

WorkerThread::WorkerThread(std::shared_ptr<chatreader::ChatScanner> scanner_, const QVariantMap& roi,
                           double interval, std::shared_ptr<const chatreader::OwnWindows> own_windows)
    : QThread(nullptr), m_scanner(std::move(scanner_)), m_own_windows(std::move(own_windows)), m_roi(roi),
      m_interval(interval) {
    chatreader::register_chat_event_type();
}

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

namespace {

// Rectangles of the desktop as pixels of a frame grabbed at `origin`.
QList<QRect> in_frame(const QList<QRect>& rects, const QPoint& origin) {
    QList<QRect> out;
    for (const QRect& r : rects)
        out.append(r.translated(-origin));
    return out;
}

} // namespace

void WorkerThread::pass() {
    const QVariantMap region = roi();
    // The program's own windows are never read as chat: while one lies over the region (before or
    // after the grab) the frame stays unread. Only the session's first look reads what they leave
    // of the chat, so that the chat before the session is known and what arrives meanwhile books.
    const std::optional<QRect> rect = chatreader::capture_rect(region);
    const auto own_over = [&] { return rect && m_own_windows ? m_own_windows->over(*rect) : QStringList(); };
    const QString covered_text = u"⏸ Chat alanının üzerinde programın penceresi var: "_s;
    const bool first_look = m_scanner->is_first_scan();
    if (const QStringList own = own_over(); !own.isEmpty()) {
        set_notice(covered_text + own.join(u", "_s));
        if (!first_look) return;
    }
    // One call from the capture to the end of the recognition: the scanner's state does not change
    // between the two. What the grab shows of other windows is looked at in between.
    const chatreader::ChatScanner::Pass scanned =
        m_scanner->scan_region(region, [&](const QRect& grabbed) -> std::optional<chatreader::FrameView> {
            m_misses = 0;
            chatreader::FrameView view;
            if (!m_own_windows) {
                set_notice(QString());
                return view;
            }
            view.covered = in_frame(m_own_windows->others_over(grabbed), grabbed.topLeft());
            if (const QStringList own = own_over(); !own.isEmpty()) {
                set_notice(covered_text + own.join(u", "_s));
                if (!first_look) return std::nullopt;
                view.covered += in_frame(m_own_windows->rects_over(grabbed), grabbed.topLeft());
            } else {
                set_notice(QString());
            }
            return view;
        });
    if (!scanned.captured) {
        if (rect && ++m_misses >= kMissesBeforeNotice)
            set_notice(u"⚠️ Chat alanı yakalanamıyor: alan ekranların dışında olabilir"_s);
        return;
    }
    if (!scanned.scanned) return;
    const int cut_at_edge = scanned.cut_at_edge;
    const QList<chatreader::ChatEvent>& events = scanned.events;
    // Lines cut at the region's right edge frame after frame: the region is narrower than the chat.
    m_cut_frames = cut_at_edge > 0 ? m_cut_frames + 1 : 0;
    if (m_notice.isEmpty() || m_notice.startsWith(kCutNotice)) {
        set_notice(m_cut_frames >= kMissesBeforeNotice
                       ? kCutNotice +
                             u" satırların sonu görünmüyor; bu satırlar tam görünene kadar kaydedilmez. "
                             u"'🎯 Alan Seç (ROI)' ile alanı sağa doğru biraz genişletin."_s
                       : QString());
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
