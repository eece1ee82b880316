#pragma once
// The chat as this session has seen it. Every frame is a window onto one chat that only grows at its
// bottom: its lines are placed on the chat's axis at the offset that its known lines agree on, and
// only what lies beyond what was seen (or in a gap of it) is new. So a chat hidden, covered or
// scrolled back and shown again books nothing, whatever the time in between, and lines that extend
// it book once. A frame whose lines are all unknown starts a chat of its own beside the others (a new
// chat, another chat tab); the memory holds at most kMaxLines lines.
#include <QList>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace chatreader {

using ChatEvent = QVariantMap;

// One recognised line of a frame.
struct FrameLine {
    QString text;            // as recognised; may be empty (an event known without its line)
    double y = 0.0;          // top of the line, in pixels of the captured region
    QList<ChatEvent> events; // parsed from the line, before own pick-ups are paired
};

class SeenChat {
public:
    static constexpr qsizetype kMaxLines = 240;
    static constexpr qsizetype kMaxChats = 6;

    struct Reading {
        // No line of the frame is like any line seen: the caller judges it as a chat never seen.
        bool shares_nothing = false;
        // Per frame line, per event: not seen before.
        QList<QList<bool>> fresh;
    };

    // Places the frame (lines sorted top to bottom), remembers what it adds and tells what is new.
    Reading read(const QList<FrameLine>& frame);
    void clear();
    qsizetype line_count() const;

private:
    struct Key {
        std::u32string text;
        std::array<std::uint8_t, 64> letters{}; // a histogram that bounds the similarity cheaply
    };
    struct Seen {
        double pos = 0.0;
        Key key;
        QList<ChatEvent> events; // the player's own events without the name they carried
    };
    struct Chat {
        QList<Seen> lines; // by position
        double last_offset = 0.0;
        quint64 used = 0;
    };
    // A frame's lines made ready for comparison.
    struct Frame {
        QList<double> ys;
        QList<Key> keys;
        QList<QList<ChatEvent>> events;
        QList<double> weights;
    };
    enum Likeness : std::int8_t { different, similar, same };
    // Per frame line, per line of one chat.
    using Likenesses = QList<QList<Likeness>>;
    struct Placement {
        qsizetype chat = -1;
        double offset = 0.0;
        double score = 0.0;
        Likenesses like;
    };

    static Key key_of(const QString& text);
    static QList<ChatEvent> identity_events(const QList<ChatEvent>& events);
    static Likeness likeness(const Key& fk, const QList<ChatEvent>& fe, const Seen& seen);
    double score(const Chat& chat, const Likenesses& like, const Frame& f, double offset) const;
    std::optional<Placement> best_placement(const Frame& f, bool& any_same) const;
    void start_chat(const Frame& f, Reading& reading);
    void place(const Frame& f, const Placement& at, Reading& reading);
    void trim();

    QList<Chat> m_chats;
    quint64 m_clock = 0;
    // The chat's line pitch: the median of what the last frames of several lines showed.
    QList<double> m_pitches;
    double m_pitch = 16.0;
};

} // namespace chatreader
