#include "stallbook/stock_tab.h"

#include "core/rules.h"
#include "core/records.h"
#include "core/text.h"
#include "datadesk/datadesk.h"
#include "dealforms/char_dialogs.h"
#include "icons/icons.h"
#include "stallbook/rows.h"
#include "stallbook/ui_util.h"
#include "themes/themes.h"
#include "widgets/messages.h"
#include "widgets/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHash>
#include <QtMath>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace stallbook {

namespace {

const QString KIND_SENTINEL = u"sentinel"_s;
const QString KIND_CHAR = u"char"_s;

QString data_or(const QVariant& v, const QString& def) {
    const QString s = v.isValid() && !v.isNull() ? v.toString() : QString();
    return s.isEmpty() ? def : s;
}

CharFilter read_char_filter(const QComboBox* cmb) {
    CharFilter f;
    const QString data = cmb->currentData().toString();
    if (data.isEmpty()) return f;
    const QString kind = cmb->currentData(StockTab::CHAR_KIND_ROLE).toString();
    if (kind != KIND_CHAR && data == u"ALL"_s) return f;
    if (kind != KIND_CHAR && data == u"__NONE__"_s) {
        f.kind = CharFilter::General;
        return f;
    }
    f.kind = CharFilter::Named;
    f.name = data;
    return f;
}

// Widths of the selector entries' texts, measured once per refresh and shared by every row's
// selector: measuring a text with an emoji is slow with colour emoji fonts (the glyph's bitmap is
// decoded on every measurement), and each selector would otherwise measure all its entries, twice.
class EntryWidths {
public:
    int width(const QFont& font, const QString& text) {
        QHash<QString, int>& of_font = m_widths[font.key()];
        auto it = of_font.constFind(text);
        if (it != of_font.constEnd()) return *it;
        const int w = QFontMetrics(font).boundingRect(text).width();
        of_font.insert(text, w);
        return w;
    }

private:
    QHash<QString, QHash<QString, int>> m_widths;
};

// A combo box sized to its contents as QComboBox's AdjustToContents sizes it, from the shared
// widths.
class CharSelector : public QComboBox {
public:
    explicit CharSelector(std::shared_ptr<EntryWidths> widths) : m_widths(std::move(widths)) {}

    QSize sizeHint() const override { return contents_hint(); }
    QSize minimumSizeHint() const override { return contents_hint(); }

private:
    QSize contents_hint() const {
        const QFontMetrics fm = fontMetrics();
        const QFont f = font();
        QSize sh(0, 0);
        bool has_icon = false;
        const int n = count();
        if (n == 0) sh.setWidth(7 * fm.horizontalAdvance(u'x'));
        for (int i = 0; i < n; ++i) {
            int w = m_widths->width(f, itemText(i));
            if (!itemIcon(i).isNull()) {
                has_icon = true;
                w += iconSize().width() + 4;
            }
            sh.setWidth(std::max(sh.width(), w));
        }
        sh.setHeight(std::max(qCeil(QFontMetricsF(fm).height()), 14) + 2);
        if (has_icon) sh.setHeight(std::max(sh.height(), iconSize().height() + 2));
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        return style()->sizeFromContents(QStyle::CT_ComboBox, &opt, sh, this);
    }

    std::shared_ptr<EntryWidths> m_widths;
};

} // namespace

