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
inline BtnOpts btn_opts(const QString& variant, const QString& size = QString(),
                        const QString& tooltip = QString()) {
    return BtnOpts{variant, size, tooltip};
}
// QWidget already owns a property "size" (its QSize), so a plain button cannot carry the text that
// the style sheet's [size="sm"] rules compare. This button's own "size" property shadows it for
// the property system (and so for the style sheet); size() and resize() stay QWidget's.
class StyledButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QString size READ size_variant WRITE set_size_variant)
public:
    explicit StyledButton(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent) {}
    QString size_variant() const { return m_size_variant; }
    void set_size_variant(const QString& v) { m_size_variant = v; }

    // Shared between buttons that look alike: measuring a text with a colour emoji costs a
    // decoded glyph picture each time, and a long table holds thousands of such buttons.
    QSize sizeHint() const override;

private:
    QString m_size_variant;
};

// A row of widgets inside a panel. It paints no background of its own (the application sheet's
// plain-widget background is drawn only for QWidget itself), so its children sit on the panel's
// surface with their own looks; no style sheet of its own is needed.
class InlineRow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// A one-line plain-text label that asks for little width: where it is given less than its text
// needs, it shows the text cut with "…" and the whole text in its tool tip. text() stays whole.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QSize minimumSizeHint() const override;
    bool is_elided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void update_tip();
};

// Keeps `w` exactly as wide as `text` in its own font (as the style sheet sets it) plus `extra`
// pixels of padding, frame and arrows; measured again when its font or style changes.
void width_from_text(QWidget* w, const QString& text, int extra);

// A push button carrying the properties `variant` and `size` when given, and the tool tip.
QPushButton* styled_btn(const QString& text, const BtnOpts& opts = BtnOpts(), QWidget* parent = nullptr);

struct ItemOpts {
    QString color; // "#rrggbb" text colour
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
template <typename T> bool is_qt_alive(const QPointer<T>& obj) {
    return !obj.isNull();
}

// Re-applies the style sheet after a dynamic property change.
void repolish(QWidget* w);
// Sets a dynamic property and re-applies the style when it changed.
void set_style_prop(QWidget* w, const char* name, const QVariant& value);

// Line edit with a completer over the merged catalog (built-in items, then the custom items that
// `custom_items_fn` answers, read anew at each search) and a small picture of the item.
// Typing offers up to 80 rows whose name, category and sub type hold every typed word (names that
// begin with the text first); picking one sets the name, shows the item and emits itemPicked.
// textChanged follows the field's text whenever it changes, typed or set (setText included);
// setText and update_preview never emit itemPicked.
class ItemSearchInput : public QWidget {
    Q_OBJECT
public:
    using CustomItemsFn = std::function<QVariantList()>;
    explicit ItemSearchInput(CustomItemsFn custom_items_fn, const QString& placeholder = QString(),
                             QWidget* parent = nullptr);

    QString text() const; // the name as typed, without surrounding white space
    // The one-argument form forgets the category, level and picture shown before.
    void setText(const QString& name);
    void setText(const QString& name, const QString& category, const QString& level);
    void setText(const QString& name, const QString& category, const QString& level,
                 const QString& custom_image);
    // Shows the item as it now stands (name, category, level, picture) without emitting textChanged.
    void update_preview(const QString& name, const QString& category, const QString& level,
                        const QString& custom_image = QString());

    QLineEdit* edit() const { return m_edit; } // the text field itself
    QLabel* lbl_icon() const { return m_icon; }
    QCompleter* completer() const { return m_completer; }
    const QVariantList& offered_rows() const { return m_rows; } // rows behind the completer, in order

Q_SIGNALS:
    void itemPicked(const QVariantMap& catalog_item);
    void textChanged(const QString& text);

private:
    void rebuild_model(const QString& typed);
    void pick_row(int row);
    void refresh_icon();
    CustomItemsFn m_custom_items_fn;
    QLineEdit* m_edit = nullptr;
    QLabel* m_icon = nullptr;
    QCompleter* m_completer = nullptr;
    QStandardItemModel* m_model = nullptr;
    QVariantList m_rows; // catalog rows behind the completer's model
    QString m_category;
    QString m_level;
    QString m_image;
};

// An amount typed in a display unit, read as integer coins, with the Turkish lira value of the
// amount under it. `ctx_fn` answers (settings, server name) for the lira rate. The caption is the
// field's placeholder and tool tip; `lbl_caption` beside the field names the unit. A text that
// cannot be read is flagged under the field, also when the lira line is off.
class PriceInput : public QWidget {
    Q_OBJECT
public:
    using CtxFn = std::function<QPair<QVariantMap, QString>()>;
    PriceInput(const QString& unit, const QString& caption, bool show_tl = true, CtxFn ctx_fn = CtxFn(),
               QWidget* parent = nullptr);

