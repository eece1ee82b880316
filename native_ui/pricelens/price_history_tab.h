#pragma once
// The price archive: archived prices grouped by item and level on the left, the selected group's
// figures, price chart and records on the right.
#include "appapi/app.h"
#include "pricelens/figures.h"
#include "pricelens/rows_view.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTableView;
class QTimer;

namespace widgets {
class PriceHistoryChartWidget;
}

namespace pricelens {

class ActionDelegate;
class RowsModel;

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
    QTableView* table = nullptr;
    RowsModel* table_model = nullptr;
    QTimer* _search_timer = nullptr;

public Q_SLOTS:
    void refresh();
    // Shows the group of that item and level (the first group when it is not listed).
    void select_item_key(const QString& item_name, const QString& upgrade_level);
    void _on_select_item(QListWidgetItem* cur, QListWidgetItem* prev);
    void _render_selected();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    OffScreenRefresh m_offscreen;
    void render();
    ActionDelegate* m_actions = nullptr;
    QString m_theme_seen;
    bool m_rendered = false; // set by render(); lets a refresh skip a second identical render
};

} // namespace pricelens
