#pragma once
// The sales ledger page: search and source filter over the recorded sales, their tax, cash and
// net profit, and the totals line.
#include "appapi/app.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

namespace stallbook {

class SalesTab : public QWidget {
    Q_OBJECT
public:
    explicit SalesTab(app::App* app, QWidget* parent = nullptr);

    app::App* app;
    QLineEdit* edt_search = nullptr;
    QComboBox* cmb_src = nullptr;
    QTableWidget* table = nullptr;
    QLabel* lbl_summary = nullptr;
    QTimer* _search_timer = nullptr;

public Q_SLOTS:
    void refresh();

private:
    void fill_table(const QVariantMap& state);
};

} // namespace stallbook
