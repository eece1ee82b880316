// Tesseract as the chat OCR engine: the chat's text bands are found first and each is read as a
// single line, in parallel on a few threads with one Tesseract instance per thread, kept for the
// engine's life.
#include "chatreader/digit_shapes.h"
#include "chatreader/engine_band.h"
#include "chatreader/engine_reading.h"
#include "chatreader/engine_setup.h"
#include "chatreader/ocr.h"
#include "chatreader/read_queue.h"
#include "chatreader/textrules.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace chatreader {

namespace {

// The digits of a word as read, with their confidence.
QList<ReadDigit> read_digits(const QList<Symbol>& word) {
    QList<ReadDigit> digits;
    for (const Symbol& s : word)
        for (QChar c : s.text)
            if (c.isDigit()) digits.append({c, s.confidence});
    return digits;
}

// Whether a line's reading is doubtful enough to be read once more by the second model: digits it
// could not trust. (Reading every line of low confidence again costs half as much time more and
// books no more.)
bool doubtful(const OcrEngineLine& line) {
    return line.text.contains(u'?');
}

// Where the run of a sign, digits and separators that a word starts with ends.
qsizetype number_run_end(const QString& word) {
    qsizetype e = word.startsWith(u'+') ? 1 : 0;
    while (e < word.size() && (word.at(e).isDigit() || word.at(e) == u',' || word.at(e) == u'.'))
        ++e;
    return e;
}

// The number a word starts with: a sign, digits and separators, the separators after its last digit
// left out ("12,500." gives "12,500", "9,560'Coins" "9,560"); empty when it starts with none.
QString number_part(const QString& word) {
    qsizetype e = number_run_end(word);
    while (e > 0 && (word.at(e - 1) == u',' || word.at(e - 1) == u'.'))
        --e;
    return is_number(word.left(e)) ? word.left(e) : QString();
}

// A number of a line as the engine read it: its digits, and whether a second reading of it alone
// refuted them.
struct LineNumber {
    QList<ReadDigit> digits;
    bool refuted = false;
    std::vector<QList<ReadDigit>> others; // the readings of it alone that refuted it
};

// The second model's reading of a line (`text`) with the digits of a number made unknown where the
// first reading's number was refuted, or where the two read other digits: the line's second reading
// must not give an amount that a reading of the number alone refused. The numbers are paired in
// order.
QString agreed_numbers(const QString& text, const QList<LineNumber>& first, const QList<LineNumber>& again) {
    QStringList words = text.split(u' ');
    qsizetype k = 0;
    for (QString& w : words) {
        if (number_part(w).isEmpty()) continue;
        // A refuted number stands in the second reading only as a reading of it alone read it.
        const auto as_read_alone = [&] {
            return k < again.size() &&
                   std::any_of(first.at(k).others.begin(), first.at(k).others.end(),
                               [&](const QList<ReadDigit>& other) {
                                   return other.size() == again.at(k).digits.size() &&
                                          !second_reading_refutes(other, again.at(k).digits);
                               });
        };
        const bool refused =
            k < first.size() &&
            (first.at(k).refuted
                 ? !as_read_alone()
                 : k < again.size() && second_reading_refutes(first.at(k).digits, again.at(k).digits));
        ++k;
        if (refused)
            for (QChar& c : w)
                if (c.isDigit()) c = u'?';
    }
    return words.join(u' ');
}

class SecondReader;
class Reader;
using FrameQueue = ReadQueue<Reader>;

// How a band is read: at `narrow` of its width, and whether it is a bitmap font enlarged and
// smoothed (engine_band), whose digits' glyphs are told apart at a lighter level.
struct ReadAs {
    double narrow = 1.0;
    bool bitmap = false;
    bool operator==(const ReadAs&) const = default;
};

class Reader {
public:
    bool init(const QString& datadir, const QString& lang) {
        const QByteArray dir = datadir.toLocal8Bit(), lng = lang.toLatin1();
        // The chat is names and item names, not prose: no dictionaries. Its fonts are proportional:
        // the search for a fixed pitch, which the line's reading never uses, is skipped.
        std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "textord_all_prop"};
        std::vector<std::string> values = {"0", "0", "1"};
        if (api.Init(dir.constData(), lng.constData(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                     false) != 0)
            return false;
        api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        // The input is already light-on-dark turned around; a second, inverted reading only costs time.
        api.SetVariable("tessedit_do_invert", "0");
        return true;
    }

