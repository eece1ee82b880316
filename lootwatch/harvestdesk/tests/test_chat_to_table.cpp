// The whole road of issue-free farming: rendered chat images through a fake screen into the real
// scanner (Tesseract) and the worker, booked by the window, shown in the drops table.
#include "chat_corpus.h"
#include "fixture.h"

#include "core/records.h"
#include "harvestdesk/table_view.h"

#include <QLabel>
#include <QtTest>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

cv::Mat bgra(const QImage& image, const QRect& rect) {
    // On a little-endian machine ARGB32 lies in memory as blue, green, red, alpha, the channel
    // order of the default frame in Grabber.
    const QImage part = image.copy(rect).convertToFormat(QImage::Format_ARGB32);
    // Borrows the pixels of `part` without copying; the line length is passed because QImage may
    // pad its rows. The const_cast is there for the constructor's sake, nothing is written.
    const cv::Mat view(part.height(), part.width(), CV_8UC4, const_cast<uchar*>(part.constBits()),
                       size_t(part.bytesPerLine()));
    // The copy owns its pixels; `part` is freed on return and the view would point to freed
    // memory.
    return view.clone();
}

QList<corpus::Line> clean_lines(const corpus::Frame& frame) {
    QList<corpus::Line> out;
    for (const corpus::Line& l : frame.lines)
        if (l.clean) out.append(l);
    return out;
}

} // namespace

class ChatToTableTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rendered_chat_reaches_the_drops_table() {
        farmtest::Farm farm({{u"user_name"_s, corpus::kPlayer},
                             {u"party_members"_s, corpus::party()},
                             {u"slot_filter_enabled"_s, false},
                             {u"scan_interval"_s, 0.35},
                             {u"roi"_s, farmtest::region(0, 0, 600, 250)}});
        // The chat box is empty at the first look (which only primes the scanner), then shows a frame.
        const corpus::Frame& frame = corpus::frames().first();
        const QImage empty = corpus::render_empty(frame.seed);
        const QImage chat = corpus::render(clean_lines(frame), frame.seed);
        // Counts over all grabbers, so one made later does not begin with the empty chat again. It
        // is atomic because the test reads it while the scan goes on.
        auto grabs = std::make_shared<std::atomic<int>>(0);
        harvestdesk::Seams seams = farm.seams();
        seams.scanner_seams = [grabs, empty, chat] {
            auto screen = std::make_shared<farmtest::Screen>();
            screen->frame = [grabs, empty, chat](const QRect& r) {
                // The count rises before the comparison: grab 1 gives the empty box, grab 2 and
                // later ones the chat.
                return bgra(++*grabs <= 1 ? empty : chat, r);
            };
            chatreader::ScannerSeams s;
            s.make_grabber = [screen] { return std::make_unique<farmtest::Grabber>(screen); };
            return s; // the real Tesseract engine
        };
        farm.window =
            std::make_unique<harvestdesk::MainWindow>(farm.dir.path(), std::function<void()>{}, seams);
        harvestdesk::MainWindow& w = *farm.window;
        // Checked up front: without an engine the wait for rows below would run out after two
        // minutes and not tell why.
        QVERIFY2(w.scanner()->has_ocr_engine(), qPrintable(w.scanner()->ocr_engine_error()));

        w.start_session();
        QVERIFY(w.session().is_active());
        QTRY_VERIFY_WITH_TIMEOUT(farmtest::drops_model(w)->rowCount() >= 5, 120000);
        // Waited for separately, as five rows in the table do not prove that the coins have been
        // booked and shown.
        QTRY_COMPARE_WITH_TIMEOUT(farmtest::card_text(w, harvestdesk::CardsRow::Card::coin),
                                  u"13,350 Coins"_s, 30000);
        // Four grabs are one empty box and at least three looks at the same chat, so the counts
        // checked after the stop would show a line booked twice.
        QTRY_VERIFY_WITH_TIMEOUT(*grabs >= 4, 60000); // the same chat read again books nothing more
        w.stop_session();

        QMap<QString, QString> shown;
        // Keyed by the item text, so the order of rows does not matter; columns 1 and 2 are joined
        // into one value, such as "3 adet" and "Kaan x3".
        for (int r = 0; r < farmtest::drops_model(w)->rowCount(); ++r)
            shown.insert(farmtest::drops_model(w)->text(r, 0), farmtest::drops_model(w)->text(r, 1) + u" "_s +
                                                                   farmtest::drops_model(w)->text(r, 2));
        QCOMPARE(shown.value(u"📦 Chitin Shield"_s), u"3 adet Kaan x3"_s);
        QCOMPARE(shown.value(u"📦 Black Pearl"_s), u"1 adet Ahmet x1"_s);
        QCOMPARE(shown.value(u"📦 Gold Bar"_s), u"1 adet Mehmet x1"_s);
        QVERIFY(shown.contains(u"📦 Opal"_s));
        QVERIFY(shown.contains(u"📦 Crystal"_s));
        QCOMPARE(w.session().counters().my_drops_count, 3);
        QCOMPARE(w.session().counters().party_drops_count, 4);
        QVERIFY(w.session().party_members().contains(u"Ahmet"_s) &&
                w.session().party_members().contains(u"Mehmet"_s));
        QCOMPARE(w.session().counters().total_coins, 13350);
    }
};

QTEST_MAIN(ChatToTableTest)
#include "test_chat_to_table.moc"
