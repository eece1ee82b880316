// The reset dialog: the confirmation word, the presets, the counts, the LAN warning and the reset
// itself against the real data service.
#include "core/files.h"
#include "core/records.h"
#include "merchant/money.h"
#include "merchant/servers.h"
#include "setupforms/logic.h"
#include "setupforms/reset_dialog.h"
#include "support.h"
#include "testsupport/named.h"
#include "testsupport/service_app.h"
#include "wire/paths.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace Qt::StringLiterals;
using testsupport::named;
using namespace setupforms;

namespace {
// Cash and prices in these tests are counted in coins, so 30 * M stands for an amount of thirty M.
constexpr qint64 M = merchant::COIN_PER_M;

// Builds n small maps with ids 1 to n, enough where a label depends on the number of records and
// not on their content. An n of 0 gives an empty list.
QVariantList n_records(int n) {
    QVariantList l;
    for (int i = 0; i < n; ++i)
        l.append(QVariantMap{{u"id"_s, i + 1}});
    return l;
}

// Collects the keys of the ticked boxes in the order of chks(). QStringList equality depends on
// order, so each comparison with this result also checks the order of the boxes.
QStringList checked(const ResetDataDialog& d) {
    QStringList out;
    for (const auto& [key, box] : d.chks())
        if (box->isChecked()) out.append(key);
    return out;
}

// The kinds ticked when the dialog opens and again by the operations preset. Keep them in the
// order of the dialog's boxes, or the comparisons with checked() fail.
const QStringList OPS{u"inventory"_s, u"sales"_s, u"upgrades"_s, u"losses"_s};

// Finds the warning by a phrase in its text, so a rewording of that phrase must be made here too.
// An empty result means no label carries the warning.
QString lan_warning(const QDialog& d) {
    for (QLabel* l : d.findChildren<QLabel*>())
        if (l->text().contains(u"LAN İstemci Modu"_s)) return l->text();
    return QString();
}
} // namespace