    // A line as a model read it, and each number of the line as the engine read it.
    using LineDone = std::function<void(OcrEngineLine, QList<LineNumber>)>;

    // Reads `band` narrowed to `as.narrow` of its width; word boxes are given back in the band's own
    // columns, offset by (dx, dy). The readings that confirm its numbers and the second model's
    // reading of a doubtful line are queued on `queue` for any reader; `done` is called with the
    // line once they are all made, on the reader that made the last.
    void read(const cv::Mat& band, int dx, int dy, ReadAs as, FrameQueue& queue,
              std::function<void(OcrEngineLine)> done);
    // The line as this model reads it, its numbers confirmed, without the second model's reading of
    // the whole line.
    void read_once(const cv::Mat& band, int dx, int dy, ReadAs as, FrameQueue& queue, LineDone done);
    // The same, every reading made on this reader; `numbers`, when given, receives the line's
    // numbers.
    OcrEngineLine read_once(const cv::Mat& band, int dx, int dy, ReadAs as, QList<LineNumber>* numbers);

    // The digits the engine reads in `grey`, with their confidence.
    QList<ReadDigit> digits_read(const cv::Mat& grey) {
        QList<ReadDigit> digits;
        for (const QList<Symbol>& word : recognize(grey).words)
            digits.append(read_digits(word));
        return digits;
    }

    // The reader that reads doubtful numbers once more; none when there is no second model.
    void set_second(SecondReader* second) { m_second = second; }

    ~Reader() { api.End(); }

private:
    // The engine's reading of `grey`, one line.
    Reading recognize(const cv::Mat& grey) {
        api.SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
        if (api.Recognize(nullptr) != 0) throw std::runtime_error("Tesseract tanıma hatası");
        Reading reading;
        reading.score = std::clamp(api.MeanTextConf() / 100.0, 0.0, 1.0);
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it && !it->Empty(tesseract::RIL_SYMBOL)) {
            do {
                if (it->Empty(tesseract::RIL_SYMBOL)) continue;
                int x1, y1, x2, y2;
                if (it->IsAtBeginningOf(tesseract::RIL_WORD) || reading.words.isEmpty()) {
                    reading.words.append(QList<Symbol>());
                    reading.boxes.append(it->BoundingBox(tesseract::RIL_WORD, &x1, &y1, &x2, &y2)
                                             ? cv::Rect(x1, y1, x2 - x1, y2 - y1)
                                             : cv::Rect());
                }
                const std::unique_ptr<char[]> sym(it->GetUTF8Text(tesseract::RIL_SYMBOL));
                Symbol symbol{sym ? QString::fromUtf8(sym.get()) : QString(),
                              {},
                              it->Confidence(tesseract::RIL_SYMBOL)};
                if (it->BoundingBox(tesseract::RIL_SYMBOL, &x1, &y1, &x2, &y2))
                    symbol.box = cv::Rect(x1, y1, x2 - x1, y2 - y1);
                reading.words.last().append(symbol);
            } while (it->Next(tesseract::RIL_SYMBOL));
        }
        api.Clear();
        return reading;
    }

    tesseract::TessBaseAPI api;
    SecondReader* m_second = nullptr;
};

// The second model, which reads the numbers the first is not sure of: loaded on a thread of its
// own while the first model's readers start, and shared by them one number at a time.
class SecondReader {
public:
    // The model of `lang` in `datadir`, loaded once for the process and shared by every engine made
    // after (the model is large and only read). It lives as long as the process: its loading is
    // waited for before the process's own objects, the engine's among them, are torn down.
    static SecondReader* shared(const QString& datadir, const QString& lang) {
        static std::mutex guard;
        static std::map<std::pair<QString, QString>, SecondReader*> models;
        const std::lock_guard lock(guard);
        SecondReader*& model = models[{datadir, lang}];
        if (!model) {
            static std::once_flag registered;
            std::call_once(registered, [] {
                std::atexit([] {
                    const std::lock_guard at_exit(guard);
                    for (auto& entry : models)
                        entry.second->wait();
                });
            });
            model = new SecondReader(datadir, lang);
        }
        return model;
    }

