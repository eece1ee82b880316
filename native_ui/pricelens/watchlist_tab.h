#pragma once
// The reference price book (reference buy and sell prices and the taxed net profit of one unit)
// and the capital movements with their one-line entry form.
#include "appapi/app.h"
#include "pricelens/rows_view.h"

#include <QString>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QTableView;

namespace pricelens {

class ActionDelegate;
class RowsModel;

class WatchlistTab : public QWidget {
    Q_OBJECT
public:
    explicit WatchlistTab(app::App* app, QWidget* parent = nullptr);

    app::App* app;
    QTableView* tbl_watch = nullptr;
    RowsModel* watch_model = nullptr;
    QComboBox* cmb_cap_type = nullptr;
    QLineEdit* edt_cap_m = nullptr;
    QLineEdit* edt_cap_desc = nullptr;
    QTableView* tbl_cap = nullptr;
    RowsModel* cap_model = nullptr;

public Q_SLOTS:
    void refresh();
    // Checks the amount, records one capital movement and applies the answer.
    void _add_cap();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    OffScreenRefresh m_offscreen;
    ActionDelegate* m_watch_actions = nullptr;
    ActionDelegate* m_cap_actions = nullptr;
    QString m_theme_seen;
};

} // namespace pricelens
