// The real engine's reading threads and the model they share for doubtful amounts, run under the
// thread checker as well: small coin lines, whose digits the first model is least sure of.
#include "chat_corpus.h"

#include "chatreader/scanner.h"

#include "core/records.h"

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
};

QTEST_MAIN(EngineThreadsTest)
#include "test_engine_threads.moc"
