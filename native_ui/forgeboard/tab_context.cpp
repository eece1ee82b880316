/*
 * Reads sessions out of the shell's state, sends requests for the tab and reports what goes wrong.
 * Session lists are rebuilt from that state on each call, narrowed by the shell's server filter
 * and then by the status filter, and the current session is picked from what remains. A failed
 * request becomes a warning box and an empty optional; an answer can go back through
 * hand_to_shell, or through _sync_state_silently, which announces it with a signal. Questions
 * about pending edits go to the callbacks given to set_pending_edits.
 */
#include "forgeboard/tab_context.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "forgeboard/logic.h"
#include "uikit/messages.h"

#include <exception>

using namespace Qt::StringLiterals;

namespace forgeboard {

TabContext::TabContext(app::App* app, QWidget* tab) : QObject(tab), m_app(app), m_tab(tab) {
    // Tests and tools reach the chosen session through it.
    setObjectName(u"tab_context"_s);
}

// ---------------------------------------------------------------- the chosen session

QList<QVariantMap> TabContext::_get_server_sessions() const {
    // "ALL" also lets through sessions without a server name. Under a named server such a session
    // is dropped before its text is compared.
    const QString srv_f = m_app->get_server_filter();
    QList<QVariantMap> out;
    for (const QVariant& v : core::list(m_app->state, core::keys::upgrade_sessions)) {
        const QVariantMap s = v.toMap();
        if (srv_f == u"ALL"_s || (!core::is_missing(s, core::keys::server_name) &&
                                  core::text(s, core::keys::server_name) == srv_f))
            out.append(s);
    }
    return out;
}

QList<QVariantMap> TabContext::_get_filtered_sessions() const {
    const QList<QVariantMap> server = _get_server_sessions();
    // Only these two modes filter; "all", or a mode not known here, returns the whole server list.
    if (m_session_filter != u"active"_s && m_session_filter != u"completed"_s) return server;
    QList<QVariantMap> out;
    for (const QVariantMap& s : server)
        if (core::text(s, core::keys::status) == m_session_filter) out.append(s);
    return out;
}

std::optional<QVariantMap> TabContext::_get_current_session() const {
    const QList<QVariantMap> listed = _get_filtered_sessions();
    // The chosen id counts only while its session passes both filters. If session 7 is completed
    // and the filter is "active", the first active session is returned instead, but the id stays
    // stored, so 7 comes back once the filter lets it through.
    if (m_active_session_id)
        for (const QVariantMap& s : listed)
            if (id_matches(s.value(core::keys::id), *m_active_session_id)) return s;
    if (listed.isEmpty()) return std::nullopt;
    return listed.first();
}

void TabContext::set_session_filter(const QString& mode) {
    m_session_filter = mode;
    Q_EMIT filter_changed();
}

// ---------------------------------------------------------------- the shell's state

std::optional<QVariantMap> TabContext::_find_cached_item(qint64 sid, qint64 iid) const {
    // Searches the unfiltered state, so an item is found even when its session is hidden. The item
    // id is compared only within sessions matching `sid`.
    for (const QVariant& sv : core::list(m_app->state, core::keys::upgrade_sessions)) {
        const QVariantMap s = sv.toMap();
        if (!id_matches(s.value(core::keys::id), sid)) continue;
        for (const QVariant& iv : core::list(s, core::keys::items)) {
            const QVariantMap it = iv.toMap();
            if (id_matches(it.value(core::keys::id), iid)) return it;
        }
    }
    return std::nullopt;
}

void TabContext::_sync_state_silently(const QVariantMap& new_state) {
    // The signal goes out only when keep_silently returns true.
    if (m_app->keep_silently(new_state)) Q_EMIT state_synced();
}

// ---------------------------------------------------------------- requests and slots

std::optional<QVariantMap> TabContext::send_request(const QString& fail_title, const QString& method,
                                                    const QString& path, const QVariantMap& body) {
    // The errors thrown here for an absent client or an unknown method are caught below, so they
    // reach the user the same way as a refusal by the service.
    try {
        if (!m_app->api) throw datadesk::ApiError(u"Veri servisine bağlantı yok."_s);
        if (method == u"POST"_s) return m_app->api->post(path, body);
        if (method == u"PUT"_s) return m_app->api->put(path, body);
        // `body` is not sent with a DELETE.
        if (method == u"DELETE"_s) return m_app->api->del(path);
        throw datadesk::ApiError(u"Bilinmeyen istek türü: "_s + method);
    } catch (const datadesk::ApiError& e) {
        uikit::warning(m_tab, fail_title, app::box_text(e.message()));
    } catch (const std::exception& e) {
        uikit::warning(m_tab, fail_title, app::box_text(QString::fromUtf8(e.what())));
    }
    return std::nullopt;
}

void TabContext::hand_to_shell(const QVariantMap& answer, const QString& message) {
    try {
        m_app->apply_new_state(answer, message);
    } catch (const std::exception& e) {
        m_app->report_error(u"upgrade sekmesi yenileme"_s, QString::fromUtf8(e.what()));
    }
}

void TabContext::guarded(const QString& where, const std::function<void()>& body) {
    // Tested before the body runs, since a late signal could otherwise reach widgets already being
    // destroyed.
    if (m_tearing_down) return;
    try {
        body();
    } catch (const std::exception& e) {
        m_app->report_error(where, QString::fromUtf8(e.what()));
    } catch (...) {
        m_app->report_error(where, u"Bilinmeyen hata"_s);
    }
}

bool TabContext::flush_pending() const {
    // Without a callback there is nothing to save, which counts as success and lets flush_before
    // go on.
    return m_pending.flush ? m_pending.flush() : true;
}

QString TabContext::refused_row() const {
    return m_pending.refused_row ? m_pending.refused_row() : QString();
}

bool TabContext::flush_before(const QString& title) {
    if (flush_pending()) return true;
    warn_unsaved(title);
    return false;
}

void TabContext::warn_unsaved(const QString& title) {
    QString text =
        u"Kaydedilmemiş düzenlemeler kaydedilemediği için işlem yapılmadı; düzenlemeler yerinde duruyor."_s;
    if (const QString reason = m_pending.unsaved_reason ? m_pending.unsaved_reason() : QString();
        !reason.isEmpty())
        text += u"\n\nKapanış paneli: "_s + reason;
    uikit::warning(m_tab, title, app::box_text(text));
}

std::optional<qint64> TabContext::path_id(const QVariantMap& rec, const QString& fail_title) {
    const std::optional<qint64> id = read_id(rec.value(core::keys::id));
    if (!id)
        uikit::warning(
            m_tab, fail_title,
            u"Bu kaydın numarası okunamadı; istek gönderilmedi. Listeyi yenileyip tekrar deneyin."_s);
    return id;
}

} // namespace forgeboard
