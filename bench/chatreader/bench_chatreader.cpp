// The chat scanner with the real engine on rendered chat captures.
//
// First a report per kind of capture (clean dark chat, a brighter background, world clutter behind
// the text, JPEG compression, blur, 125 % and 150 % capture scale, and the game scenes: a flat box,
// the world behind a translucent box, outlined text, a light box over a bright scene, fonts without
// smoothing and in bold, wrapped lines, a region wider than the box, 80 % and 200 %, channel lines
// mixed in), on scenes made from a seed: what an exact reading of each line's text books of the
// events drawn, the events read right of those the exact reading books, the unexpected ones (of
// these the bookings from grey or channel lines and the coin amounts no line holds), and the time
// per frame with the default readers (and how long, summed over them, they waited while another
// still read) and, with --one-reader, with one. Then Google Benchmark runs of
// scan_frame on 600 x 250 frames of 8 lines with the default readers and with one, an empty frame, the chat
// box's frame caught around the text, a 150 % capture beside the 100 % one (the ratio is printed), and the
// fixed corpus frames that older builds were timed on.
//
// Options before Google Benchmark's own: --frames=N scenes per kind (30), --seed=S (20250),
// --kinds=a,b (kinds by number, 0 to 18; the default is clean chat and the game kinds 8 to 18;
// --kinds=all for every kind), --lang=L (Tesseract languages, such as eng, tur, Latin or
// eng+tur), --readers=N (the report's reading threads; 0, the default, for this machine's),
// --one-reader (also the time per frame with one reading thread), --misses (print every
// missed or unexpected event), --dump=DIR (the scenes as PNG files), --report-only.
#include "chat_corpus.h"

#include "chatreader/scanner.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

using namespace chatreader;
using namespace Qt::StringLiterals;

