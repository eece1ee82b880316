/*
 * Runs message boxes, file choosers and dialogs through replacement handlers, so that nothing
 * waits for a user, and checks that recorders nest and that the outer one leaves no message
 * handler behind when its scope ends.
 */
#include "widgets/messages.h"

#include <QDialog>
#include <QtTest>

using namespace Qt::StringLiterals;

class MessagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recorder_answers_and_restores() {
        {
            widgets::MessageRecorder rec(false);
            rec.answers = {true};
            widgets::warning(nullptr, u"Eksik Bilgi"_s, u"İtem adı boş olamaz."_s);
            QVERIFY(widgets::question(nullptr, u"Sil"_s, u"Emin misiniz?"_s));
            // The single queued answer went to the question before, so this one falls back to the
            // false given to the constructor. The warning used up no answer.
            QVERIFY(!widgets::question(nullptr, u"Sil"_s, u"Emin misiniz?"_s));
            QCOMPARE(rec.boxes.size(), 3);
            QCOMPARE(rec.count(widgets::MsgKind::Warning), 1);
            QCOMPARE(rec.boxes.first().title, u"Eksik Bilgi"_s);
            rec.file_answers = {u"/tmp/a.png"_s};
            QCOMPARE(widgets::get_open_file_name(nullptr, u"Seç"_s, QString(), u"*.png"_s), u"/tmp/a.png"_s);
            // The one queued file name is spent, so the result is an empty string, yet the request
            // is still counted.
            QCOMPARE(widgets::get_open_file_name(nullptr, u"Seç"_s, QString(), u"*.png"_s), QString());
            QCOMPARE(rec.file_requests.size(), 2);
            {
                widgets::MessageRecorder inner(true);
                QVERIFY(widgets::question(nullptr, u"x"_s, u"y"_s));
                QCOMPARE(rec.boxes.size(), 3); // the inner recorder took it
            }
            // The inner recorder has gone out of scope, so the outer one receives boxes again.
            widgets::information(nullptr, u"Tamam"_s, u"ok"_s);
            QCOMPARE(rec.boxes.size(), 4);
        }
        {
            auto prev_dialog = widgets::set_dialog_handler([](QDialog* d) {
                d->accept();
                return d->result();
            });
            QDialog dlg;
            QCOMPARE(widgets::exec_dialog(&dlg), int(QDialog::Accepted));
            // This handler is not tied to a scope, so it is put back by hand.
            widgets::set_dialog_handler(prev_dialog);
        }
        // No recorder left installed: restore leaves the default handler (not exercised: it would block).
        auto prev = widgets::set_message_handler(widgets::MsgHandler());
        QVERIFY(!prev);
    }
};

QTEST_MAIN(MessagesTest)
#include "test_messages.moc"