// Qt Test runs each private slot as a test and takes the rows from the slot of the same name with
// _data added, so such a pair must be renamed together. Tests of labels and buttons pass no
// service at all, those about requests and replies use a FakeDesk with a canned answer, and those
// about stored data run a ServiceApp.
class ResetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With no parent, no service and an empty state the dialog must still open. The operations are
    // already ticked, so it is the empty confirmation word that keeps the button disabled.
    void starts_with_the_operations_checked() {
        ResetDataDialog d(nullptr, nullptr, {});
        QCOMPARE(d.windowTitle(), u"🧹 Verileri Sıfırla"_s);
        QStringList keys;
        for (const auto& entry : d.chks())
            keys.append(entry.first);
        QCOMPARE(keys, reset_keys());
        QCOMPARE(checked(d), OPS);
        QVERIFY(!named<QPushButton>(&d, "btn_go")->isEnabled());
        QCOMPARE(named<QLineEdit>(&d, "edt_word")->text(), QString());
        QVERIFY(!d.updated_state());
        QCOMPARE(d.backup_path(), QString());
        QVERIFY(!d.reset_settings() && !d.reset_chars());
    }

    void reset_boxes_show_the_count_of_each_kind() {
        const QVariantMap state{{u"inventory"_s, n_records(4)},
                                {u"upgrades"_s, n_records(3)},
                                {u"upgrade_sessions"_s, n_records(2)},
                                {u"custom_items"_s, n_records(1)},
                                {u"settings"_s, QVariantMap{{u"display_unit"_s, u"GB"_s}}}};
        ResetDataDialog d(nullptr, nullptr, state);
        QCOMPARE(d.chk(u"inventory"_s)->text(), u"📦 Eldeki Stok && Tezgah (4 kayıt)"_s);
        // One box covers two lists of the state: 3 upgrades and 2 upgrade_sessions make 5. The
        // doubled ampersand is needed because Qt reads a single one in a button text as a shortcut
        // mark.
        QCOMPARE(d.chk(u"upgrades"_s)->text(), u"🔥 Tekli && Toplu Upgrade (5 kayıt)"_s);
        QCOMPARE(d.chk(u"custom_items"_s)->text(), u"✨ Özel Eklenen İtemler (1 item)"_s);
        // The state has no merchant_chars list, and a missing list counts as 0.
        QCOMPARE(d.chk(u"merchant_chars"_s)->text(), u"👤 Pazar Çarlarını Tamamen Sil (0 çar)"_s);
        QCOMPARE(d.chk(u"char_cash"_s)->text(), u"🪙 Çar Nakitlerini && Sermayeyi 0 Yap ("_s +
                                                    merchant::format_money(0, u"GB"_s) + u")"_s);
        QCOMPARE(d.chk(u"settings"_s)->text(),
                 u"⚙️ Sunucu Kurları && Ayarları Varsayılana Döndür"_s);

        // The cash label shows the sum over the characters, and an empty string in cash_coins adds
        // nothing: 40 + 0 + 2 gives 42 M. This state has no settings, so the amount is expected in
        // M and not in GB as above.
        const QVariantMap rich{{u"merchant_chars"_s, QVariantList{QVariantMap{{u"cash_coins"_s, 40 * M}},
                                                                  QVariantMap{{u"cash_coins"_s, u""_s}},
                                                                  QVariantMap{{u"cash_coins"_s, 2 * M}}}}};
        ResetDataDialog r(nullptr, nullptr, rich);
        QCOMPARE(r.chk(u"char_cash"_s)->text(), u"🪙 Çar Nakitlerini && Sermayeyi 0 Yap ("_s +
                                                    merchant::format_money(42 * M, u"M"_s) + u")"_s);
        QCOMPARE(r.chk(u"merchant_chars"_s)->text(), u"👤 Pazar Çarlarını Tamamen Sil (3 çar)"_s);
    }

    // Letter case, dotted or dotless i and outer spaces do not matter, but the whole word must
    // match: a trailing full stop or a longer word that begins with it is refused.
    void button_needs_a_box_and_the_word_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("valid");
        QTest::newRow("capitals") << u"SIFIRLA"_s << true;
        QTest::newRow("dotless small") << u"sıfırla"_s << true;
        QTest::newRow("dotted capital with spaces") << u" SİFİRLA "_s << true;
        QTest::newRow("full stop") << u"SIFIRLA."_s << false;
        QTest::newRow("longer word") << u"SIFIRLAYIN"_s << false;
    }
    void button_needs_a_box_and_the_word() {
        QFETCH(QString, word);
        QFETCH(bool, valid);
        ResetDataDialog d(nullptr, nullptr, {});
        named<QLineEdit>(&d, "edt_word")->setText(word);
        QCOMPARE(d._word_valid(), valid);
        QCOMPARE(named<QPushButton>(&d, "btn_go")->isEnabled(), valid);
        // Clearing the boxes disables the button even when the word is valid. One ticked box of
        // any kind enables it again, here watchlist, which is not among the operations.
        support::button(&d, u"Temizle"_s)->click();
        QVERIFY(checked(d).isEmpty());
        QVERIFY(!named<QPushButton>(&d, "btn_go")->isEnabled());
        d.chk(u"watchlist"_s)->setChecked(true);
        QCOMPARE(named<QPushButton>(&d, "btn_go")->isEnabled(), valid);
        d.chk(u"watchlist"_s)->setChecked(false);
        QVERIFY(!named<QPushButton>(&d, "btn_go")->isEnabled());
        QCOMPARE(named<QLineEdit>(&d, "edt_word")->text(), word);
    }

    void reset_presets_check_their_kinds_and_none_disables_the_button() {
        ResetDataDialog d(nullptr, nullptr, {});
        named<QLineEdit>(&d, "edt_word")->setText(u"SIFIRLA"_s);
        support::button(&d, u"💥 Her Şeyi Seç (Tam Sıfırlama)"_s)->click();
        QCOMPARE(checked(d), reset_keys());
        QVERIFY(named<QPushButton>(&d, "btn_go")->isEnabled());
        // This click comes after everything was ticked, so it shows that the preset also unticks
        // the other kinds and does not just add its own.
        support::button(&d, u"⚡ Sadece İşlemleri Seç (Stok + Satış + Upgrade + Zarar)"_s)->click();
        QCOMPARE(checked(d), OPS);
        support::button(&d, u"Temizle"_s)->click();
        QVERIFY(checked(d).isEmpty());
        QVERIFY(!named<QPushButton>(&d, "btn_go")->isEnabled());
        QCOMPARE(named<QLineEdit>(&d, "edt_word")->text(), u"SIFIRLA"_s);
    }

    // For a client the address is master_url if present, then host_address, then the fixed text
    // Ana Sunucu. The first row has both addresses and expects master_url. The role decides
    // whether there is a warning: the host row also has a master_url and gets none.
    void a_lan_client_is_warned_which_host_it_resets_data() {
        QTest::addColumn<QVariantMap>("local_info");
        QTest::addColumn<QString>("address"); // "" for no warning
        QTest::newRow("client of a master") << QVariantMap{{u"active_role"_s, u"client"_s},
                                                           {u"master_url"_s, u"http://10.0.0.9:8765"_s},
                                                           {u"host_address"_s, u"10.0.0.1"_s}}
                                            << u"http://10.0.0.9:8765"_s;
        QTest::newRow("client with only a host address")
            << QVariantMap{{u"active_role"_s, u"client"_s}, {u"host_address"_s, u"10.0.0.1"_s}}
            << u"10.0.0.1"_s;
        QTest::newRow("client without an address")
            << QVariantMap{{u"active_role"_s, u"client"_s}} << u"Ana Sunucu"_s;
        QTest::newRow("address with markup is escaped")
            << QVariantMap{{u"active_role"_s, u"client"_s}, {u"host_address"_s, u"<b>x</b>"_s}}
            << u"&lt;b&gt;x&lt;/b&gt;"_s;
        QTest::newRow("host") << QVariantMap{{u"active_role"_s, u"host"_s}, {u"master_url"_s, u"u"_s}}
                              << QString();
        QTest::newRow("no summary") << QVariantMap() << QString();
    }
    void a_lan_client_is_warned_which_host_it_resets() {
        QFETCH(QVariantMap, local_info);
        QFETCH(QString, address);
        // The shell is declared before the dialog so that it is destroyed after it. In the other
        // order the parent would delete a child that lives on the stack.
        support::AppWindow shell;
        shell.local_info = local_info;
        ResetDataDialog d(&shell, nullptr, {});
        const QString warning = lan_warning(d);
        if (address.isEmpty()) {
            QCOMPARE(warning, QString());
        } else {
            // The address sits inside code tags in the label's markup, which is why the row with
            // tags in its address expects them escaped.
            QVERIFY(warning.contains(u"(<code>"_s + address + u"</code>)"_s));
        }
        // A parent that is no shell has no summary to read.
        QWidget plain;
        QCOMPARE(lan_warning(ResetDataDialog(&plain, nullptr, {})), QString());
    }

    // The ten flags go out; the service backs up first and the dialog hands the results on.
    void reset_against_the_real_service_counts_and_clears() {
        testsupport::ServiceApp app;
        QVERIFY2(app.ok(), qPrintable(app.open_error()));
        app.add_char(u"Ayşe"_s, u"Atlas"_s, 30 * M);
        app.add_lot(u"Raptor"_s, 2, 10 * M, u"Ayşe"_s);
        // The reply to the settings post becomes the new app.state, so the dialog is built from a
        // state that has the lot, the character and a custom server for the reset to remove.
        app.state =
            app.desk()->post(wire::paths::settings(), {{u"custom_servers"_s, QVariantList{u"PvP-1"_s}}});
        uikit::MessageRecorder boxes;
        ResetDataDialog d(&app.window, app.api, app.state);
        // The single lot counts as 1 record, although it was added with a 2.
        QCOMPARE(d.chk(u"inventory"_s)->text(), u"📦 Eldeki Stok && Tezgah (1 kayıt)"_s);
        // These two boxes join the four operations, while merchant_chars stays unticked. That is
        // why reset_chars() must be false below and Ayşe must still exist with 0 coins.
        d.chk(u"char_cash"_s)->setChecked(true);
        d.chk(u"settings"_s)->setChecked(true);
        named<QLineEdit>(&d, "edt_word")->setText(u"sıfırla"_s);
        QVERIFY(named<QPushButton>(&d, "btn_go")->isEnabled());
        named<QPushButton>(&d, "btn_go")->click();
        QCOMPARE(boxes.boxes.size(), 0);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(d.updated_state());
        QVERIFY(QFileInfo(d.backup_path()).isFile());
        QVERIFY(d.reset_settings());
        QVERIFY(!d.reset_chars()); // the cash was zeroed, the characters kept
        // updated_state() is empty until a reset succeeds, so it is tested above before it is
        // dereferenced here. A failed QVERIFY leaves the slot at once.
        const QVariantMap after = *d.updated_state();
        QCOMPARE(core::list(after, u"inventory"_s).size(), 0);
        const QVariantList chars = core::list(after, u"merchant_chars"_s);
        QCOMPARE(chars.size(), 1);
        QCOMPARE(core::integer(chars.at(0).toMap(), u"cash_coins"_s), 0);
        QVERIFY(merchant::get_custom_servers(core::map(after, u"settings"_s)).isEmpty());
    }

    // A backup that cannot be made stops the reset: nothing is removed and nothing is claimed.
    void failed_backup_refuses_the_reset() {
        testsupport::ServiceApp app;
        QVERIFY(app.ok());
        app.add_lot(u"Raptor"_s, 2, 10 * M);
        const QString folder = QFileInfo(core::text(app.state, u"db_path"_s)).absolutePath();
        // A plain file takes the name yedekler next to the database, so no folder of that name can
        // be created there and the backup fails.
        QVERIFY(core::write_file_atomic(folder + u"/yedekler"_s, "bir dosya, klasör değil"));
        // Read after the lot was added and compared with a fresh read at the end, so any change to
        // the stored state would show.
        const QVariantMap before = app.desk()->get(wire::paths::state());
        uikit::MessageRecorder boxes;
        ResetDataDialog d(&app.window, app.api, app.state);
        named<QLineEdit>(&d, "edt_word")->setText(u"SIFIRLA"_s);
        // Runs the reset directly, without a click on the button.
        d._do_reset();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.at(0).title, u"Sıfırlama Hatası"_s);
        QVERIFY(!d.updated_state());
        QCOMPARE(d.backup_path(), QString());
        // Rejected is also the result of a dialog that was never closed, so this shows only that
        // the dialog was not accepted.
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(app.desk()->get(wire::paths::state()), before);
    }

    void request_carries_every_flag() {
        support::FakeDesk fake;
        // The reply holds just a state_version, so the 9 read back below proves that the dialog
        // hands on the service's answer as the updated state.
        fake.service->answer = [](const wire::Request&) {
            return wire::Reply::json({{u"state_version"_s, 9}});
        };
        ResetDataDialog d(nullptr, fake.api(), {});
        d.chk(u"merchant_chars"_s)->setChecked(true);
        named<QLineEdit>(&d, "edt_word")->setText(u"SIFIRLA"_s);
        d._do_reset();
        QCOMPARE(fake.service->to(u"/api/reset-data"_s).size(), 1);
        const QVariantMap body = fake.service->seen.at(0).body.toMap();
        QCOMPARE(body.size(), 10);
        // The four operations and merchant_chars must be true and the other keys false. An
        // unticked kind has to be sent as false, since a key left out would give an invalid
        // QVariant, which does not equal false.
        for (const QString& key : reset_keys())
            QCOMPARE(body.value(key), QVariant(OPS.contains(key) || key == u"merchant_chars"_s));
        // No backup path answered: none is claimed.
        QCOMPARE(d.backup_path(), QString());
        QVERIFY(d.reset_chars());
        QVERIFY(!d.reset_settings());
        QCOMPARE(core::integer(*d.updated_state(), u"state_version"_s), 9);
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    // The hint depends on the message and not on the status: both 500 rows fail alike, but only
    // the one that speaks of an unknown endpoint gets it, in whatever letter case.
    void failure_keeps_the_dialog_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("hint");
        QTest::newRow("unknown request on an old host")
            << 404 << u"Endpoint bulunamadı: /api/reset-data"_s << true;
        QTest::newRow("hint in any letter case") << 500 << u"ENDPOINT BULUNAMADI"_s << true;
        QTest::newRow("backup failed")
            << 500 << u"Veritabanı yedeği alınamadı: disk dolu. İşlem yapılmadı."_s << false;
    }
    void failure_keeps_the_dialog() {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, hint);
        support::FakeDesk fake;
        fake.service->answer = [=](const wire::Request&) { return wire::Reply::error(status, message); };
        uikit::MessageRecorder boxes;
        ResetDataDialog d(nullptr, fake.api(), {});
        // Ticked so that reset_settings() could be true. It must stay false after the failure,
        // because it tells what was reset and not what is ticked.
        d.chk(u"settings"_s)->setChecked(true);
        named<QLineEdit>(&d, "edt_word")->setText(u"SIFIRLA"_s);
        d._do_reset();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.at(0).title, u"Sıfırlama Hatası"_s);
        // The service's message comes first and any hint follows it, so the start of the text is
        // compared and not the whole.
        QVERIFY(boxes.boxes.at(0).text.startsWith(message));
        QCOMPARE(boxes.boxes.at(0).text.contains(u"İpucu:"_s), hint);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!d.updated_state());
        QVERIFY(!d.reset_settings());
        // The ticks and the word survive the failure, so the user can try again without filling in
        // the dialog anew.
        QCOMPARE(checked(d), OPS + QStringList{u"settings"_s});
        QCOMPARE(named<QLineEdit>(&d, "edt_word")->text(), u"SIFIRLA"_s);
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ResetTest)
#include "test_reset.moc"
