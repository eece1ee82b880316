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

class TabContext : public QObject {
    Q_OBJECT
public:
    // `tab` is the upgrade tab: the parent of every message box its parts show.
    TabContext(app::App* app, QWidget* tab);

    app::App* const app;
    QWidget* const tab;

    // ---- the chosen session
    std::optional<qint64> active_session_id;
    QString _session_filter = QStringLiteral("all");
    // The sessions on the shell's server filter, and those of them that pass the status filter.
    QList<QVariantMap> server_sessions() const;
    QList<QVariantMap> filtered_sessions() const;
    // A copy of the current session: every save replaces the shell's state.
    std::optional<QVariantMap> current_session() const;
    // Sets the status filter; the sidebar's pills follow it.
    void set_session_filter(const QString& mode);

    // ---- the session the bag table and the closing panel show
    std::optional<qint64> shown_sid;
    QVariantMap shown_sess; // as drawn (row buttons hand it on)
    bool shown_active = false;

    // ---- the shell's state
    std::optional<QVariantMap> find_cached_item(qint64 sid, qint64 iid) const;
    // Stores the answer of an in-place save without re-rendering the tabs.
    void sync_state_silently(const QVariantMap& new_state);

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

    // Set by the bulk page: saves the pending in-place edits (false when something could not be
    // saved), and says why the closing panel's edits are still unsaved (empty when they are not).
    std::function<bool()> flush_pending;
    std::function<QString()> unsaved_reason;
    // Names the first bag row whose editor shows a value that cannot be saved (and shows it);
    // empty when there is none.
    std::function<QString()> refused_row;

    // The tab is going: the widgets' last signals are ignored.
    bool tearing_down = false;

Q_SIGNALS:
    void filter_changed();
    // The shell's state took a silent answer: what shows a stored session may draw it again.
    void state_synced();
};

} // namespace forgeboard
