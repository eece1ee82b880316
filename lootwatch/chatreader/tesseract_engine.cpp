// Tesseract as the chat OCR engine: the chat's text bands are found first and each is read as a
// single line, in parallel on a few threads with one Tesseract instance per thread, kept for the
// engine's life.
#include "chatreader/ocr.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace chatreader {

namespace {

// Debian's Tesseract runs its inner loops on OpenMP teams; beside our own threads they only
// contend for the cores. A nesting limit of 0 keeps every OpenMP region on the calling thread.
void single_threaded_openmp() {
    using SetLevels = void (*)(int);
    static const auto set_levels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set_levels) set_levels(0);
}

QString tessdata_dir() {
    const QByteArray env = qgetenv("TESSDATA_PREFIX");
    QStringList dirs;
    if (!env.isEmpty()) {
        const QString base = QString::fromLocal8Bit(env);
        dirs << base << base + u"/tessdata"_s;
    }
    dirs << u"/usr/share/tesseract-ocr/5/tessdata"_s << u"/usr/share/tesseract-ocr/4.00/tessdata"_s
         << u"/usr/share/tessdata"_s;
    for (const QString& d : dirs)
        if (!QDir(d).entryList({u"*.traineddata"_s}, QDir::Files).isEmpty()) return d;
    return QString();
}

// The recognised band as Tesseract reads best: dark text on light, the brightest channel as grey.
cv::Mat engine_input(const cv::Mat& band) {
    cv::Mat grey(band.rows, band.cols, CV_8UC1);
    const int ch = band.channels();
    for (int r = 0; r < band.rows; ++r) {
        const uchar* p = band.ptr<uchar>(r);
        uchar* o = grey.ptr<uchar>(r);
        for (int c = 0; c < band.cols; ++c, p += ch)
            o[c] = uchar(255 - std::max({p[0], p[1], p[2]}));
    }
    return grey;
}

class Reader {
public:
    bool init(const QString& datadir, const QString& lang) {
        const QByteArray dir = datadir.toLocal8Bit(), lng = lang.toLatin1();
        // The chat is names and item names, not prose: no dictionaries.
        std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
        std::vector<std::string> values = {"0", "0"};
        if (api.Init(dir.constData(), lng.constData(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                     false) != 0)
            return false;
        api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        // The input is already light-on-dark turned around; a second, inverted reading only costs time.
        api.SetVariable("tessedit_do_invert", "0");
        return true;
    }

    OcrEngineLine read(const cv::Mat& grey, int dx, int dy) {
        api.SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
        if (api.Recognize(nullptr) != 0) throw std::runtime_error("Tesseract tanıma hatası");
        OcrEngineLine line;
        std::unique_ptr<char[]> text(api.GetUTF8Text());
        line.text = text ? QString::fromUtf8(text.get()) : QString();
        line.score = std::clamp(api.MeanTextConf() / 100.0, 0.0, 1.0);
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            do {
                int x1, y1, x2, y2;
                if (it->Empty(tesseract::RIL_WORD)) continue;
                if (it->BoundingBox(tesseract::RIL_WORD, &x1, &y1, &x2, &y2))
                    line.words.append(QRectF(x1 + dx, y1 + dy, x2 - x1, y2 - y1));
            } while (it->Next(tesseract::RIL_WORD));
        }
        api.Clear();
        return line;
    }

    ~Reader() { api.End(); }

private:
    tesseract::TessBaseAPI api;
};

class TesseractEngine : public OcrEngine {
public:
    explicit TesseractEngine(std::vector<std::unique_ptr<Reader>> readers) : m_readers(std::move(readers)) {}

