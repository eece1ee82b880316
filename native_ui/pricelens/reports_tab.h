#pragma once
// Profit reports: the sales and losses of the filtered server summed per day, ISO week or month,
// with a bar chart of the newest periods and the total of all.
#include "appapi/app.h"
#include "pricelens/rows_view.h"

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace widgets {
class LazyRefresh;
class MiniBarChartWidget;
} // namespace widgets

namespace pricelens {

class ReportsTab : public QWidget {
    Q_OBJECT
public:
    explicit ReportsTab(app::App* app, QWidget* parent = nullptr);

    // "DAILY", "WEEKLY" or "MONTHLY"
    const QString& period() const { return m_period; }
    void _set_period(const QString& mode);
    QString _bucket_key(const QString& date_str) const;

public Q_SLOTS:
    void refresh();

private:
    void rebuild();

    app::App* app;
    QString m_period = QStringLiteral("DAILY");

    QPushButton* b_day = nullptr;
    QPushButton* b_week = nullptr;
    QPushButton* b_month = nullptr;
    QLabel* lbl_tot = nullptr;
    widgets::MiniBarChartWidget* chart = nullptr;
    widgets::RecordsView* table = nullptr;
    uikit::CellsModel* table_model = nullptr;
    widgets::LazyRefresh* m_lazy = nullptr; // a page behind another tab rebuilds when shown
};

} // namespace pricelens
