#pragma once
// Page 0 of the upgrade tab: the session sidebar beside the new-session form, the empty state and
// the open session (its header and KPI cards, bag entry, bag table and closing panel). The page
// draws the current session through its parts and keeps their live figures in step.
#include "merchant/session_metrics.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QSplitter;

namespace widgets {
struct Choice;
} // namespace widgets

namespace forgeboard {

class BagEntry;
class BagTable;
class ClosingPanel;
class EmptyState;
class NewSessionForm;
class SessionHeader;
class SessionSidebar;
class TabContext;

class BulkPage : public QWidget {
    Q_OBJECT
public:
    explicit BulkPage(TabContext& ctx, QWidget* parent = nullptr);
    ~BulkPage() override;

    // The page from the shell's state: the choices (this PC's character `bound`, the stock choice's
    // entries `stock`), the sidebar, the new-session form and the current session.
    void rebuild(const QString& bound, const QList<widgets::Choice>& stock);
    // The new-session form's server choice (see fill_server_choice).
    void fill_servers(const QVariantMap& settings, const QString& srv, bool force);
    // A stock lot handed over into session `sid`, now shown: pulled into its bag, or, when the lot
    // waits for a target level the user picks, chosen in the stock choice once `show_session`
    // has drawn the session. False when nothing was added and nothing waits.
    bool take_lot(qint64 sid, const QVariantMap& inv, const std::function<void()>& show_session);

    // Draws the current session, or the empty state.
    void _render_current_session();
    // The live figures of the shown session in the KPI cards, the metric column and the closing
    // panel.
    void _update_closing_preview();
    merchant::SessionMetrics _collect_live_metrics(const QVariantMap& sess) const;
    // Saves the closing panel and every changed row of the active session. False when something
    // could not be saved: the edits stay pending and the caller must not go on as if stored.
    bool _flush_all_pending_edits();
    // True while the closing panel or a bag row of the open session holds an edit not yet saved.
    bool has_unsaved_inplace_edits() const;
    // Number of completed renders of the session view.
    quint64 render_count() const { return m_render_count; }

Q_SIGNALS:
    // The tab's meta line: the count of active and completed sessions.
    void meta_changed(const QString& text);

private:
    void lay_out();
    void wire();

    TabContext& m_ctx;
    QSplitter* bulk_splitter = nullptr;
    SessionSidebar* sidebar = nullptr;
    NewSessionForm* new_form = nullptr;
    EmptyState* empty_state = nullptr;
    QWidget* session_workspace = nullptr;
    SessionHeader* header = nullptr;
    BagEntry* bag_entry = nullptr;
    BagTable* bag_table = nullptr;
    ClosingPanel* closing = nullptr;
    quint64 m_render_count = 0;
};

} // namespace forgeboard
