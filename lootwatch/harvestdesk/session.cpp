// Booking chat events, starting, stopping and resetting farm sessions, and the session clock.
#include "harvestdesk/mainwindow.h"

#include "chatreader/capture.h"
#include "chatreader/textrules.h"
#include "core/beeper/beeper.h"
#include "core/clock.h"
#include "core/records.h"
#include "core/text.h"
#include "database/database.h"
#include "harvestdesk/bars.h"
#include "harvestdesk/crashlog.h"
#include "harvestdesk/farm_tab.h"
#include "harvestdesk/format.h"
#include "harvestdesk/mini.h"
#include "harvestdesk/share_tab.h"
#include "harvestdesk/table_view.h"
#include "harvestdesk/ui_util.h"
#include "harvestdesk/worker.h"
#include "itemindex/itemindex.h"
#include "uikit/messages.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>

#include <cmath>
#include <exception>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {


// A whole number of an event field: integers as they are, reals cut toward zero, a text holding a
// whole number; anything else is an error of the event.
qint64 event_int(const chatreader::ChatEvent& ev, const QString& key, qint64 def) {
    const auto it = ev.constFind(key);
    if (it == ev.constEnd() || !it->isValid() || it->isNull()) return def;
    if (it->typeId() == QMetaType::Bool) return it->toBool() ? 1 : 0;
    if (core::is_number(*it)) {
        const double d = it->toDouble();
        if (!std::isfinite(d)) throw std::invalid_argument("sayı değil: " + it->toString().toStdString());
        if (it->typeId() == QMetaType::Double || it->typeId() == QMetaType::Float) {
            const double t = std::trunc(d);
            // The bound sits just inside the qint64 range (about 9.22e18), because converting a
            // real outside that range is undefined. Within it, -3.7 becomes -3.
            if (t >= 9.2e18 || t <= -9.2e18) throw std::invalid_argument("sayı çok büyük");
            return qint64(t);
        }
        // Read from the variant and not from `d`: a double holds every whole number exactly only
        // up to 2^53, so a large integer could change on the way.
        return it->toLongLong();
    }
    if (it->typeId() == QMetaType::QString) {
        bool ok = false;
        // A text such as "12" is read as 12, while "12.5" or an empty text fails the conversion
        // and ends in the throw below.
        const qint64 v = core::strip(it->toString()).toLongLong(&ok);
        if (ok) return v;
    }
    throw std::invalid_argument(("tam sayı değil: " + it->toString().toStdString()).c_str());
}

// Only a missing key gives `def`; unlike in event_int, a key that is present with a null value
// does not fall back to it.
bool event_bool(const chatreader::ChatEvent& ev, const QString& key, bool def) {
    const auto it = ev.constFind(key);
    if (it == ev.constEnd()) return def;
    return !core::is_false(*it);
}

// Three pieces of Ore for a member M read "Ore x3 [M]"; a single piece of the player's own reads
// "Ore (Ben)". Trash gets the bin sign in front.
QString drop_text(const QString& item, qint64 quantity, bool is_me, const QString& member, bool trash) {
    QString text = trash ? u"🗑️ "_s : QString();
    text += item;
    if (quantity > 1) text += u" x"_s + QString::number(quantity);
    text += is_me ? u" (Ben)"_s : u" ["_s + member + u"]"_s;
    return text;
}

} // namespace

void MainWindow::handle_event(const chatreader::ChatEvent& ev) {
    // Events that arrive without a running session are dropped here, which gives book_event its
    // precondition that session_id has a value.
    if (!is_active || !session_id || *session_id == 0) return;
    try {
        book_event(ev);
        schedule_ui_refresh();
        update_mini_data();
    } catch (const std::exception& e) {
        const QString message = dynamic_cast<const database::DatabaseError*>(&e)
                                    ? static_cast<const database::DatabaseError&>(e).message()
                                    : QString::fromUtf8(e.what());
        print_line(u"handle_event hatası: "_s + message);
        log_handle_event_error(error_report(type_name_of(e), message));
    }
    // Published after a failure too, since book_event may already have taken in a party member
    // before it threw.
    publish_live_state();
}

