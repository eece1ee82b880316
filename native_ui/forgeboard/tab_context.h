#pragma once
// What the upgrade tab's parts share: the shell, the session chosen in the sidebar and the one the
// session view shows, and the way requests go out, answers come back and slots report failures.
#include "appapi/app.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class QWidget;

namespace forgeboard {

// The session the bag table and the closing panel show.
struct ShownSession {
    std::optional<qint64> sid;
    QVariantMap sess; // as drawn (row buttons hand it on)
    bool active = false;
};

// What the bulk page answers for its pending in-place edits.
struct PendingEdits {
    // Saves them; false when something could not be saved.
    std::function<bool()> flush;
    // Why the closing panel's edits are still unsaved; empty when they are not.
    std::function<QString()> unsaved_reason;
    // Names the first bag row whose editor shows a value that cannot be saved (and shows it);
    // empty when there is none.
    std::function<QString()> refused_row;
};

class TabContext : public QObject {
    Q_OBJECT
public:
    // `tab` is the upgrade tab: the parent of every message box its parts show.
    TabContext(app::App* app, QWidget* tab);

    app::App* app() const { return m_app; }
    QWidget* tab() const { return m_tab; }

    // ---- the chosen session
    std::optional<qint64> active_session_id() const { return m_active_session_id; }
    void set_active_session_id(std::optional<qint64> id) { m_active_session_id = id; }
    const QString& _session_filter() const { return m_session_filter; }
    // Sets the status filter; the sidebar's pills follow it.
    void set_session_filter(const QString& mode);
    // The sessions on the shell's server filter, and those of them that pass the status filter.
    QList<QVariantMap> _get_server_sessions() const;
    QList<QVariantMap> _get_filtered_sessions() const;
    // A copy of the current session: every save replaces the shell's state.
    std::optional<QVariantMap> _get_current_session() const;

    // ---- the session the bag table and the closing panel show
    const ShownSession& shown() const { return m_shown; }
    void set_shown(ShownSession shown) { m_shown = std::move(shown); }

    // ---- the shell's state
    std::optional<QVariantMap> _find_cached_item(qint64 sid, qint64 iid) const;
    // Stores the answer of an in-place save without re-rendering the tabs.
    void _sync_state_silently(const QVariantMap& new_state);

    // ---- requests and slots
    // A request through the shell's data client: the answer, or nothing after a refusal, which
    // is shown as a warning over the tab titled `fail_title`.
    std::optional<QVariantMap> send_request(const QString& fail_title, const QString& method,
                                            const QString& path, const QVariantMap& body = QVariantMap());
    // Hands an answer to the shell. The write is done whatever happens here, so a failure of the
    // re-render is reported, never shown as a refused request.
    void hand_to_shell(const QVariantMap& answer, const QString& message);
    // Runs a slot's body; what it throws is reported instead of escaping into Qt. Nothing runs
    // while the tab is being taken down.
    void guarded(const QString& where, const std::function<void()>& body);
    // Saves pending edits before an operation that changes data; false (after a warning titled
    // `title`) when they could not be saved.
    bool flush_before(const QString& title);
    void warn_unsaved(const QString& title);
    // The decimal id of a record for a request path, or nothing (after a warning) when it has none.
    std::optional<qint64> path_id(const QVariantMap& rec, const QString& fail_title);

    // ---- pending edits, answered by the bulk page
    void set_pending_edits(PendingEdits edits) { m_pending = std::move(edits); }
    bool flush_pending() const;
    QString refused_row() const;

    // The tab is going: the widgets' last signals are ignored.
    void tear_down() { m_tearing_down = true; }
    bool tearing_down() const { return m_tearing_down; }

Q_SIGNALS:
    void filter_changed();
    // The shell's state took a silent answer: what shows a stored session may draw it again.
    void state_synced();

private:
    app::App* const m_app;
    QWidget* const m_tab;
    std::optional<qint64> m_active_session_id;
    QString m_session_filter = QStringLiteral("all");
    ShownSession m_shown;
    PendingEdits m_pending;
    bool m_tearing_down = false;
};

} // namespace forgeboard