    SecondReader(const QString& datadir, const QString& lang) {
        m_loader = std::thread([this, datadir, lang] {
            single_threaded_openmp();
            auto r = std::make_unique<Reader>();
            if (r->init(datadir, lang)) m_reader = std::move(r);
        });
    }
    ~SecondReader() { wait(); }
    SecondReader(const SecondReader&) = delete;
    SecondReader& operator=(const SecondReader&) = delete;

    // No value without the model.
    std::optional<QList<ReadDigit>> digits_read(const cv::Mat& grey) {
        wait();
        const std::lock_guard lock(m_use);
        if (!m_reader) return std::nullopt;
        return m_reader->digits_read(grey);
    }

    // The second model's reading of a whole band, as Reader::read_once gives it; no value without
    // the model.
    std::optional<OcrEngineLine> read(const cv::Mat& band, int dx, int dy, ReadAs as,
                                      QList<LineNumber>* numbers) {
        wait();
        const std::lock_guard lock(m_use);
        if (!m_reader) return std::nullopt;
        return m_reader->read_once(band, dx, dy, as, numbers);
    }

private:
    void wait() {
        std::call_once(m_joined, [this] {
            if (m_loader.joinable()) m_loader.join();
        });
    }

    std::thread m_loader;
    std::once_flag m_joined;
    std::mutex m_use;
    std::unique_ptr<Reader> m_reader;
};

// The second model's digits of a number (its box in the band read at `fx` of its width) once the
// number is cut to its own rows; no value without the model or the cut.
std::optional<QList<ReadDigit>> read_tight(SecondReader& second, const cv::Mat& band, const cv::Rect& box,
                                           double fx) {
    const cv::Mat tight = number_tight(band, int(box.x / fx), int(std::ceil((box.x + box.width) / fx)), box.y,
                                       box.y + box.height);
    if (tight.empty()) return std::nullopt;
    // One reading at the number's own size: a second one a third larger confirmed one more amount
    // in 182 but, read behind the shared model's lock, pushed the slowest frames of bitmap fonts
    // past 120 ms.
    return second.digits_read(tight);
}

// A line read once whose numbers are being confirmed, shared by its numbers' checks: the last of
// them to be decided ends the line.
struct LineCheck {
    cv::Mat band;
    double fx = 1.0; // the width the line was read at, of the band's
    Reading reading;
    QStringList texts;
    OcrEngineLine line;
    // Written by the checks side by side, each its own number's entry: no packed bits.
    std::vector<char> untrusted;
    // Numbers that a second reading refuted: it read as many digits, others, and none read the same.
    std::vector<char> refuted;
    std::vector<std::vector<QList<ReadDigit>>> others;
    std::atomic<int> open{0}; // checks not yet decided, and one while they are being started
    Reader::LineDone done;

    // The line's text as its checks left it, and its numbers, handed on.
    void end() {
        QList<LineNumber> numbers;
        for (qsizetype i = 0; i < texts.size(); ++i)
            if (!number_part(texts.at(i)).isEmpty())
                numbers.append(
                    {read_digits(reading.words.at(i)), bool(refuted[size_t(i)]), others[size_t(i)]});
        for (qsizetype i = 0; i < texts.size(); ++i)
            if (untrusted[size_t(i)])
                for (QChar& c : texts[i])
                    if (c.isDigit()) c = u'?';
        line.text = texts.join(u' ');
        done(std::move(line), std::move(numbers));
    }

    // A check is decided; the last one ends the line.
    void closed() {
        if (open.fetch_sub(1) == 1) end();
    }
};

// One number of a line being confirmed: the readings of it made so far, and the next one that the
// rules call for. A certain reading stands unless a second one refutes it; a doubtful one only
// when a second confirms it.
struct NumberCheck {
    std::shared_ptr<LineCheck> line;
    qsizetype i = 0;
    bool certain = false;
    QList<ReadDigit> first;
    cv::Rect box;
    cv::Mat alone;
    SecondReader* second = nullptr;
    std::vector<QList<ReadDigit>> agains;
    int stage = 0;
    bool ruled_out = false; // a digit its own glyph cannot be (digit_shapes.h)