    // Integer coins (merchant::to_coins): 0 for an empty field, -1 for a text that cannot be read,
    // a negative amount when one was typed.
    qint64 coins() const;
    bool is_readable() const; // false while the text cannot be read as an amount
    // The largest amount the field takes (the data service's limit for it); none until set.
    void set_maximum(qint64 coins);
    // The one wording of what is wrong with the amount, naming the field by `label`: unreadable,
    // below 0 or above the maximum. Empty when the amount is fine (an empty field is 0).
    QString problem(const QString& label) const;
    // Shows an amount exactly (empty field for 0); `unit` ("M", "GB", "COIN"; any other text counts
    // as "M") switches the field's unit when given. The changed text emits valueChanged.
    void set_coins(qint64 coins, const QString& unit = QString());
    void refresh_hint(); // lira line follows a changed server
    QString unit() const { return m_unit; }

    QLineEdit* edit() const { return m_edit; } // the text field itself
    const QLabel* lbl_caption() const { return m_caption_label; }
    const QLabel* lbl_hint() const { return m_hint; }

Q_SIGNALS:
    void valueChanged();

private:
    void set_unit(const QString& unit);
    QLineEdit* m_edit = nullptr;
    QLabel* m_caption_label = nullptr;
    QLabel* m_hint = nullptr;
    QString m_unit;
    QString m_caption;
    bool m_show_tl;
    CtxFn m_ctx_fn;
    std::optional<qint64> m_max;
};

// A KPI card: title, value, sub text and badge, coloured by its role through the style sheet
// (object name "KpiCard"; the value label is "KpiValue"). The role ("gold", "cash", "muted",
// "loss", "profit") goes to the value and badge labels as their `role` property.
class KpiCard : public QFrame {
    Q_OBJECT
public:
    KpiCard(const QString& title, const QString& sub = QString(), const QString& role = QString(),
            QWidget* parent = nullptr);
    // An empty role keeps the current one; an empty badge hides the badge.
    void set_data(const QString& value, const QString& sub = QString(), const QString& badge = QString(),
                  const QString& role = QString());
    QString role() const { return m_role; }

    const QLabel* lbl_title() const { return m_title; }
    const QLabel* lbl_value() const { return m_value; }
    const QLabel* lbl_sub() const { return m_sub; }
    const QLabel* lbl_badge() const { return m_badge; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_value = nullptr;
    QLabel* m_sub = nullptr;
    QLabel* m_badge = nullptr;
    QString m_role;
};

// Bars of (label, coins), painted with the theme's colours; negative values go below the axis.
// Empty data paints an empty frame with "Veri yok".
class MiniBarChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit MiniBarChartWidget(QWidget* parent = nullptr);
    void set_data(const QList<QPair<QString, qint64>>& bars, const QString& theme_key, const QString& unit);
    const QList<QPair<QString, qint64>>& bars() const { return m_bars; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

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
} // namespace widgets
// Moved in memory as a whole: a list of ten years of points takes a point in or out by one move.
Q_DECLARE_TYPEINFO(widgets::PricePoint, Q_RELOCATABLE_TYPE);
namespace widgets {

// Price points in the order given, painted as a buy and a sell line with axes and labels.
class PriceHistoryChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit PriceHistoryChartWidget(QWidget* parent = nullptr);
    void set_data(const QList<PricePoint>& points, const QString& theme_key, const QString& unit);
    const QList<PricePoint>& points() const { return m_points; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<PricePoint> m_points;
    QString m_theme;
    QString m_unit;
};

} // namespace widgets
