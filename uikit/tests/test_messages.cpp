/*
 * Checks the replaceable layer behind message boxes, file choosers and dialogs, and the width that
 * boxes need for their titles. The first test swaps handlers in and out and ends with no message
 * handler installed. The title tests set the application's display name first, because the shown
 * title and its width depend on it. The last one lets a real modal box open and closes it from a
 * timer.
 */
#include "uikit/messages.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

class MessagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recorder_answers_and_restores() {
        {
            // The constructor's value answers once the list is used up: with one true queued, the
            // first question gets true and the second false.
            uikit::MessageRecorder rec(false);
            rec.answers = {true};
            uikit::warning(nullptr, u"Eksik Bilgi"_s, u"İtem adı boş olamaz."_s);
            QVERIFY(uikit::question(nullptr, u"Sil"_s, u"Emin misiniz?"_s));
            QVERIFY(!uikit::question(nullptr, u"Sil"_s, u"Emin misiniz?"_s));
            QCOMPARE(rec.boxes.size(), 3);
            QCOMPARE(rec.count(uikit::MsgKind::Warning), 1);
            QCOMPARE(rec.boxes.first().title, u"Eksik Bilgi"_s);
            // File answers are used up the same way, but an exhausted list gives an empty name, as
            // a cancelled chooser does. Both requests are still recorded.
            rec.file_answers = {u"/tmp/a.png"_s};
            QCOMPARE(uikit::get_open_file_name(nullptr, u"Seç"_s, QString(), u"*.png"_s), u"/tmp/a.png"_s);
            QCOMPARE(uikit::get_open_file_name(nullptr, u"Seç"_s, QString(), u"*.png"_s), QString());
            QCOMPARE(rec.file_requests.size(), 2);
            {
                // Recorders nest: the newest takes the boxes, and the end of its scope puts the
                // outer one back, so the next box brings `rec` from 3 to 4.
                uikit::MessageRecorder inner(true);
                QVERIFY(uikit::question(nullptr, u"x"_s, u"y"_s));
                QCOMPARE(rec.boxes.size(), 3); // the inner recorder took it
            }
            uikit::information(nullptr, u"Tamam"_s, u"ok"_s);
            QCOMPARE(rec.boxes.size(), 4);
        }
        {
            // Stands in for running the dialog: accept() sets the result without anything being
            // shown, so the test does not wait for a user.
            auto prev_dialog = uikit::set_dialog_handler([](QDialog* d) {
                d->accept();
                return d->result();
            });
            QDialog dlg;
            QCOMPARE(uikit::exec_dialog(&dlg), int(QDialog::Accepted));
            uikit::set_dialog_handler(prev_dialog);
        }
        // No recorder left installed: restore leaves the default handler (not exercised: it would block).
        auto prev = uikit::set_message_handler(uikit::MsgHandler());
        // Setting a handler returns the one before it; an empty one shows that both recorders
        // restored what they had found.
        QVERIFY(!prev);
    }

    // Qt puts the display name after a title; the desk's own title already ends with it.
    void title_names_the_program_once_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a box gets the name after its title") << u"Başarılı"_s << u"Başarılı — Tolvane"_s;
        QTest::newRow("a title ending with the name keeps it once")
            << u"Tüccar Masası — Tolvane"_s << u"Tüccar Masası — Tolvane"_s;
        QTest::newRow("no title shows the name") << QString() << u"Tolvane"_s;
    }
    void title_names_the_program_once() {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        // The display name belongs to the whole application, so the earlier one is put back for
        // the tests that follow.
        const QString before = QGuiApplication::applicationDisplayName();
        QGuiApplication::setApplicationDisplayName(u"Tolvane"_s);
        QCOMPARE(uikit::shown_title(title), shown);
        QGuiApplication::setApplicationDisplayName(before);
    }

    // A small box was as wide as its text, so the window manager cut its title ("Başarıl…olvane").
    void small_box_is_wide_enough_for_its_title_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("success") << u"Başarılı"_s << u"Kaydedildi."_s;
        QTest::newRow("missing price") << u"Eksik Fiyat"_s << u"Fiyat girin."_s;
        QTest::newRow("long title") << u"Fiyat Arşivi Kaydı Silinemedi"_s << u"Hata."_s;
    }
    void small_box_is_wide_enough_for_its_title() {
        QFETCH(QString, title);
        QFETCH(QString, text);
        QGuiApplication::setApplicationDisplayName(u"Tolvane"_s);
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok);
        // Called before show(), so the box opens at its final width. "Kaydedildi." alone would
        // make it narrower than its title.
        uikit::fit_title(box);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY2(box.width() >= uikit::title_bar_width(title),
                 qPrintable(u"%1 < %2"_s.arg(box.width()).arg(uikit::title_bar_width(title))));
        // Checks the measure itself: a title_bar_width() that returned too little would let the
        // comparison above pass for a box that is still too narrow. It must exceed the full
        // title's text in the box's font.
        QVERIFY(uikit::title_bar_width(title) >
                QFontMetrics(box.font()).horizontalAdvance(title + u" — Tolvane"_s));
    }

    // The seam's own boxes (no handler installed) get the same width.
    void seam_box_is_wide_enough_for_its_title() {
        QGuiApplication::setApplicationDisplayName(u"Tolvane"_s);
        int width = 0;
        QString shown;
        // Queued before the box opens, because information() returns only once the box is closed;
        // the timer fires in the box's own event loop.
        QTimer::singleShot(0, this, [&] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box);
            width = box->width();
            shown = box->windowTitle();
            box->close();
        });
        uikit::information(nullptr, u"Başarılı"_s, u"Tamam."_s);
        // windowTitle() gives the title as it was set, without the display name, which is added
        // only for the window shown on screen.
        QCOMPARE(shown, u"Başarılı"_s);
        QVERIFY2(width >= uikit::title_bar_width(u"Başarılı"_s), qPrintable(QString::number(width)));
    }
};

QTEST_MAIN(MessagesTest)
#include "test_messages.moc"
