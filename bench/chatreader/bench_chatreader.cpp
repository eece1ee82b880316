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

// Scans the frames in turn, one per iteration, and counts the events found; the turn goes on
// across repetitions (each repetition is one iteration).
void scan_in_turn(benchmark::State& state, ChatScanner& s, const std::vector<cv::Mat>& images) {
    static size_t k = 0;
    qint64 events = 0;
    for (auto _ : state) {
        const QList<ChatEvent> found = s.scan_frame(images[k++ % images.size()], true);
        events += found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["events"] = double(events) / double(state.iterations());
}

// The corpus frames, each as given or with rules drawn over it.
std::vector<cv::Mat> corpus_images(const QList<QRect>& rules = {}) {
    std::vector<cv::Mat> images;
    for (const corpus::Frame& f : corpus::frames()) {
        const QImage image = corpus::render(f.lines, f.seed);
        images.push_back(corpus::to_bgr(rules.isEmpty() ? image : corpus::with_rules(image, rules)));
    }
    return images;
}

// The chat box's frame caught with the region: a 2-pixel border and a line through the text.
QList<QRect> frame_rules() {
    QList<QRect> rules = corpus::border(2);
    rules.append(QRect(400, 0, 1, 250));
    return rules;
}

void frame_of_eight_lines(benchmark::State& state) {
    scan_in_turn(state, scanner(int(state.range(0))), corpus_images());
}

void ruled_frame_of_eight_lines(benchmark::State& state) {
    scan_in_turn(state, scanner(), corpus_images(frame_rules()));
}

void scan_one(benchmark::State& state, const cv::Mat& image) {
    for (auto _ : state)
        benchmark::DoNotOptimize(scanner().scan_frame(image));
}

void empty_frame(benchmark::State& state) {
    scan_one(state, corpus::to_bgr(corpus::render_empty(5)));
}

void ruled_empty_frame(benchmark::State& state) {
    scan_one(state, corpus::to_bgr(corpus::with_rules(corpus::render_empty(5), frame_rules())));
}

// Every run: one frame per repetition, 60 of them, median and 95th percentile of real time.
void per_frame(benchmark::internal::Benchmark* b) {
    b->Iterations(1)
        ->Repetitions(60)
        ->ComputeStatistics("p95", percentile95)
        ->ReportAggregatesOnly()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

// Argument: reading threads (0: the default, up to 4).
BENCHMARK(frame_of_eight_lines)->Arg(0)->Arg(1)->Arg(2)->Apply(per_frame);
BENCHMARK(empty_frame)->Apply(per_frame);
BENCHMARK(ruled_frame_of_eight_lines)->Apply(per_frame);
BENCHMARK(ruled_empty_frame)->Apply(per_frame);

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