    enum class Next { first_alone, second_alone, second_tight, none };

    bool same(const QList<ReadDigit>& again) const {
        return again.size() == first.size() && !second_reading_refutes(first, again);
    }
    template <typename Test> bool any(const Test& test) const {
        return std::any_of(agains.begin(), agains.end(), test);
    }
    bool refutes(const QList<ReadDigit>& again) const { return second_reading_refutes(first, again); }
    // A digit doubted by the first and the confirming reading wants a third reading alike.
    bool confirms(const QList<ReadDigit>& again) const {
        return second_reading_confirms(first, again) &&
               (!both_doubted(first, again) ||
                std::any_of(agains.begin(), agains.end(),
                            [&](const QList<ReadDigit>& other) { return &other != &again && same(other); }));
    }
    bool decided() const {
        return certain ? any([this](const auto& a) { return same(a); })
                       : any([this](const auto& a) { return confirms(a); });
    }

    // The next reading the rules call for, after those made.
    Next next() {
        if (stage == 0) {
            ++stage;
            // A certain one is read alone by its own model first (beside the other readers, not
            // behind the second model's lock); only where that does not read it the same does the
            // second model have its say.
            if (certain && !alone.empty()) return Next::first_alone;
        }
        if (stage == 1) {
            ++stage;
            if (!(certain && agains.size() == 1 && same(agains.front())) && second && !alone.empty())
                return Next::second_alone;
        }
        if (stage == 2) {
            ++stage;
            // A leading 4 may be the "+" of a gain ("+28,948" read "428.948"), which the number cut
            // to its own rows shows no better: such a number is confirmed only as it stands in the
            // line. A certain one that a reading alone refuted is still read so, to be borne out by
            // it.
            if (!decided() && second && (certain || !line->texts.at(i).startsWith(u'4')))
                return Next::second_tight;
        }
        return Next::none;
    }

    void make(Next reading, Reader& reader) {
        if (reading == Next::first_alone) {
            agains.push_back(reader.digits_read(alone));
        } else if (reading == Next::second_alone) {
            if (std::optional<QList<ReadDigit>> again = second->digits_read(alone)) agains.push_back(*again);
        } else if (reading == Next::second_tight) {
            if (std::optional<QList<ReadDigit>> tight = read_tight(*second, line->band, box, line->fx))
                agains.push_back(*tight);
        }
    }

    void decide() {
        const auto refuting = [this](const QList<ReadDigit>& a) { return refutes(a); };
        // A reading its glyphs rule out falls; the line's second reading stands only as one alone read it.
        const bool refuted = ruled_out || (any(refuting) && !any([this](const auto& a) { return same(a); }));
        line->refuted[size_t(i)] = refuted;
        std::copy_if(agains.begin(), agains.end(), std::back_inserter(line->others[size_t(i)]), refuting);
        line->untrusted[size_t(i)] =
            ruled_out || (certain ? refuted : !any([this](const auto& a) { return confirms(a); }));
    }
};

// Queues the next reading of `check`, or, once the rules call for none, decides the number.
void advance(const std::shared_ptr<NumberCheck>& check, FrameQueue& queue) {
    const NumberCheck::Next next = check->next();
    if (next == NumberCheck::Next::none) {
        check->decide();
        check->line->closed();
        return;
    }
    queue.push(check->alone.cols, next != NumberCheck::Next::first_alone,
               [check, next, &queue](Reader& reader) {
                   check->make(next, reader);
                   advance(check, queue);
               });
}

void Reader::read(const cv::Mat& band, int dx, int dy, ReadAs as, FrameQueue& queue,
                  std::function<void(OcrEngineLine)> done) {
    SecondReader* second = m_second;
    read_once(band, dx, dy, as, queue,
              [=, &queue, done = std::move(done)](OcrEngineLine line, QList<LineNumber> numbers) {
                  if (!second || !doubtful(line)) return done(std::move(line));
                  // The second model reads names with Turkish letters and a worn line better, but not
                  // always: its reading is kept beside the first, to be taken only where the first
                  // gives no event.
                  queue.push(int(band.cols * as.narrow), true, [=](Reader&) mutable {
                      QList<LineNumber> again_numbers;
                      if (const std::optional<OcrEngineLine> again =
                              second->read(band, dx, dy, as, &again_numbers)) {
                          line.again = agreed_numbers(again->text, numbers, again_numbers);
                          line.again_score = again->score;
                      }
                      done(std::move(line));
                  });
              });
}

