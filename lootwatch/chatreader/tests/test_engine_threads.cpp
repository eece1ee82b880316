// The real engine's reading threads and the model they share for doubtful amounts, run under the
// thread checker as well: small coin lines, whose digits the first model is least sure of.
#include "chat_corpus.h"

#include "chatreader/scanner.h"

#include "core/records.h"

#include <QPainter>
#include <QtTest>

#include <opencv2/core.hpp>

#include <set>

using namespace Qt::StringLiterals;
using namespace chatreader;

class EngineThreadsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // OpenCV's own worker pool is none of ours, and the thread checker cannot see its locks.
    void initTestCase() { cv::setNumThreads(0); }

    // Frames of eight pick-ups read one after the other by the same engine, its readers and the
    // second model loaded beside them: every amount booked is one a line holds, and most are booked.
    void doubtful_amounts_read_again_on_the_shared_model_book_no_wrong_amount() {
        ScannerOptions options;
        options.user_name = corpus::kPlayer;
        ChatScanner scanner(options);
        if (!scanner.has_ocr_engine()) QFAIL(qPrintable(scanner.ocr_engine_error()));
        const QColor gold(255, 214, 74);
        std::set<qint64> drawn;
        int lines = 0, booked = 0;
        for (quint32 frame = 0; frame < 4; ++frame) {
            QList<corpus::Line> chat;
            for (int i = 0; i < 8; ++i) {
                const qint64 amount = 1000 + qint64(frame * 8 + quint32(i)) * 987'653 % 9'000'000;
                drawn.insert(amount);
                const QString grouped = QLocale(QLocale::English).toString(amount);
                corpus::Line line;
                line.text = i % 2 ? u"+%1 Coins"_s.arg(grouped) : u"You picked up %1 Coins"_s.arg(grouped);
                line.color = gold;
                line.pixel_size = 10 + i % 3;
                chat.append(line);
            }
            lines += int(chat.size());
            scanner.reset_state();
            for (const auto& e : scanner.scan_frame(corpus::to_bgr(corpus::render(chat, 90 + frame)), true)) {
                if (core::text(e, ev::type) != u"COIN"_s) continue;
                ++booked;
                QVERIFY2(drawn.count(core::integer(e, ev::amount)) == 1,
                         qPrintable(QString::number(core::integer(e, ev::amount))));
            }
        }
        QVERIFY2(booked * 2 >= lines, qPrintable(u"%1 of %2"_s.arg(booked).arg(lines)));
    }

    // A new line arrives below and the others move up by a line over a box that does not change:
    // the lines shown before are taken from the frame before, and the frame reads as a fresh engine
    // reads it, every line at its new place. A changed frame reads again; the same line twice in a
    // frame is read once.
    void lines_of_the_same_pixels_are_not_read_again() {
        const auto platform = make_tesseract_platform();
        const std::unique_ptr<OcrEngine> engine = choose_ocr_engine(*platform);
        const std::unique_ptr<OcrEngine> fresh = choose_ocr_engine(*platform);
        QVERIFY(engine && fresh);
        QStringList chat;
        for (int i = 0; i < 7; ++i)
            chat << u"You picked up %1 Coins"_s.arg(QLocale(QLocale::English).toString(1250 + i * 4321));
        chat << chat.last();
        // Capitals tall enough to be read as they are: a line's pixels then stand alike on every row.
        constexpr int kPitch = 44, kPixels = 34;
        const auto frame = [&](int first, int count, QColor box) {
            QImage img(620, kPitch * 6 + 40, QImage::Format_RGB32);
            img.fill(box);
            QPainter p(&img);
            QFont font(u"DejaVu Sans"_s);
            font.setPixelSize(kPixels);
            p.setFont(font);
            for (int i = 0; i < count; ++i) {
                const int base = 20 + i * kPitch + kPixels;
                p.setPen(Qt::black);
                p.drawText(7, base + 1, chat.at(first + i));
                p.setPen(QColor(255, 214, 74));
                p.drawText(6, base, chat.at(first + i));
            }
            p.end();
            return corpus::to_bgr(img);
        };
        const auto same = [](const QList<OcrLine>& a, const QList<OcrLine>& b) {
            if (a.size() != b.size()) return false;
            for (qsizetype i = 0; i < a.size(); ++i)
                if (a.at(i).text != b.at(i).text || a.at(i).y != b.at(i).y || a.at(i).left != b.at(i).left ||
                    a.at(i).right != b.at(i).right || a.at(i).row != b.at(i).row)
                    return false;
            return true;
        };
        const QColor box(20, 22, 30);
        read_frame_lines(*engine, frame(0, 6, box), true);
        QCOMPARE(engine->lines_reused(), 0);
        const cv::Mat moved = frame(1, 6, box);
        const QList<OcrLine> read = read_frame_lines(*engine, moved, true);
        QCOMPARE(engine->lines_reused(), 5);
        QVERIFY(same(read, read_frame_lines(*fresh, moved, true)));
        QCOMPARE(read.size(), 6);
        QVERIFY2(read.last().text.contains(u"27,176"_s), qPrintable(read.last().text));
        const cv::Mat lighter = frame(1, 6, QColor(24, 26, 34));
        QVERIFY(same(read_frame_lines(*engine, lighter, true), read_frame_lines(*fresh, lighter, true)));
        QCOMPARE(engine->lines_reused(), 0);
        const cv::Mat twice = frame(2, 6, QColor(28, 30, 38));
        const QList<OcrLine> both = read_frame_lines(*engine, twice, true);
        QCOMPARE(engine->lines_reused(), 1);
        QVERIFY(same(both, read_frame_lines(*fresh, twice, true)));
        QCOMPARE(both.size(), 6);
        QCOMPARE(both.at(5).text, both.at(4).text);
        QCOMPARE(both.at(5).row - both.at(4).row, double(kPitch));
    }
};

QTEST_MAIN(EngineThreadsTest)
#include "test_engine_threads.moc"
