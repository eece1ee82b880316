#pragma once
// The open session's closing panel: the bought and leftover scrolls, their price, the extra
// material left, the tax, the cost mode and the default character, saved 450 ms after the last
// edit; the readiness summary; and the finalisation that books the session.
#include "merchant/session_metrics.h"

#include <QFrame>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace widgets {
class CountBox;
class RateBox;
} // namespace widgets

namespace forgeboard {

class TabContext;

class ClosingPanel : public QFrame {
    Q_OBJECT
public:
    explicit ClosingPanel(TabContext& ctx, QWidget* parent = nullptr);
    ~ClosingPanel() override;

    // The panel holds edits not yet saved.
    bool _closing_dirty() const { return m_closing_dirty; }

    // Fills the panel from session `sess`; with `keep_edits` the unsaved values stay and only the
    // character list follows the state.
    void load_closing_panel(const QVariantMap& sess, bool is_active, bool keep_edits);
    // The character new bag items go to ("" for the session's own).
    QString target_char() const;
    // Why the last save failed while edits are still unsaved; empty otherwise.
    QString unsaved_reason() const;
    // The session is gone: its unsaved edits are dropped, not saved.
    void drop_edits();

    void _on_close_bought_changed(qint64 val);
    void _on_close_field_edited();
    QVariantMap _build_closing_patch(const QVariantMap& sess) const;
    // What the data service would refuse among the panel's fields, in the one wording naming the
    // field; empty when every field may be sent.
    QString closing_problem(const QVariantMap& sess) const;
    // False when the panel still holds edits that could not be saved.
    bool _save_closing_fields_now();
    bool _flush_closing_if_dirty();

    // The panel's values as the live figures count them: a value its save would refuse counts as
    // the stored one.
    merchant::MetricsOptions live_options(const QVariantMap& sess) const;
    // The used scrolls, the finalize button and the summary, for the figures `m` of `sess`.
    void show_figures(const QVariantMap& sess, const merchant::SessionMetrics& m, const QString& u);

    void _finalize_session(bool confirm = false);

Q_SIGNALS:
    // A value changed by hand: the live figures follow.
    void edited();
    // The follow-ups offered once a session is finalised.
    void stock_wanted();
    void clone_wanted();

private:
    // The scroll price as the panel shows a stored one ("0" for none).
    static QString closing_bus_text(qint64 coins);
    // The scroll price the panel holds: the stored one exactly while its text is as loaded.
    qint64 closing_bus_coins(const QVariantMap& sess) const;
    QWidget* build_row1();
    QHBoxLayout* build_row2();
    void connect_fields();
    void fill_close_chars(const QString& selected);
    QString readiness_summary(const merchant::SessionMetrics& m, const QString& u) const;
    // Finalising with items still pending: they are burned first when the user agrees. False
    // when finalising stops here.
    bool burn_pending_first(std::optional<QVariantMap>& sess, bool confirm);
    // The checks before finalising, each shown when `confirm`; false when one fails.
    bool ready_to_finalize(const QVariantList& items, bool confirm);
    void offer_next_steps(const QString& title, const merchant::SessionMetrics& m, const QString& u);

    TabContext& m_ctx;
    bool m_closing_dirty = false;
    bool _loading_closing = false; // the panel is being filled: its change signals are ignored
    QTimer* _closing_save_timer = nullptr;
    widgets::CountBox* spn_close_bought = nullptr;
    widgets::CountBox* spn_close_left = nullptr;
    QLineEdit* edt_close_bus_m = nullptr;
    QLabel* lbl_close_used = nullptr;
    QWidget* extra_close_widget = nullptr;
    QLabel* lbl_close_extra = nullptr;
    widgets::CountBox* spn_close_extra_left = nullptr;
    widgets::RateBox* spn_close_tax = nullptr;
    QLabel* lbl_close_saved = nullptr;
    QComboBox* cmb_close_alloc = nullptr;
    QComboBox* cmb_close_char = nullptr;
    QPushButton* btn_finalize = nullptr;
    QLabel* lbl_close_summary = nullptr;
    QString m_closing_error;          // why the last closing save failed
    QStringList m_close_char_entries; // characters the character combo was filled with
};

} // namespace forgeboard
