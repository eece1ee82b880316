// Starting, stopping and resetting farm sessions, the scan worker, the session clock and the
// chat events the worker reports, which the session books.
#include "harvestdesk/mainwindow.h"

#include "chatreader/capture.h"
#include "core/beeper/beeper.h"
#include "core/clock.h"
#include "core/records.h"
#include "core/text.h"
#include "database/database.h"
#include "harvestdesk/bars.h"
#include "harvestdesk/farm_tab.h"
#include "harvestdesk/format.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/settings_tab.h"
#include "harvestdesk/share_tab.h"
#include "harvestdesk/ui_util.h"
#include "harvestdesk/worker.h"
#include "uikit/messages.h"

#include <QTimer>

#include <cmath>
#include <exception>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace harvestdesk {

// Runs for events of the current worker, through the connection made in launch_worker. An event
// the session does not book ends at the first check, so it causes neither a beep nor a redraw.
void MainWindow::handle_event(const chatreader::ChatEvent& ev) {
    const EventOutcome booked = m_session->handle_event(ev);
    if (!booked.booked) return;
    if (booked.valuable && core::boolean(m_cfg, u"sound_alerts"_s, true)) {
        try {
            beeper::play_asterisk();
        } catch (...) {
            // A beep that fails is only a missing sound.
        }
    }
    schedule_ui_refresh();
    update_mini_data();
}

// Gives the pause setting clamped to 0.35 to 0.85, with 0.75 kept when is_false holds for the
// stored value. Text that is no number throws, and start_session turns that into a warning before
// any session opens.
double MainWindow::scan_interval() const {
    const QVariant v = m_cfg.value(u"scan_interval"_s);
    double value = 0.75;
    if (!core::is_false(v)) {
        if (v.typeId() == QMetaType::Bool) {
            value = 1.0;
        } else if (core::is_number(v)) {
            value = v.toDouble();
        } else if (v.typeId() == QMetaType::QString) {
            bool ok = false;
            value = core::strip(v.toString()).toDouble(&ok);
            if (!ok)
                throw std::invalid_argument("scan_interval bir sayı değil: " + v.toString().toStdString());
        } else {
            throw std::invalid_argument("scan_interval bir sayı değil");
        }
    }
    // A stored 2 becomes 0.85 here, and so does a true, which counts as 1.0. A NaN gives 0.85 as
    // well, because std::min returns its first argument when the comparison is false.
    value = std::min(0.85, value);
    if (!(value >= 0.35)) value = 0.35; // NaN ends here too
    return value;
}

QRect MainWindow::desktop_rect() const {
    chatreader::GrabberFactory make;
    // A factory supplied through the seams comes first; the Qt grabber is used when there is none
    // or it is empty.
    if (m_seams.scanner_seams) make = m_seams.scanner_seams().make_grabber;
    if (!make) make = chatreader::make_qt_grabber;
    const std::unique_ptr<chatreader::ScreenGrabber> grabber = make();
    return grabber ? grabber->desktop() : QRect();
}

void MainWindow::start_session() {
    std::optional<QRect> rect;
    if (m_roi) {
        try {
            rect = chatreader::capture_rect(*m_roi);
        } catch (const std::exception&) {
            // A stored region that cannot be turned into a rectangle is treated like a missing
            // one, so the user is asked to select it again.
            rect.reset();
        }
    }
    if (!rect) {
        uikit::warning(this, u"ROI Eksik"_s,
                       u"Lütfen önce 'Alan Seç (ROI)' butonuyla chat alanını belirleyin."_s);
        return;
    }
    if (m_session->is_active()) return;
    // A region on no screen (a monitor unplugged, the layout changed) would read nothing at all.
    if (const QRect desktop = desktop_rect(); chatreader::clip_to_desktop(*rect, desktop).isEmpty()) {
        uikit::warning(this, u"Chat Alanı Ekranda Değil"_s,
                       u"Seçili chat alanı "_s + region_text(*m_roi) +
                           u" hiçbir ekranın üzerinde değil; ekran düzeni değişmiş olabilir.\nLütfen "
                           u"'🎯 Alan Seç (ROI)' butonuyla chat alanını yeniden seçin."_s);
        return;
    }

    // Everything that may fail comes before the window shows the running state.
    bool switched = false;
    // The interval is read before the session starts, so a bad setting leaves no session open
    // without a worker.
    try {
        m_scan_interval = scan_interval();
        switched = m_session->start(core::epoch_seconds());
    } catch (const database::DatabaseError& e) {
        uikit::warning(this, u"Oturum Başlatılamadı"_s, box_text(e.message()));
        return;
    } catch (const std::exception& e) {
        uikit::warning(this, u"Oturum Başlatılamadı"_s, box_text(QString::fromUtf8(e.what())));
        return;
    }
    // The previous session's rows and refused amounts do not belong to the one now shown.
    if (switched) m_share->clear_share_state();

    m_top_bar->show_running();
    m_timer->start();
    launch_worker();
}