StockTab::StockTab(app::App* app_, QWidget* parent) : QWidget(parent), app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(6);

    edt_search = new QLineEdit();
    edt_search->setPlaceholderText(u"🔍 İtem adı, +, sunucu, pazar çarı veya not ara..."_s);

    cmb_char = new QComboBox();
    cmb_char->setMinimumWidth(185);
    cmb_char->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    cmb_cat = new QComboBox();
    cmb_cat->addItem(u"Tüm Kategoriler"_s, u"ALL"_s);
    for (const QString& c : icons::CATEGORIES())
        cmb_cat->addItem(c, c);

    cmb_sort = new QComboBox();
    cmb_sort->addItem(u"En Yeni Alış"_s, u"newest"_s);
    cmb_sort->addItem(u"Maliyet (Yüksek→Düşük)"_s, u"cost_desc"_s);
    cmb_sort->addItem(u"Hedef Kâr (Yüksek→Düşük)"_s, u"profit_desc"_s);
    cmb_sort->addItem(u"İtem Adı (A→Z)"_s, u"name_asc"_s);

    chk_depleted = new QCheckBox(u"Tükenenleri göster"_s);
    chk_depleted->setChecked(false);

    QPushButton* btn_new_char = widgets::styled_btn(u"👤 + Çar"_s, btn_opts(QString(), u"sm"_s));
    btn_new_char->setObjectName(u"btn_new_char"_s);
    connect(btn_new_char, &QPushButton::clicked, this, [this] { app->open_add_merchant_char(); });

    QPushButton* btn_add = widgets::styled_btn(u"+ Yeni Stok Alışı"_s, btn_opts(u"gold"_s, u"sm"_s));
    btn_add->setObjectName(u"btn_add"_s);
    connect(btn_add, &QPushButton::clicked, this, [this] { app->open_add_inventory(); });

    bar->addWidget(edt_search, 2);
    bar->addWidget(cmb_char);
    bar->addWidget(cmb_cat);
    bar->addWidget(cmb_sort);
    bar->addWidget(chk_depleted);
    bar->addWidget(btn_new_char);
    bar->addWidget(btn_add);
    lay->addLayout(bar);

    table = new QTableWidget();
    widgets::setup_compact_table(table,
                                 {u"İTEM & NOT"_s, u"SUNUCU / TÜR"_s, u"PAZAR ÇARI"_s, u"ADET"_s,
                                  u"BİRİM MALİYET"_s, u"TOPLAM"_s, u"BAŞABAŞ"_s, u"HEDEF SATIŞ & NET KÂR"_s,
                                  u"TARİH"_s, u"İŞLEM"_s},
                                 {0, 7}, 38);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Interactive);
    table->setColumnWidth(2, 185);
    lay->addWidget(table, 1);

    lbl_footer = new QLabel(QString());
    lbl_footer->setProperty("role", u"muted"_s);
    lay->addWidget(lbl_footer);

    _search_timer = new QTimer(this);
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(90);

    connect(_search_timer, &QTimer::timeout, this, &StockTab::refresh);
    connect(edt_search, &QLineEdit::textChanged, this, [this](const QString&) { _search_timer->start(); });
    connect(cmb_char, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
    connect(cmb_cat, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
    connect(cmb_sort, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
    connect(chk_depleted, &QCheckBox::toggled, this, [this](bool) { refresh(); });
}

void StockTab::_refresh_char_filter() {
    // The previous choice is found again by its data and its kind, so that a character named like
    // a sentinel is not mistaken for it.
    QString prev = data_or(cmb_char->currentData(), u"ALL"_s);
    QString prev_kind = cmb_char->currentData(CHAR_KIND_ROLE).toString();
    if (prev_kind.isEmpty() || cmb_char->currentData().toString().isEmpty()) prev_kind = KIND_SENTINEL;

    const QSignalBlocker block(cmb_char);
    cmb_char->clear();
    cmb_char->addItem(u"Tüm Çarlar"_s, u"ALL"_s);
    cmb_char->setItemData(0, KIND_SENTINEL, CHAR_KIND_ROLE);
    cmb_char->addItem(u"📦 Çarsız (Genel Stok)"_s, u"__NONE__"_s);
    cmb_char->setItemData(1, KIND_SENTINEL, CHAR_KIND_ROLE);

    const QString srv_f = app->get_server_filter();
    const QVariantList chars = core::list(app->state, u"merchant_chars"_s);
    for (const QString& name : listed_char_names(chars, srv_f)) {
        cmb_char->addItem(u"👤 "_s + name, name);
        cmb_char->setItemData(cmb_char->count() - 1, KIND_CHAR, CHAR_KIND_ROLE);
    }

    int found = 0;
    for (int i = 0; i < cmb_char->count(); ++i) {
        if (cmb_char->itemData(i).toString() == prev &&
            cmb_char->itemData(i, CHAR_KIND_ROLE).toString() == prev_kind) {
            found = i;
            break;
        }
    }
    cmb_char->setCurrentIndex(found);
}

void StockTab::refresh() {
    ++m_refresh_count;
    try {
        _refresh_char_filter();
        // A copy: row handlers keep their own records, and the shell may replace its state.
        const QVariantMap state = app->state;
        fill_table(state);
    } catch (const std::exception& e) {
        app->report_error(u"stok sekmesi yenileme"_s, QString::fromUtf8(e.what()));
    }
}

void StockTab::fill_table(const QVariantMap& state) {
    const QVariantMap settings = core::map(state, u"settings"_s);
    const QString u = core::rules::display_unit(settings);
    const double tax_r = core::rules::stored_tax_rate(settings);
    const QString srv_f = app->get_server_filter();
    const themes::ThemePalette& t = themes::get_theme(app->current_theme);
    const QString c_gold = t[u"gold_bright"_s], c_sec = t[u"text_secondary"_s], c_muted = t[u"text_muted"_s],
                  c_profit = t[u"profit"_s], c_loss = t[u"loss"_s];

    StockQuery query;
    query.srv_f = srv_f;
    query.q = search_key(edt_search->text());
    query.ch_f = read_char_filter(cmb_char);
    query.cat_f = data_or(cmb_cat->currentData(), u"ALL"_s);
    query.show_dep = chk_depleted->isChecked();
    query.sort_m = data_or(cmb_sort->currentData(), u"newest"_s);
    query.tax_r = tax_r;

    const QList<QVariantMap> rows = select_stock(core::list(state, u"inventory"_s), query);
    const QStringList chars_list = listed_char_names(core::list(state, u"merchant_chars"_s), srv_f);
    const QSet<QString> listed(chars_list.begin(), chars_list.end());

    // Each distinct name is measured once.
    QSet<QString> names_for_w(chars_list.begin(), chars_list.end());
    for (const QVariantMap& inv : rows) {
        const QString mc = text_field(inv, u"merchant_char"_s);
        if (!mc.isEmpty()) names_for_w.insert(mc);
    }
    const QFontMetrics fm = table->fontMetrics();
    int max_name_px = fm.horizontalAdvance(u"Genel Stok"_s);
    for (const QString& n : names_for_w)
        max_name_px = std::max(max_name_px, fm.horizontalAdvance(u"👤 "_s + n));
    const int char_col_w = char_col_width(max_name_px);
    if (table->columnWidth(2) < char_col_w) table->setColumnWidth(2, char_col_w);

    qint64 tot_cost = 0;
    qint64 tot_exp_profit = 0;
    const auto entry_widths = std::make_shared<EntryWidths>();
    {
        const UpdatesOff no_paint(table);
        const bool sorting = table->isSortingEnabled();
        table->setSortingEnabled(false);
        widgets::clear_table_safely(table);
        table->setRowCount(static_cast<int>(rows.size()));

        for (int r = 0; r < rows.size(); ++r) {
            const QVariantMap& inv = rows.at(r);
            const qint64 rem = int_field(inv, u"remaining_qty"_s);
            const qint64 tot = int_field_or(inv, u"total_qty"_s, 1);
            const qint64 buy_c = int_field(inv, u"buy_unit_coins"_s);
            const qint64 tgt_c = int_field(inv, u"target_sell_unit_coins"_s);
            const QString nm = text_field(inv, u"item_name"_s);
            const QString upg = text_field(inv, u"upgrade_level"_s);
            const QString cat = text_field(inv, u"category"_s);
            const QString srv = text_field(inv, u"server_name"_s);
            const QString btype = text_field(inv, u"buy_type"_s);
            const QString mc = text_field(inv, u"merchant_char"_s);
            const QString note = core::strip(text_field(inv, u"notes"_s));
            const qint64 line_cost = sat_mul(buy_c, rem);
            const datadesk::SalePreview calc =
                datadesk::calc_sale_preview(buy_c, tgt_c, std::max<qint64>(1, rem), tax_r);
            const qint64 np = calc.net_profit;
            const std::optional<qint64> id = record_id(inv);

            // 0: item and note
            QString title = core::strip(upg + u' ' + nm);
            if (!note.isEmpty()) title += u"  •  "_s + note;
            const QString tip = upg + u' ' + nm + u'\n' + u"Kategori: "_s + cat + u" | Alış: "_s + btype +
                                u'\n' + u"Not: "_s + (note.isEmpty() ? u"-"_s : note);
            QTableWidgetItem* it0 =
                widgets::make_text_item(title, std::nullopt, item_opts(QString(), true, safe_tip(tip)));
            it0->setIcon(icons::get_item_icon(nm, cat, upg, text_field(inv, u"custom_image"_s), 30));
            table->setItem(r, 0, it0);

            // 1: server and how it was acquired
            table->setItem(r, 1,
                           widgets::make_text_item(srv + u" • "_s + btype, std::nullopt,
                                                   item_opts(btype.contains(u"Upgrade"_s) ? c_gold : c_sec)));

            // 2: the character selector, or a text for a used-up batch
            if (rem > 0) {
                auto* cmb = new CharSelector(entry_widths);
                cmb->setMinimumWidth(char_col_w - 8);
                cmb->setSizeAdjustPolicy(QComboBox::AdjustToContents);
                cmb->view()->setMinimumWidth(std::max(char_col_w + 16, 200));
                cmb->setToolTip(safe_tip(mc.isEmpty() ? u"Genel Stok"_s : mc));
                cmb->addItem(u"Genel Stok"_s, QString(u""_s));
                for (const QString& name : chars_list)
                    cmb->addItem(u"👤 "_s + name, name);
                if (!mc.isEmpty() && !listed.contains(mc)) cmb->addItem(u"👤 "_s + mc, mc);
                const int idx = cmb->findData(mc);
                if (idx >= 0) cmb->setCurrentIndex(idx);
                // Connected only after the selection is made, so building the row assigns nothing.
                connect(cmb, &QComboBox::currentIndexChanged, this,
                        [this, inv, sel = QPointer<QComboBox>(cmb)](int) {
                            const QString chosen = sel ? sel->currentData().toString() : QString();
                            _on_char_changed(inv, chosen);
                        });
                table->setCellWidget(r, 2, cmb);
            } else {
                table->setItem(r, 2,
                               widgets::make_text_item(mc.isEmpty() ? u"Tükendi"_s : mc, std::nullopt,
                                                       item_opts(c_muted)));
            }

            // 3: remaining (of bought)
            const QString qty_txt =
                rem == tot ? QString::number(rem) : QString::number(rem) + u'/' + QString::number(tot);
            table->setItem(r, 3, widgets::make_text_item(qty_txt, CENTER, item_opts(QString(), true)));

            // 4..7: money
            table->setItem(
                r, 4,
                widgets::make_text_item(
                    datadesk::format_money(buy_c, u), RIGHT,
                    item_opts(QString(), false, u"Birim: "_s + datadesk::format_tl(buy_c, settings, srv))));
            table->setItem(r, 5,
                           widgets::make_text_item(
                               datadesk::format_money(line_cost, u), RIGHT,
                               item_opts(c_gold, true, datadesk::format_tl(line_cost, settings, srv))));
            table->setItem(
                r, 6,
                widgets::make_text_item(datadesk::format_money(calc.breakeven, u), RIGHT, item_opts(c_sec)));
            if (tgt_c > 0) {
                const QString np_txt = datadesk::format_money(np, u, true);
                table->setItem(r, 7,
                               widgets::make_text_item(
                                   datadesk::format_money(tgt_c, u) + u"  ("_s + np_txt + u')', RIGHT,
                                   item_opts(np >= 0 ? c_profit : c_loss, true,
                                             u"Satılınca Net Kâr: "_s + np_txt + u" ("_s +
                                                 datadesk::format_tl(np, settings, srv, true) + u')')));
            } else {
                table->setItem(r, 7, widgets::make_text_item(u"—"_s, RIGHT, item_opts(c_muted)));
            }

            // 8: purchase date
            table->setItem(r, 8,
                           widgets::make_text_item(date_head(text_field(inv, u"bought_at"_s)), CENTER,
                                                   item_opts(c_muted)));

            // 9: actions
            auto* act = new QWidget();
            auto* al = new QHBoxLayout(); // given to the cell once filled: no layout request per button
            al->setContentsMargins(2, 2, 2, 2);
            al->setSpacing(3);
            if (rem > 0) {
                QPushButton* b_sell = widgets::styled_btn(u"💰 Satıldı"_s, btn_opts(u"profit"_s, u"xs"_s));
                connect(b_sell, &QPushButton::clicked, this,
                        [this, inv](bool) { app->open_sell_inventory(inv); });
                al->addWidget(b_sell);
                QPushButton* b_upg =
                    widgets::styled_btn(u"🔥"_s, btn_opts(QString(), u"xs"_s, u"Anvil Upgrade'e Gönder"_s));
                connect(b_upg, &QPushButton::clicked, this,
                        [this, inv](bool) { app->send_stock_to_upgrade(inv); });
                al->addWidget(b_upg);
            }
            // Editing and deleting go by the record's id; a record without one offers neither.
            if (id) {
                QPushButton* b_edit =
                    widgets::styled_btn(u"✏️"_s, btn_opts(QString(), u"xs"_s, u"Düzenle"_s));
                connect(b_edit, &QPushButton::clicked, this,
                        [this, inv](bool) { app->open_edit_inventory(inv); });
                al->addWidget(b_edit);
                QPushButton* b_del =
                    widgets::styled_btn(u"🗑️"_s, btn_opts(u"danger"_s, u"xs"_s, u"Sil"_s));
                connect(b_del, &QPushButton::clicked, this,
                        [this, del_id = *id](bool) { app->delete_inventory(del_id); });
                al->addWidget(b_del);
            }
            act->setLayout(al);
            table->setCellWidget(r, 9, act);

            tot_cost = sat_add(tot_cost, line_cost);
            if (tgt_c > 0 && rem > 0) tot_exp_profit = sat_add(tot_exp_profit, np);
        }
        // Places the new cell widgets while painting is still off: moving thousands of shown
        // widgets later, with painting on, costs time in proportion to their number each.
        table->doItemsLayout();
        table->setSortingEnabled(sorting);
    }

    lbl_footer->setText(u"Listelenen: "_s + QString::number(rows.size()) +
                        u" kalem • Toplam Bağlı Sermaye: "_s + datadesk::format_money(tot_cost, u) +
                        u" • Hedeflenen Net Kâr: "_s + datadesk::format_money(tot_exp_profit, u, true));
}

void StockTab::_on_char_changed(QVariantMap inv, QString new_char) {
    const QString cur = text_field(inv, u"merchant_char"_s);
    if (cur == new_char) return;

    const qint64 rem = int_field_or(inv, u"remaining_qty"_s, 1);
    const std::optional<qint64> id = record_id(inv);
    if (!id) {
        // Nothing to move without its id: put the selector back on the stored character.
        refresh();
        return;
    }

    QPointer<StockTab> self(this);
    const quint64 before = m_refresh_count;
    if (rem > 1 && !new_char.isEmpty()) {
        const QVariantMap state = app->state;
        auto* dlg = new dealforms::SplitAssignCharDialog(this, state, inv, new_char);
        QPointer<dealforms::SplitAssignCharDialog> guard(dlg);
        const int rc = widgets::exec_dialog(dlg);
        if (!self) return;
        std::optional<core::OrderedMap> payload;
        if (guard) {
            payload = guard->result_payload;
            delete guard.data();
        }
        if (!rc || !payload || payload->isEmpty()) {
            refresh();
            return;
        }
        app->assign_inventory_char(*id, payload->to_map());
    } else {
        app->assign_inventory_char(*id, QVariantMap{{u"merchant_char"_s, new_char}, {u"qty"_s, rem}});
    }
    // A shell that did not re-render (the assignment failed) leaves the unapplied choice showing.
    if (self && m_refresh_count == before) refresh();
}

} // namespace stallbook
