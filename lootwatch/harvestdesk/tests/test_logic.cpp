// The farm window's logic without widgets: badges, number texts, share arithmetic and settlement,
// the crash log and the live payload.
#include "config/config.h"
#include "core/amounts.h"
#include "core/clock.h"
#include "core/json.h"
#include "database/database.h"
#include "harvestdesk/badges.h"
#include "harvestdesk/crashlog.h"
#include "harvestdesk/format.h"
#include "harvestdesk/payload.h"
#include "harvestdesk/share.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace harvestdesk;

namespace {

// Freezes the process-wide clock at one moment while it lives. The destructor puts the former
// clock back, so nested holders must end in reverse order, as scoped variables do.
class HeldClock {
public:
    explicit HeldClock(const QDateTime& t) {
        m_prev = core::set_clock([t] { return t; });
    }
    ~HeldClock() { core::set_clock(m_prev); }

private:
    core::ClockFn m_prev;
};

// Compact rows for the share tests; inputs() works out the totals from them.
struct ItemSpec {
    QString name;
    qint64 quantity;
    qint64 price;
};
struct MemberSpec {
    QString name;
    qint64 trash;
    qint64 ground;
    bool is_me = false;
};

// The one price serves as both reference and used price, as if nothing had been typed over it.
// Totals are computed here, quantity times price and trash plus ground, since the aggregate fields
// are filled by position and nothing else derives them.
ShareInputs inputs(const QList<ItemSpec>& items, const QList<MemberSpec>& members) {
    ShareInputs in;
    for (const ItemSpec& i : items)
        in.items.append({i.name, i.quantity, i.price, i.price, i.quantity * i.price});
    for (const MemberSpec& m : members)
        in.members.append({m.name, m.is_me, 0, m.trash, m.ground, m.trash + m.ground});
    return in;
}

// A file that cannot be opened gives an empty text, which compares equal to an empty file's; the
// callers therefore compare with non-empty content.
QString read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// Standard output of the enclosed code.
class StdoutCatcher {
public:
    // The swap is made on the file descriptor, so output is caught whether it goes through stdio,
    // iostream or a raw write. Text still buffered is flushed first, or it would land in the
    // catcher's file.
    StdoutCatcher() {
        std::fflush(stdout);
        m_file.open();
        m_saved = dup(fileno(stdout));
        dup2(m_file.handle(), fileno(stdout));
    }
    // To be called once per catcher: this call puts the real stdout back and closes the saved
    // descriptor. The flush comes before the swap, otherwise buffered output would go to the
    // terminal and be absent from the result.
    QString text() {
        std::fflush(stdout);
        dup2(m_saved, fileno(stdout));
        close(m_saved);
        // The duplicated descriptor shares its offset with the file, which stands at the end after
        // the writes, so reading needs a rewind.
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// A real store whose party summary can be made to throw on demand. With the flag off it behaves as
// its base, so a test can book and read first and then break it.
class FailingStore : public database::DatabaseManager {
public:
    using database::DatabaseManager::DatabaseManager;
    bool fail = false;
    QVariantList get_party_summary(database::SessionId id, const QString& my_name) override {
        if (fail) throw database::DatabaseError(u"okunamadı"_s);
        return database::DatabaseManager::get_party_summary(id, my_name);
    }
};

// A value that holds no OrderedMap converts to an empty one, so a wrong type shows up as a failed
// key comparison and not as a crash.
QStringList keys_of(const QVariant& v) {
    return v.value<core::OrderedMap>().keys();
}
QVariant field(const QVariant& v, const QString& key) {
    return v.value<core::OrderedMap>().value(key);
}

} // namespace

// The tests share process-wide state: the data folder, the clock, the default error handler and
// stdout. A test that changes one of these puts it back at its end, so the order of the slots does
// not matter.
class LogicTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void badge_takes_the_table_entry_first_then_the_first_keyword_rule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("color");
        // Several rows come in pairs that differ in letter case, because the table is matched with
        // case and the keyword rules without it. Here both ways lead to the same badge; the next
        // pairs tell them apart by symbol, label or colour.
        QTest::newRow("table name") << u"Blessed Upgrade Scroll"_s << u"📜"_s << u"BUS"_s << u"#38bdf8"_s;
        QTest::newRow("lower case is not a key")
            << u"blessed upgrade scroll"_s << u"📜"_s << u"BUS"_s << u"#38bdf8"_s;
        QTest::newRow("table beats the rules") << u"Monster Stone"_s << u"🪨"_s << u"MS"_s << u"#a855f7"_s;
        // Two words give the first three characters of both with a dot between, in the case they
        // were typed: "monster stone" becomes "mon.sto".
        QTest::newRow("rules keep the case") << u"monster stone"_s << u"💎"_s << u"mon.sto"_s << u"#a855f7"_s;
        QTest::newRow("table colour") << u"Iron Bow"_s << u"🏹"_s << u"IB"_s << u"#38bdf8"_s;
        QTest::newRow("rule colour") << u"iron bow"_s << u"🏹"_s << u"iro.bow"_s << u"#10b981"_s;
        // Keywords match anywhere in the name, so "Bardish" is caught by its first three letters.
        // "+1" is shorter than three characters and is taken whole.
        QTest::newRow("keyword inside a word") << u"Bardish +1"_s << u"🪙"_s << u"Bar.+1"_s << u"#fbbf24"_s;
        QTest::newRow("first rule wins") << u"Rainbow Axe"_s << u"🏹"_s << u"Rai.Axe"_s << u"#10b981"_s;
        // With three or more words left the label is made of initials, and "+1" counts as a word
        // whose initial is "+".
        QTest::newRow("initial of a mark") << u"Elixir Staff +1"_s << u"🪄"_s << u"ES+"_s << u"#c084fc"_s;
        QTest::newRow("dagger") << u"Mirage Dagger +3"_s << u"🗡️"_s << u"MD+"_s << u"#38bdf8"_s;
        QTest::newRow("dropped words") << u"Dark Spear of the Night"_s << u"🔱"_s << u"DSN"_s << u"#f43f5e"_s;
        // Five words would give BIUSB; the label stops after four.
        QTest::newRow("four initials at most")
            << u"Blessed Item Upgrade Scroll Box"_s << u"📜"_s << u"BIUS"_s << u"#38bdf8"_s;
        // Filler words are dropped before the words are counted: five words leave "Shard" and
        // "Axe", so the two-word form applies and not the initials.
        QTest::newRow("two words left")
            << u"The Shard of an Axe"_s << u"🗡️"_s << u"Sha.Axe"_s << u"#38bdf8"_s;
        // A single word is cut to seven characters.
        QTest::newRow("one word") << u"Crossbow"_s << u"🏹"_s << u"Crossbo"_s << u"#10b981"_s;
        // When dropping the filler words leaves nothing, the label falls back to the name itself.
        QTest::newRow("only dropped words") << u"of the"_s << u"📦"_s << u"of the"_s << u"#38bdf8"_s;
        // Leading blanks count towards the seven characters: two blanks and five letters just fit.
        QTest::newRow("not trimmed") << u"  Shard"_s << u"🗡️"_s << u"  Shard"_s << u"#38bdf8"_s;
        QTest::newRow("empty") << QString() << u"📦"_s << QString() << u"#38bdf8"_s;
        QTest::newRow("no keyword") << u"Spirit of Genie"_s << u"📦"_s << u"Spi.Gen"_s << u"#38bdf8"_s;
        QTest::newRow("table axe") << u"Large Axe"_s << u"🪓"_s << u"Axe"_s << u"#64748b"_s;
        // The cut counts whole characters, not UTF-16 units. An emoji takes two units, so cutting
        // at seven units would leave three and a half of them.
        QTest::newRow("emoji in a word counts once")
            << u"😀😀😀😀😀😀😀😀"_s << u"📦"_s << u"😀😀😀😀😀😀😀"_s << u"#38bdf8"_s;
    }
    void badge_takes_the_table_entry_first_then_the_first_keyword_rule() {
        QFETCH(QString, name);
        QFETCH(QString, symbol);
        QFETCH(QString, label);
        QFETCH(QString, color);
        const ItemBadge b = get_item_badge_info(name);
        QCOMPARE(b.symbol, symbol);
        QCOMPARE(b.short_, label);
        QCOMPARE(b.color, color);
    }

