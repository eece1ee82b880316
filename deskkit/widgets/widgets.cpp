/*
 * Builds the Qt widgets and table helpers shared by the forms: a button with cached measuring,
 * compact tables, an eliding label, an item search box, a price field and a value card. Look is
 * driven by dynamic properties such as "role" and "variant", which style sheet selectors match and
 * set_style_prop changes on a live widget. In the search box, typed text is matched against a
 * merged item list and a picked row comes back through a signal. The price field keeps its amount
 * as text and converts it to coins when asked, with a hint line that follows each text change.
 */
#include "widgets/widgets.h"

#include "widgets/fields.h"

#include "core/rules.h"
#include "core/text.h"
#include "icons/icons.h"
#include "merchant/money.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QPainter>
#include <QSignalBlocker>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace widgets {

// ------------------------------------------------------------------ small helpers

QSize StyledButton::sizeHint() const {
    // The style sheet can change the font, and the font is the outer cache key, so polishing has
    // to come before any lookup.
    ensurePolished();
    // Only plain buttons under the application's sheet alone are shared; anything else that can
    // change the measure is measured on its own.
    if (!icon().isNull() || menu() || isFlat()) return QPushButton::sizeHint();
    for (const QWidget* w = this; w; w = w->parentWidget())
        if (!w->styleSheet().isEmpty()) return QPushButton::sizeHint();

    // One cache serves all buttons: first by font, then by a string of the other things that
    // affect the size. There is no lock, so it relies on widgets being used on the GUI thread
    // only.
    static QHash<QFont, QHash<QString, QSize>> cache;
    static QString sheet_seen;
    static size_t sheet_hash = 0;
    const QString sheet = qApp ? qApp->styleSheet() : QString();
    // isSharedWith compares buffers, not characters, so the usual case costs almost nothing.
    // sheet_seen keeps a reference to the buffer, so its address cannot be reused by another
    // sheet. A new buffer with the same content gives the same hash and leaves the cache in place.
    if (!sheet.isSharedWith(sheet_seen)) {
        sheet_seen = sheet;
        const size_t h = qHash(sheet);
        if (h != sheet_hash) cache.clear();
        sheet_hash = h;
    }
    // The separator keeps neighbouring parts apart: text "ab" with no variant and text "a" with
    // variant "b" would otherwise give the same key.
    const QChar sep(0x1f);
    QString key = text();
    for (const char* prop : {"variant", "size", "pill", "active"}) {
        key += sep;
        key += property(prop).toString();
    }
    key += sep;
    // Buttons drawn by different style objects may measure differently, so the style's address is
    // part of the key.
    key += QString::number(reinterpret_cast<quintptr>(style()), 16);
    key += sep;
    key += QString::number(int(autoDefault())) + QString::number(int(isDefault()));
    QHash<QString, QSize>& of_font = cache[font()];
    auto it = of_font.constFind(key);
    if (it != of_font.constEnd()) return *it;
    const QSize hint = QPushButton::sizeHint();
    // Texts that keep changing would grow the cache without end, so a font's table is dropped
    // whole once it holds 4096 sizes. The of_font reference stays valid because the outer hash is
    // not touched in between.
    if (of_font.size() >= 4096) of_font.clear();
    of_font.insert(key, hint);
    return hint;
}

// The button belongs to parent; without one the caller owns it. The properties are set before the
// first polish, so the style sheet sees them without a repolish, and StyledButton::sizeHint uses
// both in its key.
QPushButton* styled_btn(const QString& text, const BtnOpts& opts, QWidget* parent) {
    auto* btn = new StyledButton(text, parent);
    if (!opts.variant.isEmpty()) btn->setProperty("variant", opts.variant);
    if (!opts.size.isEmpty()) btn->setProperty("size", opts.size);
    if (!opts.tooltip.isEmpty()) btn->setToolTip(opts.tooltip);
    btn->setCursor(Qt::PointingHandCursor);
    return btn;
}