OcrEngineLine Reader::read_once(const cv::Mat& band, int dx, int dy, ReadAs as, QList<LineNumber>* numbers) {
    FrameQueue queue;
    OcrEngineLine out;
    read_once(band, dx, dy, as, queue, [&](OcrEngineLine line, QList<LineNumber> read) {
        out = std::move(line);
        if (numbers) *numbers = std::move(read);
    });
    queue.work(*this);
    queue.rethrow();
    return out;
}

void Reader::read_once(const cv::Mat& band, int dx, int dy, ReadAs as, FrameQueue& queue, LineDone done) {
    const auto check = std::make_shared<LineCheck>();
    check->band = band;
    check->done = std::move(done);
    const cv::Mat grey = narrowed(band, as.narrow);
    const double fx = check->fx = double(grey.cols) / double(std::max(1, band.cols));
    Reading& reading = check->reading = recognize(grey);
    join_number_read_apart(reading);
    part_x_from_eight(reading);
    OcrEngineLine& line = check->line;
    line.score = reading.score;
    for (const cv::Rect& w : reading.boxes)
        line.words.append(QRectF(w.x / fx + dx, w.y + dy, w.width / fx, w.height));
    QStringList& texts = check->texts;
    for (QList<Symbol>& word : reading.words) {
        restore_plus(word, grey);
        restore_eight(word);
        texts.append(text_of(word));
    }
    // The digits of an untrusted number are not known ("?"): the line shows as read, but no
    // amount is taken from it. A number the engine was not sure of, or an amount not read
    // certainly, is read once more on its own by the second model and kept only when that reads
    // the same digits surely.
    std::vector<Trust> trust = untrusted_numbers(reading.words, texts);
    // A number and a mark glued after it ("522%", "760458'Coins"): the mark may be a digit or the
    // blank misread, so the digits count only as the second model confirms them. Behind a grouped
    // number no digit can stand ("3,867%": the grouping would be wrong), but a mark between it and
    // a glued word ("9,560'Coins") may be a piece of its last digit read apart from it.
    std::vector<bool> glued(trust.size(), false);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString& w = texts.at(i);
        const qsizetype e = number_run_end(w);
        const QString number = number_part(w);
        const bool grouped = number.contains(u',') || number.contains(u'.');
        glued[size_t(i)] = e < w.size() && !number.isEmpty() && !w.at(e).isLetterOrNumber() &&
                           (!grouped || (e + 1 < w.size() && w.at(e + 1).isLetter())) &&
                           trust[size_t(i)] != Trust::untrusted;
    }
    check->untrusted.assign(trust.size(), 0);
    check->refuted.assign(trust.size(), 0);
    check->others.resize(trust.size());
    std::vector<std::shared_ptr<NumberCheck>> checks;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const Trust t = trust[size_t(i)];
        if (t == Trust::untrusted) {
            check->untrusted[size_t(i)] = 1;
            continue;
        }
        const bool amount = is_number(texts.at(i)) && may_be_coin_amount(texts, i);
        if (t == Trust::trusted && !glued[size_t(i)] && !amount) continue;
        // An amount is read once more even when every digit of it was read certainly: the engine
        // is certain of a wrong digit too ("54,611" read "54,614" at 99), and the number read alone
        // seldom errs the same way.
        const bool certain =
            t == Trust::trusted && !glued[size_t(i)] && !digit_read_below(reading.words.at(i), kCertainDigit);
        const cv::Rect& box = reading.boxes.at(i);
        // A glyph that cannot be the digit read leaves the number unknown, however sure the readings.
        const bool ruled_out = any_digit_ruled_out(grey, box, digit_boxes(reading.words.at(i)), as.bitmap);
        if (!m_second && (certain || ruled_out)) {
            check->untrusted[size_t(i)] = ruled_out;
            continue;
        }
        checks.push_back(std::make_shared<NumberCheck>(NumberCheck{
            check,
            i,
            certain && !ruled_out,
            read_digits(reading.words.at(i)),
            box,
            number_alone(band, int(box.x / fx), int(std::ceil((box.x + box.width) / fx)), as.narrow),
            m_second,
            {},
            0,
            ruled_out}));
    }
    check->open = int(checks.size()) + 1;
    for (const std::shared_ptr<NumberCheck>& c : checks)
        advance(c, queue);
    check->closed();
}