    void badge_table_is_whole() {
        // An entry added to or removed from the table has to be reflected in this count. The loop
        // then proves that no rule shadows an entry and that colours are lower-case six-digit hex.
        QCOMPARE(ITEM_SYMBOL_MAP().size(), 18);
        for (const auto& [name, b] : ITEM_SYMBOL_MAP()) {
            QCOMPARE(get_item_badge_info(name), b);
            QVERIFY2(QRegularExpression(u"^#[0-9a-f]{6}$"_s).match(b.color).hasMatch(), qPrintable(name));
        }
    }

    void number_texts_group_thousands_and_the_clock_never_goes_negative() {
        QCOMPARE(grouped(0), u"0"_s);
        QCOMPARE(grouped(999), u"999"_s);
        QCOMPARE(grouped(1000), u"1,000"_s);
        QCOMPARE(grouped(1250000), u"1,250,000"_s);
        QCOMPARE(grouped(-1234), u"-1,234"_s);
        // The smallest 64-bit value has no positive counterpart, so grouping by negating first
        // would overflow.
        QCOMPARE(grouped(std::numeric_limits<qint64>::min()), u"-9,223,372,036,854,775,808"_s);
        QCOMPARE(coins_text(1000000), u"1,000,000 Coins"_s);
        // 3725 = 1 x 3600 + 2 x 60 + 5.
        QCOMPARE(clock_text(3725), u"01:02:05"_s);
        QCOMPARE(clock_text(59), u"00:00:59"_s);
        // Hours are not wrapped into days and may take a third digit.
        QCOMPARE(clock_text(360000), u"100:00:00"_s);
        QCOMPARE(clock_text(-5), u"00:00:00"_s);
        // The difference of 3.9 is cut, not rounded.
        QCOMPARE(elapsed_seconds(100.0, 103.9), qint64(3));
    }