QTableWidgetItem* make_text_item(const QString& text, std::optional<Qt::Alignment> align,
                                 const ItemOpts& opts) {
    auto* item = new QTableWidgetItem(text);
    // Setting the flags outright leaves out ItemIsEditable, so the cell stays read-only whatever
    // edit triggers the table uses.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (align) item->setTextAlignment(*align);
    if (!opts.color.isEmpty()) {
        const QColor c = QColor::fromString(opts.color);
        // A colour name Qt cannot parse is ignored and the cell keeps the palette's colour.
        if (c.isValid()) item->setForeground(c);
    }
    if (opts.bold) {
        QFont f = item->font();
        f.setBold(true);
        item->setFont(f);
    }
    if (!opts.tooltip.isEmpty()) item->setToolTip(opts.tooltip);
    return item;
}

namespace {
// Widgets placed in cells get the cell's whole width. The default places them inside the item
// padding of the style sheet, while a column sized to its contents is only as wide as the widget
// asks, so the side padding would cut the end of the widget off.
class CellWidgetDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override {
        // The default's rectangle, widened, set once: each move of a cell widget costs a pass
        // over all its siblings, and a long table has thousands of them.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        // Only top and bottom are kept from the style's text rectangle. With a cell spanning 100
        // to 199 and a text rectangle spanning 108 to 191, the widget ends up at 100 to 199.
        QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
        r.setLeft(option.rect.left());
        r.setRight(option.rect.right());
        if (editor->geometry() != r) editor->setGeometry(r);
    }
};
} // namespace

void setup_compact_table(QTableWidget* table, const QStringList& headers, const QList<int>& stretch_cols,
                         int row_height) {
    if (!table) return;
    // The columns must exist before the per-column resize modes below can be set on them.
    table->setColumnCount(static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(row_height);
    // Keeps the minimum from exceeding the wanted height: a row_height of 16 gives 16, one of 24
    // gives 18.
    table->verticalHeader()->setMinimumSectionSize(qMin(row_height, 18));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setWordWrap(false);
    // Icons are 8 pixels smaller than the row, held between 16 and 30: a row of 20 gives 16, one
    // of 30 gives 22, one of 50 gives 30.
    table->setIconSize(QSize(qBound(16, row_height - 8, 30), qBound(16, row_height - 8, 30)));
    // setItemDelegate takes no ownership, so the table is made the parent and deletes the delegate
    // with itself.
    table->setItemDelegate(new CellWidgetDelegate(table));
    QHeaderView* h = table->horizontalHeader();
    h->setHighlightSections(false);
    h->setStretchLastSection(false);
    // Sizing to contents reads a sample of rows only, so long ledgers stay quick.
    h->setResizeContentsPrecision(200);
    for (int c = 0; c < headers.size(); ++c)
        h->setSectionResizeMode(c, stretch_cols.contains(c) ? QHeaderView::Stretch
                                                            : QHeaderView::ResizeToContents);
    // With no stretching column the spare width would stay blank at the right edge, so the last
    // column takes it.
    if (stretch_cols.isEmpty()) h->setStretchLastSection(true);
}

// Leaves the table with no rows but keeps its columns, header labels and setup, so it can be
// refilled straight away. A null table is ignored.
void clear_table_safely(QTableWidget* table) {
    if (!table) return;
    // A button of these rows may still be inside its clicked handler: hand the widgets to the
    // event loop instead of deleting them under its feet.
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            if (QWidget* w = table->cellWidget(r, c)) {
                // deleteLater acts only when control is back in the event loop; hiding keeps the
                // old widget from showing over the refilled table until then.
                w->hide();
                w->deleteLater();
            }
        }
    }
    // Spans are stored by row and column, so old ones must go or they would merge cells of the
    // next fill.
    table->clearSpans();
    table->clearContents();
    table->setRowCount(0);
}

namespace {

// Holds a widget at the width of a sample text plus some extra pixels, measured again whenever its
// font or style changes. It is a child of the widget it watches, so it lives exactly as long and
// m_w cannot dangle.
class TextWidth : public QObject {
public:
    TextWidth(QWidget* w, QString text, int extra)
        : QObject(w), m_w(w), m_text(std::move(text)), m_extra(extra) {
        w->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Polish || e->type() == QEvent::FontChange ||
            e->type() == QEvent::StyleChange)
            apply();
        // It only observes: returning false lets the widget handle the event as usual.
        return false;
    }

private:
    void apply() {
        const int width = m_w->fontMetrics().horizontalAdvance(m_text) + m_extra;
        // Both limits are compared first, so events that leave the width as it was cause no new
        // layout pass.
        if (m_w->minimumWidth() != width || m_w->maximumWidth() != width) m_w->setFixedWidth(width);
    }
    QWidget* m_w;
    QString m_text;
    int m_extra;
};

} // namespace

