#pragma once
// The head of the open session: its badge, title and settings with the session buttons (edit,
// copy, reopen, delete), the banner of a completed session, and the four KPI cards.
#include "merchant/session_metrics.h"
#include "themes/themes.h"

#include <QFrame>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QPushButton;

namespace widgets {
class ElidedLabel;
class KpiCard;
} // namespace widgets

namespace forgeboard {

class TabContext;

// The banner of a completed session: what it booked, and the buttons that show the stock, copy
// the session or reopen it.
class CompletedBanner : public QFrame {
    Q_OBJECT
public:
    explicit CompletedBanner(QWidget* parent = nullptr);

    // The figures of the completed session `s`, completed at `completed_at`.
    void show_session(const QVariantMap& s, const themes::ThemePalette& t, const QString& u,
                      const QString& completed_at);

Q_SIGNALS:
    void stock_wanted();
    void clone_wanted();
    void reopen_wanted();

private:
    QLabel* lbl_completed_info = nullptr;
    QPushButton* btn_go_stock = nullptr;
    QPushButton* btn_done_clone = nullptr;
    QPushButton* btn_done_reopen = nullptr;
};

class SessionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SessionHeader(TabContext& ctx, QWidget* parent = nullptr);
    ~SessionHeader() override;

    // The header (and, for a completed session, the banner) of session `s`.
    void show_session(const QVariantMap& s, const themes::ThemePalette& t, const QString& u);
    // The meta line of session `s` with this cost mode and default character: those the closing
    // panel holds while the user edits them.
    void show_setup(const QVariantMap& s, const QString& cost_mode, const QString& default_char);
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

    TabContext& m_ctx;
    QLabel* lbl_sess_badge = nullptr;
    widgets::ElidedLabel* lbl_sess_title = nullptr;
    widgets::ElidedLabel* lbl_sess_meta = nullptr;
    QPushButton* btn_edit_sess = nullptr;
    QPushButton* btn_clone_sess = nullptr;
    QPushButton* btn_reopen_sess = nullptr;
    QPushButton* btn_del_sess = nullptr;
    CompletedBanner* completed_banner = nullptr;
    widgets::KpiCard* kpi_cost = nullptr;
    widgets::KpiCard* kpi_passed = nullptr;
    widgets::KpiCard* kpi_burned = nullptr;
    widgets::KpiCard* kpi_profit = nullptr;
};

} // namespace forgeboard