// Books one event in the store first and raises the counters afterwards, so a store call that
// throws leaves the counters without that event. Types other than the coin and drop types are
// ignored.
void MainWindow::book_event(const chatreader::ChatEvent& ev) {
    const qint64 id = *session_id;
    const QString type = ev.value(u"type"_s).toString();
    // With no is_me and no member in the event, both defaults point at the player, who then gets
    // the booking.
    const bool is_me = event_bool(ev, u"is_me"_s, true);
    const QString member = core::text(ev, u"member"_s, my_name);

    if (type == u"COIN"_s) {
        const qint64 amount = event_int(ev, u"amount"_s, 0);
        if (amount <= 0) return;
        if (is_me) {
            db->add_coin(id, amount, my_name, true);
            // Only the player's own coins raise total_coins; another member's coins go to the
            // store under that member's name and nowhere else.
            total_coins = core::sat_add(total_coins, amount);
        } else {
            db->add_coin(id, amount, member, false);
        }
        return;
    }
    if (type != u"DROP"_s && type != u"PARTY_DROP"_s) return;

    const QString item = core::strip(core::text(ev, u"item"_s));
    if (item.isEmpty()) return;
    qint64 quantity = event_int(ev, u"quantity"_s, 1);
    if (quantity < 1) quantity = 1;

    // The reader decides who is in the party: the window takes in a member of a drop it books only
    // once the reader's party holds that name (a misreading it refused never joins).
    if (!is_me && !member.isEmpty() && core::lower(member) != core::lower(my_name) &&
        !chatreader::is_monster_name(member) && !party_members.contains(member)) {
        // A name the scanner's party still lacks after this call stays out of party_members, yet
        // the drop below is booked under it all the same.
        scanner->find_party_member(member);
        if (scanner->party_members().contains(member)) {
            party_members.append(member);
            m_share->follow_party(party_members.size());
        }
    }

    const qint64 default_price = itemindex::get_default_price(item);
    const QVariantMap prices = core::map(cfg, u"item_prices"_s);
    // A price configured under exactly this item name wins, even when it is 0, which makes the
    // drop worth nothing. A value that cannot be read as a number falls back to the default price.
    const qint64 unit_price =
        prices.contains(item) ? core::to_int(prices.value(item), default_price) : default_price;
    const bool allowed = event_bool(ev, u"is_allowed"_s, true);
    const qint64 worth = core::sat_mul(quantity, unit_price);

    database::DropBooking drop;
    drop.quantity = quantity;
    drop.party_member = member;
    drop.is_me = is_me;
    // The row takes the price of one piece, not `worth`: for 5 pieces at 200 the store gets
    // quantity 5 and value 200, while the counters below grow by 1000.
    drop.estimated_value = unit_price;
    drop.is_filtered = allowed ? 0 : 1;
    db->add_drop(id, item, drop);

    // Allowed drops and trash go to separate counters; stop_session saves the first kind only,
    // while the live payload adds both.
    if (allowed) {
        if (is_me) {
            my_drops_count = core::sat_add(my_drops_count, quantity);
            my_drops_value = core::sat_add(my_drops_value, worth);
        } else {
            party_drops_count = core::sat_add(party_drops_count, quantity);
            party_drops_value = core::sat_add(party_drops_value, worth);
        }
        last_drop_text = drop_text(item, quantity, is_me, member, false);
        // The limit applies to the whole stack, so 2 pieces at 500000 each are enough for the
        // sound.
        if (core::boolean(cfg, u"sound_alerts"_s, true) && worth >= 1000000) {
            try {
                beeper::play_asterisk();
            } catch (...) {
                // A beep that fails is only a missing sound.
            }
        }
    } else {
        if (is_me) {
            trash_my_count = core::sat_add(trash_my_count, quantity);
            trash_my_value = core::sat_add(trash_my_value, worth);
        } else {
            trash_party_count = core::sat_add(trash_party_count, quantity);
            trash_party_value = core::sat_add(trash_party_value, worth);
        }
        last_drop_text = drop_text(item, quantity, is_me, member, true);
    }
}

