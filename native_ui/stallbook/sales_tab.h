#pragma once
// The sales ledger page: search and source filter over the recorded sales, their tax, cash and
// net profit, and the totals line.
#include "appapi/app.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace widgets {
class RecordsView;
class RowActions;
} // namespace widgets

namespace stallbook {

class SalesModel;

class SalesTab : public QWidget {
    Q_OBJECT
public:
    explicit SalesTab(app::App* app, QWidget* parent = nullptr);

    app::App* app;
    QLineEdit* edt_search = nullptr;
    QComboBox* cmb_src = nullptr;
    widgets::RecordsView* table = nullptr;
    QLabel* lbl_summary = nullptr;
    QTimer* _search_timer = nullptr;

    SalesModel* model = nullptr;           // the listed sales
    widgets::RowActions* actions = nullptr; // the buttons of column 9

public Q_SLOTS:
    void refresh();

private:
    void fill_table(const QVariantMap& state);
    void on_row_action(int row, const QString& key);
};

} // namespace stallbook
