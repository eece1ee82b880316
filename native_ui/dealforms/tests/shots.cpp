// Renders every record form offscreen to PNG files for a look by eye:
//   QT_QPA_PLATFORM=offscreen dealforms_shots [folder]   (default /tmp/dealforms-shots)
// Not a test: it checks nothing and is not registered with CTest.
#include "dealforms/dealforms.h"
#include "merchant/money.h"
#include "testsupport/named.h"
#include "widgets/widgets.h"

#include "themes/themes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace dealforms;
using testsupport::named;

namespace {
// Amounts are kept in coins, so 120 * M is 120 in the "M" unit that the sample settings display.
// The constant is 64 bits wide, which keeps products such as 2500 * M out of int arithmetic.
constexpr qint64 M = merchant::COIN_PER_M;

// The state that the forms below are given. The second character has a markup tag and Turkish
// letters in its name and sits on another server, so a picture shows at once if a form treats the
// name as markup or loses a letter.
QVariantMap sample_state() {
    const QVariantMap settings{{u"display_unit"_s, u"M"_s}, {u"default_tax_rate"_s, 3}};
    const QVariantList chars{
        QVariantMap{{u"name"_s, u"PazarÇarı1"_s}, {u"server_name"_s, u"Atlas"_s}},
        QVariantMap{{u"name"_s, u"Şükrü<b>"_s}, {u"server_name"_s, u"Zero"_s}},
    };
    // Two past sales of the same item and level at different prices. They match the "Raptor" +7
    // that the first stock form is filled with, so there is history for that very item.
    const QVariantList history{
        QVariantMap{{u"item_name"_s, u"Raptor"_s},
                    {u"upgrade_level"_s, u"+7"_s},
                    {u"buy_unit_coins"_s, 120 * M},
                    {u"sell_unit_coins"_s, 165 * M},
                    {u"sold_at"_s, u"2025-03-01 14:22:10"_s}},
        QVariantMap{{u"item_name"_s, u"Raptor"_s},
                    {u"upgrade_level"_s, u"+7"_s},
                    {u"buy_unit_coins"_s, 110 * M},
                    {u"sell_unit_coins"_s, 150 * M},
                    {u"sold_at"_s, u"2025-02-11 10:00:00"_s}},
    };
    return {{u"settings"_s, settings}, {u"merchant_chars"_s, chars}, {u"price_history"_s, history}};
}

// One stock entry, used as it is for editing, selling and splitting, and as the base of the booked
// sale. Of its 5 pieces 3 remain, so the sell form offers a quantity from 1 to 3.
QVariantMap sample_inv() {
    return {{u"item_name"_s, u"Raptor"_s},
            {u"upgrade_level"_s, u"+7"_s},
            {u"category"_s, u"Silah"_s},
            {u"server_name"_s, u"Atlas"_s},
            {u"merchant_char"_s, u"PazarÇarı1"_s},
            {u"buy_type"_s, u"Buy Pazar"_s},
            {u"total_qty"_s, 5},
            {u"remaining_qty"_s, 3},
            {u"buy_unit_coins"_s, 120 * M},
            {u"target_sell_unit_coins"_s, 165 * M},
            {u"bought_at"_s, u"2025-03-01 14:22:10"_s},
            {u"notes"_s, u"Moradon pazarı, İğde köşesi"_s}};
}

// The same session for either status, so that the two pictures differ only by what the status
// changes. The leftovers are neither zero nor equal to the bought amounts (6 of 40, 1 of 3), which
// makes swapped fields easy to spot.
QVariantMap sample_session(const QString& status) {
    return {{u"title"_s, u"Cumartesi Anvil Gecesi"_s},
            {u"server_name"_s, u"Atlas"_s},
            {u"status"_s, status},
            {u"scroll_bought_qty"_s, 40},
            {u"scroll_leftover_qty"_s, 6},
            {u"scroll_unit_coins"_s, 2 * M},
            {u"extra_material_name"_s, u"Trina's Piece"_s},
            {u"extra_material_qty"_s, 3},
            {u"extra_material_leftover_qty"_s, 1},
            {u"extra_material_unit_coins"_s, 45 * M},
            {u"tax_rate"_s, 3},
            {u"default_target_char"_s, u"PazarÇarı1"_s},
            {u"notes"_s, u"Işıklı köşe, öğle arası"_s}};
}

// Shows the form, gives it its full size, writes the picture and closes it. The form is shown
// first so that the style sheet has been applied before its size is asked for.
void save(QDialog* d, const QString& dir, const QString& name, QTextStream& out) {
    d->show();
    // adjustSize() caps a window at 2/3 of the screen, and the offscreen screen is small; size the
    // form as a desktop would show it instead.
    const QSize hint = d->sizeHint().expandedTo(d->minimumSize());
    // Wrapped labels may need more height at the final width than the size hint says. If the hint
    // is 460x400 and the layout needs 430 at a width of 460, the form becomes 460x430; a smaller
    // need leaves the hint's height.
    int h = hint.height();
    if (d->layout() && d->layout()->hasHeightForWidth())
        h = std::max(h, d->layout()->totalHeightForWidth(hint.width()));
    d->resize(hint.width(), h);
    // The resize and layout events have to be handled before the grab, or the picture could show
    // the old arrangement.
    QApplication::processEvents();
    const QString path = dir + u"/"_s + name + u".png"_s;
    // The file type follows from the .png ending. A folder that could not be created shows up here
    // as a failed save.
    const bool ok = d->grab().save(path);
    out << (ok ? "saved " : "FAILED ") << path << " " << d->width() << "x" << d->height() << "\n";
    d->close();
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp/dealforms-shots"_s;
    QDir().mkpath(dir);
    QTextStream out(stdout);
    // Set before the first form is built, so that sizes and pictures include the theme. The
    // platform rules come second and win over equally specific theme rules.
    app.setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    out << "style sheet: matte_dark\n";
    const QVariantMap state = sample_state();

    {
        // Each form lives in its own block and is destroyed before the next is built, so no
        // picture depends on an earlier form.
        AddEditInventoryDialog d(nullptr, state, u"Atlas"_s);
        // Fields are found by the object names the forms give them. Renaming such a field still
        // compiles here but breaks the lookup at run time.
        named<widgets::ItemSearchInput>(&d, "item_search")->edit()->setText(u"Raptor"_s);
        named<QComboBox>(&d, "cmb_upgrade")->setCurrentText(u"+7"_s);
        named<widgets::PriceInput>(&d, "price_buy")->set_coins(120 * M);
        named<widgets::PriceInput>(&d, "price_target")->set_coins(165 * M);
        named<QLineEdit>(&d, "edt_notes")->setText(u"Çarşı girişi, ışıklı tezgâh"_s);
        save(&d, dir, u"01_stock_new"_s, out);
    }
    {
        AddEditInventoryDialog d(nullptr, state, u"Atlas"_s);
        // Ticked before the other fields are filled, so that they are filled in the quick
        // buy-and-sell mode.
        named<QCheckBox>(&d, "chk_quick_flip")->setChecked(true);
        named<widgets::ItemSearchInput>(&d, "item_search")->edit()->setText(u"Raptor"_s);
        named<widgets::PriceInput>(&d, "price_buy")->set_coins(120 * M);
        // Below the purchase price on purpose: 110 against 120 loses 10 M a piece even before tax.
        named<widgets::PriceInput>(&d, "price_target")->set_coins(110 * M);
        named<QComboBox>(&d, "cmb_char")->setCurrentIndex(1);
        save(&d, dir, u"02_stock_quick_flip"_s, out);
    }
    {
        // The filled fourth argument is what turns the form into an edit; the two forms above
        // leave it out.
        AddEditInventoryDialog d(nullptr, state, u"Atlas"_s, sample_inv());
        save(&d, dir, u"03_stock_edit"_s, out);
    }
    {
        QVariantMap inv = sample_inv();
        // The tags and the ampersand must appear literally in the sell form's header, which is a
        // rich text label.
        inv[u"item_name"_s] = u"Kılıç <i>Şövalye</i> & Ğ"_s;
        SellItemDialog d(nullptr, state, inv);
        save(&d, dir, u"04_sell"_s, out);
    }
    {
        // The booked sale is the stock entry plus the keys that only a sale has. The edit form
        // does not read the leftover stock keys, such as the remaining quantity.
        QVariantMap sale = sample_inv();
        sale[u"qty"_s] = 2;
        sale[u"sell_unit_coins"_s] = 165 * M;
        sale[u"tax_rate"_s] = 3;
        sale[u"sold_at"_s] = u"2025-03-02 20:15:00"_s;
        EditSaleDialog d(nullptr, state, sale);
        save(&d, dir, u"05_edit_sale"_s, out);
    }
    {
        MerchantCharDialog d(nullptr, state, u"Atlas"_s,
                             {{u"name"_s, u"PazarÇarı1"_s},
                              {u"server_name"_s, u"Atlas"_s},
                              {u"role"_s, u"Upgrade / Anvil Çarı"_s},
                              {u"cash_coins"_s, 2500 * M},
                              {u"notes"_s, u"Tolvane Sağ Banka, PC-2"_s}});
        save(&d, dir, u"06_merchant_char"_s, out);
    }
    {
        // The character handed in is on another server than the stock entry, and its name contains
        // markup.
        SplitAssignCharDialog d(nullptr, state, sample_inv(), u"Şükrü<b>"_s);
        save(&d, dir, u"07_split"_s, out);
    }
    {
        EditUpgradeDialog d(nullptr, state,
                            {{u"item_name"_s, u"Raptor"_s},
                             {u"from_level"_s, u"+7"_s},
                             {u"to_level"_s, u"+8"_s},
                             {u"scroll_qty"_s, 1},
                             {u"item_base_cost_coins"_s, 120 * M},
                             {u"scroll_unit_coins"_s, 2 * M},
                             {u"extra_material_name"_s, u"Trina's Piece"_s},
                             {u"extra_material_coins"_s, 45 * M},
                             {u"target_or_sell_coins"_s, 300 * M},
                             {u"notes"_s, u"İlk deneme, şanslı gün"_s}});
        save(&d, dir, u"08_edit_upgrade"_s, out);
    }
    {
        // The amount fits the upgrade above had it failed: 120 for the item, 2 for one scroll and
        // 45 for the extra material make 167.
        EditLossDialog d(nullptr, state,
                         {{u"item_name"_s, u"Yanan Raptor"_s},
                          {u"upgrade_level"_s, u"+8"_s},
                          {u"loss_coins"_s, 167 * M},
                          {u"notes"_s, u"Üzücü"_s}});
        save(&d, dir, u"09_edit_loss"_s, out);
    }
    {
        EditBulkSessionDialog d(nullptr, state, sample_session(u"completed"_s));
        save(&d, dir, u"10_bulk_session_completed"_s, out);
    }
    {
        EditBulkSessionDialog d(nullptr, state, sample_session(u"open"_s));
        save(&d, dir, u"11_bulk_session_open"_s, out);
    }
    {
        EditBulkItemDialog d(nullptr, state, sample_session(u"open"_s),
                             {{u"item_name"_s, u"Raptor"_s},
                              {u"from_level"_s, u"+6"_s},
                              {u"to_level"_s, u"+7"_s},
                              {u"status"_s, u"passed"_s},
                              {u"base_cost_coins"_s, 120 * M},
                              {u"item_extra_name"_s, u"Karivdis"_s},
                              {u"target_sell_coins"_s, 300 * M},
                              {u"target_merchant_char"_s, u"PazarÇarı1"_s},
                              {u"notes"_s, u"Çanta #3"_s}});
        save(&d, dir, u"12_bag_item"_s, out);
    }

    // Inline errors and previews as a user meets them: the form at the size it opens with, then
    // the typing; what shows must fit that size.
    const auto typed = [&](QDialog* d, const QString& name, const std::function<void()>& type) {
        // Unlike save(), this does not resize the form, because the size it opens with is what the
        // picture has to show.
        d->show();
        QApplication::processEvents();
        // Taken after the events are handled and before the typing, so the line printed below
        // shows whether the form grew.
        const QSize opened = d->size();
        type();
        QApplication::processEvents();
        const QString path = dir + u"/"_s + name + u".png"_s;
        const bool ok = d->grab().save(path);
        out << (ok ? "saved " : "FAILED ") << path << " opened " << opened.width() << "x" << opened.height()
            << " now " << d->width() << "x" << d->height() << "\n";
        d->close();
    };
    {
        AddEditInventoryDialog d(nullptr, state, u"Atlas"_s);
        typed(&d, u"13_stock_unreadable_amounts"_s, [&] {
            named<widgets::ItemSearchInput>(&d, "item_search")->edit()->setText(u"Raptor"_s);
            // The text goes into the inner edit because set_coins() takes a finished amount and
            // would skip the reading of typed text. One entry is a number with a stray letter, the
            // other is words.
            named<widgets::PriceInput>(&d, "price_buy")->edit()->setText(u"12.5x"_s);
            named<widgets::PriceInput>(&d, "price_target")->edit()->setText(u"on beş"_s);
        });
    }
    {
        MerchantCharDialog d(nullptr, state, u"Atlas"_s);
        typed(&d, u"14_char_unreadable_cash"_s, [&] {
            named<QLineEdit>(&d, "edt_name")->setText(u"PazarÇarı2"_s);
            named<widgets::PriceInput>(&d, "price_cash")->edit()->setText(u"12.!"_s);
        });
    }
    {
        SellItemDialog d(nullptr, state, sample_inv());
        typed(&d, u"15_sell_preview"_s, [&] {
            // Long figures for the preview line: 3 pieces at 1655.5 are 4966.5 M, against a
            // purchase of 360 M. Three is also the most this lot allows.
            named<widgets::PriceInput>(&d, "price_sell")->edit()->setText(u"1655.5"_s);
            named<widgets::CountBox>(&d, "spn_qty")->setValue(3);
        });
    }
    {
        SellItemDialog d(nullptr, state, sample_inv());
        typed(&d, u"16_sell_absurd_price"_s, [&] {
            // Twenty digits are already beyond a 64-bit integer, whose limit is about 9.2 * 10^18,
            // even before the unit is applied.
            named<widgets::PriceInput>(&d, "price_sell")->edit()->setText(u"99999999999999999999"_s);
        });
    }
    {
        QVariantMap inv = sample_inv();
        // With 10 pieces left, two digits are a normal entry, so 99 is wrong only by its value.
        inv[u"remaining_qty"_s] = 10;
        SellItemDialog d(nullptr, state, inv);
        typed(&d, u"17_sell_over_remaining"_s, [&] {
            // Selecting and inserting replaces the 1 in a single edit, as typing over it would, so
            // the field handles the 99 as user input.
            named<widgets::CountBox>(&d, "spn_qty")->edit()->selectAll();
            named<widgets::CountBox>(&d, "spn_qty")->edit()->insert(u"99"_s);
        });
    }
    {
        AddEditInventoryDialog d(nullptr, state, u"Atlas"_s);
        typed(&d, u"18_stock_quick_flip_preview"_s, [&] {
            named<QCheckBox>(&d, "chk_quick_flip")->setChecked(true);
            named<widgets::ItemSearchInput>(&d, "item_search")->edit()->setText(u"Raptor"_s);
            named<widgets::PriceInput>(&d, "price_buy")->set_coins(1200 * M);
            // Multiplying before dividing gives 1655.5 M in whole coins without a detour through
            // double. With 12 pieces the totals are 14400 M bought and 19866 M sold, wide enough
            // to test how the preview wraps.
            named<widgets::PriceInput>(&d, "price_target")->set_coins(16555 * M / 10);
            named<widgets::CountBox>(&d, "spn_qty")->setValue(12);
        });
    }
    // A picture that could not be written is reported by its FAILED line, not by the exit code.
    return 0;
}