void MainWindow::launch_worker() {
    // A stopped worker that is still finishing its pass keeps the scanner; the new one waits.
    if (!m_lingering.isEmpty()) {
        // Only the wish to launch is noted; on_lingering_finished calls this method again once the
        // last old worker is gone.
        m_launch_pending = true;
        return;
    }
    m_launch_pending = false;
    // A delayed launch may come after the state has changed, so the session and the region are
    // checked again.
    if (!m_session->is_active() || !m_roi) return;
    // The scanner is shared with the worker thread, so it is reset and given the party before that
    // thread starts.
    m_scanner->reset_state();
    m_scanner->set_party_members(m_session->party_members());
    m_worker = new WorkerThread(m_scanner, *m_roi, m_scan_interval, m_own_windows);
    // Each connection keeps the number of its own worker. After release_worker raises the counter,
    // a call still waiting in the event queue no longer matches and does nothing.
    const quint64 generation = ++m_worker_generation;
    connect(m_worker, &WorkerThread::notice_changed, this, [this, generation](const QString& text) {
        if (generation == m_worker_generation) _on_worker_notice(text);
    });
    connect(m_worker, &WorkerThread::event_detected, this,
            [this, generation](const chatreader::ChatEvent& ev) {
                if (generation == m_worker_generation) handle_event(ev);
            });
    connect(m_worker, &WorkerThread::error_occurred, this, [this, generation](const QString& text) {
        if (generation == m_worker_generation) _on_worker_error(text);
    });
    m_worker->start();
}

// Waits for the worker only up to worker_stop_wait_ms, so a long pass cannot hold the window for
// its whole length. A worker that ends in time is deleted here; a slower one moves to m_lingering
// and is deleted by on_lingering_finished.
void MainWindow::release_worker() {
    m_launch_pending = false;
    if (!m_worker) return;
    WorkerThread* w = m_worker;
    m_worker = nullptr;
    ++m_worker_generation; // events of this worker still queued are dropped
    w->stop();
    if (w->wait(QDeadlineTimer(m_seams.worker_stop_wait_ms))) {
        delete w;
        return;
    }
    // This must come before the connect below, since it would remove that connection too.
    w->disconnect(this);
    m_lingering.append(w);
    connect(
        w, &QThread::finished, this, [this, w] { on_lingering_finished(w); }, Qt::QueuedConnection);
    // The thread may end between the timed-out wait and the connect, and then no signal would
    // arrive. If both this call and the signal come through, the second finds the worker already
    // removed from the list.
    if (w->isFinished()) on_lingering_finished(w);
}

void MainWindow::on_lingering_finished(WorkerThread* finished) {
    if (!m_lingering.removeOne(finished)) return;
    // The finished signal is emitted shortly before the thread has really ended, and a QThread
    // must not be destroyed while running, so it is joined first.
    finished->wait();
    finished->deleteLater();
    if (m_lingering.isEmpty() && m_launch_pending) launch_worker();
}

void MainWindow::stop_session() {
    try {
        // The worker goes first, so none of its events is booked into a session that is already
        // closed. An exception here must not keep the session from being closed below.
        release_worker();
    } catch (...) {
    }
    const std::optional<QString> failure = m_session->stop(core::epoch_seconds());
    m_top_bar->show_stopped();
    m_timer->stop();
    refresh_active_tab();
    if (failure) {
        print_line(u"stop_session hatası: "_s + *failure);
        uikit::warning(this, u"Oturum Kapatılamadı"_s,
                       box_text(u"Tarama durduruldu, ancak oturum toplamları kaydedilemedi:\n"_s + *failure));
    }
}

void MainWindow::reset_session() {
    if (!uikit::question(
            this, u"Sıfırla / Yeni Oturum"_s,
            u"Mevcut farm verilerini sıfırlayıp yeni bir oturum başlatmak istiyor musunuz?\n(Tüm "
            u"droplar, sayaçlar ve parti üyeleri sıfırlanacaktır)"_s))
        return;
    // Remembered now because stop_session ends the active state, and the last step needs to know
    // whether to start again.
    const bool was_active = m_session->is_active();
    if (was_active) stop_session();
    try {
        m_session->begin_new();
    } catch (const database::DatabaseError& e) {
        uikit::warning(this, u"Yeni Oturum Açılamadı"_s, box_text(e.message()));
        // The old session stays stopped and the figures on screen are left as they are.
        return;
    }
    m_top_bar->show_time(u"00:00:00"_s);
    m_cards->clear();
    m_settings->clear_party_text();
    m_scanner->reset_state();
    m_share->clear();
    m_farm->clear();

    refresh_farm_tab();
    refresh_active_tab();
    update_mini_data();
    // All checks of start_session apply again, so the fresh session can remain stopped with a
    // warning, for example when the region is no longer on a screen.
    if (was_active) start_session();
}

void MainWindow::update_timer_tick() {
    const std::optional<QString> text = m_session->tick(core::epoch_seconds());
    if (!text) return;
    m_top_bar->show_time(*text);
    m_cards->show_time(*text);
    if (m_mini_window) m_mini_window->show_time(*text);
}

void MainWindow::_on_worker_notice(const QString& text) {
    // A notice that arrives without an active session would overwrite the stopped state in the top
    // bar. Errors have no such check and are shown in either case.
    if (!m_session->is_active()) return;
    m_top_bar->show_notice(text);
}

void MainWindow::_on_worker_error(const QString& err_msg) {
    m_top_bar->show_error(err_msg);
}

} // namespace harvestdesk