// Gives the pause between scans, held between 0.35 and 0.85: a setting of 2 becomes 0.85 and one
// of 0.1 becomes 0.35. A setting that counts as false leaves 0.75. Text that is no number throws,
// which start_session turns into a warning before it has changed anything.
double MainWindow::scan_interval() const {
    const QVariant v = cfg.value(u"scan_interval"_s);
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
    value = std::min(0.85, value);
    if (!(value >= 0.35)) value = 0.35; // NaN ends here too
    return value;
}

QRect MainWindow::desktop_rect() const {
    chatreader::GrabberFactory make;
    if (m_seams.scanner_seams) make = m_seams.scanner_seams().make_grabber;
    // Reached when there are no scanner seams or when they bring no grabber factory of their own.
    if (!make) make = chatreader::make_qt_grabber;
    const std::unique_ptr<chatreader::ScreenGrabber> grabber = make();
    return grabber ? grabber->desktop() : QRect();
}

// Works in three steps: check the chat region, gather everything that can fail into locals, then
// change the window's state and launch the worker. Leaving during the first two steps keeps the
// session fields as they were.
void MainWindow::start_session() {
    std::optional<QRect> rect;
    if (roi) {
        try {
            rect = chatreader::capture_rect(*roi);
        } catch (const std::exception&) {
            // A stored region that capture_rect refuses is treated like one never chosen, so the
            // user gets the same request to select it.
            rect.reset();
        }
    }
    if (!rect) {
        uikit::warning(this, u"ROI Eksik"_s,
                       u"Lütfen önce 'Alan Seç (ROI)' butonuyla chat alanını belirleyin."_s);
        return;
    }
    if (is_active) return;
    // A region on no screen (a monitor unplugged, the layout changed) would read nothing at all.
    if (const QRect desktop = desktop_rect(); chatreader::clip_to_desktop(*rect, desktop).isEmpty()) {
        uikit::warning(this, u"Chat Alanı Ekranda Değil"_s,
                       u"Seçili chat alanı "_s + region_text(*roi) +
                           u" hiçbir ekranın üzerinde değil; ekran düzeni değişmiş olabilir.\nLütfen "
                           u"'🎯 Alan Seç (ROI)' butonuyla chat alanını yeniden seçin."_s);
        return;
    }

    // Everything that may fail comes before the window shows the running state.
    double interval = 0.75;
    std::optional<qint64> switch_to;
    QVariantMap stats;
    QStringList members;
    std::optional<qint64> fresh;
    try {
        interval = scan_interval();
        const std::optional<qint64> active = db->get_active_session_id();
        // Three outcomes follow. An active session in the store that is not the window's, or that
        // the window has no id for, is switched to. With none on either side a new one is made.
        // Otherwise the window goes on with its own id and counters: if session 7 was stopped here
        // and the store has no active one, 7 carries on.
        if (active && active != session_id) {
            switch_to = active;
            stats = db->get_session_stats(*active);
            members = db->get_session_party_members(*active, my_name);
        } else if (!active && !session_id) {
            fresh = db->start_new_session();
        }
    } catch (const database::DatabaseError& e) {
        uikit::warning(this, u"Oturum Başlatılamadı"_s, box_text(e.message()));
        return;
    } catch (const std::exception& e) {
        uikit::warning(this, u"Oturum Başlatılamadı"_s, box_text(QString::fromUtf8(e.what())));
        return;
    }

    if (switch_to) {
        session_id = switch_to;
        // The counters resume from the stored sums, because stop_session later writes them back as
        // the totals of the whole session.
        total_coins = core::integer(stats, u"coins"_s);
        my_drops_count = core::integer(stats, u"my_drops"_s);
        party_drops_count = core::integer(stats, u"party_drops"_s);
        my_drops_value = core::integer(stats, u"my_val"_s);
        party_drops_value = core::integer(stats, u"party_val"_s);
        party_members = members;
        // The player is not in party_members, hence the extra one: 3 members share among 4.
        _share_members_count = party_members.size() + 1;
        // The previous session's trash, last drop and typed share amounts do not belong here.
        trash_my_count = trash_party_count = trash_my_value = trash_party_value = 0;
        last_drop_text = u"Henüz drop yok"_s;
        clear_share_state();
    } else if (fresh) {
        session_id = fresh;
        total_coins = my_drops_count = party_drops_count = my_drops_value = party_drops_value = 0;
    }

    // Must be set before launch_worker, which returns at once when the session is not active; the
    // same goes for m_scan_interval, which it hands to the worker.
    is_active = true;
    // The clock counts from this start, also when an existing session is carried on.
    start_time = core::epoch_seconds();
    m_top_bar->show_running();
    timer->start();
    m_scan_interval = interval;
    launch_worker();
    publish_live_state();
}