namespace {

QString g_lang;
// The reading threads of the report's scanner (0: the default for this machine).
int g_readers = 0;

// The Tesseract platform with one language (or language combination) forced.
class ForcedLanguage : public OcrPlatform {
public:
    ForcedLanguage(std::unique_ptr<OcrPlatform> inner, QString lang)
        : m_inner(std::move(inner)), m_lang(std::move(lang)) {}
    QStringList available_recognizer_languages() override { return {u"en-forced"_s}; }
    std::unique_ptr<OcrEngine> try_create_from_language(const QString&) override {
        return m_inner->try_create_from_language(m_lang);
    }
    std::unique_ptr<OcrEngine> try_create_from_user_profile_languages() override { return nullptr; }
    QString unavailable_reason() override { return u"no engine for "_s + m_lang; }

private:
    std::unique_ptr<OcrPlatform> m_inner;
    QString m_lang;
};

// The engine's last answer, kept by a recording engine and handed out again by a replaying one, so
// that sessions of scanners can read the same frames without a second recognition.
auto g_last_answer = std::make_shared<QList<OcrEngineLine>>();
// How long the recording engine's readers waited in its last frame while another still read.
double g_last_idle_ms = 0;

class RecordingEngine : public OcrEngine {
public:
    explicit RecordingEngine(std::unique_ptr<OcrEngine> inner) : m_inner(std::move(inner)) {}
    QList<OcrEngineLine> recognize(const cv::Mat& bgr) override {
        return *g_last_answer = m_inner->recognize(bgr);
    }
    QList<OcrEngineLine> recognize(const OcrInput& input) override {
        *g_last_answer = m_inner->recognize(input);
        g_last_idle_ms = m_inner->idle_ms();
        return *g_last_answer;
    }

private:
    std::unique_ptr<OcrEngine> m_inner;
};

class RecordingPlatform : public OcrPlatform {
public:
    explicit RecordingPlatform(std::unique_ptr<OcrPlatform> inner) : m_inner(std::move(inner)) {}
    QStringList available_recognizer_languages() override {
        return m_inner->available_recognizer_languages();
    }
    std::unique_ptr<OcrEngine> try_create_from_language(const QString& tag) override {
        auto e = m_inner->try_create_from_language(tag);
        return e ? std::make_unique<RecordingEngine>(std::move(e)) : nullptr;
    }
    std::unique_ptr<OcrEngine> try_create_from_user_profile_languages() override {
        auto e = m_inner->try_create_from_user_profile_languages();
        return e ? std::make_unique<RecordingEngine>(std::move(e)) : nullptr;
    }
    QString unavailable_reason() override { return m_inner->unavailable_reason(); }

private:
    std::unique_ptr<OcrPlatform> m_inner;
};

class ReplayEngine : public OcrEngine {
public:
    QList<OcrEngineLine> recognize(const cv::Mat&) override { return *g_last_answer; }
    QList<OcrEngineLine> recognize(const OcrInput&) override { return *g_last_answer; }
};

class ReplayPlatform : public OcrPlatform {
public:
    QStringList available_recognizer_languages() override { return {u"en-US"_s}; }
    std::unique_ptr<OcrEngine> try_create_from_language(const QString&) override {
        return std::make_unique<ReplayEngine>();
    }
    std::unique_ptr<OcrEngine> try_create_from_user_profile_languages() override { return nullptr; }
    QString unavailable_reason() override { return QString(); }
};

// A scanner of a farm session over all scenes of a kind: never reset, reading what the report's
// scanner read, with `party` as its party list as the farm window sets it.
std::unique_ptr<ChatScanner> session_scanner(const QStringList& party) {
    ScannerSeams seams;
    seams.ocr_platform = std::make_unique<ReplayPlatform>();
    ScannerOptions options;
    options.user_name = corpus::kPlayer;
    options.ref_party_members = party;
    return std::make_unique<ChatScanner>(options, std::move(seams));
}

// The events as the farm window books them: each drop of another's asks the reader whether its
// member is in the party.
QList<ChatRecord> booked(ChatScanner& s, const QList<ChatRecord>& events) {
    for (const ChatRecord& e : events) {
        const QString member = e.value(ev::member).toString();
        if (!e.value(ev::is_me).toBool() && !e.value(ev::item).toString().isEmpty() && !member.isEmpty() &&
            !chatreader::is_monster_name(member))
            s.takes_into_party(member);
    }
    return events;
}

// Events that match an expected one in all but the member; members are compared in the resolver's
// folded form (without the party set, names can only be learned as the chat's ASCII reading).
int wrong_members(const QList<ChatRecord>& events, const QList<corpus::Line>& lines) {
    QList<corpus::Expected> want;
    for (const corpus::Line& l : lines)
        want += l.expected;
    int wrong = 0;
    for (const ChatRecord& e : events) {
        const auto same_but_member = [&](const corpus::Expected& w) {
            return w.type == e.value(ev::type).toString() && w.item == e.value(ev::item).toString() &&
                   w.amount == e.value(ev::amount).toLongLong() &&
                   w.quantity == e.value(ev::quantity, 1).toLongLong();
        };
        const auto exact = std::find_if(want.begin(), want.end(), [&](const corpus::Expected& w) {
            return same_but_member(w) &&
                   SmartMemberResolver::normalize_name(w.member) ==
                       SmartMemberResolver::normalize_name(e.value(ev::member).toString());
        });
        if (exact != want.end()) {
            want.erase(exact);
            continue;
        }
        const auto near = std::find_if(want.begin(), want.end(), same_but_member);
        if (near != want.end()) {
            ++wrong;
            want.erase(near);
        }
    }
    return wrong;
}

// One scanner per number of reading threads (0: the default for this machine).
ChatScanner& scanner(int workers = 0) {
    static std::map<int, std::unique_ptr<ChatScanner>> scanners;
    auto& s = scanners[workers];
    if (!s) {
        ScannerSeams seams;
        seams.ocr_platform = make_tesseract_platform(workers);
        if (!g_lang.isEmpty())
            seams.ocr_platform = std::make_unique<ForcedLanguage>(std::move(seams.ocr_platform), g_lang);
        if (workers == g_readers)
            seams.ocr_platform = std::make_unique<RecordingPlatform>(std::move(seams.ocr_platform));
        ScannerOptions options;
        options.user_name = corpus::kPlayer;
        options.ref_party_members = corpus::scene_party();
        s = std::make_unique<ChatScanner>(options, std::move(seams));
    }
    return *s;
}

// CPU time of the whole process (every reading thread), in milliseconds.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[size_t(std::ceil(p * double(v.size()))) - 1];
}