// Call this once per widget. The watcher stays installed for the widget's life, so a second one
// with another text would compete with the first at each font change.
void width_from_text(QWidget* w, const QString& text, int extra) {
    if (w) new TextWidth(w, text, extra);
}

// ------------------------------------------------------------------ ElidedLabel

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // Elision measures and cuts raw characters, so the label must not read its text as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

// QLabel::setText is not virtual: a call through a QLabel pointer skips this version, and the tool
// tip is then not updated.
void ElidedLabel::setText(const QString& text) {
    if (text == QLabel::text()) return;
    QLabel::setText(text);
    update_tip();
}

// Lets a layout shrink the label well below its text. If the full text needs 200 pixels and the
// short sample 30, the minimum is 30; a text of only 12 pixels keeps 12.
QSize ElidedLabel::minimumSizeHint() const {
    const QSize full = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    // Room for a few letters and the ellipsis.
    const int least = fontMetrics().horizontalAdvance(u"Aa…"_s) + m.left() + m.right();
    return QSize(std::min(full.width(), least), full.height());
}

// Text exactly as wide as the contents rectangle counts as fitting. Painting and tool tip both ask
// here, so they agree on when the text is cut.
bool ElidedLabel::is_elided() const {
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    if (!is_elided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    const QRect r = contentsRect();
    // Only the painted string is shortened; text() still returns the whole, which the tool tip and
    // later resizes need.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    style()->drawItemText(&p, r, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // A new width can turn elision on or off, and the tip is present only while the text is cut.
    update_tip();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) update_tip();
}

void ElidedLabel::update_tip() {
    QString tip;
    if (is_elided()) {
        // The text comes from records: shown as it is, never as rich text.
        tip = text().toHtmlEscaped();
        // The breaks and the paragraph are added after escaping, otherwise their own tags would be
        // escaped too. The pre style keeps runs of spaces and stops the tip from wrapping lines
        // itself.
        tip.replace(u'\n', u"<br>"_s);
        tip = u"<p style='white-space:pre'>"_s + tip + u"</p>"_s;
    }
    if (toolTip() != tip) setToolTip(tip);
}

bool is_qt_alive(const QPointer<QObject>& obj) {
    // QPointer turns null when its object is destroyed; a pointer that was never set also counts
    // as not alive.
    return !obj.isNull();
}

// Qt does not evaluate property selectors again when a dynamic property changes. Taking the style
// off and putting it back makes it match the rules anew.
void repolish(QWidget* w) {
    if (!w) return;
    QStyle* st = w->style();
    st->unpolish(w);
    st->polish(w);
    w->update();
}

void set_style_prop(QWidget* w, const char* name, const QVariant& value) {
    if (!w) return;
    // An equal value returns before the costly repolish. A property not yet set reads as an
    // invalid QVariant, so a first real value passes.
    if (w->property(name) == value) return;
    w->setProperty(name, value);
    repolish(w);
}

// ------------------------------------------------------------------ ItemSearchInput

namespace {

constexpr int MAX_OFFERED = 80;

// Lower-cased with core::lower, the same function applied to the query in rebuild_model; both
// sides must fold case alike or matches are lost.
QString search_text(const QVariantMap& row) {
    return core::lower(row.value(u"name"_s).toString() + u' ' + row.value(u"category"_s).toString() + u' ' +
                       row.value(u"sub"_s).toString());
}

// The built-in rows never change, so their search texts are made once.
const QStringList& builtin_search_texts() {
    // Entry i belongs to built-in row i. rebuild_model reads the list by position, so it needs the
    // merged list to start with these rows in this order.
    static const QStringList texts = [] {
        QStringList out;
        for (const QVariant& v : icons::builtin_items())
            out << search_text(v.toMap());
        return out;
    }();
    return texts;
}

// The providers run inside slots, where no exception may pass.
QVariantList custom_items_of(const ItemSearchInput::CustomItemsFn& fn) {
    if (!fn) return QVariantList();
    try {
        return fn();
    } catch (...) {
        qWarning("widgets: the custom item provider failed");
        // An empty list lets the search go on with the built-in items alone.
        return QVariantList();
    }
}

} // namespace