void MainWindow::launch_worker() {
    // A stopped worker that is still finishing its pass keeps the scanner; the new one waits.
    if (!m_lingering.isEmpty()) {
        // Remembers the request; on_lingering_finished repeats the launch once the last such
        // worker is gone.
        m_launch_pending = true;
        return;
    }
    m_launch_pending = false;
    if (!is_active || !roi) return;
    // With m_lingering empty, no released worker is still using the scanner, so its state can be
    // reset for the new one.
    scanner->reset_state();
    scanner->set_party_members(party_members);
    worker = new WorkerThread(scanner, *roi, m_scan_interval, own_windows);
    // Each connection below keeps this number by value. Releasing the worker raises
    // m_worker_generation, so a signal that was already queued finds a different number and is
    // ignored. With worker 4 released the counter is 5, and the next worker gets 6.
    const quint64 generation = ++m_worker_generation;
    connect(worker, &WorkerThread::notice_changed, this, [this, generation](const QString& text) {
        if (generation == m_worker_generation) _on_worker_notice(text);
    });
    connect(worker, &WorkerThread::event_detected, this, [this, generation](const chatreader::ChatEvent& ev) {
        if (generation == m_worker_generation) handle_event(ev);
    });
    connect(worker, &WorkerThread::error_occurred, this, [this, generation](const QString& text) {
        if (generation == m_worker_generation) _on_worker_error(text);
    });
    // Started only after the connections are made, so that no early signal goes unheard.
    worker->start();
}

// Detaches the current worker and asks it to stop. One that ends within worker_stop_wait_ms is
// deleted here; a slower one moves to m_lingering, so the window does not hang on a long pass. A
// pending launch is cancelled as well.
void MainWindow::release_worker() {
    m_launch_pending = false;
    if (!worker) return;
    WorkerThread* w = worker;
    worker = nullptr;
    ++m_worker_generation; // events of this worker still queued are dropped
    w->stop();
    if (w->wait(QDeadlineTimer(worker_stop_wait_ms))) {
        delete w;
        return;
    }
    // Has to come before the connect below, because it removes every connection from this worker
    // to the window and would take the finished one with it.
    w->disconnect(this);
    m_lingering.append(w);
    connect(
        w, &QThread::finished, this, [this, w] { on_lingering_finished(w); }, Qt::QueuedConnection);
    // The thread may have ended between the wait and the connect, and its signal would then have
    // reached nobody. If the signal does arrive as well, the second call stops at removeOne.
    if (w->isFinished()) on_lingering_finished(w);
}

void MainWindow::on_lingering_finished(WorkerThread* finished) {
    if (!m_lingering.removeOne(finished)) return;
    // The finished signal is sent from the thread just before it ends, so this waits out the rest;
    // destroying a QThread that still runs aborts the program.
    finished->wait();
    finished->deleteLater();
    // Only the last lingering worker to leave starts the launch that was put off, since each of
    // them may hold the scanner until then.
    if (m_lingering.isEmpty() && m_launch_pending) launch_worker();
}

