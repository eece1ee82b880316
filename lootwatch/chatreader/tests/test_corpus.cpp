// The whole road with the real Tesseract engine: rendered chat images through scan_frame to events.
#include "chat_corpus.h"

#include "chatreader/scanner.h"

#include "core/records.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

QString show(const corpus::Expected& e) {
    return e.type == ev::COIN ? u"COIN %1 %2"_s.arg(e.member).arg(e.amount)
                              : u"%1 %2 %3 x%4"_s.arg(e.type, e.member, e.item).arg(e.quantity);
}

corpus::Expected reading(const ChatEvent& e) {
    return {core::text(e, ev::type), core::text(e, ev::member), core::text(e, ev::item),
            core::integer(e, ev::amount), core::integer(e, ev::quantity, 1)};
}

bool same(const corpus::Expected& a, const corpus::Expected& b) {
    return a.type == b.type && a.member == b.member && a.item == b.item && a.amount == b.amount &&
           a.quantity == b.quantity;
}

} // namespace

class CorpusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        m_scanner = std::make_unique<ChatScanner>(
            ScannerOptions{.user_name = corpus::kPlayer, .ref_party_members = corpus::party()});
        if (!m_scanner->has_ocr_engine()) QFAIL(qPrintable(m_scanner->ocr_engine_error()));
    }

    // Every frame read whole; events compared as a multiset per frame.
    void corpus_accuracy() {
        int expected_total = 0, right = 0, extra = 0;
        QStringList clean_misses;
        for (const corpus::Frame& frame : corpus::frames()) {
            m_scanner->reset_state();
            const cv::Mat image = corpus::to_bgr(corpus::render(frame.lines, frame.seed));
            QList<corpus::Expected> got;
            for (const ChatEvent& e : m_scanner->scan_frame(image, true))
                got.append(reading(e));
            for (const corpus::Line& line : frame.lines) {
                for (const corpus::Expected& want : line.expected) {
                    ++expected_total;
                    const auto hit = std::find_if(got.begin(), got.end(), [&](const auto& g) { return same(g, want); });
                    if (hit != got.end()) {
                        ++right;
                        got.erase(hit);
                    } else {
                        qInfo().noquote() << "missed:" << show(want) << "from" << line.text;
                        if (line.clean) clean_misses << show(want);
                    }
                }
            }
            for (const corpus::Expected& g : got) {
                ++extra;
                qInfo().noquote() << "unexpected:" << show(g);
            }
        }
        const double accuracy = double(right) / double(expected_total + extra);
        qInfo().noquote() << u"corpus: %1 of %2 events right, %3 unexpected, accuracy %4 %"_s.arg(right)
                                 .arg(expected_total)
                                 .arg(extra)
                                 .arg(accuracy * 100.0, 0, 'f', 1);
        QVERIFY2(clean_misses.isEmpty(), qPrintable(clean_misses.join(u"; "_s)));
        QVERIFY2(accuracy >= 0.9, qPrintable(QString::number(accuracy)));
    }

private:
    std::unique_ptr<ChatScanner> m_scanner;
};

QTEST_MAIN(CorpusTest)
#include "test_corpus.moc"
