#pragma once
// The merchant characters page: one pill per character, the selected character's panel with its
// cash and actions, and the batches on the characters' stalls.
#include "appapi/app.h"
#include "stallbook/lists.h"
#include "stallbook/logic.h"
#include "widgets/flow_layout.h"
#include "widgets/record_memo.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace widgets {
class LazyRefresh;
class PriceInput;
class RecordsView;
} // namespace widgets

namespace stallbook {

class StallModel;

class MerchantCharsTab : public QWidget {
    Q_OBJECT
public:
    explicit MerchantCharsTab(app::App* app, QWidget* parent = nullptr);

    app::App* app() const { return m_app; } // the shell the tab was built with

    // The selected character's name, "ALL" for all characters.
    const QString& active_char_name() const { return m_active_char_name; }
    // The selected record's id when the selection was made on a record that has one: the panel
    // acts on that very character, even beside another of the same name (or one named "ALL").
    const std::optional<qint64>& active_char_id() const { return m_active_char_id; }

    // By name: the first listed character of that name; "" or "ALL" selects all characters.
    void select_char(const QString& char_name);
    // One record: what a character's pill calls.
    void select_char(const QString& char_name, qint64 char_id);
    // A copy of the selected character's record among the listed characters, if any.
    std::optional<QVariantMap> _get_selected_char_obj() const;

public Q_SLOTS:
    void refresh();
    void _update_selected_char_cash();
    void _add_item_for_char();
    void _edit_selected_char();
    void _delete_selected_char();

private:
    app::App* m_app;
    QString m_active_char_name = QStringLiteral("ALL");
    std::optional<qint64> m_active_char_id;

    // Each carries its name as its object name; the panel, styled as a sub panel, "SubPanel".
    widgets::FlowLayout* pills_layout = nullptr; // wraps into rows, each pill whole
    QFrame* char_panel = nullptr;
    QLabel* lbl_char_info = nullptr;
    widgets::PriceInput* cash_input = nullptr;
    QPushButton* btn_set_cash = nullptr;
    QPushButton* btn_add_item_to_char = nullptr;
    QPushButton* btn_edit_char = nullptr;
    QPushButton* btn_del_char = nullptr;
    widgets::RecordsView* table = nullptr;
    StallModel* model = nullptr; // the listed stall batches

    quint64 m_lots_stamp = 0;               // app->state_stamp() of the state m_lots last read from
    std::shared_ptr<LotMemo> m_lots = shared_lot_memo(); // what the stall list reads of each lot
    widgets::LazyRefresh* m_lazy = nullptr; // a tab out of sight fills itself when shown
    bool all_selected() const;
    void refill();
    void rebuild(const QVariantMap& state);
    void on_row_action(int row, const QString& key);
};

} // namespace stallbook
