#pragma once
// The sales ledger page: search and source filter over the recorded sales, their tax, cash and
// net profit, and the totals line.
#include "appapi/app.h"
#include "stallbook/logic.h"
#include "widgets/record_memo.h"

#include <QVariantList>

#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace widgets {
class LazyRefresh;
class RecordsView;
} // namespace widgets

namespace stallbook {

class SalesModel;

class SalesTab : public QWidget {
    Q_OBJECT
public:
    explicit SalesTab(app::App* app, QWidget* parent = nullptr);

    app::App* app() const { return m_app; } // the shell the tab was built with

public Q_SLOTS:
    void refresh();

private:
    void refill();
    void fill_table(const QVariantMap& state);
    void on_row_action(int row, const QString& key);

    app::App* m_app;
    // The search, the source filter, the ledger and its totals; each carries its name as its
    // object name.
    QLineEdit* edt_search = nullptr;
    QComboBox* cmb_src = nullptr;
    widgets::RecordsView* table = nullptr;
    QLabel* lbl_summary = nullptr;
    QTimer* _search_timer = nullptr;
    SalesModel* model = nullptr; // the listed sales

    // What the totals and the rows' keys read of a sale.
    struct SaleFields {
        std::optional<qint64> id;
        qint64 cash = 0;
        qint64 tax = 0;
        qint64 profit = 0;
    };
    widgets::RecordMemo<SaleFields> m_sales;

    struct Totals {
        int count = 0;
        ExactSum cash;
        ExactSum tax;
        ExactSum profit;
        bool exact() const { return cash.exact && tax.exact && profit.exact; }
        void add(const SaleFields& f, int sign);
    };
    // What the last refresh listed from, and its totals.
    struct Last {
        quint64 stamp = 0;  // app->state_stamp() of the state it listed
        QVariantList sales; // ... or, where the shell keeps no stamps, the list itself
        QString srv_f, src_f, q;
        Totals totals;
        bool all_ids = true;
        bool filled = false;
    };
    Last m_last;
    // Changes the listed rows to what the change made of the sales; false when the rows are
    // listed anew instead.
    bool patch_rows(const datadesk::StateChange& change, const QVariantList& sales);
    const SaleFields& fields(const QVariant& sale);
    widgets::LazyRefresh* m_lazy = nullptr; // a tab out of sight fills itself when shown
};

} // namespace stallbook