ItemSearchInput::ItemSearchInput(CustomItemsFn custom_items_fn, const QString& placeholder, QWidget* parent)
    : QWidget(parent), m_custom_items_fn(std::move(custom_items_fn)) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(28, 28);
    m_icon->setAlignment(Qt::AlignCenter);
    m_edit = new QLineEdit(this);
    m_edit->setMaxLength(std::numeric_limits<int>::max()); // a stored name of any length stays whole
    m_edit->setPlaceholderText(placeholder.isEmpty() ? u"İtem ara veya yaz..."_s : placeholder);
    m_edit->setClearButtonEnabled(true);
    lay->addWidget(m_icon);
    lay->addWidget(m_edit, 1);
    setFocusProxy(m_edit);

    m_model = new QStandardItemModel(this);
    m_completer = new QCompleter(m_model, this);
    // We filter and rank ourselves (name, category and sub type); the popup shows our rows as given.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setMaxVisibleItems(12);
    // The completer is attached with setWidget, not QLineEdit::setCompleter. The latter would
    // write the popup's decorated label, with category and sub type, into the field; here pick_row
    // writes the bare name.
    m_completer->setWidget(m_edit);
    m_completer->popup()->setIconSize(QSize(24, 24));

    // UserRole holds the row's position in m_rows, which rebuild_model fills in step with the
    // popup's model.
    connect(m_completer, qOverload<const QModelIndex&>(&QCompleter::activated), this,
            [this](const QModelIndex& idx) {
                bool ok = false;
                const int row = idx.data(Qt::UserRole).toInt(&ok);
                if (ok) pick_row(row);
            });
    // textEdited comes only from the user's editing, so setting the text from code does not open
    // the popup. textChanged, passed on below, covers both.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& typed) {
        refresh_icon();
        rebuild_model(typed);
        if (m_rows.isEmpty())
            m_completer->popup()->hide();
        else
            m_completer->complete();
    });
    connect(m_edit, &QLineEdit::textChanged, this, &ItemSearchInput::textChanged);
    refresh_icon();
}

QString ItemSearchInput::text() const {
    return m_edit->text().trimmed();
}

// A name set alone also clears the earlier category, level and image, so the previous item's icon
// does not stick to the new name.
void ItemSearchInput::setText(const QString& name) {
    setText(name, QString(), QString(), QString());
}

void ItemSearchInput::setText(const QString& name, const QString& category, const QString& level) {
    setText(name, category, level, QString());
}

void ItemSearchInput::setText(const QString& name, const QString& category, const QString& level,
                              const QString& custom_image) {
    // These are stored before the text because setting it emits textChanged at once, and a handler
    // must already find the new item's details.
    m_category = category;
    m_level = level;
    m_image = custom_image;
    if (m_completer->popup()->isVisible()) m_completer->popup()->hide();
    m_edit->setText(name); // emits textChanged when the text differs
    refresh_icon();
}

void ItemSearchInput::update_preview(const QString& name, const QString& category, const QString& level,
                                     const QString& custom_image) {
    m_category = category;
    m_level = level;
    m_image = custom_image;
    if (m_edit->text() != name) {
        // Unlike setText, a preview must not look like a change to listeners, so the edit's
        // signals are held back while its text is replaced.
        const QSignalBlocker block(m_edit);
        m_edit->setText(name);
    }
    refresh_icon();
}

// Values found in the catalog stay in local variables. The members keep only what was set or
// picked, so the next name is looked up afresh and not shown with the last one's category. A level
// or image already set wins over the catalog's.
void ItemSearchInput::refresh_icon() {
    const QString name = m_edit->text().trimmed();
    QString category = m_category;
    QString level = m_level;
    QString image = m_image;
    // A bare name still gets its catalog look.
    if (category.isEmpty() && !name.isEmpty()) {
        const QVariantMap hit = icons::lookup_catalog_item(name, custom_items_of(m_custom_items_fn));
        category = hit.value(u"category"_s).toString();
        if (level.isEmpty()) level = hit.value(u"upg"_s).toString();
        if (image.isEmpty()) image = hit.value(u"custom_image"_s).toString();
    }
    m_icon->setPixmap(icons::get_item_icon(name, category, level, image, 26).pixmap(26, 26));
    QStringList tip;
    if (!name.isEmpty()) tip << name;
    if (!category.isEmpty()) tip << category;
    if (!level.isEmpty()) tip << level;
    m_icon->setToolTip(tip.join(u" · "_s));
}

