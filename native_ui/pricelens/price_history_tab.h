#pragma once
// The price archive: archived prices grouped by item and level on the left, the selected group's
// figures, price chart and records on the right.
#include "appapi/app.h"
#include "pricelens/logic.h"
#include "pricelens/rows_view.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTimer;

namespace widgets {
class LazyRefresh;
class PriceHistoryChartWidget;
} // namespace widgets

namespace pricelens {

class PriceHistoryTab : public QWidget {
    Q_OBJECT
public:
    explicit PriceHistoryTab(app::App* app, QWidget* parent = nullptr);

    app::App* app;
    QString selected_key;  // group key of the selected group; "" when none is listed
    ArchiveGroups _groups; // the grouping of the last refresh

    QLineEdit* edt_search = nullptr;
    QListWidget* lst_items = nullptr;
    QLabel* lbl_detail = nullptr;
    widgets::PriceHistoryChartWidget* chart = nullptr;
    widgets::RecordsView* table = nullptr;
    uikit::CellsModel* table_model = nullptr;
    QTimer* _search_timer = nullptr;

public Q_SLOTS:
    void refresh();
    // Shows the group of that item and level (the first group when it is not listed).
    void select_item_key(const QString& item_name, const QString& upgrade_level);
    void _on_select_item(QListWidgetItem* cur, QListWidgetItem* prev);
    void _render_selected();

private:
    void rebuild();
    void render();
    void on_row_action(int row, const QString& key);
    widgets::LazyRefresh* m_lazy = nullptr; // a page behind another tab rebuilds when shown
    bool m_rendered = false; // set by render(); lets a refresh skip a second identical render
};

} // namespace pricelens
