// The runtime against a device on the home network: a PC without a PIN serves nobody, wrong PINs
// are limited for the whole host so that a 4-digit PIN takes months, also across restarts, a PC
// whose PIN passed stays served meanwhile, and no flood of PC ids or long names grows the peer
// table.
#include "hostlink/hostlink.h"

#include "core/clock.h"
#include "core/files.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using hostlink::NetworkRuntime;
using hostlink::PeerPin;

class TestGuard : public QObject {
    Q_OBJECT
    QTemporaryDir m_keys;
    double m_now = 1000.0;

private Q_SLOTS:
    void initTestCase() {
        hostlink::set_key_dir(m_keys.path() + u"/keys"_s);
        hostlink::set_monotonic_clock([this] { return m_now; });
    }
    void cleanupTestCase() { hostlink::set_monotonic_clock({}); }

    // A new folder has no PIN: every PC is refused as "no PIN set", which is no guess at all, so
    // a PIN set later works at once from any address.
    void without_a_pin_nobody_is_served() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        QCOMPARE(rt.get_local_network_summary().value(u"lan_pin_set"_s).toBool(), false);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(rt.check_peer_pin(u"192.168.1.%1"_s.arg(i % 250), i % 2 ? QString() : u"1234"_s,
                                       u"pc%1"_s.arg(i)),
                     PeerPin::NotSet);
        QVERIFY(!rt.check_pin_valid(QString()));
        QCOMPARE(rt.host_pin_lock_left(), 0.0);
        rt.update_config({{u"lan_pin"_s, u"4821"_s}});
        QCOMPARE(rt.check_peer_pin(u"192.168.1.7"_s, u"4821"_s, u"salon"_s), PeerPin::Ok);
        QCOMPARE(rt.check_peer_pin(u"192.168.1.8"_s, u"0000"_s, u"mutfak"_s), PeerPin::Wrong);
        // Removing the PIN closes the door again.
        rt.update_config({{u"lan_pin"_s, QString()}});
        QCOMPARE(rt.check_peer_pin(u"192.168.1.7"_s, u"4821"_s, u"salon"_s), PeerPin::NotSet);
    }

    // Guessing at the pace of a device on the LAN, through the clock seam: every address sends a
    // guess every `interval` seconds, retrying a PIN until the host looks at it. Over any span
    // the whole host looks at its burst of ten and one more every fifteen minutes, so all
    // 10,000 PINs take months; a PC whose PIN passed before is served every minute throughout.
    void guessing_a_pin_takes_months_data() {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<double>("interval");
        QTest::newRow("nine a minute from two addresses") << 2 << 120.0 / 9;
        QTest::newRow("one address at its own limit") << 1 << 12.0;
        QTest::newRow("a hundred addresses, each every half minute") << 100 << 30.0;
    }
    void guessing_a_pin_takes_months() {
        QFETCH(int, addresses);
        QFETCH(double, interval);
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"lan_pin"_s, u"7391"_s}});
        m_now = 0.0;
        QCOMPARE(rt.check_peer_pin(u"192.168.1.10"_s, u"7391"_s, u"salon"_s), PeerPin::Ok);

        const double days = 2.0;
        const double span = days * 86400.0;
        const double step = interval / addresses;
        int next_pin = 0; // the attacker's next PIN, in order; 7391 comes too late to matter
        int looked_at = 0, looked_at_last_day = 0, served = 0;
        double next_known = 60.0;
        for (long i = 0; m_now < span; ++i, m_now = double(i) * step) {
            const int a = int(i % addresses);
            const QString addr = u"10.0.%1.%2"_s.arg(a / 250).arg(a % 250 + 1);
            const PeerPin r =
                rt.check_peer_pin(addr, u"%1"_s.arg(next_pin, 4, 10, QChar(u'0')), u"x%1"_s.arg(a));
            if (r == PeerPin::Wrong) {
                ++next_pin;
                ++looked_at;
                if (m_now >= span - 86400.0) ++looked_at_last_day;
            } else {
                QVERIFY2(r == PeerPin::HostLocked || r == PeerPin::Blocked,
                         qPrintable(QString::number(int(r))));
            }
            if (m_now >= next_known) {
                next_known += 60.0;
                QCOMPARE(rt.check_peer_pin(u"192.168.1.10"_s, u"7391"_s, u"salon"_s), PeerPin::Ok);
                ++served;
            }
        }
        const int budget = int(hostlink::HOST_PIN_BURST + span / hostlink::HOST_PIN_REFILL) + 1;
        qInfo("%d address(es), a guess each every %.1f s: %d guesses looked at in %.0f days, %d on the last "
              "day; all 10,000 PINs take %.0f days",
              addresses, interval, looked_at, days, looked_at_last_day, 10000.0 / looked_at_last_day);
        QVERIFY2(looked_at <= budget, qPrintable(QString::number(looked_at)));
        QVERIFY(looked_at_last_day <= int(86400.0 / hostlink::HOST_PIN_REFILL) + 1);
        QVERIFY(10000.0 / looked_at_last_day > 90.0);
        QCOMPARE(served, int(span / 60.0) - 1);
        m_now = 1000.0;
    }

    // The budget and the PCs whose PIN passed outlive a restart: a host restarted during an attack
    // takes no new guesses and serves its known PCs; the time it was down refills the budget as
    // if it had run, a clock set back refills nothing. The file holds no PIN.
    void the_budget_outlives_a_restart() {
        QTemporaryDir dir;
        QDateTime wall(QDate(2026, 3, 1), QTime(12, 0));
        core::set_clock([&wall] { return wall; });
        m_now = 100.0;
        {
            NetworkRuntime rt(dir.path());
            rt.update_config({{u"lan_pin"_s, u"7391"_s}});
            QCOMPARE(rt.check_peer_pin(u"192.168.1.10"_s, u"7391"_s, u"salon"_s), PeerPin::Ok);
            for (int i = 0; i < 10; ++i)
                QCOMPARE(rt.check_peer_pin(u"10.0.0.%1"_s.arg(i + 1), u"%1"_s.arg(i), u"x%1"_s.arg(i)),
                         PeerPin::Wrong);
            QCOMPARE(rt.check_peer_pin(u"10.0.1.1"_s, u"0011"_s, u"y"_s), PeerPin::HostLocked);
        }
        QByteArray file;
        QVERIFY(core::read_file(dir.filePath(QString::fromLatin1(hostlink::GUARD_FILE_NAME)), &file));
        QVERIFY(!file.contains("7391"));

        m_now = 5.0; // a new boot: the monotonic clock starts again
        wall = wall.addSecs(60);
        {
            NetworkRuntime rt(dir.path());
            QCOMPARE(rt.check_peer_pin(u"10.0.1.1"_s, u"0011"_s, u"y"_s), PeerPin::HostLocked);
            QCOMPARE(rt.check_peer_pin(u"192.168.1.10"_s, u"7391"_s, u"salon"_s), PeerPin::Ok);
            QCOMPARE(rt.check_peer_pin(u"192.168.1.20"_s, u"7391"_s, u"yeni"_s), PeerPin::HostLocked);
            QVERIFY(rt.host_pin_lock_left() > 0.0);
        }
        wall = wall.addSecs(int(2 * hostlink::HOST_PIN_REFILL)); // down for half an hour: two guesses
        {
            NetworkRuntime rt(dir.path());
            QCOMPARE(rt.check_peer_pin(u"10.0.1.1"_s, u"0011"_s, u"y"_s), PeerPin::Wrong);
            QCOMPARE(rt.check_peer_pin(u"10.0.1.2"_s, u"0012"_s, u"y"_s), PeerPin::Wrong);
            QCOMPARE(rt.check_peer_pin(u"10.0.1.3"_s, u"0013"_s, u"y"_s), PeerPin::HostLocked);
        }
        wall = wall.addDays(-400);
        {
            NetworkRuntime rt(dir.path());
            QCOMPARE(rt.check_peer_pin(u"10.0.1.3"_s, u"0013"_s, u"y"_s), PeerPin::HostLocked);
            QCOMPARE(rt.check_peer_pin(u"192.168.1.10"_s, u"7391"_s, u"salon"_s), PeerPin::Ok);
            // Once a guess is due, the new PC with the right PIN gets in.
            m_now += rt.host_pin_lock_left();
            QCOMPARE(rt.check_peer_pin(u"192.168.1.20"_s, u"7391"_s, u"yeni"_s), PeerPin::Ok);
        }
        core::set_clock({});
        m_now = 1000.0;
    }

    // PCs that passed before and poll with their old PIN after the host's PIN changed, or a new PC
    // polling with a wrong one all day: each wrong PIN counts once, and none locks the host for
    // everybody else. A device posing as a known PC (its address and id) gets that PC's five
    // mistakes a day and then the host's budget, not a way around it.
    void wrong_pins_sent_again_and_known_pcs_do_not_lock_the_host() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"lan_pin"_s, u"1111"_s}});
        m_now = 5000.0;
        for (int i = 0; i < 20; ++i)
            QCOMPARE(rt.check_peer_pin(u"192.168.1.%1"_s.arg(i + 10), u"1111"_s, u"pc%1"_s.arg(i)),
                     PeerPin::Ok);
        rt.update_config({{u"lan_pin"_s, u"2222"_s}});
        for (int minute = 0; minute < 24 * 60; ++minute, m_now += 60.0) {
            for (int i = 0; i < 20; ++i)
                QCOMPARE(rt.check_peer_pin(u"192.168.1.%1"_s.arg(i + 10), u"1111"_s, u"pc%1"_s.arg(i)),
                         PeerPin::Wrong);
            QCOMPARE(rt.check_peer_pin(u"192.168.1.50"_s, u"9999"_s, u"yanlis"_s), PeerPin::Wrong);
        }
        QCOMPARE(rt.host_pin_lock_left(), 0.0);
        QCOMPARE(rt.check_peer_pin(u"192.168.1.99"_s, u"2222"_s, u"yeni"_s), PeerPin::Ok);

        // Posing as pc0: its five, then the host's ten, then nothing more is looked at.
        int looked_at = 0;
        for (int i = 0; i < 100; ++i) {
            m_now += 13.0;
            const PeerPin r = rt.check_peer_pin(u"192.168.1.10"_s, u"%1"_s.arg(3000 + i), u"pc0"_s);
            if (r == PeerPin::Wrong) ++looked_at;
        }
        QVERIFY2(looked_at <= int(hostlink::KNOWN_PC_WRONG_PINS + hostlink::HOST_PIN_BURST) + 1,
                 qPrintable(QString::number(looked_at)));
        QCOMPARE(rt.check_peer_pin(u"192.168.1.11"_s, u"2222"_s, u"pc1"_s), PeerPin::Ok); // the others go on
        m_now = 1000.0;
    }

    // Devices that send no PIN at all (a browser on the port, a scanner, a PC whose PIN is not set
    // yet), from hundreds of addresses all day: refused as a wrong PIN, but no guess is spent, so
    // a new PC with the right PIN gets in at once and the host still has its whole budget.
    void requests_without_a_pin_spend_no_guess_data() {
        QTest::addColumn<QString>("sent");
        QTest::newRow("no PIN header") << QString();
        QTest::newRow("only blanks") << u"   "_s;
    }
    void requests_without_a_pin_spend_no_guess() {
        QFETCH(QString, sent);
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"lan_pin"_s, u"4821"_s}});
        m_now = 9000.0;
        for (int minute = 0; minute < 24 * 60; minute += 5, m_now += 300.0)
            for (int a = 0; a < 300; ++a)
                QCOMPARE(
                    rt.check_peer_pin(u"10.1.%1.%2"_s.arg(a / 250).arg(a % 250 + 1), sent, u"d%1"_s.arg(a)),
                    PeerPin::Wrong);
        QCOMPARE(rt.host_pin_lock_left(), 0.0);
        QCOMPARE(rt.check_peer_pin(u"10.1.9.9"_s, u"4821"_s, u"yeni"_s), PeerPin::Ok);
        // The guesses the host looks at are all still there.
        int looked_at = 0;
        for (int i = 0; i < 40; ++i)
            if (rt.check_peer_pin(u"10.2.0.%1"_s.arg(i + 1), u"%1"_s.arg(1000 + i), u"g%1"_s.arg(i)) ==
                PeerPin::Wrong)
                ++looked_at;
        QCOMPARE(looked_at, int(hostlink::HOST_PIN_BURST));
        m_now = 1000.0;
    }

    // Heartbeats with ten thousand new PC ids and 16 kB names: the table keeps at most 32 other
    // PCs with names of at most 64 characters, silent ones and the longest unseen going first.
    void a_flood_of_pcs_keeps_the_table_small() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.get_active_peers(); // this PC's own row
        const QString huge(16 * 1024, u'A');
        for (int i = 0; i < 10000; ++i) {
            m_now += 0.001;
            rt.register_peer_heartbeat(u"id%1"_s.arg(i), huge, huge,
                                       u"10.1.%1.%2"_s.arg(i / 256 % 256).arg(i % 256));
        }
        rt.register_peer_heartbeat(QString(hostlink::MAX_PC_ID + 1, u'x'), u"uzun kimlik"_s, QString(),
                                   u"10.2.0.1"_s);
        QCOMPARE(rt.peers().size(), hostlink::MAX_PEERS + 1);
        QVERIFY(!rt.peers().contains(QString(hostlink::MAX_PC_ID + 1, u'x')));
        for (const core::OrderedMap& row : rt.get_active_peers()) {
            QVERIFY(row.value(u"pc_name"_s).toString().size() <= hostlink::MAX_PC_NAME);
            QVERIFY(row.value(u"bound_char"_s).toString().size() <= hostlink::MAX_CHAR_NAME);
        }
        // This PC's own row stays, and the newest PCs are the ones listed.
        QVERIFY(rt.peers().contains(rt.config().value(u"pc_id"_s).toString()));
        QVERIFY(rt.peers().contains(u"id9999"_s));
        QVERIFY(!rt.peers().contains(u"id0"_s));
        // A silent flood is gone by the next listing; a PC that speaks again is back.
        m_now += hostlink::PEER_EXPIRY_SECONDS + 1.0;
        rt.register_peer_heartbeat(u"salon"_s, u"Salon"_s, u"Ayşe"_s, u"192.168.1.7"_s);
        QCOMPARE(rt.get_active_peers().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestGuard)
#include "test_guard.moc"
