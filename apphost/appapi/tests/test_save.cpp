/*
 * Runs app::send against a ServiceApp shell and checks what an accepted write, a refused write, a
 * silent apply and a throwing tab refresh do to the shell. Each case builds its own shell, and
 * message boxes are recorded instead of being read off the screen.
 */
#include "appapi/save.h"
#include "testsupport/service_app.h"
#include "widgets/messages.h"

#include <QtTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

class SaveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void applied_answer_renders_and_refusal_keeps_state() {
        testsupport::ServiceApp shell;
        QVERIFY2(shell.ok(), qPrintable(shell.open_error));
        widgets::MessageRecorder boxes;
        const QVariantMap body{{u"name"_s, u"Satıcı1"_s}, {u"server_name"_s, u"Atlas"_s}, {u"cash_coins"_s, 0}};

        const auto first = app::send(shell, u"Kayıt Hatası"_s, u"POST"_s, u"/api/merchant-chars"_s, body, u"ok"_s);
        QVERIFY(first.has_value());
        QCOMPARE(shell.renders, 1);
        // The state is replaced by the whole answer, not merged with it.
        QCOMPARE(shell.state, *first);
        QCOMPARE(boxes.boxes.size(), 0);

        // The same name on the same server is refused: a warning with the operation's title, no render.
        const QVariantMap before = shell.state;
        // No success text is passed here, and the body repeats the first one, so name and server
        // collide.
        const auto again = app::send(shell, u"Kayıt Hatası"_s, u"POST"_s, u"/api/merchant-chars"_s, body);
        QVERIFY(!again.has_value());
        QCOMPARE(shell.renders, 1);
        QCOMPARE(shell.state, before);
        QCOMPARE(boxes.count(widgets::MsgKind::Warning), 1);
        QCOMPARE(boxes.last()->title, u"Kayıt Hatası"_s);
    }

    void silent_answer_moves_the_synced_version_only() {
        testsupport::ServiceApp shell;
        QVERIFY(shell.ok());
        const auto answer = app::send(shell, u"Hata"_s, u"POST"_s, u"/api/merchant-chars"_s,
                                      {{u"name"_s, u"A"_s}, {u"server_name"_s, u"Atlas"_s}}, QString(),
                                      app::Apply::silently);
        QVERIFY(answer.has_value());
        // With Apply::silently the answer reaches the shell through last_synced_version alone, so
        // nothing is redrawn.
        QCOMPARE(shell.renders, 0);
        QCOMPARE(shell.last_synced_version, answer->value(u"state_version"_s).toLongLong());
    }

    void failing_render_is_reported_not_refused() {
        testsupport::ServiceApp shell;
        QVERIFY(shell.ok());
        widgets::MessageRecorder boxes;
        // The hook throws during the refresh, when the service has already accepted the record.
        shell.tabs_refresh.append([] { throw std::runtime_error("boom"); });
        const auto answer = app::send(shell, u"Hata"_s, u"POST"_s, u"/api/merchant-chars"_s,
                                      {{u"name"_s, u"B"_s}, {u"server_name"_s, u"Atlas"_s}});
        // The answer is still returned, since a caller that saw a refusal might save the same
        // record twice.
        QVERIFY(answer.has_value());
        QCOMPARE(boxes.count(widgets::MsgKind::Warning), 0);
        QCOMPARE(shell.calls_of(u"report_error"_s).size(), 1);
    }
};

QTEST_MAIN(SaveTest)
#include "test_save.moc"