    void share_amounts_read_every_typed_form_and_refuse_letters_negatives_and_overflow_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("coins"); // -1: refused
        QTest::addColumn<QString>("reason");
        QTest::newRow("grouped coins") << u"1,250,000"_s << qint64(1250000) << QString();
        // A dot before exactly three digits groups thousands; it is no decimal point here.
        QTest::newRow("dotted thousands") << u"2.500"_s << qint64(2500) << QString();
        // The comma before a single digit and a unit is a decimal one: 1.5 x 1,000,000.
        QTest::newRow("millions with a decimal comma") << u"1,5M"_s << qint64(1500000) << QString();
        QTest::newRow("unit word with a blank") << u"12 M"_s << qint64(12000000) << QString();
        QTest::newRow("gold bars") << u"1 GB"_s << qint64(100000000) << QString();
        QTest::newRow("blanks group") << u"2 500 000"_s << qint64(2500000) << QString();
        // A blank field is a valid zero, unlike unreadable text, which is refused.
        QTest::newRow("empty is nothing") << u"  "_s << qint64(0) << QString();
        QTest::newRow("letters refused") << u"abc"_s << qint64(-1) << u"okunamadı"_s;
        QTest::newRow("count word refused") << u"12 adet"_s << qint64(-1) << u"okunamadı"_s;
        QTest::newRow("negative refused") << u"-200"_s << qint64(-1) << u"negatif olamaz"_s;
        QTest::newRow("beyond 64 bits refused") << u"99999999999999999999"_s << qint64(-1) << u"çok büyük"_s;
        // One above MAX_TYPED_COINS. It fits into 64 bits, so it is the field's own limit that
        // refuses it; the row below shows that the limit itself is still accepted.
        QTest::newRow("beyond the field's range refused")
            << u"1,000,000,000,000,001"_s << qint64(-1) << u"çok büyük"_s;
        QTest::newRow("largest taken") << u"1,000,000,000,000,000"_s << core::MAX_TYPED_COINS << QString();
    }
    void share_amounts_read_every_typed_form_and_refuse_letters_negatives_and_overflow() {
        QFETCH(QString, text);
        QFETCH(qint64, coins);
        QFETCH(QString, reason);
        QString why;
        const std::optional<qint64> got = read_share_amount(text, &why);
        if (coins < 0) {
            QVERIFY2(!got, qPrintable(text));
            // The reason is compared as a prefix, so the message may go on with further detail.
            QVERIFY2(why.startsWith(reason), qPrintable(why));
        } else {
            QCOMPARE(got, std::optional<qint64>(coins));
            QVERIFY(why.isEmpty());
        }
    }

    void member_name_loses_its_status_dot_and_own_mark() {
        QCOMPARE(clean_member_name(u"🟢 Kaan (Ben)"_s), u"Kaan"_s);
        QCOMPARE(clean_member_name(u"🟠 Ali"_s), u"Ali"_s);
        // Goes through member_label, so the two functions are held to being inverses: a changed
        // mark in one must be matched in the other.
        QCOMPARE(clean_member_name(member_label(u"Ayşe"_s, true)), u"Ayşe"_s);
    }

    // The worked example: A holds items of 900, B and C bags of 100 and 200, three people.
    void settlement_of_the_worked_example_pays_b_and_c_from_a() {
        // A is not among the listed members and is added after them, holding the items: 3 x 300 =
        // 900. The pool is 900 + 100 + 200 = 1200, so the share is 400. B lacks 300, C lacks 200
        // and A has 500 too much.
        const SharePlan plan =
            plan_share(inputs({{u"Opal"_s, 3, 300}}, {{u"B"_s, 100, 0}, {u"C"_s, 0, 200}}), u"A"_s, 3);
        QCOMPARE(plan.grand_pool, qint64(1200));
        QCOMPARE(plan.per_person, qint64(400));
        const QList<SettlementTransfer> want{{u"A"_s, u"B"_s, 300}, {u"A"_s, u"C"_s, 200}};
        QCOMPARE(plan.transfers, want);
        // Listed members keep their order and the added player comes last, which is why A is at
        // index 2.
        QCOMPARE(plan.settlement.size(), 3);
        QCOMPARE(plan.settlement[0].name, u"B"_s);
        QCOMPARE(plan.settlement[0].status, u"🟢 Alacaklı (+300)"_s);
        QCOMPARE(plan.settlement[0].instructions, u"👈 A'den 300 Coins alacak"_s);
        QCOMPARE(plan.settlement[1].instructions, u"👈 A'den 200 Coins alacak"_s);
        QCOMPARE(plan.settlement[2].name, u"A"_s);
        QVERIFY(plan.settlement[2].is_me);
        QCOMPARE(plan.settlement[2].status, u"🔴 Borçlu (-500)"_s);
        QCOMPARE(plan.settlement[2].status_color, u"#ef4444"_s);
        QCOMPARE(plan.settlement[2].instructions, u"👉 B'e 300 Coins vermeli • 👉 C'e 200 Coins vermeli"_s);
    }

    // However many people share, the transfers pay every share that is owed; only the remainder of
    // the division is left over.
    void settlement_pays_every_share_data() {
        QTest::addColumn<qint64>("head_count");
        QTest::addColumn<qint64>("people");
        QTest::addColumn<qint64>("per_person");
        QTest::newRow("as many as listed") << qint64(3) << qint64(3) << qint64(333);
        // Two people without a name join the three listed ones with empty bags, and 1000 / 5 =
        // 200.
        QTest::newRow("five people, three listed") << qint64(5) << qint64(5) << qint64(200);
        // The head count is raised to the number of listed people, so 1 and 0 both end up dividing
        // by 3: 1000 / 3 = 333, with 1 left over.
        QTest::newRow("fewer than listed: all listed share") << qint64(1) << qint64(3) << qint64(333);
        QTest::newRow("no head count") << qint64(0) << qint64(3) << qint64(333);
    }
    void settlement_pays_every_share() {
        QFETCH(qint64, head_count);
        QFETCH(qint64, people);
        QFETCH(qint64, per_person);
        // All the money lies with A, so every other person is owed a full share and the debts all
        // run one way.
        const SharePlan p = plan_share(inputs({}, {{u"A"_s, 1000, 0, true}, {u"B"_s, 0, 0}, {u"C"_s, 0, 0}}),
                                       u"A"_s, head_count);
        QCOMPARE(p.member_count, people);
        QCOMPARE(p.per_person, per_person);
        QCOMPARE(p.settlement.size(), people);
        QCOMPARE(p.member_bags.size(), people);
        qint64 paid = 0, owed = 0;
        for (const SettlementTransfer& t : p.transfers)
            paid += t.amount;
        // Only bags below the share count as owed. For three people that is 333 + 333 = 666, while
        // A is 667 above the share; the odd coin stays with A and is not handed out.
        for (const auto& [name, bag] : p.member_bags)
            if (bag < p.per_person) owed += p.per_person - bag;
        QCOMPARE(paid, owed);
        QCOMPARE(p.grand_pool - p.per_person * people, p.grand_pool % people); // only the remainder stays
        // Placeholder people follow the three listed rows, so the first of them is at index 3.
        // They get transfers like anyone else and must not be taken for the player.
        if (people > 3) {
            QCOMPARE(p.settlement[3].name, unlisted_person(1));
            QCOMPARE(p.settlement[3].instructions, u"👈 A'den 200 Coins alacak"_s);
            QVERIFY(!p.settlement[3].is_me);
        }
    }

    void settlement_balances_a_lone_player_orders_equal_debts_and_finds_the_renamed_me() {
        {
            // The single person holds the whole pool of 1000, which is also the share, so the
            // balance is 0 and nothing is to be paid.
            const SharePlan p = plan_share(inputs({{u"X"_s, 1, 1000}}, {}), u"A"_s, 1);
            QCOMPARE(p.settlement.size(), 1);
            QCOMPARE(p.settlement[0].status, u"⚪ Dengeli (0)"_s);
            QCOMPARE(p.settlement[0].instructions, u"✅ Bakiye eşitlendi."_s);
        }
        {
            // Empty input and a head count of 0 still give one row for the player, so the division
            // has at least one person to divide by.
            const SharePlan p = plan_share({}, u"Kaan"_s, 0);
            QCOMPARE(p.grand_pool, qint64(0));
            QCOMPARE(p.settlement.size(), 1);
            QCOMPARE(p.settlement[0].name, u"Kaan"_s);
            QVERIFY(p.settlement[0].is_me);
        }
        // Equal debts: the one higher in the table gives first.
        QCOMPARE(calculate_settlement_transfers({{u"B"_s, 50}, {u"C"_s, 50}, {u"D"_s, -100}}),
                 (QList<SettlementTransfer>{{u"B"_s, u"D"_s, 50}, {u"C"_s, u"D"_s, 50}}));
        // The player's row holds the items, whatever the name the window goes by now.
        const SharePlan q = plan_share(
            inputs({{u"X"_s, 1, 100}}, {{u"Kaan"_s, 10, 0, true}, {u"Ali"_s, 5, 0}}), u"KaanYeni"_s, 2);
        // The items' 100 go to the row flagged as the player, 10 + 100 = 110, though its name
        // differs from the one passed in. No third row appears for "KaanYeni", which would have
        // split the player in two.
        QCOMPARE(q.member_bags, (Balances{{u"Kaan"_s, 110}, {u"Ali"_s, 5}}));
        QVERIFY(q.settlement[0].is_me && !q.settlement[1].is_me);
    }

    // What the store gives, with the share tab's typed amounts in place of its own.
    void share_inputs_take_overrides() {
        const QVariantList items{
            QVariantMap{{u"item_name"_s, u"Opal"_s}, {u"quantity"_s, 3}, {u"unit_price"_s, 300}},
            QVariantMap{{u"item_name"_s, u"Relic"_s}, {u"quantity"_s, 1}, {u"unit_price"_s, 1000}},
            QVariantMap{{u"item_name"_s, u"Rag"_s}, {u"quantity"_s, 2}, {u"unit_price"_s, 7}}};
        const QVariantList members{
            QVariantMap{
                {u"name"_s, u"Kaan"_s}, {u"is_me"_s, true}, {u"trash_count"_s, 1}, {u"trash_value"_s, 10}},
            QVariantMap{
                {u"name"_s, u"Ali"_s}, {u"is_me"_s, false}, {u"trash_count"_s, 4}, {u"trash_value"_s, 40}}};
        const QVariantMap coins{{u"Kaan"_s, 500}, {u"Ali"_s, 700}};
        ShareOverrides typed;
        typed.item_prices.insert(u"Relic"_s, 2000);
        typed.ground.insert(u"Ali"_s, 0);
        // Precedence under test: a typed amount beats a configured price, which beats the store's
        // figure. Opal has a configured 0, Relic only a typed price, and Rag a configured text
        // that cannot serve as a number.
        const ShareInputs in =
            share_inputs(items, members, coins, QVariantMap{{u"Opal"_s, 0}, {u"Rag"_s, u"yok"_s}}, typed);
        QCOMPARE(in.items.size(), 3);
        QCOMPARE(in.items[0].reference, qint64(0)); // a configured 0 is the reference
        QCOMPARE(in.items[0].total, qint64(0));
        QCOMPARE(in.items[1].reference, qint64(1000));
        // The typed price replaces the one used for the total but leaves the reference, so the two
        // can be told apart.
        QCOMPARE(in.items[1].price, qint64(2000));
        QCOMPARE(in.items[1].total, qint64(2000));
        QCOMPARE(in.items[2].reference, qint64(7)); // a configured text is no price
        QCOMPARE(in.members[0].ground, qint64(500));
        QCOMPARE(in.members[1].trash, qint64(40));
        QCOMPARE(in.members[1].ground, qint64(0)); // a typed 0 wins
        const SharePlan p = plan_share(in, u"Kaan"_s, 2);
        // Items 0 + 2000 + 2 x 7 = 2014, trash 10 + 40 = 50, ground 500 + 0 = 500. Ali's stored
        // 700 must not enter, since a typed 0 stands in its place.
        QCOMPARE(p.items_total, qint64(2014));
        QCOMPARE(p.trash_total, qint64(50));
        QCOMPARE(p.ground_total, qint64(500));
        QCOMPARE(p.grand_pool, qint64(2564));
    }

    void crash_timestamp_adds_microseconds_only_when_there_are_any() {
        QCOMPARE(crash_timestamp(QDateTime(QDate(2024, 5, 1), QTime(21, 7, 33))), u"2024-05-01 21:07:33"_s);
        // 123 milliseconds are written as six digits; a time on the full second gets no fraction
        // at all.
        QCOMPARE(crash_timestamp(QDateTime(QDate(2024, 5, 1), QTime(21, 7, 33, 123))),
                 u"2024-05-01 21:07:33.123000"_s);
    }

    void exception_hook_logs_into_the_current_data_folder_and_forwards_every_error() {
        QTemporaryDir dir;
        config::set_data_dir(dir.path());
        // With the clock held, the timestamps in the log can be compared as exact text.
        HeldClock clock(QDateTime(QDate(2024, 5, 1), QTime(21, 7, 33)));
        QStringList forwarded;
        // Setting a handler returns the former one, which is kept so that it can be put back. This
        // one records the type and value and leaves out the trace.
        const DefaultHandler prev = set_default_handler(
            [&](const QString& t, const QString& v, const QString&) { forwarded << t + u"|"_s + v; });
        StdoutCatcher out;
        exception_hook(u"ValueError"_s, u"kötü değer"_s, u"  frame 1\n"_s);
        exception_hook(u"KeyError"_s, u"x"_s, QString());
        // Taken before the checks, because QtTest reports on stdout and a failure message would
        // otherwise vanish into the catcher's file.
        const QString printed = out.text();
        set_default_handler(prev);

        QVERIFY(printed.startsWith(u"KRİTİK HATA:   frame 1\nValueError: kötü değer\n\n"_s));
        QCOMPARE(forwarded, (QStringList{u"ValueError|kötü değer"_s, u"KeyError|x"_s}));
        // A record is a blank line, the stamp, the trace if there is one, then type and value. The
        // second call has an empty trace, so its type follows the stamp directly. The log is
        // appended to, so both records stand in order.
        QCOMPARE(read_all(QDir(dir.path()).filePath(u"farm_crash_error.log"_s)),
                 u"\n[2024-05-01 21:07:33]   frame 1\nValueError: kötü değer\n\n"
                 u"\n[2024-05-01 21:07:33] KeyError: x\n\n"_s);

        // The next record follows the data folder.
        QTemporaryDir other;
        // The log's path is worked out at each write and not kept from the first one, so switching
        // folders takes effect at once.
        config::set_data_dir(other.path());
        log_worker_error(u"motor durdu"_s);
        QCOMPARE(read_all(QDir(other.path()).filePath(u"farm_crash_error.log"_s)),
                 u"[2024-05-01 21:07:33] WorkerThread Hatası: motor durdu\n"_s);

        // A folder that does not exist is not made; the report still goes out.
        config::set_data_dir(dir.path() + u"/yok"_s);
        forwarded.clear();
        // The return value is dropped on purpose of the flow: prev still holds the original
        // handler and is restored below.
        set_default_handler([&](const QString& t, const QString&, const QString&) { forwarded << t; });
        StdoutCatcher again;
        exception_hook(u"OSError"_s, u"disk"_s, QString());
        QVERIFY(again.text().contains(u"KRİTİK HATA: OSError: disk"_s));
        set_default_handler(prev);
        QCOMPARE(forwarded, QStringList{u"OSError"_s});
        // The log write has nowhere to go, yet printing and forwarding went ahead; logging must
        // not make the folder as a side effect.
        QVERIFY(!QFileInfo::exists(dir.path() + u"/yok"_s));
        config::set_data_dir(QString());
    }

    // Records written at once from many threads come out whole, one after the other.
    void concurrent_crash_log_writes_never_interleave() {
        QTemporaryDir dir;
        config::set_data_dir(dir.path());
        // Long records make a write that is split or mixed with another easy to spot.
        const QString line = QString(2000, QLatin1Char('x'));
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                // Failures are counted in an atomic and checked after the join, since a QtTest
                // check inside the lambda would leave only the lambda and not the test.
                for (int i = 0; i < 25; ++i)
                    if (!log_handle_event_error(line)) ++failed;
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(failed.load(), 0);
        const QString text = read_all(crash_log_path());
        const QStringList records = text.split(u"] handle_event Hatası:\n"_s);
        // 8 threads x 25 records = 200 markers, and splitting at 200 markers gives 201 pieces. The
        // first piece is just the stamp before the first marker, so the loop starts at 1.
        QCOMPARE(records.size(), 201);
        for (qsizetype i = 1; i < records.size(); ++i)
            QVERIFY(records[i].startsWith(line + u"\n"_s));
        config::set_data_dir(QString());
    }

    void payload_without_a_session_has_every_key_and_a_null_id() {
        LiveState s;
        s.counters.my_drops_count = 2;
        s.counters.trash_my_count = 1;
        s.counters.party_drops_count = 3;
        s.counters.my_drops_value = 10;
        s.counters.trash_party_value = 5;
        s.last_timer_str = u"00:12:00"_s;
        s.share_members_count = 0;
        s.party_members = {u"Ali"_s};
        // A null store is allowed when there is no session; the figures then come from the
        // counters alone. The time is passed in, so no clock needs holding here.
        const QVariant p = build_live_payload(s, nullptr, 1000.0);
        // The order of the keys is compared as well as their presence, because the map keeps
        // insertion order and the JSON text follows it.
        QCOMPARE(keys_of(p), (QStringList{u"session_id"_s, u"is_active"_s, u"timer_str"_s, u"total_coins"_s,
                                          u"total_drops"_s, u"my_drops"_s, u"party_drops"_s, u"total_value"_s,
                                          u"last_drop"_s, u"party_members"_s, u"drops"_s, u"party_summary"_s,
                                          u"party_matrix"_s, u"member_coins"_s, u"share_data"_s}));
        // An invalid value stands for the missing session and is what the JSON writer turns into
        // null below.
        QVERIFY(!field(p, u"session_id"_s).isValid());
        // Trash counts as a drop: 2 + 1 = 3 own, and with the party's 3 the total is 6. The values
        // add up alike: 10 + 5 = 15.
        QCOMPARE(field(p, u"my_drops"_s).toLongLong(), 3);
        QCOMPARE(field(p, u"total_drops"_s).toLongLong(), 6);
        QCOMPARE(field(p, u"total_value"_s).toLongLong(), 15);
        QCOMPARE(field(p, u"timer_str"_s).toString(), u"00:12:00"_s);
        QVERIFY(field(p, u"drops"_s).toList().isEmpty());
        const QVariant share = field(p, u"share_data"_s);
        QCOMPARE(keys_of(share),
                 (QStringList{u"total_pool"_s, u"per_person"_s, u"members_count"_s, u"items"_s,
                              u"items_total"_s, u"trash_total"_s, u"ground_total"_s}));
        // The head count of 0 set above comes out as 1, so the per-person share has a divisor.
        QCOMPARE(field(share, u"members_count"_s).toLongLong(), 1);
        QVERIFY(core::write_json(p, {.indent = -1}).startsWith("{\"session_id\": null,"));
    }

    void payload_of_a_session_prices_drops_and_shares_and_reports_a_failing_store() {
        QTemporaryDir dir;
        config::set_data_dir(dir.path());
        FailingStore db(u"lootwatch.db"_s);
        const auto id = db.start_new_session();
        // Books one drop with its price per piece; whether it is the player's follows from the
        // name, so the rows cannot contradict themselves.
        const auto book = [&](const QString& item, qint64 qty, const QString& who, qint64 unit, int trash) {
            database::DropBooking d;
            d.quantity = qty;
            d.party_member = who;
            d.is_me = who == u"Kaan"_s;
            d.estimated_value = unit;
            d.is_filtered = trash;
            db.add_drop(id, item, d);
        };
        book(u"Opal"_s, 2, u"Kaan"_s, 500, 0);
        book(u"Crystal"_s, 1, u"Ali"_s, 300, 0);
        book(u"Rag"_s, 4, u"Ali"_s, 10, 1);
        db.add_coin(id, 700, u"Ali"_s, false);

        LiveState s;
        s.session_id = id;
        s.my_name = u"Kaan"_s;
        s.party_members = {u"Ali"_s};
        // A configured 0 is treated in two ways: the drop list ignores it and keeps the store's
        // price, whereas share_inputs takes it as the reference price. Crystal's typed 111 settles
        // its share price here.
        s.item_prices = {{u"Opal"_s, 900}, {u"Crystal"_s, 0}};
        s.share_overrides.item_prices = {{u"Crystal"_s, 111}};
        s.share_members_count = 2;
        s.is_active = true;
        s.start_time = 1000.0;
        s.counters.my_drops_count = 1; // smaller than the store's figures: the list wins
        // 3725.4 seconds after the start shows as 01:02:05; the fraction is cut.
        const QVariant p = build_live_payload(s, &db, 1000.0 + 3725.4);
        QCOMPARE(field(p, u"timer_str"_s).toString(), u"01:02:05"_s);

        QHash<QString, core::OrderedMap> drops;
        for (const QVariant& d : field(p, u"drops"_s).toList()) {
            const auto m = d.value<core::OrderedMap>();
            QCOMPARE(m.keys(), (QStringList{u"name"_s, u"qty"_s, u"breakdown"_s, u"unit_price"_s,
                                            u"total_value"_s, u"last_seen"_s, u"is_trash"_s}));
            // Keyed by name so that the checks do not depend on the order in which the list comes;
            // the size check below would expose two rows with one name.
            drops.insert(m.value(u"name"_s).toString(), m);
        }
        QCOMPARE(drops.size(), 3);
        QCOMPARE(drops[u"Opal"_s].value(u"unit_price"_s).toLongLong(), 900); // a configured price above 0
        QCOMPARE(drops[u"Opal"_s].value(u"total_value"_s).toLongLong(), 1800);
        QCOMPARE(drops[u"Crystal"_s].value(u"unit_price"_s).toLongLong(), 300); // 0 does not override
        QVERIFY(drops[u"Rag"_s].value(u"is_trash"_s).toBool());
        // 2 Opal + 1 Crystal + 4 Rag = 7, trash included, taken from the booked drops and not from
        // the counter of 1.
        QCOMPARE(field(p, u"total_drops"_s).toLongLong(), 7);
        // The drop list values Crystal at the store's 300, not at the typed 111: typed prices
        // affect the share figures alone.
        QCOMPARE(field(p, u"total_value"_s).toLongLong(), 1800 + 300 + 40);
        QCOMPARE(field(p, u"member_coins"_s).toMap().value(u"Ali"_s).toLongLong(), 700);

        const QVariant share = field(p, u"share_data"_s);
        QHash<QString, qint64> price;
        for (const QVariant& i : field(share, u"items"_s).toList()) {
            const auto m = i.value<core::OrderedMap>();
            price.insert(m.value(u"name"_s).toString(), m.value(u"unit_price"_s).toLongLong());
        }
        QCOMPARE(price.value(u"Opal"_s), qint64(900));    // the setting
        QCOMPARE(price.value(u"Crystal"_s), qint64(111)); // the share tab's typed price
        QVERIFY(!price.contains(u"Rag"_s));               // trash is not shared
        // The share tab's pool: items, Ali's trash money (4 x 10) and the coins Ali picked up.
        QCOMPARE(field(share, u"items_total"_s).toLongLong(), 1800 + 111);
        QCOMPARE(field(share, u"trash_total"_s).toLongLong(), 40);
        QCOMPARE(field(share, u"ground_total"_s).toLongLong(), 700);
        QCOMPARE(field(share, u"total_pool"_s).toLongLong(), 1800 + 111 + 40 + 700);
        // Whole-number division: 2651 / 2 = 1325, and the odd coin is not shared.
        QCOMPARE(field(share, u"per_person"_s).toLongLong(), (1800 + 111 + 40 + 700) / 2);

        db.fail = true;
        // A store that throws does not let the exception out: the payload shrinks to the error
        // text and the timer. The time equals start_time, hence 00:00:00.
        const QVariant err = build_live_payload(s, &db, 1000.0);
        QCOMPARE(keys_of(err), (QStringList{u"error"_s, u"timer_str"_s}));
        QCOMPARE(field(err, u"error"_s).toString(), u"okunamadı"_s);
        QCOMPARE(field(err, u"timer_str"_s).toString(), u"00:00:00"_s);
        config::set_data_dir(QString());
    }
};

// Runs on a QCoreApplication, so these tests need no display or platform plugin.
QTEST_GUILESS_MAIN(LogicTest)
#include "test_logic.moc"
