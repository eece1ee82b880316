/*
 * Plays each pattern on a thread of its own. play() takes a shared pointer to the current beeper,
 * asks it on the caller's thread whether it can sound, and passes it with a copy of the steps to
 * BeepThreads. The thread works through the steps and raises a flag at its end; a later start or
 * wait_idle() joins it. For the system beeper, available() has to come before tone(), because it
 * picks the device and format that tone() reads.
 */
#include "core/beeper/beeper.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMediaDevices>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <list>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace beeper {
namespace {

// Plays tones on the default audio output. The device and format are chosen once on the GUI thread;
// every tone makes its own QAudioSink on the beep thread and runs a local event loop until the
// buffer has been played, so no audio object is shared between threads.
class SystemBeeper final : public Beeper {
public:
    bool available() override {
        // The first answer stays, even a no, so the first call has to come after the application
        // object exists.
        std::call_once(m_once, [this] { detect(); });
        return m_available;
    }

    bool tone(int freq_hz, int duration_ms) override {
        if (!m_available || !QCoreApplication::instance()) return false;
        // QBuffer reads these bytes in place. Declared before the buffer and the sink, the array
        // is destroyed after both.
        QByteArray pcm = make_pcm(freq_hz, duration_ms);
        QBuffer source(&pcm);
        if (!source.open(QIODevice::ReadOnly)) return false;

        QAudioSink sink(m_device, m_format);
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&sink, &QAudioSink::stateChanged, &loop, [&loop](QAudio::State st) {
            if (st != QAudio::ActiveState) loop.quit();
        });
        // A device that stalls cannot hold the thread for good: a 90 ms tone is given up after
        // 2090 ms.
        guard.start(duration_ms + 2000);
        sink.start(&source);
        // If the sink has already left the active state inside start(), the quit() came before the
        // loop ran and had no effect; entering the loop then would wait for the guard.
        if (sink.state() == QAudio::ActiveState) loop.exec();
        // A single-shot timer turns inactive when it fires, so an active guard means the sink
        // ended the loop. An underrun counts as success, since running out of data is how a tone
        // ends.
        const bool timed_out = !guard.isActive();
        const bool ok =
            !timed_out && (sink.error() == QAudio::NoError || sink.error() == QAudio::UnderrunError);
        if (ok) {
            // The sink goes idle once it has taken the data; let the device play what it still holds.
            const qint64 queued = qMax<qint64>(0, sink.bufferSize() - sink.bytesFree());
            // durationForBytes() counts in microseconds. The upper bound keeps a device with a
            // large buffer from delaying the next step by more than 250 ms.
            const qint64 queued_ms = m_format.durationForBytes(int(queued)) / 1000;
            std::this_thread::sleep_for(
                std::chrono::milliseconds(qBound<qint64>(qint64(0), queued_ms, qint64(250))));
        }
        sink.stop();
        return ok;
    }

    bool pause(int duration_ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(duration_ms));
        return true;
    }

private:
    std::once_flag m_once;
    bool m_available = false;
    QAudioDevice m_device;
    QAudioFormat m_format;

    // Every early return leaves m_available false. Device and format are stored together just
    // before it turns true, so a true flag means both are set.
    void detect() {
        if (!QCoreApplication::instance()) return;
        const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
        if (outputs.isEmpty()) return;
        QAudioDevice dev = QMediaDevices::defaultAudioOutput();
        if (dev.isNull()) dev = outputs.first();
        QAudioFormat fmt;
        fmt.setSampleRate(qBound(8000, dev.preferredFormat().sampleRate(), 96000));
        fmt.setChannelCount(1);
        fmt.setSampleFormat(QAudioFormat::Int16);
        // The preferred format may have several channels and another sample type, which is why
        // make_pcm() handles more than 16-bit mono.
        if (!dev.isFormatSupported(fmt)) fmt = dev.preferredFormat();
        if (!fmt.isValid() || fmt.channelCount() < 1) return;
        m_device = dev;
        m_format = fmt;
        m_available = true;
    }

    // A sine tone at a quarter of full scale, with short ramps so that it starts and ends without a crack.
    QByteArray make_pcm(int freq_hz, int duration_ms) const {
        const int rate = m_format.sampleRate();
        const int channels = m_format.channelCount();
        // The product is formed in 64 bits so that long tones do not overflow. At 48000 Hz, 90 ms
        // make 4320 frames with ramps of 144 frames; half the length caps the ramp for very short
        // tones.
        const int frames = qMax(1, int(qint64(rate) * duration_ms / 1000));
        const int ramp = qMin(frames / 2, rate * 3 / 1000);
        const int bytes_per_sample = m_format.bytesPerSample();
        QByteArray out(qsizetype(frames) * channels * bytes_per_sample, '\0');
        char* p = out.data();
        for (int f = 0; f < frames; ++f) {
            double env = 1.0;
            if (ramp > 0 && f < ramp) env = double(f) / ramp;
            // The smaller of the rising and falling ramp applies, and both the first and the last
            // frame come out at zero.
            if (ramp > 0 && frames - 1 - f < ramp) env = qMin(env, double(frames - 1 - f) / ramp);
            const double v = 0.25 * env * std::sin(2.0 * std::numbers::pi * freq_hz * f / rate);
            // Channels are interleaved, and each gets the same sample.
            for (int c = 0; c < channels; ++c) {
                switch (m_format.sampleFormat()) {
                case QAudioFormat::UInt8:
                    *reinterpret_cast<quint8*>(p) = quint8(128 + std::lround(v * 127));
                    break;
                case QAudioFormat::Int16:
                    *reinterpret_cast<qint16*>(p) = qint16(std::lround(v * 32767));
                    break;
                case QAudioFormat::Int32:
                    *reinterpret_cast<qint32*>(p) = qint32(std::llround(v * 2147483647.0));
                    break;
                case QAudioFormat::Float:
                    *reinterpret_cast<float*>(p) = float(v);
                    break;
                // The bytes keep the zeros the array was filled with.
                default:
                    break;
                }
                p += bytes_per_sample;
            }
        }
        return out;
    }
};