double percentile95(const std::vector<double>& v) {
    return percentile(v, 0.95);
}

// ---- the report per kind ----

struct ReportOptions {
    int frames = 30;
    quint32 seed = 20250;
    QList<corpus::Kind> kinds = default_kinds();
    bool misses = false;
    bool one_reader = false; // also time every frame with one reading thread
    QString dump;            // folder for the scenes as PNG files

    static QList<corpus::Kind> default_kinds() {
        QList<corpus::Kind> k = {corpus::Kind::clean};
        k.append(QList<corpus::Kind>(std::begin(corpus::kGameKinds), std::end(corpus::kGameKinds)));
        return k;
    }
};

void dump_scene(const QString& folder, corpus::Kind kind, int index, const cv::Mat& image) {
    // The scene, and below it the glyphs and bands found in it.
    const TextLayout layout = find_text_layout(image);
    cv::Mat shown;
    if (layout.glyphs.empty())
        shown = cv::Mat::zeros(image.size(), CV_8UC3);
    else
        cv::cvtColor(layout.glyphs, shown, cv::COLOR_GRAY2BGR);
    for (const TextBand& b : layout.bands)
        cv::rectangle(shown, cv::Rect(b.left, b.top, b.right - b.left, b.bottom - b.top),
                      cv::Scalar(0, 200, 0));
    cv::Mat sheet;
    cv::vconcat(image, shown, sheet);
    cv::imwrite(u"%1/%2-%3.png"_s.arg(folder).arg(int(kind)).arg(index).toStdString(), sheet);
}

