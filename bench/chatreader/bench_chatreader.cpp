// scan_frame with the real engine on a 600 x 250 chat region of 8 lines, and on an empty region,
// bare and with the chat box's frame caught around and across them.
// Each repetition is one frame; median and 95th percentile are printed per benchmark.
#include "chat_corpus.h"

#include "chatreader/scanner.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

using namespace chatreader;

namespace {

// One scanner per number of reading threads (0: the default for this machine).
ChatScanner& scanner(int workers = 0) {
    static std::map<int, std::unique_ptr<ChatScanner>> scanners;
    auto& s = scanners[workers];
    if (!s) {
        ScannerSeams seams;
        seams.ocr_platform = make_tesseract_platform(workers);
        s = std::make_unique<ChatScanner>(
            ScannerOptions{.user_name = corpus::kPlayer, .ref_party_members = corpus::party()}, std::move(seams));
    }
    return *s;
}

double percentile95(const std::vector<double>& v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0.0 : s[size_t(std::ceil(0.95 * double(s.size()))) - 1];
}

void frame_of_eight_lines(benchmark::State& state) {
    const auto& frames = corpus::frames();
    std::vector<cv::Mat> images;
    for (const corpus::Frame& f : frames)
        images.push_back(corpus::to_bgr(corpus::render(f.lines, f.seed)));
    static size_t k = 0;
    ChatScanner& s = scanner(int(state.range(0)));
    qint64 events = 0;
    for (auto _ : state) {
        const QList<ChatEvent> found = s.scan_frame(images[k++ % images.size()], true);
        events += found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["events"] = double(events) / double(state.iterations());
}

void empty_frame(benchmark::State& state) {
    const cv::Mat image = corpus::to_bgr(corpus::render_empty(5));
    for (auto _ : state)
        benchmark::DoNotOptimize(scanner().scan_frame(image));
}

// The chat box's frame caught with the region: a 2-pixel border and a line through the text.
QList<QRect> frame_rules() {
    QList<QRect> rules = corpus::border(2);
    rules.append(QRect(400, 0, 1, 250));
    return rules;
}

void ruled_frame_of_eight_lines(benchmark::State& state) {
    std::vector<cv::Mat> images;
    for (const corpus::Frame& f : corpus::frames())
        images.push_back(corpus::to_bgr(corpus::with_rules(corpus::render(f.lines, f.seed), frame_rules())));
    static size_t k = 0;
    qint64 events = 0;
    for (auto _ : state) {
        const QList<ChatEvent> found = scanner().scan_frame(images[k++ % images.size()], true);
        events += found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["events"] = double(events) / double(state.iterations());
}

void ruled_empty_frame(benchmark::State& state) {
    const cv::Mat image = corpus::to_bgr(corpus::with_rules(corpus::render_empty(5), frame_rules()));
    for (auto _ : state)
        benchmark::DoNotOptimize(scanner().scan_frame(image));
}

} // namespace

// Argument: reading threads (0: the default, up to 4).
BENCHMARK(frame_of_eight_lines)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Repetitions(60)
    ->ComputeStatistics("p95", percentile95)
    ->ReportAggregatesOnly()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(empty_frame)
    ->Iterations(1)
    ->Repetitions(60)
    ->ComputeStatistics("p95", percentile95)
    ->ReportAggregatesOnly()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ruled_frame_of_eight_lines)
    ->Iterations(1)
    ->Repetitions(60)
    ->ComputeStatistics("p95", percentile95)
    ->ReportAggregatesOnly()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ruled_empty_frame)
    ->Iterations(1)
    ->Repetitions(60)
    ->ComputeStatistics("p95", percentile95)
    ->ReportAggregatesOnly()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    if (!scanner().has_ocr_engine()) {
        std::fprintf(stderr, "%s\n", scanner().ocr_engine_error().toUtf8().constData());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
