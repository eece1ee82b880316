#pragma once
// The merchant's stock page: filters, sort orders, one row per stock batch with its character
// selector and actions, and the totals line.
#include "appapi/app.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

namespace stallbook {

class StockTab : public QWidget {
    Q_OBJECT
public:
    explicit StockTab(app::App* app, QWidget* parent = nullptr);

    app::App* app;
    QLineEdit* edt_search = nullptr;
    QComboBox* cmb_char = nullptr;
    QComboBox* cmb_cat = nullptr;
    QComboBox* cmb_sort = nullptr;
    QCheckBox* chk_depleted = nullptr;
    QTableWidget* table = nullptr;
    QLabel* lbl_footer = nullptr;
    QTimer* _search_timer = nullptr;

    // Item data role of `cmb_char` that tells a filter sentinel ("sentinel") from a character
    // entry ("char"), so that a character named "ALL" or "__NONE__" filters by its name.
    static constexpr int CHAR_KIND_ROLE = Qt::UserRole + 1;

    void _refresh_char_filter();
    // Moves the batch, or part of it, to `new_char` ("" = general stock). Takes copies: the
    // shell's re-render replaces the state while this runs.
    void _on_char_changed(QVariantMap inv, QString new_char);

    // Number of completed table rebuilds; tells whether a shell operation re-rendered the tab.
    quint64 refresh_count() const { return m_refresh_count; }

public Q_SLOTS:
    void refresh();

private:
    void fill_table(const QVariantMap& state);
    quint64 m_refresh_count = 0;
};

} // namespace stallbook