// Per kind: what an exact reading of the lines books of the events drawn ("exact"), and what the
// reader books right of what the exact reading books, the events it books beyond them (of these,
// bookings from normal-coloured or channel lines and coin amounts no line holds), the time per
// frame and, in a farm session, the members booked wrongly and the names taken into the party.
void report(const ReportOptions& o) {
    std::printf(
        "%-26s %11s %11s %6s %10s %5s %5s %7s %7s %7s %7s %7s  %s\n", "kind", "exact", "right", "%",
        "unexpected", "grey", "coins", "med ms", "p95 ms", "cpu ms", "idle ms", "1 rd ms",
        "| session: wrong member with party / without; names learned: with party, not in it / without");
    corpus::Tally all;
    for (corpus::Kind kind : o.kinds) {
        const QList<corpus::Scene> scenes = corpus::scenes(kind, o.frames, o.seed);
        const QStringList party = corpus::kind_party(kind);
        if (!o.dump.isEmpty())
            for (int i = 0; i < scenes.size(); ++i)
                dump_scene(o.dump, kind, i, scenes.at(i).image);
        corpus::Tally t, exact;
        std::vector<double> ms, cpu, idle, one_ms;
        const std::unique_ptr<ChatScanner> with_party = session_scanner(party),
                                           without_party = session_scanner({});
        int wrong_with = 0, wrong_without = 0;
        ChatScanner& s = scanner(g_readers);
        s.set_ref_party_members(party);
        for (qsizetype index = 0; index < scenes.size(); ++index) {
            const corpus::Scene& scene = scenes.at(index);
            s.reset_state();
            QElapsedTimer clock;
            const double cpu_before = process_cpu_ms();
            clock.start();
            const QList<ChatRecord> events = s.scan_frame(scene.image, true);
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            cpu.push_back(process_cpu_ms() - cpu_before);
            idle.push_back(g_last_idle_ms);
            wrong_with +=
                wrong_members(booked(*with_party, with_party->scan_frame(scene.image, true)), scene.lines);
            wrong_without += wrong_members(
                booked(*without_party, without_party->scan_frame(scene.image, true)), scene.lines);
            if (o.one_reader) {
                ChatScanner& one = scanner(1);
                one.set_ref_party_members(party);
                one.reset_state();
                clock.restart();
                one.scan_frame(scene.image, true);
                one_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
            const QList<ChatRecord> reference = corpus::exact_reading(scene, party);
            exact.add(corpus::tally(reference, scene.lines));
            const corpus::Tally one = corpus::tally(events, reference, scene.lines);
            if (o.misses && !one.misses.isEmpty()) {
                std::printf("  scene %d, %s %d px:\n", int(index), scene.font.toUtf8().constData(),
                            scene.pixel_size);
                for (const QString& m : one.misses)
                    std::printf("    %s\n", m.toUtf8().constData());
                for (const OcrLine& line : s._get_lines(scene.image))
                    std::printf("      read%s: %s\n", line.color_ok ? "" : " (no drop colour)",
                                line.text.toUtf8().constData());
            }
            t.add(one);
        }
        all.add(t);
        QStringList strangers;
        for (const QString& m : with_party->party_members())
            if (!party.contains(m)) strangers.append(m);
        std::printf(
            "%-26s %5d/%-5d %5d/%-5d %6.1f %10d %5d %5d %7.1f %7.1f %7.1f %7.1f %7.1f  | %d / %d; %s / %s\n",
            corpus::kind_name(kind).toUtf8().constData(), exact.right, exact.expected, t.right, t.expected,
            100.0 * double(t.right) / double(std::max(1, t.expected)), t.extra, t.spurious, t.wrong_amounts,
            percentile(ms, 0.5), percentile(ms, 0.95), percentile(cpu, 0.5), percentile(idle, 0.5),
            o.one_reader ? percentile(one_ms, 0.5) : 0.0, wrong_with, wrong_without,
            strangers.join(u", "_s).toUtf8().constData(),
            without_party->party_members().join(u", "_s).toUtf8().constData());
        std::fflush(stdout);
    }
    std::printf("%-26s %11s %5d/%-5d %6.1f %10d %5d %5d\n\n", "all", "", all.right, all.expected,
                100.0 * double(all.right) / double(std::max(1, all.expected)), all.extra, all.spurious,
                all.wrong_amounts);
    std::fflush(stdout);
}

// ---- the timed runs ----

std::vector<cv::Mat> scene_images(corpus::Kind kind, int count = 24) {
    std::vector<cv::Mat> images;
    for (const corpus::Scene& s : corpus::scenes(kind, count, 777))
        images.push_back(s.image);
    return images;
}

// Scans the frames in turn, one per iteration, and counts the events found; the turn goes on
// across repetitions (each repetition is one iteration).
void scan_in_turn(benchmark::State& state, ChatScanner& s, const std::vector<cv::Mat>& images) {
    static std::map<const void*, size_t> turn;
    size_t& k = turn[&images];
    qint64 events = 0;
    for (auto _ : state) {
        const QList<ChatRecord> found = s.scan_frame(images[k++ % images.size()], true);
        events += found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["events"] = double(events) / double(state.iterations());
}

const std::vector<cv::Mat>& clean_images() {
    static const std::vector<cv::Mat> images = scene_images(corpus::Kind::clean);
    return images;
}

const std::vector<cv::Mat>& scaled_images() {
    static const std::vector<cv::Mat> images = scene_images(corpus::Kind::scale150);
    return images;
}

// The fixed corpus frames, with the chat box's frame caught with the region: a 2-pixel border and
// a line through the text.
const std::vector<cv::Mat>& ruled_images() {
    static const std::vector<cv::Mat> images = [] {
        QList<QRect> rules = corpus::border(2);
        rules.append(QRect(400, 0, 1, 250));
        std::vector<cv::Mat> out;
        for (const corpus::Frame& f : corpus::frames())
            out.push_back(corpus::to_bgr(corpus::with_rules(corpus::render(f.lines, f.seed), rules)));
        return out;
    }();
    return images;
}

// The fixed corpus frames as they are, for a run beside an older build on the same frames.
const std::vector<cv::Mat>& corpus_images() {
    static const std::vector<cv::Mat> images = [] {
        std::vector<cv::Mat> out;
        for (const corpus::Frame& f : corpus::frames())
            out.push_back(corpus::to_bgr(corpus::render(f.lines, f.seed)));
        return out;
    }();
    return images;
}

void corpus_frame_of_eight_lines(benchmark::State& state) {
    scan_in_turn(state, scanner(int(state.range(0))), corpus_images());
}

void frame_of_eight_lines(benchmark::State& state) {
    scan_in_turn(state, scanner(int(state.range(0))), clean_images());
}

void capture_at_150_percent(benchmark::State& state) {
    scan_in_turn(state, scanner(), scaled_images());
}

void ruled_frame_of_eight_lines(benchmark::State& state) {
    scan_in_turn(state, scanner(), ruled_images());
}

void empty_frame(benchmark::State& state) {
    const cv::Mat image = corpus::to_bgr(corpus::render_empty(5));
    for (auto _ : state)
        benchmark::DoNotOptimize(scanner().scan_frame(image));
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

// Prints the ratio of the 150 % capture's median to the 100 % one's beside the usual report.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.aggregate_name == "median")
                m_median[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] =
                    r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto base = m_median.find("frame_of_eight_lines/0"),
                   scaled = m_median.find("capture_at_150_percent");
        if (base != m_median.end() && scaled != m_median.end() && base->second > 0)
            std::printf("150 %% capture / 100 %% capture, median: %.2f\n", scaled->second / base->second);
    }

private:
    std::map<std::string, double> m_median;
};

} // namespace

