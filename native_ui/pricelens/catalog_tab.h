#pragma once
// The item catalog: the built-in items and the custom ones, searched, filtered by category and
// shown in pages of 120 rows, with a stock purchase, a reference price and (custom items) delete.
#include "appapi/app.h"
#include "pricelens/rows_view.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace widgets {
class LazyRefresh;
} // namespace widgets

namespace pricelens {

class CatalogTab : public QWidget {
    Q_OBJECT
public:
    explicit CatalogTab(app::App* app, QWidget* parent = nullptr);

    int shown_limit() const { return _limit; } // matching rows shown

public Q_SLOTS:
    void refresh();
    void _reset_and_refresh();
    void _load_more();

private:
    app::App* app;
    int _limit = 120;

    QLineEdit* edt_search = nullptr;
    QComboBox* cmb_cat = nullptr;
    widgets::RecordsView* table = nullptr;
    uikit::CellsModel* table_model = nullptr;
    QLabel* lbl_info = nullptr;
    QPushButton* btn_more = nullptr;
    QTimer* _search_timer = nullptr; // objectName "_search_timer": the typing pause before a search

    void rebuild();
    void on_row_action(int row, const QString& key);
    widgets::LazyRefresh* m_lazy = nullptr; // a page behind another tab rebuilds when shown
    widgets::PaintedRowActions* m_actions = nullptr;
};

} // namespace pricelens