// Fills the popup's model and m_rows together: every typed word must occur somewhere in a row's
// search text, then the matches are ranked, cut to MAX_OFFERED and added. Blank input leaves both
// empty, and the caller then hides the popup.
void ItemSearchInput::rebuild_model(const QString& typed) {
    m_model->clear();
    m_rows.clear();
    const QString q = core::lower(typed.trimmed());
    if (q.isEmpty()) return;
    const QStringList words = q.split(u' ', Qt::SkipEmptyParts);

    const QVariantList customs = custom_items_of(m_custom_items_fn);
    const QVariantList all = icons::get_merged_items(customs);
    const QStringList& builtin_texts = builtin_search_texts();

    struct Hit {
        int rank;
        qsizetype index;
    };
    QList<Hit> hits;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QVariantMap row = all[i].toMap();
        const QString hay = i < builtin_texts.size() ? builtin_texts[i] : search_text(row);
        bool all_words = true;
        for (const QString& w : words) {
            if (!hay.contains(w)) {
                all_words = false;
                break;
            }
        }
        if (!all_words) continue;
        const QString name = core::lower(row.value(u"name"_s).toString());
        // Names starting with the whole query come first, then names containing it, then rows that
        // match only word by word. For "fire sword", "Fire Sword +1" gets 0, "Great Fire Sword"
        // gets 1 and "Sword of Fire" gets 2.
        const int rank = name.startsWith(q) ? 0 : (name.contains(q) ? 1 : 2);
        hits.append({rank, i});
    }
    // The stable sort keeps the merged list's order within a rank. Cutting comes after sorting, so
    // with 300 matches it is the lowest-ranked 220 that are dropped.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.rank < b.rank; });
    if (hits.size() > MAX_OFFERED) hits.resize(MAX_OFFERED);

    for (const Hit& h : hits) {
        const QVariantMap row = all[h.index].toMap();
        const QString name = row.value(u"name"_s).toString();
        const QString cat = row.value(u"category"_s).toString();
        const QString upg = row.value(u"upg"_s).toString();
        QString label = name;
        QStringList extra;
        if (!cat.isEmpty()) extra << cat;
        if (!row.value(u"sub"_s).toString().isEmpty()) extra << row.value(u"sub"_s).toString();
        if (row.value(u"isCustom"_s).toBool()) extra << u"✨ Özel"_s;
        if (!extra.isEmpty()) label += u"   ·   "_s + extra.join(u" / "_s);
        auto* item = new QStandardItem(label);
        item->setEditable(false);
        // Read before the append below, so the size is the index this row is about to get in
        // m_rows.
        item->setData(static_cast<int>(m_rows.size()), Qt::UserRole);
        item->setData(icons::get_item_icon(name, cat, upg, row.value(u"custom_image"_s).toString(), 24),
                      Qt::DecorationRole);
        m_model->appendRow(item);
        m_rows.append(row);
    }
}

void ItemSearchInput::pick_row(int row) {
    if (row < 0 || row >= m_rows.size()) return;
    const QVariantMap item = m_rows[row].toMap(); // a copy: handlers may rebuild the rows
    // Stored before the text is set, as in setText. itemPicked goes out last, when text, icon and
    // details all belong to the picked item.
    m_category = item.value(u"category"_s).toString();
    m_level = item.value(u"upg"_s).toString();
    m_image = item.value(u"custom_image"_s).toString();
    m_edit->setText(item.value(u"name"_s).toString());
    refresh_icon();
    Q_EMIT itemPicked(item);
}

// ------------------------------------------------------------------ PriceInput

