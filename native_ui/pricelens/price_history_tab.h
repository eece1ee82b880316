#pragma once
// The price archive: archived prices grouped by item and level on the left, the selected group's
// figures, price chart and records on the right. The grouping is kept between refreshes and made
// again from what changed; the records table shows the selected group through a model whose
// cells are made for the rows on screen only.
#include "appapi/app.h"
#include "pricelens/logic.h"
#include "pricelens/rows_view.h"
#include "widgets/widgets.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTimer;

namespace widgets {
class LazyRefresh;
} // namespace widgets

namespace pricelens {

class ArchiveRowsModel;

class PriceHistoryTab : public QWidget {
    Q_OBJECT
public:
    explicit PriceHistoryTab(app::App* app, QWidget* parent = nullptr);
    ~PriceHistoryTab() override;

    // The group key of the selected group; "" when none is listed.
    const QString& selected_key() const { return m_selected_key; }

public Q_SLOTS:
    void refresh();
    // Shows the group of that item and level (the first group when it is not listed).
    void select_item_key(const QString& item_name, const QString& upgrade_level);
    void _on_select_item(QListWidgetItem* cur, QListWidgetItem* prev);
    void _render_selected();

private:
    void rebuild();
    void fill_list(const QStringList& keys);

    app::App* app;
    QString m_selected_key;
    ArchiveGroups _groups; // the grouping of the last refresh (slots of the tab's archive index)

    QLineEdit* edt_search = nullptr;
    QListWidget* lst_items = nullptr;
    QLabel* lbl_detail = nullptr;
    widgets::PriceHistoryChartWidget* chart = nullptr;
    widgets::RecordsView* table = nullptr;
    QTimer* _search_timer = nullptr; // objectName "_search_timer": the typing pause before a search

    void render();
    void on_row_action(int row, const QString& key);

    ArchiveIndex m_index;
    ArchiveRowsModel* m_model = nullptr;
    widgets::LazyRefresh* m_lazy = nullptr; // a page behind another tab rebuilds when shown
    bool m_rendered = false;                // set by render(); lets a refresh skip a second identical render
    QStringList m_list_keys;                // the keys of lst_items' rows, in order

    // What the last render showed, so that a refresh that changes none of it costs nothing.
    QList<qsizetype> m_fig_members; // the group's slots the figures were made from
    quint64 m_fig_gen = 0;          // the index's generation they were taken at
    GroupFigures m_fig;
    QList<qsizetype> m_newest_rows;      // the table's slots, newest first
    bool m_rows_current = false;         // m_newest_rows follow m_fig
    QList<widgets::PricePoint> m_points; // the group's chart points, oldest first
    bool m_points_current = false;       // m_points follow m_fig
    QString m_chart_theme, m_chart_unit;
    bool m_chart_current = false; // the chart shows m_points in that theme and unit
};

} // namespace pricelens