    QList<OcrEngineLine> recognize(const cv::Mat& bgr) override {
        if (bgr.empty() || bgr.depth() != CV_8U || bgr.channels() < 3)
            throw std::invalid_argument("OCR girişi üç kanallı 8 bit bir görüntü değil");
        cv::Mat rules;
        const QList<TextBand> bands = find_text_bands(bgr, &rules);
        std::vector<OcrEngineLine> lines(size_t(bands.size()));
        std::vector<std::exception_ptr> errors(size_t(bands.size()));
        std::atomic<qsizetype> next{0};
        auto work = [&](Reader& reader) {
            single_threaded_openmp();
            for (qsizetype k = next++; k < bands.size(); k = next++) {
                const TextBand& b = bands.at(k);
                try {
                    const cv::Range rows(b.top, b.bottom), cols(b.left, b.right);
                    cv::Mat grey = engine_input(bgr(rows, cols));
                    // A frame line beside or through the text would be read as a letter.
                    if (!rules.empty()) grey.setTo(255, rules(rows, cols));
                    lines[size_t(k)] = reader.read(grey, b.left, b.top);
                } catch (...) {
                    errors[size_t(k)] = std::current_exception();
                }
            }
        };
        const size_t helpers = std::min(m_readers.size(), size_t(bands.size())) - (bands.isEmpty() ? 0 : 1);
        std::vector<std::thread> threads;
        threads.reserve(helpers);
        for (size_t i = 0; i < helpers; ++i)
            threads.emplace_back(work, std::ref(*m_readers[i + 1]));
        if (!bands.isEmpty()) work(*m_readers[0]);
        for (std::thread& t : threads)
            t.join();
        for (const std::exception_ptr& e : errors)
            if (e) std::rethrow_exception(e);
        return QList<OcrEngineLine>(lines.begin(), lines.end());
    }

private:
    std::vector<std::unique_ptr<Reader>> m_readers;
};

class TesseractPlatform : public OcrPlatform {
public:
    explicit TesseractPlatform(int workers) : m_workers(workers), m_dir(tessdata_dir()) {
        if (m_workers <= 0) m_workers = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    }

    QStringList available_recognizer_languages() override {
        QStringList langs;
        if (m_dir.isEmpty()) return langs;
        for (const QFileInfo& f : QDir(m_dir).entryInfoList({u"*.traineddata"_s}, QDir::Files, QDir::Name)) {
            const QString lang = f.completeBaseName();
            if (lang != u"osd"_s && lang != u"equ"_s) langs.append(lang);
        }
        return langs;
    }

    std::unique_ptr<OcrEngine> try_create_from_language(const QString& tag) override {
        if (!available_recognizer_languages().contains(tag)) return nullptr;
        std::vector<std::unique_ptr<Reader>> readers;
        readers.resize(size_t(m_workers));
        std::vector<char> ok(size_t(m_workers), 0);
        std::vector<std::thread> threads;
        // Loading the model takes a while; the readers load side by side.
        for (int i = 0; i < m_workers; ++i)
            threads.emplace_back([&, i] {
                single_threaded_openmp();
                auto r = std::make_unique<Reader>();
                if (r->init(m_dir, tag)) {
                    readers[size_t(i)] = std::move(r);
                    ok[size_t(i)] = 1;
                }
            });
        for (std::thread& t : threads)
            t.join();
        if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return nullptr;
        return std::make_unique<TesseractEngine>(std::move(readers));
    }

    std::unique_ptr<OcrEngine> try_create_from_user_profile_languages() override {
        const QStringList langs = available_recognizer_languages();
        for (const QString& ui : QLocale::system().uiLanguages()) {
            const QString code = QLocale::languageToCode(QLocale(ui).language(), QLocale::ISO639Part2T);
            if (!code.isEmpty() && langs.contains(code))
                if (auto engine = try_create_from_language(code)) return engine;
        }
        return nullptr;
    }

    QString unavailable_reason() override {
        if (m_dir.isEmpty())
            return u"Tesseract dil verisi bulunamadı; tesseract-ocr-eng paketini kurun."_s;
        return u"Tesseract İngilizce dil verisi (eng.traineddata) yüklenemedi: %1"_s.arg(m_dir);
    }

private:
    int m_workers;
    QString m_dir;
};

} // namespace

std::unique_ptr<OcrPlatform> make_tesseract_platform(int workers) {
    return std::make_unique<TesseractPlatform>(workers);
}

} // namespace chatreader
