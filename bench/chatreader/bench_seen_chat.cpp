// New-event detection against the chat seen so far: a chat that scrolls by one line a frame, judged
// with the memory full, alone (12 events a frame) and inside the whole scan with the real engine
// (8 rendered lines a frame, unforced). Each repetition is one frame; median and 95th percentile.
#include "chat_corpus.h"

#include "chatreader/scanner.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace chatreader;

namespace {

double percentile95(const std::vector<double>& v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0.0 : s[size_t(std::ceil(0.95 * double(s.size()))) - 1];
}

std::unique_ptr<ChatScanner> make_scanner() {
    return std::make_unique<ChatScanner>(
        ScannerOptions{.user_name = corpus::kPlayer, .ref_party_members = corpus::party()});
}

// A chat of distinct loot lines, parsed once: line i at row i.
QList<ChatRecord> chat_events(ChatScanner& s, int count) {
    const QStringList items = {QStringLiteral("Black Pearl"), QStringLiteral("Opal"),
                               QStringLiteral("Crystal"), QStringLiteral("Gold Bar"),
                               QStringLiteral("Ibex Potion")};
    QList<ChatRecord> out;
    for (int i = 0; i < count; ++i) {
        const QString line =
            i % 3 == 0   ? QStringLiteral("You picked up %1 Coins").arg(1000 + 37 * i)
            : i % 3 == 1 ? QStringLiteral("Ahmet has obtained %1 %2.").arg(1 + i % 50).arg(items.at(i % 5))
                         : QStringLiteral("You picked up %1 x %2").arg(2 + i % 60).arg(items.at((i + 2) % 5));
        ChatRecord e = *s.parse_line(line);
        e.insert(ev::raw, line);
        out.append(e);
    }
    return out;
}

// The frame of 12 lines from line `top` on.
QList<ChatRecord> window(const QList<ChatRecord>& chat, int top) {
    QList<ChatRecord> frame;
    for (int r = 0; r < 12; ++r) {
        ChatRecord e = chat.at((top + r) % chat.size());
        e.insert(ev::y, 20.0 * r);
        frame.append(e);
    }
    return frame;
}

void detection_alone(benchmark::State& state) {
    static std::unique_ptr<ChatScanner> s = make_scanner();
    static const QList<ChatRecord> chat = chat_events(*s, 4000);
    static int top = [] {
        // The memory filled first.
        int t = 0;
        while (s->seen_line_count() < SeenChat::kMaxLines)
            s->_detect_new_events(window(chat, t++));
        return t;
    }();
    qint64 booked = 0;
    for (auto _ : state)
        booked += s->_detect_new_events(window(chat, top++)).size();
    state.counters["booked"] = double(booked) / double(state.iterations());
    state.counters["remembered"] = double(s->seen_line_count());
}

// The corpus lines as one chat, eight of them a frame, one line further each frame.
void scrolling_scan(benchmark::State& state) {
    static std::unique_ptr<ChatScanner> s = make_scanner();
    static std::vector<cv::Mat> images = [] {
        QList<corpus::Line> chat;
        for (const corpus::Frame& f : corpus::frames())
            chat += f.lines;
        std::vector<cv::Mat> out;
        for (int top = 0; top + 8 <= chat.size(); ++top)
            out.push_back(corpus::to_bgr(corpus::render(chat.mid(top, 8), quint32(top + 1))));
        return out;
    }();
    static size_t k = 0;
    qint64 booked = 0;
    for (auto _ : state)
        booked += s->scan_frame(images[k++ % images.size()]).size();
    state.counters["booked"] = double(booked) / double(state.iterations());
}

void per_frame(benchmark::internal::Benchmark* b, int repetitions) {
    b->Iterations(1)
        ->Repetitions(repetitions)
        ->ComputeStatistics("p95", percentile95)
        ->ReportAggregatesOnly()
        ->UseRealTime();
}

} // namespace

BENCHMARK(detection_alone)
    ->Apply([](benchmark::internal::Benchmark* b) { per_frame(b, 600); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(scrolling_scan)
    ->Apply([](benchmark::internal::Benchmark* b) { per_frame(b, 60); })
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    if (!make_scanner()->has_ocr_engine()) {
        std::fprintf(stderr, "OCR motoru yok\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
