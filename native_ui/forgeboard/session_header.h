#pragma once
// The head of the open session: its badge, title and settings with the session buttons (edit,
// copy, reopen, delete), the banner of a completed session, and the four KPI cards.
#include "merchant/session_metrics.h"
#include "themes/themes.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

namespace widgets {
class KpiCard;
}

namespace forgeboard {

class TabContext;

class SessionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SessionHeader(TabContext& ctx, QWidget* parent = nullptr);
    ~SessionHeader() override;

    QFrame* sess_header_frame = nullptr;
    QLabel* lbl_sess_badge = nullptr;
    QLabel* lbl_sess_title = nullptr;
    QLabel* lbl_sess_meta = nullptr;
    QPushButton* btn_edit_sess = nullptr;
    QPushButton* btn_clone_sess = nullptr;
    QPushButton* btn_reopen_sess = nullptr;
    QPushButton* btn_del_sess = nullptr;
    QFrame* completed_banner = nullptr;
    QLabel* lbl_completed_info = nullptr;
    QPushButton* btn_go_stock = nullptr;
    QPushButton* btn_done_clone = nullptr;
    QPushButton* btn_done_reopen = nullptr;
    widgets::KpiCard* kpi_cost = nullptr;
    widgets::KpiCard* kpi_passed = nullptr;
    widgets::KpiCard* kpi_burned = nullptr;
    widgets::KpiCard* kpi_profit = nullptr;

    // The header (and, for a completed session, the banner) of session `s`.
    void show_session(const QVariantMap& s, const themes::ThemePalette& t, const QString& u);
    // The KPI cards of the figures `m` (of a session on server `srv`).
    void show_figures(const merchant::SessionMetrics& m, const QVariantMap& settings, const QString& u,
                      const QString& srv);

    void _go_to_stock_tab();
    void _clone_current_session();
    void _reopen_current_session(bool confirm = true);
    void _edit_current_session();
    void _delete_current_session();

Q_SIGNALS:
    // A copy of the session was opened: the new-session form hides again.
    void cloned();
    // The session was deleted: the closing panel's unsaved edits go with it.
    void deleted();

private:
    void build_header();
    void build_banner();
    void build_kpi_row();
    void show_banner(const QVariantMap& s, const themes::ThemePalette& t, const QString& u,
                     const QString& completed_at);

    TabContext& m_ctx;
};

} // namespace forgeboard
