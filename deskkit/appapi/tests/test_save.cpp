/*
 * Runs app::send and app::run_form against a test shell and checks what each outcome leaves
 * behind: the state, the number of renders, the boxes shown and the errors reported. Writes go to
 * the merchant-chars path, where a name already taken on the server serves as the refusal. The
 * form test replaces the dialog handler, so that code plays the user who types, accepts and
 * cancels.
 */
#include "appapi/forms.h"
#include "appapi/save.h"
#include "core/records.h"
#include "testsupport/service_app.h"
#include "uikit/messages.h"
#include "wire/paths.h"

#include <QDialog>
#include <QLineEdit>
#include <QtTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

class SaveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void applied_answer_renders_and_refusal_keeps_state() {
        testsupport::ServiceApp shell;
        QVERIFY2(shell.ok(), qPrintable(shell.open_error()));
        uikit::MessageRecorder boxes;
        const QVariantMap body{
            {u"name"_s, u"Satıcı1"_s}, {u"server_name"_s, u"Atlas"_s}, {u"cash_coins"_s, 0}};

        const auto first =
            app::send(shell, u"Kayıt Hatası"_s, u"POST"_s, u"/api/merchant-chars"_s, body, u"ok"_s);
        QVERIFY(first.has_value());
        QCOMPARE(shell.renders, 1);
        // The returned answer and the shell's state must be the same map, as callers may go on
        // with either.
        QCOMPARE(shell.state, *first);
        QCOMPARE(boxes.boxes.size(), 0);

        // The same name on the same server is refused: a warning with the operation's title, no render.
        const QVariantMap before = shell.state;
        // The body is sent unchanged, so the name from the first write is what makes the service
        // refuse it. The render count stays at 1 from that first write.
        const auto again = app::send(shell, u"Kayıt Hatası"_s, u"POST"_s, u"/api/merchant-chars"_s, body);
        QVERIFY(!again.has_value());
        QCOMPARE(shell.renders, 1);
        QCOMPARE(shell.state, before);
        QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);
        QCOMPARE(boxes.last()->title, u"Kayıt Hatası"_s);
    }

    // A refusal that quotes a name with markup shows the name as typed, never as markup.
    void refusal_quoting_markup_reads_as_written() {
        testsupport::ServiceApp shell;
        QVERIFY(shell.ok());
        // The name has to be taken before the write, so that the service refuses it and quotes it
        // in its message.
        shell.add_char(u"<b>Ali</b>"_s);
        uikit::MessageRecorder boxes;
        QVERIFY(!app::send(shell, u"Kayıt Hatası"_s, u"POST"_s, wire::paths::merchant_chars(),
                           {{u"name"_s, u"<b>Ali</b>"_s}, {u"server_name"_s, u"Atlas"_s}})
                     .has_value());
        QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);
        // The escaped form is expected in the box text: a rich text box draws &lt;b&gt; as the
        // typed <b>.
        QVERIFY2(boxes.last()->text.contains(u"&lt;b&gt;Ali&lt;/b&gt;"_s), qPrintable(boxes.last()->text));
        // Text without markup must come back untouched, with no paragraph tags around it.
        QCOMPARE(app::box_text(u"düz metin"_s), u"düz metin"_s);
    }

    void silent_answer_moves_the_synced_version_only() {
        testsupport::ServiceApp shell;
        QVERIFY(shell.ok());
        const auto answer =
            app::send(shell, u"Hata"_s, u"POST"_s, u"/api/merchant-chars"_s,
                      {{u"name"_s, u"A"_s}, {u"server_name"_s, u"Atlas"_s}}, QString(), app::Apply::silently);
        QVERIFY(answer.has_value());
        QCOMPARE(shell.renders, 0);
        // The version is compared with the one in the answer, not with a fixed number, so the test
        // does not depend on how many writes the service has counted.
        QCOMPARE(shell.last_synced_version, answer->value(u"state_version"_s).toLongLong());
    }

    void failing_render_is_reported_not_refused() {
        testsupport::ServiceApp shell;
        QVERIFY(shell.ok());
        uikit::MessageRecorder boxes;
        // The refresh throws only after the service has stored the record, which puts the failure
        // in the second stage of send().
        shell.tabs_refresh.append([] { throw std::runtime_error("boom"); });
        const auto answer = app::send(shell, u"Hata"_s, u"POST"_s, u"/api/merchant-chars"_s,
                                      {{u"name"_s, u"B"_s}, {u"server_name"_s, u"Atlas"_s}});
        // An empty result here would tell the caller that nothing was saved, and a form would open
        // again and send the same record twice.
        QVERIFY(answer.has_value());
        QCOMPARE(boxes.count(uikit::MsgKind::Warning), 0);
        QCOMPARE(shell.calls_of(u"report_error"_s).size(), 1);
    }

    // Any form can take the road: a refusal brings it back as it was left, a corrected OK saves,
    // a cancel ends it without a write.
    void form_road_reopens_until_saved_or_cancelled() {
        testsupport::ServiceApp shell;
        QVERIFY(shell.ok());
        shell.add_char(u"Ali"_s);
        uikit::MessageRecorder boxes;
        QDialog form;
        auto* name = new QLineEdit(&form);
        QStringList seen;
        // Stands in for the user. Each call first notes the text the form came up with, then types
        // the next name: "Ali" on the first run, "Veli" on the second.
        const auto prev = uikit::set_dialog_handler([&](QDialog* d) {
            seen << name->text();
            if (seen.size() == 1)
                name->setText(u"Ali"_s); // taken: refused
            else if (seen.size() == 2)
                name->setText(u"Veli"_s); // corrected
            // accept() sets the dialog's result to Accepted, which the handler returns as a modal
            // run would.
            d->accept();
            return d->result();
        });
        int resets = 0;
        // The write is built from the field at the time of the call, so the second run sends
        // "Veli" and not the text of the first.
        const auto write = [&]() -> std::optional<app::FormWrite> {
            return app::FormWrite{u"POST"_s,
                                  wire::paths::merchant_chars(),
                                  {{u"name"_s, name->text()}, {u"server_name"_s, u"Atlas"_s}},
                                  u"kaydedildi"_s,
                                  u"Karakter Ekleme Hatası"_s};
        };
        const auto saved = app::run_form(shell, form, write, [&] { ++resets; });
        QVERIFY(saved.has_value());
        // The first run starts empty; the second finds "Ali", which shows that the refusal did not
        // clear the field.
        QCOMPARE(seen, (QStringList{QString(), u"Ali"_s}));
        // One reset for each run, the first included.
        QCOMPARE(resets, 2);
        QCOMPARE(boxes.count(uikit::MsgKind::Warning), 1);
        QCOMPARE(boxes.last()->title, u"Karakter Ekleme Hatası"_s);
        // "Ali" from the setup and "Veli" from the second run; the refused attempt added nothing.
        QCOMPARE(core::list(shell.state, u"merchant_chars"_s).size(), 2);

        uikit::set_dialog_handler([](QDialog* d) {
            d->reject();
            return d->result();
        });
        const QVariantMap before = shell.state;
        // A rejected dialog ends the loop before the write is built, so the state must stay as it
        // was.
        QVERIFY(!app::run_form(shell, form, write).has_value());
        QCOMPARE(shell.state, before);
        // Puts the earlier handler back, so that later dialogs are not rejected by this one.
        uikit::set_dialog_handler(prev);
    }
};

// The class with Q_OBJECT is declared in a source file, so its moc output has to be included below
// it.
QTEST_MAIN(SaveTest)
#include "test_save.moc"