class TesseractEngine : public OcrEngine {
public:
    TesseractEngine(std::vector<std::unique_ptr<Reader>> readers, SecondReader* second)
        : m_readers(std::move(readers)) {
        for (const std::unique_ptr<Reader>& r : m_readers)
            r->set_second(second);
    }

    // An image as it is: its own bands, neither enlarged nor sharpened.
    QList<OcrEngineLine> recognize(const cv::Mat& bgr) override {
        if (bgr.empty() || bgr.depth() != CV_8U || bgr.channels() < 3)
            throw std::invalid_argument("OCR girişi üç kanallı 8 bit bir görüntü değil");
        const TextLayout layout = find_text_layout(bgr);
        return read_bands(layout.bands, {narrowing(layout.cap_height), false}, [&](const TextBand& b) {
            const cv::Range rows(b.top, b.bottom), cols(b.left, b.right);
            cv::Mat grey = engine_input(bgr(rows, cols), b.clutter);
            // A frame line beside or through the text would be read as a letter.
            if (!layout.rules.empty()) grey.setTo(255, layout.rules(rows, cols));
            return grey;
        });
    }

    int lines_reused() const override { return m_reused; }
    double idle_ms() const override { return m_idle_ms; }

    QList<OcrEngineLine> recognize(const OcrInput& input) override {
        // A bitmap font's letters have no pixel to spare: they are read at their whole width.
        const ReadAs as{input.sharp() ? 1.0 : narrowing(input.cap_height() * input.scale()), input.sharp()};
        return read_bands(input.bands(), as, [&](const TextBand& b) { return engine_band(input, b); });
    }

private:
    // One piece of reading: a band, or the part of a long band on one side of a word gap.
    struct Job {
        qsizetype band;
        int piece;    // 0 for a whole band or its left part, 1 for its right part
        int left = 0; // columns of the band's grey image the job reads
        int right = 0;
        int width() const { return right - left; }
    };

    // Runs task(reader, i) for i from 0 to count - 1, each on the first reader that is free, the
    // calling thread's reader among them; the first error of a task is thrown once all are done.
    template <typename Task> void on_readers(size_t count, const Task& task) {
        on_workers(m_readers, count, [&](Reader& reader, size_t i) {
            single_threaded_openmp();
            task(reader, i);
        });
    }

