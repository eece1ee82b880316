// Renders the dialogs of this module offscreen to PNG files for a look by eye:
//   QT_QPA_PLATFORM=offscreen setupforms_shots [folder]   (default /tmp/setupforms-shots)
// Not a test: it checks nothing and is not registered with CTest.
#include "merchant/money.h"
#include "setupforms/setupforms.h"
#include "widgets/widgets.h"

#include "testsupport/named.h"
#include "themes/themes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QTextStream>

#include <algorithm>

using namespace Qt::StringLiterals;
using testsupport::named;
using namespace setupforms;

namespace {
// Renders each dialog once, filled with made-up data, and writes it as a PNG. main() sets up the
// application and its stylesheet first, then builds one shared sample state. Each block constructs
// a dialog on the stack, types into a few fields and hands it to save(), which shows, sizes, grabs
// and closes it. No service is passed to a dialog, so what a picture shows comes from the state,
// the extra maps and the typed values.
constexpr qint64 M = merchant::COIN_PER_M;

// Mixes value types on purpose of coverage: the tax rate and KC price are text, the GB rates are
// numbers. "PvP-Arena" is a custom server without a stored rate, next to two servers that have
// one.
QVariantMap sample_state() {
    const QVariantMap settings{{u"display_unit"_s, u"M"_s},
                               {u"default_server"_s, u"Zero"_s},
                               {u"default_tax_rate"_s, u"3.0"_s},
                               {u"kc_3200_tl_rate"_s, u"1280.0"_s},
                               {u"starting_capital_coins"_s, u"2500000000"_s},
                               {u"custom_servers"_s, QVariantList{u"PvP-Arena"_s}},
                               {u"server_gb_rates"_s, QVariantMap{{u"Zero"_s, 410.0}, {u"Atlas"_s, 375.0}}}};
    QVariantList chars{
        QVariantMap{{u"name"_s, u"PazarÇarı1"_s}, {u"server_name"_s, u"Zero"_s}, {u"cash_coins"_s, 420 * M}},
        QVariantMap{{u"name"_s, u"Şükrü"_s}, {u"server_name"_s, u"Atlas"_s}, {u"cash_coins"_s, 75 * M}}};
    // Rows that carry only an id, 1 to 12. The lists below reuse them at different lengths: sales
    // gets 24 rows, upgrades 3 and upgrade sessions 2.
    QVariantList some;
    for (int i = 0; i < 12; ++i)
        some.append(QVariantMap{{u"id"_s, i + 1}});
    return {{u"settings"_s, settings},
            {u"merchant_chars"_s, chars},
            {u"inventory"_s, some},
            {u"sales"_s, some + some},
            {u"upgrades"_s, some.mid(0, 3)},
            {u"upgrade_sessions"_s, some.mid(0, 2)},
            {u"price_history"_s, some},
            {u"db_path"_s, u"C:/Users/oyuncu/AppData/Local/Tolvane/tolvane.db"_s}};
}

// Needs a live QApplication and leaves ownership of the dialog with the caller. The size is
// settled before the grab, because the picture takes whatever size the window has then.
void save(QDialog* d, const QString& dir, const QString& name, QTextStream& out) {
    // Shown before measuring, so that the stylesheet and the layout have been applied when the
    // size hint is asked for.
    d->show();
    // adjustSize() caps a window at 2/3 of the small offscreen screen; size it as a desktop would.
    const QSize hint = d->sizeHint().expandedTo(d->minimumSize());
    int h = hint.height();
    // Wrapped text can need more height at the chosen width than the hint says. With a hint of
    // 600x500 and a layout that needs 540 at width 600, the window becomes 600x540.
    if (d->layout() && d->layout()->hasHeightForWidth())
        h = std::max(h, d->layout()->totalHeightForWidth(hint.width()));
    d->resize(hint.width(), h);
    // Delivers the pending layout events, so the grab sees the final arrangement.
    QApplication::processEvents();
    const QString path = dir + u"/"_s + name + u".png"_s;
    // The file format follows from the .png suffix; save() gives false when the file can't be
    // written.
    const bool ok = d->grab().save(path);
    out << (ok ? "saved " : "FAILED ") << path << " " << d->width() << "x" << d->height() << "\n";
    d->close();
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The folder argument comes in the local 8-bit encoding, so it is converted before it joins
    // the QString paths.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp/setupforms-shots"_s;
    // Creates missing parent folders too, and an existing folder is no error.
    QDir().mkpath(dir);
    QTextStream out(stdout);
    // Set before the first dialog is built, so that measuring and painting use the same style. The
    // platform rules come second and so win over equally specific theme rules.
    app.setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    const QVariantMap state = sample_state();
    {
        SettingsDialog d(nullptr, nullptr, state);
        // Moves the rate from the stored 410 to 415. The pointer is used directly, which relies on
        // "Zero" having a row; rate_input() gives null for a server without one.
        d.rate_input(u"Zero"_s)->setValue(415);
        save(&d, dir, u"01_settings"_s, out);
    }
    {
        const QVariantMap info{{u"standalone_mode"_s, false},
                               {u"pc_name"_s, u"Salon-PC"_s},
                               {u"bound_char"_s, u"PazarÇarı1"_s},
                               {u"network_mode"_s, u"client"_s},
                               {u"active_role"_s, u"client"_s},
                               {u"master_url"_s, u"http://192.168.1.42:8765"_s},
                               {u"lan_pin_set"_s, true},
                               {u"lan_ips"_s, QVariantList{u"192.168.1.5"_s, u"10.0.0.7"_s}},
                               {u"http_port"_s, 8765}};
        // Only the first peer carries is_self. The second leaves out that key and bound_char, so
        // the list also shows a peer with fewer details.
        const QVariantList peers{QVariantMap{{u"pc_name"_s, u"Salon-PC"_s},
                                             {u"is_self"_s, true},
                                             {u"role"_s, u"client"_s},
                                             {u"ip"_s, u"192.168.1.5"_s},
                                             {u"bound_char"_s, u"PazarÇarı1"_s}},
                                 QVariantMap{{u"pc_name"_s, u"Çalışma Odası"_s},
                                             {u"role"_s, u"host"_s},
                                             {u"ip"_s, u"192.168.1.42"_s}}};
        NetworkSystemDialog d(nullptr, nullptr, state, info, peers);
        // Put in by hand, since no network search runs here. The address stands both in the
        // visible text and under Qt::UserRole, and the list takes ownership of the item.
        auto* host = new QListWidgetItem(
            u"🏠 Çalışma Odası — http://192.168.1.42:8765 (2 PC) [Bağlanmak için çift tıkla]"_s);
        host->setData(Qt::UserRole, u"http://192.168.1.42:8765"_s);
        named<QListWidget>(&d, "lst_discovered")->addItem(host);
        save(&d, dir, u"02_network_lan"_s, out);
    }
    {
        // A fresh host without a PIN, its service kept on this PC (TOLVANE_BIND=127.0.0.1).
        const QVariantMap info{{u"standalone_mode"_s, false},  {u"pc_name"_s, u"Ev-PC"_s},
                               {u"network_mode"_s, u"host"_s}, {u"active_role"_s, u"host"_s},
                               {u"lan_pin_set"_s, false},      {u"lan_ips"_s, QVariantList{u"192.168.1.5"_s}},
                               {u"http_port"_s, 9100},         {u"listen_address"_s, u"127.0.0.1"_s},
                               {u"lan_reachable"_s, false},    {u"udp_port"_s, 18765}};
        NetworkSystemDialog d(nullptr, nullptr, state, info, {});
        save(&d, dir, u"02b_network_fresh"_s, out);
    }
    {
        // Standalone mode gets just its flag and the data folder; the network keys and the peers
        // are left out.
        NetworkSystemDialog d(
            nullptr, nullptr, state,
            {{u"standalone_mode"_s, true}, {u"data_dir"_s, u"C:/Users/oyuncu/AppData/Local/Tolvane"_s}}, {});
        save(&d, dir, u"03_network_alone"_s, out);
    }
    {
        ResetDataDialog d(nullptr, nullptr, state);
        named<QLineEdit>(&d, "edt_word")->setText(u"sıfırla"_s);
        save(&d, dir, u"04_reset"_s, out);
    }
    {
        PastPriceMemoryDialog d(nullptr, state, u"Zero"_s);
        named<widgets::ItemSearchInput>(&d, "item_search")->setText(u"Raptor"_s, u"Silah"_s, u"+7"_s);
        // set_coins() takes plain coins, hence the multiplication by M.
        named<widgets::PriceInput>(&d, "price_buy")->set_coins(120 * M);
        named<widgets::PriceInput>(&d, "price_sell")->set_coins(165 * M);
        save(&d, dir, u"05_price_archive"_s, out);
    }
    {
        // The empty fourth argument means no stored entry is edited; the last map only presets a
        // new one. The sell price is left untouched, so the picture shows one filled and one empty
        // price field.
        WatchlistDialog d(nullptr, state, u"Zero"_s, {},
                          {{u"item_name"_s, u"Raptor"_s}, {u"upgrade_level"_s, u"+8"_s}});
        named<widgets::PriceInput>(&d, "price_buy")->set_coins(150 * M);
        save(&d, dir, u"06_watchlist"_s, out);
    }
    {
        CustomItemDialog d(nullptr);
        named<QLineEdit>(&d, "edt_name")->setText(u"Ejder Pulu"_s);
        save(&d, dir, u"07_custom_item"_s, out);
    }
    // The exit code is 0 whatever save() reported, so a failed picture shows only in its FAILED
    // line.
    return 0;
}
