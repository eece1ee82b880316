#pragma once
// The models behind the three trading tables: the rows a refresh selected and sorted, and every
// cell of a row (text, colour, weight, alignment, tool tip, icon, row buttons) computed when the
// view first shows it.
#include "stallbook/logic.h"
#include "widgets/record_memo.h"
#include "widgets/records_view.h"
#include "widgets/row_actions.h"

#include <QBrush>
#include <QIcon>
#include <QString>
#include <QVariantMap>

#include <array>
#include <memory>

namespace stallbook {

// What the lists read of each stock lot, kept between refreshes. The stock tab and the merchant
// characters tab read the same of every lot: while either lives they hold one memo between them
// (a year's lots), found by the lot's data as either meets it.
using LotMemo = widgets::RecordMemo<LotFields>;
std::shared_ptr<LotMemo> shared_lot_memo();

// What every cell of a refresh reads besides its record.
struct ListContext {
    QVariantMap settings;
    QString unit = QStringLiteral("M");
    double tax_r = 3.0;
    QString theme;
    bool operator==(const ListContext&) const = default;
};

// One shown cell.
using Cell = uikit::Cell;

// Base of the three models: the context and the cells of one row.
template <int Columns> struct RowCells {
    std::array<Cell, Columns> cells;
    QIcon icon; // column 0
    bool has_actions = true;
    QList<uikit::RowButton> buttons;
};

template <int Columns> class TradingModel : public uikit::CachedRecordsModel<RowCells<Columns>> {
public:
    using Row = RowCells<Columns>;
    TradingModel(const QStringList& headers, int action_column)
        : uikit::CachedRecordsModel<Row>(headers), m_action_column(action_column) {}

    // A new context recomputes every cell when next shown.
    void set_context(const ListContext& ctx) {
        if (ctx == m_ctx) return;
        m_ctx = ctx;
        this->invalidate_all();
    }
    const ListContext& context() const { return m_ctx; }

protected:
    QVariant row_cell(const Row& row, int column, int role) const override {
        if (column == m_action_column)
            return role == uikit::ROW_BUTTONS_ROLE && row.has_actions ? uikit::row_buttons_value(row.buttons)
                                                                      : QVariant();
        if (column == 0 && role == Qt::DecorationRole) return row.icon;
        if (column < 0 || column >= Columns) return {};
        return row.cells[size_t(column)].value(role);
    }

private:
    ListContext m_ctx;
    int m_action_column;
};

// The stock table: ten columns; column 2 shows a text only for a used-up batch (the others get a
// character selector), column 9 the row buttons "sell", "upgrade", "edit", "delete".
class StockModel : public TradingModel<9> {
public:
    StockModel();

protected:
    Row make_row(core::RecordRef inv) const override;
};

// The stall table of the merchant characters tab: seven columns, row buttons "sell", "edit",
// "return" in column 6.
class StallModel : public TradingModel<6> {
public:
    StallModel();

protected:
    Row make_row(core::RecordRef inv) const override;
};

// The sales ledger: ten columns, row buttons "history", "edit", "delete" in column 9.
class SalesModel : public TradingModel<9> {
public:
    SalesModel();

protected:
    Row make_row(core::RecordRef sale) const override;
};

} // namespace stallbook
