// The real engine's reading threads and the model they share for doubtful amounts, run under the
// thread checker as well: bitmap-font coin lines, whose digits the first model is least sure of.
#include "chat_corpus.h"

#include "chatreader/scanner.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace chatreader;

class EngineThreadsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Frames read one after the other by the same engine, its readers and the second model loaded
    // beside them: no amount that no line holds, nothing booked from a grey or channel line.
    void doubtful_amounts_read_again_on_the_shared_model_book_no_wrong_amount_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("fonts without smoothing") << int(corpus::Kind::pixel);
        QTest::newRow("bold without smoothing") << int(corpus::Kind::bold);
    }
    void doubtful_amounts_read_again_on_the_shared_model_book_no_wrong_amount() {
        QFETCH(int, kind);
        ScannerOptions options;
        options.user_name = corpus::kPlayer;
        options.ref_party_members = corpus::game_party();
        ChatScanner scanner(options);
        if (!scanner.has_ocr_engine()) QFAIL(qPrintable(scanner.ocr_engine_error()));
        corpus::Tally all;
        for (const corpus::Scene& scene : corpus::scenes(corpus::Kind(kind), 3, 4711)) {
            scanner.reset_state();
            const QList<ChatEvent> reference = corpus::exact_reading(scene, corpus::game_party());
            all.add(corpus::tally(scanner.scan_frame(scene.image, true), reference, scene.lines));
        }
        QVERIFY(all.expected > 0);
        QCOMPARE(all.wrong_amounts, 0);
        QCOMPARE(all.spurious, 0);
    }
};

QTEST_MAIN(EngineThreadsTest)
#include "test_engine_threads.moc"
