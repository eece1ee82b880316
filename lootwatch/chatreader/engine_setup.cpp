// What Tesseract needs of the process before the chat reader's engine reads (engine_setup.h).
#include "chatreader/engine_setup.h"

#include <QDir>
#include <QStringList>

#include <opencv2/core/utility.hpp>
#include <tesseract/baseapi.h>

#include <dlfcn.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace chatreader {

// Debian's Tesseract runs its inner loops on OpenMP teams; beside our own threads they only
// contend for the cores. A nesting limit of 0 keeps every OpenMP region on the calling thread.
void single_threaded_openmp() {
    using SetLevels = void (*)(int);
    static const auto set_levels =
        reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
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

// Bands too small to read are skipped without a word on the terminal. The setting is the whole
// process's: it is made once, before any reader loads or reads on its own thread.
void quiet_engine() {
    static std::once_flag once;
    std::call_once(once, [] {
        tesseract::TessBaseAPI api;
        api.SetVariable("debug_file", "/dev/null");
    });
}

// OpenCV spreads each call on a band's pixels over a pool of its own, whose workers then contend
// with the readers, which already keep the cores busy band by band: measured on the benchmark, a
// fifth of the CPU time of a frame, and 10 ms of its median, went to them. The setting is the
// whole process's; its only other OpenCV work is as small.
void single_threaded_opencv() {
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(1); });
}

} // namespace chatreader
