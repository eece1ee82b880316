#pragma once
// Test doubles of the scanner's seams: an OCR platform whose engine answers what the test says, a
// screen grabber that fails on request, a clock set by hand, and a catcher of standard output.
#include "chatreader/scanner.h"

#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace fakes {

using LinesFn = std::function<QList<chatreader::OcrEngineLine>(const cv::Mat&)>;

class Engine : public chatreader::OcrEngine {
public:
    explicit Engine(std::shared_ptr<LinesFn> fn) : m_fn(std::move(fn)) {}
    QList<chatreader::OcrEngineLine> recognize(const cv::Mat& bgr) override {
        return *m_fn ? (*m_fn)(bgr) : QList<chatreader::OcrEngineLine>{};
    }

private:
    std::shared_ptr<LinesFn> m_fn;
};

// Languages as given; `yielding` languages make an engine, the user profile makes one when asked to.
class Platform : public chatreader::OcrPlatform {
public:
    QStringList languages{QStringLiteral("en-US")};
    QStringList yielding{QStringLiteral("en-US")};
    bool user_profile_yields = false;
    bool listing_throws = false;
    QStringList* requested = nullptr;
    std::shared_ptr<LinesFn> lines = std::make_shared<LinesFn>();

    QStringList available_recognizer_languages() override {
        if (listing_throws) throw std::runtime_error("no languages");
        return languages;
    }
    std::unique_ptr<chatreader::OcrEngine> try_create_from_language(const QString& tag) override {
        if (requested) requested->append(tag);
        return yielding.contains(tag) ? std::make_unique<Engine>(lines) : nullptr;
    }
    std::unique_ptr<chatreader::OcrEngine> try_create_from_user_profile_languages() override {
        if (requested) requested->append(QStringLiteral("user-profile"));
        return user_profile_yields ? std::make_unique<Engine>(lines) : nullptr;
    }
    QString unavailable_reason() override { return QStringLiteral("motor yok"); }
};

struct GrabLog {
    int made = 0;
    int closed = 0;
    int grabs = 0;
    int fail_next = 0; // grabs that fail from now on
    QRect desktop{-1920, 0, 3840, 1080};
};

class Grabber : public chatreader::ScreenGrabber {
public:
    explicit Grabber(std::shared_ptr<GrabLog> log) : m_log(std::move(log)) { ++m_log->made; }
    QRect desktop() override { return m_log->desktop; }
    cv::Mat grab(const QRect& rect) override {
        ++m_log->grabs;
        if (m_log->fail_next > 0) {
            --m_log->fail_next;
            throw std::runtime_error("grab failed");
        }
        return cv::Mat(rect.height(), rect.width(), CV_8UC4, cv::Scalar(10, 20, 30, 255));
    }
    void close() override { ++m_log->closed; }

private:
    std::shared_ptr<GrabLog> m_log;
};

// Standard output of the enclosed code, read back as text.
class StdoutCatcher {
public:
    StdoutCatcher() {
        std::fflush(stdout);
        m_file.open();
        m_saved = dup(fileno(stdout));
        dup2(m_file.handle(), fileno(stdout));
    }
    QString text() {
        std::fflush(stdout);
        dup2(m_saved, fileno(stdout));
        close(m_saved);
        m_saved = -1;
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }
    ~StdoutCatcher() {
        if (m_saved >= 0) text();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace fakes