    // Each band read as one line, the widest first so that no reader is left with a long line at
    // the end. The bands' grey images are made first, side by side on the readers, so that none
    // waits for another's. With several readers, a band longer than their share of all bands is
    // then cut at the word gap nearest its middle and read as two pieces side by side: the frame is
    // read in little more than its share. A piece of the same pixels as one of the last frame, or
    // as one before it in this frame, is not read again. The answer keeps the bands' order.
    template <typename Grey>
    QList<OcrEngineLine> read_bands(const QList<TextBand>& bands, ReadAs as, const Grey& grey_of) {
        std::vector<cv::Mat> greys(size_t(bands.size()));
        on_readers(greys.size(), [&](Reader&, size_t i) { greys[i] = grey_of(bands.at(qsizetype(i))); });
        long total = 0;
        for (const TextBand& b : bands)
            total += b.right - b.left;
        const size_t readers = std::min(m_readers.size(), size_t(bands.size()));
        std::vector<Job> jobs;
        for (qsizetype i = 0; i < bands.size(); ++i) {
            const TextBand& b = bands.at(i);
            const int width = b.right - b.left;
            if (readers > 1 && width * long(readers) > total)
                if (const int cut = word_gap_near_middle(greys[size_t(i)]); cut > 0) {
                    jobs.push_back({i, 0, 0, cut});
                    jobs.push_back({i, 1, cut, width});
                    continue;
                }
            jobs.push_back({i, 0, 0, width});
        }
        std::stable_sort(jobs.begin(), jobs.end(),
                         [](const Job& a, const Job& b) { return a.width() > b.width(); });

        std::vector<std::array<OcrEngineLine, 2>> read(size_t(bands.size()));
        std::vector<Remembered> now;
        now.reserve(jobs.size());
        std::vector<size_t> to_read;
        // For each piece, the earlier piece of this frame of the same pixels, read for both.
        std::vector<std::optional<size_t>> same_as(jobs.size());
        const auto taken = [](Remembered& piece, const Remembered& from) {
            piece.line = from.line;
            for (QRectF& w : piece.line.words)
                w.translate(piece.dx - from.dx, piece.dy - from.dy);
        };
        m_reused = 0;
        for (size_t n = 0; n < jobs.size(); ++n) {
            const Job& job = jobs[n];
            const TextBand& b = bands.at(job.band);
            Remembered& piece = now.emplace_back(Remembered{
                greys[size_t(job.band)].colRange(job.left, job.right), as, b.left + job.left, b.top, {}});
            const auto same = [&](const Remembered& r) {
                return r.as == piece.as && same_pixels(r.grey, piece.grey);
            };
            if (const auto before = std::find_if(m_last.begin(), m_last.end(), same);
                before != m_last.end()) {
                taken(piece, *before);
                ++m_reused;
            } else if (const auto first = std::find_if(to_read.begin(), to_read.end(),
                                                       [&](size_t k) { return same(now[k]); });
                       first != to_read.end()) {
                same_as[n] = *first;
                ++m_reused;
            } else {
                to_read.push_back(n);
            }
        }
        FrameQueue queue;
        for (size_t k : to_read) {
            Remembered& piece = now[k];
            queue.push(int(piece.grey.cols * as.narrow), false, [&piece, &queue, as](Reader& reader) {
                reader.read(piece.grey, piece.dx, piece.dy, as, queue,
                            [&piece](OcrEngineLine line) { piece.line = std::move(line); });
            });
        }
        // Every reader takes part: a frame of few lines still has their numbers to read again.
        on_readers(to_read.empty() ? 0 : m_readers.size(),
                   [&](Reader& reader, size_t) { queue.work(reader); });
        queue.rethrow();
        m_idle_ms = queue.idle_ms();
        for (size_t n = 0; n < jobs.size(); ++n) {
            if (same_as[n]) taken(now[n], now[*same_as[n]]);
            read[size_t(jobs[n].band)][size_t(jobs[n].piece)] = now[n].line;
        }
        m_last = std::move(now);
        QList<OcrEngineLine> lines;
        for (const auto& [whole, right] : read) {
            OcrEngineLine line = joined(whole, right);
            line.band = int(lines.size());
            lines.append(line);
        }
        return lines;
    }

    // A piece of a frame as the engine was given it, where it stood and what it read.
    struct Remembered {
        cv::Mat grey;
        ReadAs as;
        int dx = 0;
        int dy = 0;
        OcrEngineLine line;
    };

    std::vector<std::unique_ptr<Reader>> m_readers;
    std::vector<Remembered> m_last; // the pieces of the last frame read
    int m_reused = 0;               // pieces of the last frame not read on their own
    double m_idle_ms = 0;           // the readers' wait in the last frame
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

    // A language, or languages joined by "+" (such as "eng+tur"), each of them installed.
    std::unique_ptr<OcrEngine> try_create_from_language(const QString& tag) override {
        const QStringList installed = available_recognizer_languages();
        const QStringList parts = tag.split(u'+');
        if (std::any_of(parts.begin(), parts.end(), [&](const QString& p) { return !installed.contains(p); }))
            return nullptr;
        quiet_engine();
        single_threaded_opencv();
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
        // The Latin-script model reads the numbers the first model is not sure of; without it they
        // stay unknown.
        const QString second_lang = u"Latin"_s;
        SecondReader* second =
            installed.contains(second_lang) ? SecondReader::shared(m_dir, second_lang) : nullptr;
        return std::make_unique<TesseractEngine>(std::move(readers), second);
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
        if (m_dir.isEmpty()) return u"Tesseract dil verisi bulunamadı; tesseract-ocr-eng paketini kurun."_s;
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
