#pragma once
// Shared widgets of the merchant side. Looks come from the application style sheet through the
// dynamic properties `variant`, `size`, `role`, `pill`, `active` and object names.
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QCompleter;
class QStandardItemModel;

namespace widgets {

struct BtnOpts {
    QString variant; // "gold", "profit", "cash", "danger", ... (none: default look)
    QString size;    // "sm", "xs" (none: normal)
    QString tooltip;
};
// A push button carrying the dynamic properties `variant` and `size` when given, and the tool tip.
QPushButton* styled_btn(const QString& text, const BtnOpts& opts = BtnOpts(), QWidget* parent = nullptr);

struct ItemOpts {
    QString color;   // "#rrggbb" text colour
    bool bold = false;
    QString tooltip;
};
// A read-only table item; without alignment it keeps the default alignment.
QTableWidgetItem* make_text_item(const QString& text, std::optional<Qt::Alignment> align = std::nullopt,
                                 const ItemOpts& opts = ItemOpts());

// Headers, stretching columns, fixed row height, no vertical header, whole-row selection.
void setup_compact_table(QTableWidget* table, const QStringList& headers, const QList<int>& stretch_cols = {},
                         int row_height = 38);

// Removes every row and cell widget; cell widgets are released with deleteLater, because this may
// run while a button inside the table is still delivering its click.
void clear_table_safely(QTableWidget* table);

// False once the object has been destroyed (or for null).
bool is_qt_alive(const QPointer<QObject>& obj);
template <typename T> bool is_qt_alive(const QPointer<T>& obj) { return !obj.isNull(); }

// Re-applies the style sheet after a dynamic property change.
void repolish(QWidget* w);
// Sets a dynamic property and re-applies the style when it changed.
void set_style_prop(QWidget* w, const char* name, const QVariant& value);

// Line edit with a completer over the merged catalog (built-in items, then the custom items that
// `custom_items_fn` answers, read anew at each search) and a small picture of the item.
class ItemSearchInput : public QWidget {
    Q_OBJECT
public:
    using CustomItemsFn = std::function<QVariantList()>;
    explicit ItemSearchInput(CustomItemsFn custom_items_fn, const QString& placeholder = QString(),
                             QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& name);
    void setText(const QString& name, const QString& category, const QString& level);
    void setText(const QString& name, const QString& category, const QString& level, const QString& custom_image);
    // Shows the item as it now stands (name, category, level, picture) without emitting textChanged.
    void update_preview(const QString& name, const QString& category, const QString& level,
                        const QString& custom_image = QString());

    QLineEdit* edit = nullptr; // the text field itself

Q_SIGNALS:
    void itemPicked(const QVariantMap& catalog_item);
    void textChanged(const QString& text);

private:
    void rebuild_model(const QString& typed);
    void pick_row(int row);
    CustomItemsFn m_custom_items_fn;
    QLabel* m_icon = nullptr;
    QCompleter* m_completer = nullptr;
    QStandardItemModel* m_model = nullptr;
    QVariantList m_rows; // catalog rows behind the completer's model
};

// An amount typed in a display unit, read as integer coins, with the Turkish lira value of the
// amount under it. `ctx_fn` answers (settings, server name) for the lira rate.
class PriceInput : public QWidget {
    Q_OBJECT
public:
    using CtxFn = std::function<QPair<QVariantMap, QString>()>;
    PriceInput(const QString& unit, const QString& caption, bool show_tl = true, CtxFn ctx_fn = CtxFn(),
               QWidget* parent = nullptr);

    // Integer coins: 0 for an empty field, -1 for a text that cannot be read (datadesk::to_coins).
    qint64 coins() const;
    // Shows an amount (empty field for 0); `unit` switches the field's unit when given.
    void set_coins(qint64 coins, const QString& unit = QString());
    void refresh_hint(); // lira line follows a changed server
    QString unit() const { return m_unit; }

    QLineEdit* edit = nullptr;
    QLabel* lbl_caption = nullptr;
    QLabel* lbl_hint = nullptr;

Q_SIGNALS:
    void valueChanged();

private:
    QString m_unit;
    bool m_show_tl;
    CtxFn m_ctx_fn;
};

// A KPI card: title, value, sub text and badge, coloured by its role through the style sheet
// (object name "KpiCard"; the value label is "KpiValue").
class KpiCard : public QFrame {
    Q_OBJECT
public:
    KpiCard(const QString& title, const QString& sub = QString(), const QString& role = QString(),
            QWidget* parent = nullptr);
    void set_data(const QString& value, const QString& sub = QString(), const QString& badge = QString(),
                  const QString& role = QString());

    QLabel* lbl_title = nullptr;
    QLabel* lbl_value = nullptr;
    QLabel* lbl_sub = nullptr;
    QLabel* lbl_badge = nullptr;
};

// Bars of (label, coins), painted with the theme's colours; negative values go below the axis.
class MiniBarChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit MiniBarChartWidget(QWidget* parent = nullptr);
    void set_data(const QList<QPair<QString, qint64>>& bars, const QString& theme_key, const QString& unit);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QPair<QString, qint64>> m_bars;
    QString m_theme;
    QString m_unit;
};

// One price point: the date text (first 10 characters of the record's date), buy and sell unit coins.
struct PricePoint {
    QString date;
    qint64 buy = 0;
    qint64 sell = 0;
};

// Price points in the order given, painted as a buy and a sell line with axes and labels.
class PriceHistoryChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit PriceHistoryChartWidget(QWidget* parent = nullptr);
    void set_data(const QList<PricePoint>& points, const QString& theme_key, const QString& unit);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<PricePoint> m_points;
    QString m_theme;
    QString m_unit;
};

} // namespace widgets
