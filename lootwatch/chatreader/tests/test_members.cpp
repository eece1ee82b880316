// Party members read from chat by the English model: Turkish names folded to ASCII, brackets read
// as letters, and which readings the scanner takes into the party.
#include "fakes.h"

#include "chatreader/scanner.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

std::unique_ptr<ChatScanner> scanner(const ScannerOptions& options) {
    auto platform = std::make_unique<fakes::Platform>();
    ScannerSeams seams;
    seams.ocr_platform = std::move(platform);
    return std::make_unique<ChatScanner>(options, std::move(seams));
}

} // namespace

class MembersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Readings of configured or learned names resolve to them as the party writes them.
    void folded_readings_resolve_data() {
        QTest::addColumn<QString>("read");
        QTest::addColumn<QStringList>("party");
        QTest::addColumn<QStringList>("refs");
        QTest::addColumn<QString>("name");
        const QStringList none;
        const QStringList turkish{u"Müge"_s, u"Ilgın"_s, u"Tuğba"_s, u"Gökhan"_s};
        QTest::newRow("ü read as ii") << u"Miige"_s << none << turkish << u"Müge"_s;
        QTest::newRow("ı read with a stroke more") << u"ilgini"_s << none << turkish << u"Ilgın"_s;
        QTest::newRow("I read as l") << u"llgin"_s << none << turkish << u"Ilgın"_s;
        QTest::newRow("closing bracket read as j") << u"Tugbaj"_s << none << turkish << u"Tuğba"_s;
        QTest::newRow("closing bracket read as |") << u"Tugba|"_s << none << turkish << u"Tuğba"_s;
        QTest::newRow("learned member, read another way")
            << u"IIgin"_s << QStringList{u"llgin"_s} << none << u"llgin"_s;
        QTest::newRow("nobody close stays as read") << u"Zeynep"_s << none << turkish << u"Zeynep"_s;
    }
    void folded_readings_resolve() {
        QFETCH(QString, read);
        QFETCH(QStringList, party);
        QFETCH(QStringList, refs);
        QFETCH(QString, name);
        const auto [got, is_me] = SmartMemberResolver::resolve(read, u"Kaan"_s, party, refs);
        QCOMPARE(got, name);
        QVERIFY(!is_me);
    }

    // A misreading is booked as read but never joins the party; a new name does.
    void misreadings_are_not_learned_data() {
        QTest::addColumn<QStringList>("party");
        QTest::addColumn<QString>("read");
        QTest::addColumn<bool>("learned");
        QTest::newRow("bracket read as j") << QStringList{} << u"Tugbaj"_s << false;
        QTest::newRow("bracket read as )") << QStringList{} << u"Tugba)"_s << false;
        QTest::newRow("one letter off a member") << QStringList{u"Mehmet"_s} << u"Mehmot"_s << false;
        QTest::newRow("one letter off the player") << QStringList{} << u"Kaam"_s << false;
        QTest::newRow("a new member") << QStringList{u"Mehmet"_s} << u"Zeynep"_s << true;
        QTest::newRow("a name ending in l") << QStringList{} << u"Kemal"_s << true;
    }
    void misreadings_are_not_learned() {
        QFETCH(QStringList, party);
        QFETCH(QString, read);
        QFETCH(bool, learned);
        const auto s = scanner({.user_name = u"Kaan"_s, .party_members = party});
        s->find_party_member(read);
        const QStringList after = s->party_members();
        // What the resolver answered is what is learned, if anything.
        const QString answer = SmartMemberResolver::resolve(read, u"Kaan"_s, party).first;
        QCOMPARE(after.contains(answer) && !party.contains(answer), learned);
        QVERIFY(after.size() == party.size() + (learned ? 1 : 0));
    }

    // With the party configured, its names are learned as written there, whatever the reading.
    void configured_names_are_learned_as_written() {
        const auto s = scanner({.user_name = u"Kaan"_s, .ref_party_members = {u"Müge"_s, u"Tuğba"_s}});
        QCOMPARE(s->find_party_member(u"Miige"_s).first, u"Müge"_s);
        QCOMPARE(s->find_party_member(u"Tugbaj"_s).first, u"Tuğba"_s);
        QCOMPARE(s->party_members(), (QStringList{u"Müge"_s, u"Tuğba"_s}));
    }
};

QTEST_MAIN(MembersTest)
#include "test_members.moc"