std::mutex g_beeper_lock;
std::shared_ptr<Beeper> g_beeper;

std::shared_ptr<Beeper> system_beeper() {
    static const std::shared_ptr<Beeper> b = std::make_shared<SystemBeeper>();
    return b;
}

// Returns a shared pointer of its own, so a beeper replaced meanwhile lives on until the caller
// lets go of it.
std::shared_ptr<Beeper> current_beeper() {
    std::lock_guard<std::mutex> l(g_beeper_lock);
    return g_beeper ? g_beeper : system_beeper();
}

// The beep threads still known; finished ones are joined when the next one starts.
struct BeepThreads {
    struct Entry {
        std::thread thread;
        // Shared with the thread, which can still set it after the entry has moved to another
        // list.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex lock;
    std::list<Entry> entries;

    // Destroying a std::thread that has not been joined would terminate the program.
    ~BeepThreads() { join_all(); }

    void start(std::shared_ptr<Beeper> beeper, const std::vector<Step>& steps) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::list<Entry> finished;
        std::lock_guard<std::mutex> l(lock);
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->done->load()) {
                auto next = std::next(it);
                finished.splice(finished.end(), entries, it);
                it = next;
            } else {
                ++it;
            }
        }
        // These threads have set their flag as their last act, so joining them under the lock
        // takes hardly any time.
        for (Entry& e : finished)
            e.thread.join();
        try {
            std::thread t([beeper = std::move(beeper), steps, done] {
                // An exception leaving a thread function would terminate the program. The flag is
                // set after the handler, so a failed pattern is collected as well.
                try {
                    for (const Step& s : steps) {
                        const bool ok = s.freq_hz > 0 ? beeper->tone(s.freq_hz, s.ms) : beeper->pause(s.ms);
                        if (!ok) break;
                    }
                } catch (...) {
                    // A failing tone silently ends the pattern.
                }
                done->store(true);
            });
            entries.push_back(Entry{std::move(t), done});
        } catch (...) {
            // No thread could be started: this beep stays silent.
        }
    }

    void join_all() {
        // The list is emptied under the lock but joined without it, so start() is not blocked
        // meanwhile. Patterns started after the swap are not waited for.
        std::list<Entry> all;
        {
            std::lock_guard<std::mutex> l(lock);
            all.swap(entries);
        }
        for (Entry& e : all)
            if (e.thread.joinable()) e.thread.join();
    }
};

BeepThreads& beep_threads() {
    static BeepThreads threads;
    return threads;
}

} // namespace

std::shared_ptr<Beeper> set_beeper(std::shared_ptr<Beeper> beeper) {
    std::lock_guard<std::mutex> l(g_beeper_lock);
    std::shared_ptr<Beeper> old = std::move(g_beeper);
    g_beeper = std::move(beeper);
    return old;
}

bool available() {
    return current_beeper()->available();
}

void play(const std::vector<Step>& steps) {
    std::shared_ptr<Beeper> beeper = current_beeper();
    if (!beeper->available()) return;
    static std::once_flag app_hook;
    // The application object is tested outside call_once, so a call made without one does not use
    // up the single registration.
    if (QCoreApplication::instance()) std::call_once(app_hook, [] { qAddPostRoutine([] { wait_idle(); }); });
    beep_threads().start(std::move(beeper), steps);
}

const std::vector<Step>& ASTERISK() {
    static const std::vector<Step> steps = {{1319, 90}, {0, 25}, {1760, 160}};
    return steps;
}

void wait_idle() {
    beep_threads().join_all();
}

} // namespace beeper
