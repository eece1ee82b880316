#pragma once
// The chat as this session has seen it. Every frame is a window onto one chat that only grows at its
// bottom: its lines are placed on the chat's axis at the offset that its known lines agree on, and
// only what lies beyond what was seen (or in a gap of it) is new. So a chat hidden, covered or
// scrolled back and shown again books nothing, whatever the time in between, and lines that extend
// it book once. A frame whose lines are all unknown starts a chat of its own beside the others (a new
// chat, another chat tab); the memory holds at most kMaxLines lines.
#include "chatreader/chat_event.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace chatreader {

// What the tolerant comparison of two events reads of each, prepared once.
struct EventKey {
    bool has_type = false;
    QString type;
    bool is_me = false;
    std::u32string member; // trimmed, dotted and dotless i as "i", lower case
    qint64 amount = 0;
    std::u32string item; // trimmed, lower case
};
EventKey event_key(const ChatRecord& e);
// The same chat message read twice: equal types, members at least 0.75 alike, amounts within the
// larger of 10 and 5 %, items equal or at least 0.85 alike. `ev1` is the earlier reading.
bool events_match(const EventKey& ev1, const EventKey& ev2);

// One recognised line of a frame.
struct FrameLine {
    QString text;             // as recognised; may be empty (an event known without its line)
    double y = 0.0;           // top of the line, in pixels of the captured region
    QList<ChatRecord> events; // parsed from the line, before own pick-ups are paired
};

// The chat box's scroll thumb in the frame read before and in this one, both at the bottom of its
// track: their lengths and the track's, in pixels. A shorter thumb is a longer chat.
struct ScrollMove {
    double before = 0.0;
    double now = 0.0;
    double track = 0.0;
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
    // `scroll` tells how far the chat moved where its lines cannot (every line reads as one seen one
    // line higher or lower: equal pick-ups, a screen whose first line repeats the last one read).
    Reading read(const QList<FrameLine>& frame, const std::optional<ScrollMove>& scroll = {});
    // Rows of the frame just read (from, to) that hid lines of the chat it showed: lines found there
    // later are that chat's, seen before, and not new.
    void mark_unseen(const QList<std::pair<double, double>>& rows);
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
        QList<EventKey> events; // the player's own events without the name they carried
    };
    struct Chat {
        QList<Seen> lines; // by position
        double last_offset = 0.0;
        quint64 used = 0;
        QList<std::pair<double, double>> unseen; // positions of lines there but never read
    };
    // A frame's lines made ready for comparison, but for those crowded together (see read).
    struct Frame {
        QList<qsizetype> index; // in the frame as given
        QList<double> ys;
        QList<Key> keys;
        QList<QList<EventKey>> events;
        QList<double> weights;
    };
    enum Likeness : std::int8_t { unknown = -1, different, similar, same };
    // How alike each frame line is to each line of one chat, worked out when first asked.
    struct Likenesses {
        const Frame* frame = nullptr;
        const Chat* chat = nullptr;
        QList<QList<Likeness>> known;
        Likeness at(qsizetype i, qsizetype j);
    };
    struct Placement {
        qsizetype chat = -1;
        double offset = 0.0;
        double score = 0.0;
    };

    static Key key_of(const QString& text);
    static QList<EventKey> identity_events(const QList<ChatRecord>& events);
    static Likeness likeness(const Key& fk, const QList<EventKey>& fe, const Seen& seen);
    double score(const Chat& chat, Likenesses& like, const Frame& f, double offset) const;
    void try_offsets(qsizetype c, Likenesses& like, const Frame& f, QList<double> offsets,
                     std::optional<Placement>& best) const;
    // The best placement in each chat (none where no line is alike).
    QList<std::optional<Placement>> placements(const Frame& f, QList<Likenesses>& likes) const;
    QList<qsizetype> matched_lines(const Placement& at, Likenesses& like, const Frame& f) const;
    // Lines the chat gained by the thumb's change, when it tells a whole number for sure.
    std::optional<int> lines_added(const ScrollMove& scroll) const;
    // No line of the frame lands at `offset` on a line seen there that reads differently.
    bool fits(const Chat& chat, Likenesses& like, const Frame& f, double offset) const;
    bool join_chats(const Frame& f, const Placement& best, const QList<std::optional<Placement>>& all,
                    QList<Likenesses>& likes);
    void start_chat(const Frame& f, Reading& reading);
    void place(const Frame& f, const Placement& at, Likenesses& like, Reading& reading);
    void trim();

    QList<Chat> m_chats;
    quint64 m_clock = 0;
    // The chat's line pitch: the median of what the last frames of several lines showed.
    QList<double> m_pitches;
    double m_pitch = 16.0;
};

} // namespace chatreader