namespace {

// The comparison is exact, so anything else, including an empty string or lower case, becomes M.
QString normal_unit(const QString& unit) {
    if (unit == u"GB"_s || unit == u"COIN"_s) return unit;
    return u"M"_s;
}

// The exact amount in the unit, point decimals and no grouping, so that to_coins reads it back.
QString exact_text(qint64 coins, const QString& unit) {
    const qint64 step = merchant::unit_size(unit);
    const bool negative = coins < 0;
    // Negating as unsigned also works for the lowest qint64, whose magnitude does not fit in a
    // qint64.
    const quint64 mag = negative ? quint64(0) - quint64(coins) : quint64(coins);
    const quint64 whole = mag / quint64(step);
    quint64 frac = mag % quint64(step);
    QString out = (negative ? u"-"_s : QString()) + QString::number(whole);
    if (frac != 0) {
        int digits = 0;
        // Counts the zeros of the step, which must be a power of ten for the decimals to come out
        // right: 1000000 gives 6 digits.
        for (qint64 s = step; s > 1; s /= 10)
            ++digits;
        // The padding keeps leading zeros of the fraction. With a step of 1000000, 1050000 coins
        // leave 50000, padded to "050000" and trimmed to "05", giving 1.05 and not 1.5.
        QString f = QString::number(frac).rightJustified(digits, u'0');
        while (f.endsWith(u'0'))
            f.chop(1);
        out += u'.' + f;
    }
    return out;
}

} // namespace

PriceInput::PriceInput(const QString& unit, const QString& caption, bool show_tl, CtxFn ctx_fn,
                       QWidget* parent)
    : QWidget(parent), m_caption(caption), m_show_tl(show_tl), m_ctx_fn(std::move(ctx_fn)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(2);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_edit = new QLineEdit(this);
    m_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_caption_label = new QLabel(this);
    m_caption_label->setProperty("role", u"muted"_s);
    row->addWidget(m_edit, 1);
    row->addWidget(m_caption_label);
    root->addLayout(row);
    m_hint = new QLabel(this);
    m_hint->setProperty("role", u"small"_s);
    m_hint->setTextFormat(Qt::PlainText);
    // One short line under the field that never widens the form (a wrapped line would squeeze the
    // field above it); the whole of a warning is in its tool tip.
    m_hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_hint->setMinimumHeight(m_hint->fontMetrics().height());
    m_hint->setVisible(m_show_tl);
    root->addWidget(m_hint);
    // Needs the edit and the caption label, so it comes after both are made; the first
    // refresh_hint below in turn needs the unit.
    set_unit(unit);

    connect(m_edit, &QLineEdit::textChanged, this, [this] {
        refresh_hint();
        Q_EMIT valueChanged();
    });
    refresh_hint();
}

// Changes only how the digits are read: the text stays, so coins() gives another amount
// afterwards. The hint is not refreshed here; the constructor and set_coins do that themselves.
void PriceInput::set_unit(const QString& unit) {
    m_unit = normal_unit(unit);
    m_caption_label->setText(m_unit);
    m_edit->setPlaceholderText(m_caption.isEmpty() ? m_unit : m_caption);
    m_edit->setToolTip(m_caption.isEmpty() ? QString() : m_caption + u" ("_s + m_unit + u')');
}

// Converted from the text on each call, so there is no stored amount to fall out of step. A result
// of -1 may mean unreadable text; is_readable tells the two cases apart.
qint64 PriceInput::coins() const {
    return merchant::to_coins(m_edit->text(), m_unit);
}

bool PriceInput::is_readable() const {
    const QString t = m_edit->text().trimmed();
    if (t.isEmpty()) return true;
    if (merchant::to_coins(t, m_unit) != -1) return true;
    // -1 is also one coin below zero, which only a leading minus can give.
    return (t.startsWith(u'-') || t.startsWith(QChar(0x2212))) && merchant::to_coins(t.mid(1), m_unit) == 1;
}

void PriceInput::set_maximum(qint64 coins) {
    m_max = coins;
    refresh_hint();
}

QString PriceInput::problem(const QString& label) const {
    return amount_problem(label, m_edit->text(), m_unit, m_max);
}

