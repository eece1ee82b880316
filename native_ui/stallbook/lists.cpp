/*
 * Turns one stored record into one table row for the stock, stall and sales tables. A make_row
 * reads the record through the field readers of logic.h, formats the values with the unit, tax
 * rate, settings and theme of the model's context, and fills a Row that TradingModel::row_cell
 * later serves by column and role. A finished row holds texts and brushes made from the context of
 * that moment, so a change of unit, tax or theme has to go through set_context, which drops the
 * rows. The stock lot memo shared between tabs is created here too.
 */
#include "stallbook/lists.h"

#include "core/keys.h"
#include "core/text.h"
#include "icons/icons.h"
#include "merchant/money.h"
#include "stallbook/logic.h"
#include "stallbook/ui_util.h"
#include "themes/themes.h"

#include <QColor>
#include <QFont>

using namespace Qt::StringLiterals;

namespace stallbook {

namespace keys = core::keys;

namespace {

// The palette's colour roles of a refresh, as brushes (none for a colour that does not read).
struct Colours {
    // Keeps a reference to the palette, not a copy, so an object of this type must not outlive it;
    // make_row builds one on the stack and drops it with the call.
    explicit Colours(const QString& theme) : t(themes::get_theme(theme)) {}
    QBrush operator()(const char16_t* role) const {
        const QColor c = QColor::fromString(t[QString::fromUtf16(role)]);
        // The empty brush equals text_cell's default, so a role with an unreadable colour gives
        // the same cell as one that asked for no colour.
        return c.isValid() ? QBrush(c) : QBrush();
    }
    const themes::ThemePalette& t;
};

// The defaults stand for no alignment, no colour, normal weight and no tip. The arguments are
// positional, so a cell that wants a tip has to spell out the brush and the weight before it.
Cell text_cell(const QString& text, int align = 0, const QBrush& color = QBrush(), bool bold = false,
               const QString& tooltip = QString()) {
    Cell c;
    c.text = text;
    c.align = align;
    c.color = color;
    c.bold = bold;
    c.tooltip = tooltip;
    return c;
}

// Plain int copies of the alignment constants, since text_cell takes its alignment as an int.
const int RIGHT_ = int(RIGHT);
const int CENTER_ = int(CENTER);

// `key` is the fixed name of the action and `text` the label shown, so a label can be reworded
// without touching the key. The fourth value is the same for the buttons of all three tables.
uikit::RowButton button(const QString& key, const QString& text, const QString& variant,
                        const QString& tooltip = QString()) {
    return uikit::RowButton{key, text, variant, u"xs"_s, tooltip};
}

} // namespace

// The static holds a weak pointer, so the memo lives as long as some caller keeps the returned
// pointer: a second caller gets the same memo, and after the last one lets go the next call starts
// an empty one. Test and assignment are separate steps without a lock, so calls belong on one
// thread.
std::shared_ptr<LotMemo> shared_lot_memo() {
    static std::weak_ptr<LotMemo> held;
    // Locking first takes a share in the memo, so it cannot vanish between the test and the
    // return.
    std::shared_ptr<LotMemo> memo = held.lock();
    if (!memo) {
        memo = std::make_shared<LotMemo>();
        held = memo;
    }
    return memo;
}

// ------------------------------------------------------------------ stock

StockModel::StockModel()
    : TradingModel({u"İTEM & NOT"_s, u"SUNUCU / TÜR"_s, u"PAZAR ÇARI"_s, u"ADET"_s, u"BİRİM MALİYET"_s,
                    u"TOPLAM"_s, u"BAŞABAŞ"_s, u"HEDEF SATIŞ & NET KÂR"_s, u"TARİH"_s, u"İŞLEM"_s},
                   9) {}

// The remaining quantity is used in three ways: as stored for the quantity text and the line
// total, raised to at least 1 for the sale preview, and compared with 0 for the sell and upgrade
// buttons. A used-up batch bought at 5 with target 8 thus shows a total of 0 but still the profit
// of selling one piece.
StockModel::Row StockModel::make_row(core::RecordRef inv) const {
    const Colours col(context().theme);
    const QString& u = context().unit;
    const QVariantMap& settings = context().settings;
    const qint64 rem = int_field(inv, keys::remaining_qty);
    // A missing or zero total counts as 1, so a batch of one piece without a stored total reads
    // "1" and not "1/0".
    const qint64 tot = int_field_or(inv, keys::total_qty, 1);
    const qint64 buy_c = int_field(inv, keys::buy_unit_coins);
    const qint64 tgt_c = int_field(inv, keys::target_sell_unit_coins);
    const QString nm = text_field(inv, keys::item_name);
    const QString upg = text_field(inv, keys::upgrade_level);
    const QString cat = text_field(inv, keys::category);
    const QString srv = text_field(inv, keys::server_name);
    const QString btype = text_field(inv, keys::buy_type);
    const QString mc = text_field(inv, keys::merchant_char);
    const QString note = core::strip(text_field(inv, keys::notes));
    // Saturates on overflow, so the number may be shown only after product_fits has accepted the
    // same two factors.
    const qint64 line_cost = sat_mul(buy_c, rem);
    const merchant::SalePreview calc =
        merchant::calc_sale_preview(buy_c, tgt_c, std::max<qint64>(1, rem), context().tax_r);
    const qint64 np = calc.net_profit;

    Row row;
    // Stripping removes the blank left over when the upgrade level or the name is empty.
    QString title = core::strip(upg + u' ' + nm);
    if (!note.isEmpty()) title += u"  •  "_s + note;
    const QString tip = upg + u' ' + nm + u'\n' + u"Kategori: "_s + cat + u" | Alış: "_s + btype + u'\n' +
                        u"Not: "_s + (note.isEmpty() ? u"-"_s : note);
    // The tip carries free text of the record, and Qt tool tips take text that looks like markup
    // as rich text, hence the pass through safe_tip.
    row.cells[0] = text_cell(title, 0, QBrush(), true, safe_tip(tip));
    row.icon = icons::get_item_icon(nm, cat, upg, text_field(inv, keys::custom_image), 30);
    // A case-sensitive substring test: any buy type with "Upgrade" somewhere in it gets the gold
    // colour.
    row.cells[1] = text_cell(srv + u" • "_s + btype, 0,
                             btype.contains(u"Upgrade"_s) ? col(u"gold_bright") : col(u"text_secondary"));
    // A used-up batch names its character, or reads "Tükendi" where it has none.
    if (rem <= 0) row.cells[2] = text_cell(mc.isEmpty() ? u"Tükendi"_s : mc, 0, col(u"text_muted"));
    // An untouched batch shows one number, a partly sold one both: 3 left of 10 reads 3/10.
    const QString qty_txt = rem == tot ? merchant::format_count(rem)
                                       : merchant::format_count(rem) + u'/' + merchant::format_count(tot);
    row.cells[3] = text_cell(qty_txt, CENTER_, QBrush(), true);
    row.cells[4] = text_cell(merchant::format_money(buy_c, u), RIGHT_, QBrush(), false,
                             u"Birim: "_s + merchant::format_tl(buy_c, settings, srv));
    // The factors are tested, not line_cost, because a saturated result looks like an ordinary
    // number. With a unit cost of 4·10^18 and 3 pieces the product passes the 64-bit limit of
    // about 9.2·10^18, and the cell says so.
    if (product_fits(buy_c, rem))
        row.cells[5] = text_cell(merchant::format_money(line_cost, u), RIGHT_, col(u"gold_bright"), true,
                                 merchant::format_tl(line_cost, settings, srv));
    else
        row.cells[5] = text_cell(QString::fromUtf16(TOO_LARGE), RIGHT_, col(u"loss"), true,
                                 QString::fromUtf16(TOO_LARGE_TIP));
    row.cells[6] = text_cell(merchant::format_money(calc.breakeven, u), RIGHT_, col(u"text_secondary"));
    // The profit rests on both the cost and the sale price of the batch, so one product out of
    // range is enough to withhold it; the unit target is still shown. This branch has to come
    // before the plain one, which would print the profit.
    if (tgt_c > 0 && !(product_fits(buy_c, rem) && product_fits(tgt_c, rem))) {
        row.cells[7] =
            text_cell(merchant::format_money(tgt_c, u) + u"  ("_s + QString::fromUtf16(TOO_LARGE) + u')',
                      RIGHT_, col(u"loss"), true, QString::fromUtf16(TOO_LARGE_TIP));
    } else if (tgt_c > 0) {
        // Formatted once, so the cell and its tip show the same figure. The price before it is for
        // one piece, the profit for the whole remaining batch; a profit of exactly 0 takes the
        // profit colour.
        const QString np_txt = merchant::format_money(np, u, true);
        row.cells[7] = text_cell(merchant::format_money(tgt_c, u) + u"  ("_s + np_txt + u')', RIGHT_,
                                 np >= 0 ? col(u"profit") : col(u"loss"), true,
                                 u"Satılınca Net Kâr: "_s + np_txt + u" ("_s +
                                     merchant::format_tl(np, settings, srv, true) + u')');
    } else {
        row.cells[7] = text_cell(u"—"_s, RIGHT_, col(u"text_muted"));
    }
    row.cells[8] = text_cell(date_head(text_field(inv, keys::bought_at)), CENTER_, col(u"text_muted"));

    // Selling and upgrading need pieces in stock. A used-up batch without an id therefore ends
    // with no buttons at all.
    if (rem > 0) {
        row.buttons.append(button(u"sell"_s, u"💰 Satıldı"_s, u"profit"_s));
        row.buttons.append(button(u"upgrade"_s, u"🔥"_s, QString(), u"Anvil Upgrade'e Gönder"_s));
    }
    // Editing and deleting go by the record's id; a record without one offers neither.
    if (record_id(inv)) {
        row.buttons.append(button(u"edit"_s, u"✏️"_s, QString(), u"Düzenle"_s));
        row.buttons.append(button(u"delete"_s, u"🗑️"_s, u"danger"_s, u"Sil"_s));
    }
    return row;
}

// ------------------------------------------------------------------ stalls

StallModel::StallModel()
    : TradingModel({u"İTEM"_s, u"PAZAR ÇARI"_s, u"ADET"_s, u"BİRİM MALİYET"_s, u"TOPLAM MALİYET"_s,
                    u"TEZGAH FİYATI & NET KÂR"_s, u"İŞLEM"_s},
                   6) {}

// Expects a batch with stock left, as active_inventory selects them: the quantity goes into the
// preview without being raised to 1, and "sell" is added without a test.
StallModel::Row StallModel::make_row(core::RecordRef inv) const {
    const Colours col(context().theme);
    const QString& u = context().unit;
    const QString nm = text_field(inv, keys::item_name);
    const QString upg = text_field(inv, keys::upgrade_level);
    const QString cat = text_field(inv, keys::category);
    const qint64 rem = int_field(inv, keys::remaining_qty);
    const qint64 buy_c = int_field(inv, keys::buy_unit_coins);
    const qint64 tgt_c = int_field(inv, keys::target_sell_unit_coins);

    Row row;
    row.cells[0] = text_cell(core::strip(upg + u' ' + nm), 0, QBrush(), true);
    row.icon = icons::get_item_icon(nm, cat, upg, text_field(inv, keys::custom_image), 30);
    row.cells[1] = text_cell(u"👤 "_s + text_field(inv, keys::merchant_char), 0, col(u"cash"), true);
    row.cells[2] = text_cell(merchant::format_count(rem), CENTER_, QBrush(), true);
    row.cells[3] = text_cell(merchant::format_money(buy_c, u), RIGHT_);
    row.cells[4] =
        text_cell(merchant::format_money(sat_mul(buy_c, rem), u), RIGHT_, col(u"gold_bright"), true);
    if (tgt_c > 0) {
        // Computed for all remaining pieces, while the price printed beside it is for one piece.
        const qint64 np = merchant::calc_sale_preview(buy_c, tgt_c, rem, context().tax_r).net_profit;
        row.cells[5] =
            text_cell(merchant::format_money(tgt_c, u) + u" ("_s + merchant::format_money(np, u, true) + u')',
                      RIGHT_, np >= 0 ? col(u"profit") : col(u"loss"), true);
    } else {
        row.cells[5] = text_cell(u"—"_s, RIGHT_, col(u"text_muted"));
    }
    row.buttons.append(button(u"sell"_s, u"💰 Satıldı"_s, u"profit"_s));
    // Editing and returning go by the batch's id; a record without one offers neither.
    if (record_id(inv)) {
        row.buttons.append(button(u"edit"_s, u"✏️"_s, QString()));
        row.buttons.append(button(u"return"_s, u"↩️"_s, QString(), u"Çardan Çıkar (Genel Stoka Al)"_s));
    }
    return row;
}

// ------------------------------------------------------------------ sales

namespace {

// `qty` as stored: "1" where missing, "0" where it is not a number.
QString qty_text(core::RecordRef sale) {
    // Tested on its own because int_field gives 0 for a missing field as well as for an unreadable
    // one, and the two show different texts here.
    if (core::is_missing(sale, keys::qty)) return u"1"_s;
    bool ok = false;
    const qint64 qty = core::to_int(sale.value(keys::qty), 0, &ok);
    return ok ? merchant::format_count(qty) : u"0"_s;
}

} // namespace

SalesModel::SalesModel()
    : TradingModel({u"İTEM"_s, u"SUNUCU / ÇAR"_s, u"ADET"_s, u"BİRİM ALIŞ"_s, u"BİRİM SATIŞ"_s, u"VERGİ"_s,
                    u"GELEN NAKİT"_s, u"NET KÂR"_s, u"TARİH"_s, u"İŞLEM"_s},
                   9) {}

// Net cash, tax and profit are taken as stored in the sale and not computed again, so a new tax
// rate in the context leaves the amounts of past sales as they were.
SalesModel::Row SalesModel::make_row(core::RecordRef sale) const {
    const Colours col(context().theme);
    const QString& u = context().unit;
    const QString nm = text_field(sale, keys::item_name);
    const QString upg = text_field(sale, keys::upgrade_level);
    const QString cat = text_field(sale, keys::category);
    const QString srv = text_field(sale, keys::server_name);
    const QString mc = text_field(sale, keys::merchant_char);
    const qint64 nc = int_field(sale, u"net_cash_coins"_s);
    const qint64 tx = int_field(sale, u"tax_coins"_s);
    const qint64 np = int_field(sale, u"net_profit_coins"_s);

    Row row;
    QString title = core::strip(upg + u' ' + nm);
    const QString notes = text_field(sale, keys::notes);
    if (!notes.isEmpty()) title += u"  •  "_s + notes;
    row.cells[0] = text_cell(title, 0, QBrush(), true);
    row.icon = icons::get_item_icon(nm, cat, upg, text_field(sale, keys::custom_image), 30);
    // Without a character the server stands alone, so no separator is left hanging.
    row.cells[1] = text_cell(mc.isEmpty() ? srv : srv + u" • "_s + mc, 0, col(u"text_secondary"));
    row.cells[2] = text_cell(qty_text(sale), CENTER_, QBrush(), true);
    row.cells[3] = text_cell(merchant::format_money(int_field(sale, keys::buy_unit_coins), u), RIGHT_);
    row.cells[4] = text_cell(merchant::format_money(int_field(sale, keys::sell_unit_coins), u), RIGHT_,
                             col(u"gold_bright"));
    row.cells[5] = text_cell(merchant::format_deduction(tx, u), RIGHT_, col(u"tax"));
    row.cells[6] = text_cell(merchant::format_money(nc, u), RIGHT_, col(u"cash"), true);
    row.cells[7] =
        text_cell(merchant::format_money(np, u, true), RIGHT_, np >= 0 ? col(u"profit") : col(u"loss"), true,
                  merchant::format_tl(np, context().settings, srv, true));
    row.cells[8] = text_cell(date_head(text_field(sale, keys::sold_at)), CENTER_, col(u"text_muted"));

    // Does not depend on the id, so a sale row has at least this button.
    row.buttons.append(button(u"history"_s, u"🕒"_s, QString(), u"İtem Fiyat Geçmişine Git"_s));
    // Editing and deleting go by the sale's id; a record without one offers neither.
    if (record_id(sale)) {
        row.buttons.append(button(u"edit"_s, u"✏️"_s, QString(), u"Satışı Düzenle"_s));
        row.buttons.append(button(u"delete"_s, u"🗑️"_s, u"danger"_s, u"Satışı Sil"_s));
    }
    return row;
}

} // namespace stallbook
