// The runtime against a device on the home network: a PC without a PIN serves nobody, wrong PINs
// are limited for the whole host so that a 4-digit PIN takes weeks, a PC whose PIN passed stays
// served meanwhile, and no flood of PC ids or long names grows the peer table.
#include "hostlink/hostlink.h"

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

    // Three days of guessing from a new address and PC id for every guess, a hundred guesses a
    // minute: the whole host takes 10 new wrong PINs a minute, then locks for 1, 2, 4 ... 60
    // minutes while the guessing goes on. A PC whose PIN passed before is served every minute;
    // a new PC with the right PIN waits for the lock to end.
    void guessing_a_pin_takes_weeks_while_known_pcs_stay_served() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"lan_pin"_s, u"7391"_s}});
        m_now = 0.0;
        QCOMPARE(rt.check_peer_pin(u"192.168.1.10"_s, u"7391"_s, u"salon"_s), PeerPin::Ok);

        int guess = 0;
        int checked = 0; // guesses whose PIN was looked at
        int checked_first_minute = 0;
        int checked_last_day = 0;
        int new_pc_waits = 0;
        QList<double> locks;
        double last_until = -1.0;
        const int minutes = 3 * 24 * 60;
        for (int minute = 0; minute < minutes; ++minute) {
            m_now = minute * 60.0;
            for (int k = 0; k < 100; ++k, ++guess) {
                const QString addr =
                    u"10.%1.%2.%3"_s.arg(guess / 65536 % 256).arg(guess / 256 % 256).arg(guess % 256);
                const QString pin = u"%1"_s.arg(guess % 10000, 4, 10, QChar(u'0'));
                const PeerPin r =
                    rt.check_peer_pin(addr, pin == u"7391"_s ? u"0000"_s : pin, u"x%1"_s.arg(guess));
                if (r == PeerPin::Wrong) {
                    ++checked;
                    if (minute == 0) ++checked_first_minute;
                    if (minute >= minutes - 24 * 60) ++checked_last_day;
                } else {
                    QCOMPARE(r, PeerPin::HostLocked);
                }
                const double left = rt.host_pin_lock_left();
                if (left > 0.0 && m_now + left != last_until) {
                    last_until = m_now + left;
                    locks.append(left);
                }
            }
            // The PC that passed before: served through every lock.
            QCOMPARE(rt.check_peer_pin(u"192.168.1.10"_s, u"7391"_s, u"salon"_s), PeerPin::Ok);
            if (minute % 97 == 5 && rt.host_pin_lock_left() > 0.0) {
                QCOMPARE(rt.check_peer_pin(u"192.168.1.20"_s, u"7391"_s, u"yeni"_s), PeerPin::HostLocked);
                ++new_pc_waits;
            }
        }
        QCOMPARE(checked_first_minute, hostlink::HOST_PIN_TRIES);
        QCOMPARE(locks.mid(0, 8), (QList<double>{60, 120, 240, 480, 960, 1920, 3600, 3600}));
        QCOMPARE(checked_last_day,
                 24 * hostlink::HOST_PIN_TRIES); // ten an hour once the lock is an hour long
        qInfo("guesses looked at: %d in the first minute, %d in three days; all 10,000 PINs take %.0f days",
              checked_first_minute, checked, 10000.0 / checked_last_day);
        QVERIFY(checked < 800);
        QVERIFY(10000.0 / checked_last_day > 30.0);
        QVERIFY(new_pc_waits > 0);
        // Once the lock ends the new PC gets in with the right PIN.
        m_now += rt.host_pin_lock_left();
        QCOMPARE(rt.check_peer_pin(u"192.168.1.20"_s, u"7391"_s, u"yeni"_s), PeerPin::Ok);
        m_now = 1000.0;
    }

    // A PC that passed before and polls with its old PIN after the host's PIN changed, or a user
    // mistyping on it, is limited per address but does not lock the host for everybody else.
    void a_known_pcs_wrong_pins_do_not_lock_the_host() {
        QTemporaryDir dir;
        NetworkRuntime rt(dir.path());
        rt.update_config({{u"lan_pin"_s, u"1111"_s}});
        m_now = 5000.0;
        for (int i = 0; i < 20; ++i)
            QCOMPARE(rt.check_peer_pin(u"192.168.1.%1"_s.arg(i + 10), u"1111"_s, u"pc%1"_s.arg(i)),
                     PeerPin::Ok);
        rt.update_config({{u"lan_pin"_s, u"2222"_s}});
        for (int minute = 0; minute < 5; ++minute, m_now += 60.0)
            for (int i = 0; i < 20; ++i)
                QCOMPARE(rt.check_peer_pin(u"192.168.1.%1"_s.arg(i + 10), u"1111"_s, u"pc%1"_s.arg(i)),
                         PeerPin::Wrong);
        QCOMPARE(rt.host_pin_lock_left(), 0.0);
        QCOMPARE(rt.check_peer_pin(u"192.168.1.99"_s, u"2222"_s, u"yeni"_s), PeerPin::Ok);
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
        QCOMPARE(rt.peers.size(), hostlink::MAX_PEERS + 1);
        QVERIFY(!rt.peers.contains(QString(hostlink::MAX_PC_ID + 1, u'x')));
        for (const core::OrderedMap& row : rt.get_active_peers()) {
            QVERIFY(row.value(u"pc_name"_s).toString().size() <= hostlink::MAX_PC_NAME);
            QVERIFY(row.value(u"bound_char"_s).toString().size() <= hostlink::MAX_CHAR_NAME);
        }
        // This PC's own row stays, and the newest PCs are the ones listed.
        QVERIFY(rt.peers.contains(rt.config.value(u"pc_id"_s).toString()));
        QVERIFY(rt.peers.contains(u"id9999"_s));
        QVERIFY(!rt.peers.contains(u"id0"_s));
        // A silent flood is gone by the next listing; a PC that speaks again is back.
        m_now += hostlink::PEER_EXPIRY_SECONDS + 1.0;
        rt.register_peer_heartbeat(u"salon"_s, u"Salon"_s, u"Ayşe"_s, u"192.168.1.7"_s);
        QCOMPARE(rt.get_active_peers().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestGuard)
#include "test_guard.moc"