// The unit is switched first because the text is written in it. Zero becomes an empty field, which
// shows the placeholder.
void PriceInput::set_coins(qint64 coins, const QString& unit) {
    if (!unit.isEmpty()) set_unit(unit);
    const QString text = coins == 0 ? QString() : exact_text(coins, m_unit);
    if (m_edit->text() == text) {
        // Setting an equal text emits no textChanged, so the hint needs this direct call, and
        // valueChanged is not emitted in this case.
        refresh_hint(); // the unit may have changed under the same digits
        return;
    }
    m_edit->setText(text);
}

void PriceInput::refresh_hint() {
    QString warn;
    // Readability is tested first: unreadable text gives -1 from coins() and would otherwise be
    // reported as a negative amount. An amount equal to the maximum is accepted.
    if (!is_readable())
        warn = u"⚠️ Tutar okunamadı"_s;
    else if (coins() < 0)
        warn = u"⚠️ Eksi olamaz"_s;
    else if (m_max && coins() > *m_max)
        warn = u"⚠️ Çok büyük"_s;
    if (!warn.isEmpty()) {
        set_style_prop(m_hint, "role", u"loss"_s);
        m_hint->setText(warn);
        m_hint->setToolTip(problem(m_caption.isEmpty() ? m_unit : m_caption));
        // A warning is shown even where the hint line is otherwise switched off; the normal path
        // below restores m_show_tl.
        m_hint->setVisible(true);
        return;
    }
    m_hint->setToolTip(QString());
    set_style_prop(m_hint, "role", u"small"_s);
    m_hint->setVisible(m_show_tl);
    if (!m_show_tl) {
        m_hint->clear();
        return;
    }
    const qint64 c = coins();
    if (c == 0) {
        m_hint->clear();
        return;
    }
    QVariantMap settings;
    QString server;
    // The context is asked for at each refresh, so the hint uses current settings. If the provider
    // throws, the amount is still formatted, with empty settings and server.
    if (m_ctx_fn) {
        try {
            const auto ctx = m_ctx_fn();
            settings = ctx.first;
            server = ctx.second;
        } catch (...) {
            qWarning("widgets: the price context provider failed");
        }
    }
    m_hint->setText(merchant::format_tl(c, settings, server));
}

// ------------------------------------------------------------------ KpiCard

KpiCard::KpiCard(const QString& title, const QString& sub, const QString& role, QWidget* parent)
    : QFrame(parent) {
    setObjectName(u"KpiCard"_s);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 10, 12, 10);
    root->setSpacing(3);
    auto* top = new QHBoxLayout();
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(6);
    m_title = new QLabel(title, this);
    m_title->setProperty("role", u"muted"_s);
    m_badge = new QLabel(this);
    m_badge->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_badge->setVisible(false);
    top->addWidget(m_title, 1);
    top->addWidget(m_badge);
    root->addLayout(top);
    // The dash stands in until set_data brings the first value.
    m_value = new QLabel(u"—"_s, this);
    m_value->setObjectName(u"KpiValue"_s);
    m_value->setTextFormat(Qt::PlainText);
    root->addWidget(m_value);
    m_sub = new QLabel(sub, this);
    m_sub->setProperty("role", u"small"_s);
    m_sub->setWordWrap(true);
    m_sub->setTextFormat(Qt::PlainText);
    root->addWidget(m_sub);
    root->addStretch(1);
    for (QLabel* l : {m_title, m_badge})
        l->setTextFormat(Qt::PlainText);
    m_role = role;
    // The role goes on the card, the value and the badge, since a selector may address each of
    // them; title and sub text keep their own fixed roles.
    setProperty("role", role);
    m_value->setProperty("role", role);
    m_badge->setProperty("role", role);
}

// Value, sub text and badge are replaced on every call, and an empty badge is hidden. An empty
// role means keep the present one, not clear it.
void KpiCard::set_data(const QString& value, const QString& sub, const QString& badge, const QString& role) {
    m_value->setText(value);
    m_sub->setText(sub);
    m_badge->setText(badge);
    m_badge->setVisible(!badge.isEmpty());
    // m_role remembers the last role, so frequent updates with the same role skip the repolish of
    // three widgets.
    if (!role.isEmpty() && role != m_role) {
        m_role = role;
        set_style_prop(this, "role", role);
        set_style_prop(m_value, "role", role);
        set_style_prop(m_badge, "role", role);
    }
}

} // namespace widgets