void MainWindow::stop_session() {
    // Cleared first, so that handle_event ignores whatever still arrives while the session is
    // being closed.
    is_active = false;
    try {
        // A failure here is swallowed so that the totals below are still saved.
        release_worker();
    } catch (...) {
    }
    bool closed = true;
    QString failure;
    // session_id is kept after the stop, which lets a later start carry the same session on;
    // reset_session is what replaces it.
    if (session_id) {
        const qint64 duration =
            start_time ? std::max<qint64>(0, elapsed_seconds(*start_time, core::epoch_seconds())) : 0;
        database::SessionTotals totals;
        totals.duration_seconds = duration;
        totals.total_coins = total_coins;
        totals.total_drops = core::sat_add(my_drops_count, party_drops_count);
        totals.my_drops = my_drops_count;
        totals.party_drops = party_drops_count;
        totals.total_value = core::sat_add(my_drops_value, party_drops_value);
        try {
            db->end_session(*session_id, totals);
        } catch (const database::DatabaseError& e) {
            closed = false;
            failure = e.message();
        } catch (const std::exception& e) {
            closed = false;
            failure = QString::fromUtf8(e.what());
        }
    }
    // The window shows the stopped state whether or not the totals were saved; a failure is
    // reported only afterwards, since scanning has ended in both cases.
    show_stopped_state();
    refresh_active_tab();
    publish_live_state();
    if (!closed) {
        print_line(u"stop_session hatası: "_s + failure);
        uikit::warning(this, u"Oturum Kapatılamadı"_s,
                       box_text(u"Tarama durduruldu, ancak oturum toplamları kaydedilemedi:\n"_s + failure));
    }
}

void MainWindow::show_stopped_state() {
    m_top_bar->show_stopped();
    timer->stop();
}

void MainWindow::reset_session() {
    if (!uikit::question(
            this, u"Sıfırla / Yeni Oturum"_s,
            u"Mevcut farm verilerini sıfırlayıp yeni bir oturum başlatmak istiyor musunuz?\n(Tüm "
            u"droplar, sayaçlar ve parti üyeleri sıfırlanacaktır)"_s))
        return;
    // Noted now because stop_session clears is_active, and the last line needs to know whether to
    // start again.
    const bool was_active = is_active;
    // Stopping comes before the new session is made, so the old totals are saved under the old
    // session_id while the counters still hold them.
    if (was_active) stop_session();
    qint64 fresh = 0;
    try {
        fresh = db->start_new_session();
    } catch (const database::DatabaseError& e) {
        // Leaves the window on the old session with its figures intact, but stopped if it was
        // running.
        uikit::warning(this, u"Yeni Oturum Açılamadı"_s, box_text(e.message()));
        return;
    }
    session_id = fresh;
    zero_counters();
    last_drop_text = u"Henüz drop yok"_s;
    start_time.reset();
    _last_timer_str = u"00:00:00"_s;
    _share_members_count = 1;

    m_top_bar->show_time(u"00:00:00"_s);
    m_cards->clear();

    // Emptied before the restart below, because launch_worker hands this list to the scanner as
    // the party.
    party_members.clear();
    txt_party_members->clear();
    scanner->reset_state();
    active_member_filter = u"ALL"_s;
    m_share->clear();
    m_farm->clear();

    refresh_farm_tab();
    refresh_active_tab();
    update_mini_data();
    publish_live_state();
    // Goes through all the checks of start_session again, so a region that is no longer on a
    // screen leaves the new session made but not running.
    if (was_active) start_session();
}

void MainWindow::update_timer_tick() {
    if (!is_active || !start_time) return;
    // Worked out from the start time instead of by counting ticks, so late or skipped ticks do not
    // make the clock drift. A system clock set back behind the start shows zero.
    const QString text = clock_text(std::max<qint64>(0, elapsed_seconds(*start_time, core::epoch_seconds())));
    _last_timer_str = text;
    m_top_bar->show_time(text);
    m_cards->show_time(text);
    if (mini_window) mini_window->lbl_timer->setText(u"⏱️ "_s + text);
    publish_live_state();
}

void MainWindow::_on_worker_notice(const QString& text) {
    if (!is_active) return;
    m_top_bar->show_notice(text);
}

void MainWindow::_on_worker_error(const QString& err_msg) {
    // Shown without asking is_active, unlike a notice, and the session keeps its running state.
    // Errors of released workers do not get this far, as the generation check in launch_worker
    // drops them.
    m_top_bar->show_error(err_msg);
}

} // namespace harvestdesk