// Argument: reading threads (0: the default, up to 4).
BENCHMARK(frame_of_eight_lines)->Arg(0)->Arg(1)->Arg(2)->Apply(per_frame);
BENCHMARK(capture_at_150_percent)->Apply(per_frame);
BENCHMARK(corpus_frame_of_eight_lines)->Arg(0)->Arg(1)->Apply(per_frame);
BENCHMARK(empty_frame)->Apply(per_frame);
BENCHMARK(ruled_frame_of_eight_lines)->Apply(per_frame);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    ReportOptions options;
    bool report_only = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a.startsWith(u"--frames="_s))
            options.frames = a.mid(9).toInt();
        else if (a.startsWith(u"--seed="_s))
            options.seed = a.mid(7).toUInt();
        else if (a.startsWith(u"--lang="_s))
            g_lang = a.mid(7);
        else if (a == u"--misses"_s)
            options.misses = true;
        else if (a.startsWith(u"--readers="_s))
            g_readers = std::max(0, a.mid(10).toInt());
        else if (a == u"--one-reader"_s)
            options.one_reader = true;
        else if (a.startsWith(u"--dump="_s))
            options.dump = a.mid(7);
        else if (a == u"--report-only"_s)
            report_only = true;
        else if (a == u"--kinds=all"_s) {
            options.kinds = QList<corpus::Kind>(std::begin(corpus::kAllKinds), std::end(corpus::kAllKinds)) +
                            QList<corpus::Kind>(std::begin(corpus::kGameKinds), std::end(corpus::kGameKinds));
        } else if (a.startsWith(u"--kinds="_s)) {
            options.kinds.clear();
            for (const QString& k : a.mid(8).split(u','))
                options.kinds.append(corpus::Kind(std::clamp(k.toInt(), 0, int(corpus::Kind::channels))));
        } else
            rest.push_back(argv[i]);
    }
    if (!scanner(g_readers).has_ocr_engine()) {
        std::fprintf(stderr, "%s\n", scanner(g_readers).ocr_engine_error().toUtf8().constData());
        return 1;
    }
    if (options.frames > 0) report(options);
    if (report_only) return 0;
    int rest_argc = int(rest.size());
    benchmark::Initialize(&rest_argc, rest.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
