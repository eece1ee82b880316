#pragma once
// The scan worker of a running farm session: captures the chat region, scans it and reports every
// new chat event, pausing for the scan interval between passes. It never touches the window; its
// two signals reach the window queued on the GUI thread.
#include "chatreader/scanner.h"

#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>

namespace harvestdesk {

class WorkerThread : public QThread {
    Q_OBJECT
public:
    WorkerThread(std::shared_ptr<chatreader::ChatScanner> scanner, const QVariantMap& roi,
                 double interval = 1.2, std::shared_ptr<const chatreader::OwnWindows> own_windows = {});
    ~WorkerThread() override;

    // From the GUI thread; the next capture (or pause) takes the new value, one under way keeps
    // the old one.
    void update_roi(const QVariantMap& new_roi);
    void update_interval(double new_interval);
    // Ends the loop; returns at once.
    void stop();

    bool is_running() const { return m_running.load(); }
    // Passes done so far, read or not (for whoever waits for the scan to go on).
    quint64 passes() const { return m_passes.load(); }
    QVariantMap roi() const;
    double interval() const;
    // Slices of 100 ms in one pause: interval x 10 cut toward zero, at least 1.
    static int pause_slices(double interval);

    const std::shared_ptr<chatreader::ChatScanner>& scanner() const { return m_scanner; }

    // Captures in a row that gave no picture before the worker says the region cannot be read (and
    // frames in a row with lines cut at the region's edge before it says the region is too narrow).
    static constexpr int kMissesBeforeNotice = 3;
    // The start of the notice that lines are cut at the region's right edge.
    static inline const QString kCutNotice = QStringLiteral("✂️ Chat alanı satırlardan dar:");

Q_SIGNALS:
    void event_detected(const chatreader::ChatEvent& event);
    void error_occurred(const QString& text);
    // Why the chat is not being read at the moment (the program's own window over it, the region
    // off the screens); an empty text once it is read again. Sent only when it changes.
    void notice_changed(const QString& text);

protected:
    void run() override;

private:
    void pass();
    void set_notice(const QString& text);

    const std::shared_ptr<chatreader::ChatScanner> m_scanner;
    std::shared_ptr<const chatreader::OwnWindows> m_own_windows;
    int m_misses = 0;
    int m_cut_frames = 0; // worker thread only
    QString m_notice;     // worker thread only
    std::atomic<bool> m_running{true};
    std::atomic<quint64> m_passes{0};
    mutable std::mutex m_lock; // guards m_roi and m_interval
    QVariantMap m_roi;
    double m_interval;
};

} // namespace harvestdesk
