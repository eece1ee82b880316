#pragma once
// The reference price book (reference buy and sell prices and the taxed net profit of one unit)
// and the capital movements with their one-line entry form.
#include "appapi/app.h"
#include "pricelens/rows_view.h"

#include <QString>
#include <QWidget>

class QComboBox;
class QLineEdit;

namespace widgets {
class LazyRefresh;
} // namespace widgets

namespace pricelens {

class WatchlistTab : public QWidget {
    Q_OBJECT
public:
    explicit WatchlistTab(app::App* app, QWidget* parent = nullptr);

public Q_SLOTS:
    void refresh();
    // Checks the amount, records one capital movement and applies the answer.
    void _add_cap();

private:
    void rebuild();
    void on_watch_action(int row, const QString& key);
    void on_cap_action(int row, const QString& key);

    app::App* app;
    widgets::RecordsView* tbl_watch = nullptr;
    uikit::CellsModel* watch_model = nullptr;
    QComboBox* cmb_cap_type = nullptr;
    QLineEdit* edt_cap_m = nullptr;
    QLineEdit* edt_cap_desc = nullptr;
    widgets::RecordsView* tbl_cap = nullptr;
    uikit::CellsModel* cap_model = nullptr;
    widgets::LazyRefresh* m_lazy = nullptr; // a page behind another tab rebuilds when shown
};

} // namespace pricelens
