#pragma once
// The merchant's stock page: filters, sort orders, one row per stock batch with its character
// selector and actions, and the totals line.
#include "appapi/app.h"
#include "stallbook/lists.h"
#include "stallbook/logic.h"
#include "widgets/record_memo.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace widgets {
class LazyRefresh;
class OnScreenRowWidgets;
class RecordsView;
} // namespace widgets

namespace stallbook {

class StockModel;
class EntryWidths;

class StockTab : public QWidget {
    Q_OBJECT
public:
    explicit StockTab(app::App* app, QWidget* parent = nullptr);

    app::App* app() const { return m_app; } // the shell the tab was built with

    // Item data role of `cmb_char` that tells a filter sentinel ("sentinel") from a character
    // entry ("char"), so that a character named "ALL" or "__NONE__" filters by its name.
    static constexpr int CHAR_KIND_ROLE = Qt::UserRole + 1;

    void _refresh_char_filter();
    // Moves the batch, or part of it, to `new_char` ("" = general stock). Takes copies: the
    // shell's re-render replaces the state while this runs.
    void _on_char_changed(QVariantMap inv, QString new_char);

    // Number of refreshes asked of the tab; tells whether a shell operation re-rendered it. A tab
    // out of sight fills itself when it is next shown.
    quint64 refresh_count() const { return m_refresh_count; }

public Q_SLOTS:
    void refresh();

private:
    void refill();
    void fill_table(const QVariantMap& state);
    QWidget* make_selector();
    bool bind_selector(QWidget* widget, int row);
    void on_row_action(int row, const QString& key);
    // The least width of the item column: its header, and the item names (without the notes) of
    // the rows on screen and after them, up to a cap.
    int item_column_least() const;

    app::App* m_app;
    // The filters, the list and its totals line; each carries its name as its object name.
    QLineEdit* edt_search = nullptr;
    QComboBox* cmb_char = nullptr;
    QComboBox* cmb_cat = nullptr;
    QComboBox* cmb_sort = nullptr;
    QCheckBox* chk_depleted = nullptr;
    widgets::RecordsView* table = nullptr;
    QLabel* lbl_footer = nullptr;
    QTimer* _search_timer = nullptr;

    StockModel* model = nullptr;                      // the listed batches
    widgets::OnScreenRowWidgets* selectors = nullptr; // the character selectors of column 2
    quint64 m_refresh_count = 0;
    widgets::LazyRefresh* m_lazy = nullptr;

    // What the selectors of this refresh list: the characters under the server filter and the
    // widths measured from the longest name.
    QStringList m_chars_list;
    QSet<QString> m_listed;
    int m_char_col_w = 195;
    std::shared_ptr<EntryWidths> m_entry_widths;

    // What the last refresh listed from, and its totals.
    struct Last {
        quint64 stamp = 0;      // app->state_stamp() of the state it listed
        QVariantList inventory; // ... or, where the shell keeps no stamps, the lists themselves
        QVariantList chars;
        StockQuery query;
        QString font_key;
        int count = 0;
        bool all_ids = true; // every listed batch has its id
        ExactSum tot_cost;
        ExactSum tot_exp_profit;
    };
    std::optional<Last> m_last;
    // Changes the listed rows to what the change made of the stock, one record at a time; false
    // when the change is not of that kind (the rows are then listed anew).
    bool patch_rows(const datadesk::StateChange& change, const QVariantList& inventory,
                    const QVariantList& chars);
    void add_totals(const LotFields& f, int sign);
    std::shared_ptr<LotMemo> m_lots = shared_lot_memo(); // what the list reads of each lot
};

} // namespace stallbook
