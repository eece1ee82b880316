#pragma once
// The tables of the analytics tabs: a model whose cells are made only for the rows the view asks
// about, and row buttons painted by a delegate in the looks of the style sheet.
#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;
class QTableView;

namespace widgets {
struct BtnOpts;
}
namespace app {
class App;
}

namespace pricelens {

// Runs what a click asks of the shell; nothing it throws leaves the slot: it goes to the shell's
// report_error under `where`.
void run_reported(app::App* app, const QString& where, const std::function<void()>& fn);

// Options of widgets::styled_btn.
widgets::BtnOpts btn_opts(const QString& variant, const QString& size);

inline constexpr Qt::Alignment RIGHT = Qt::AlignRight | Qt::AlignVCenter;
inline constexpr Qt::Alignment CENTER = Qt::AlignCenter;

struct Cell {
    QString text;
    std::optional<Qt::Alignment> align; // none: the view's default
    QString color;                      // "#rrggbb"; empty: the view's default
    bool bold = false;
    QIcon icon;
    QString tooltip;
};

Cell cell(const QString& text, std::optional<Qt::Alignment> align = std::nullopt,
          const QString& color = QString(), bool bold = false);

struct RowAction {
    QString text;
    QString variant; // "", "gold", "danger"
    QString tooltip;
    std::function<void()> run; // bound to the row's own record when the row is made
};

class RowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using CellsFn = std::function<QList<Cell>(int row)>;
    using ActionsFn = std::function<QList<RowAction>(int row)>;

    // `action_col` is the column of the row buttons (-1: none); it shows no text.
    RowsModel(const QStringList& headers, int action_col, QObject* parent = nullptr);

    // Replaces every row; the cells and buttons of a row are made when first asked for.
    void reset(int rows, CellsFn cells, ActionsFn actions = ActionsFn());
    void clear() { reset(0, CellsFn()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int action_col() const { return m_action_col; }
    const Cell* cell_at(int row, int col) const;
    const QList<RowAction>& actions(int row) const;
    int rows_made() const; // rows whose cells were made so far

private:
    QStringList m_headers;
    int m_action_col;
    int m_rows = 0;
    CellsFn m_cells_fn;
    ActionsFn m_actions_fn;
    mutable std::vector<std::optional<QList<Cell>>> m_cells;
    mutable std::vector<std::optional<QList<RowAction>>> m_actions;
};

// Paints a row's buttons side by side (margins 2, spacing 3) with the looks that the style sheet
// gives `styled_btn` buttons of size "xs", and runs a button's action when it is clicked.
class ActionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ActionDelegate(QTableView* view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Where the buttons of a row stand inside its cell rectangle, left to right.
    QList<QRect> button_rects(const QRect& cell, int row) const;
    // Measures anew (after a change of the style sheet).
    void invalidate();
    // Failures of a button's action are reported to the shell under `where`.
    void report_to(app::App* app, const QString& where) {
        m_app = app;
        m_where = where;
    }
    // The fullest set of buttons a row may have: the column is at least that wide, also when the
    // rows it was fitted to have fewer.
    void set_widest_row(const QStringList& texts, const QStringList& variants);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* proto(const QString& variant) const;
    QSize button_size(const RowAction& a) const;
    const RowsModel* rows_model() const;
    int button_at(const QRect& cell, int row, const QPoint& pos) const;
    void set_hover(const QModelIndex& index, int button);

    // The view, while it is one: during its destruction it no longer is, and events that the
    // dying viewport still sends must not reach it.
    QTableView* live_view() const;
    QPointer<QObject> m_view_obj;
    QPointer<QWidget> m_viewport;
    QTableView* m_view;
    mutable QHash<QString, QPointer<QPushButton>> m_protos;
    mutable QHash<QString, QSize> m_sizes;
    QList<RowAction> m_widest;
    app::App* m_app = nullptr;
    QString m_where;
    QPersistentModelIndex m_hover_index;
    int m_hover_button = -1;
    QPersistentModelIndex m_press_index;
    int m_press_button = -1;
};

// A page of a shown window that is off screen (another tab is in front) rebuilds when it comes
// on screen rather than at every change of the data: the user waits only for what is shown.
class OffScreenRefresh {
public:
    // True, and the page remembered as stale, while the page waits for its next show.
    bool defer(const QWidget* page) {
        m_stale = !page->isVisible() && page->window() != page && page->window()->isVisible();
        return m_stale;
    }
    bool stale() const { return m_stale; }

private:
    bool m_stale = false;
};

// Headers from the model, the listed columns stretch and the others fit their contents, a fixed
// row height, no vertical header, whole-row single selection; the model's action column gets an
// ActionDelegate, answered.
ActionDelegate* setup_view(QTableView* view, RowsModel* model, const QList<int>& stretch_cols,
                           int row_height);

} // namespace pricelens
