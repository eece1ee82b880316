#pragma once
// The chat scanner: one object per farm window. The worker thread scans (scan_region, or
// capture_roi and scan_frame); the GUI thread calls the setters, reset_state, start_over_as and
// find_party_member.
//
// The scanner guards its own state with two plain locks of its own, taken inside its calls and
// never held when one returns: one guards the player name, the member lists, both filters and the
// new-event state, for short moments and never across a recognition; the other serialises whole
// captures and scans and every use of the engine and the grabber, so that a change made between
// two passes (start_over_as) never lands inside one. Order: the scan lock before the state lock.
#include "chatreader/capture.h"
#include "chatreader/chat_event.h"
#include "chatreader/ocr.h"
#include "chatreader/scrollbar.h"
#include "chatreader/seen_chat.h"
#include "chatreader/textrules.h"

#include <QHash>
#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace chatreader {

// The exact key of an event: ("COIN", amount, member) or ("DROP", item, member).
struct EventSignature {
    QString kind;
    qint64 amount = 0;
    QString item;
    QString member;
    bool operator==(const EventSignature&) const = default;
};

struct ScannerOptions {
    QString user_name = QStringLiteral("Ben");
    QStringList party_members = {};
    QStringList ref_party_members = {};
    QStringList allowed_slot_items = {};
    bool slot_filter_enabled = true;
    bool color_filter_enabled = true;
};

// What a test or a benchmark replaces. Absent parts take the real ones: Tesseract, Qt's screens and
// a monotonic clock in seconds.
struct ScannerSeams {
    std::unique_ptr<OcrPlatform> ocr_platform;
    GrabberFactory make_grabber;
    std::function<double()> clock;
};

// What a frame's capture knows beyond its pixels.
struct FrameView {
    // Parts of the frame (its pixels) under other windows: painted over before the frame is read,
    // and a line that reaches into one is not seen whole.
    QList<QRect> covered;
};

// The frame as the engine sees it without knowing its text: enlarged 2.5 times up to 480 rows, else
// 2.0 (bicubic), sharpened (1.45 x image - 0.45 x Gaussian blur of sigma 1) and framed by kBorder
// black pixels.
cv::Mat enhance_frame(const cv::Mat& frame);

class ChatScanner {
public:
    explicit ChatScanner(const ScannerOptions& options = {}, ScannerSeams seams = {});
    ~ChatScanner();
    ChatScanner(const ChatScanner&) = delete;
    ChatScanner& operator=(const ChatScanner&) = delete;

    // ---- configuration, from the GUI thread ----
    void reset_state();
    void set_user_name(const QString& name);
    // A text is split at runs of ",", ";", line feeds and carriage returns; a list is taken element
    // by element (QVariant: a list of any values, or a text; anything else empties the list).
    void set_party_members(const QString& members);
    void set_party_members(const QStringList& members);
    void set_party_members(const QVariant& members);
    void set_ref_party_members(const QString& members);
    void set_ref_party_members(const QStringList& members);
    void set_ref_party_members(const QVariant& members);
    void set_color_filter(bool enabled);
    void set_slot_filter(bool enabled, const QStringList& allowed_items = {});
    // Between two passes: the player is `user_name`, the chat on screen counts as read (its lines,
    // booked under the old name, are not booked again) and the party is `party_members`.
    void start_over_as(const QString& user_name, const QStringList& party_members);

    bool is_item_allowed(const std::optional<QString>& item_name) const;
    // (name or absent, is_me); learns a new party member's name.
    std::pair<std::optional<QString>, bool> find_party_member(const std::optional<QString>& detected_name);
    // The same without learning: for a name read from a line read badly.
    std::pair<std::optional<QString>, bool> member_not_learned(const QString& detected_name);
    // Whether the member a booked event names is in the party, taken in as find_party_member takes
    // it unless the reader booked it from a line read badly (it then stays out until a line read
    // cleanly names it). Asked once for each booking: with a party set, a name outside it joins at
    // its second booking (a single reading may be a misreading, and would be owed a share).
    bool takes_into_party(const QString& name);

    // ---- reads of the guarded state (each a copy taken under m_state_lock) ----
    QString user_name() const;
    QStringList party_members() const;
    QStringList ref_party_members() const;
    bool slot_filter_enabled() const;
    QStringList allowed_slot_items() const; // a set: sorted, no duplicates
    bool color_filter_enabled() const;
    bool is_first_scan() const;
    QList<ChatRecord> prev_frame_events() const;
    QList<std::pair<EventSignature, double>> recent_history() const;
    qsizetype seen_line_count() const; // lines of the chat remembered by new-event detection

    // ---- the engine ----
    bool has_ocr_engine() const { return bool(m_engine); }
    // Why there is no engine (Turkish, for the user); empty while there is one.
    QString ocr_engine_error() const { return m_engine_error; }

    // ---- scanning, from the worker thread ----
    // Decides, with the part of the desktop the frame shows, what of a grabbed frame is read; no
    // value leaves the frame unread. Runs inside scan_region: it must not call into the scanner.
    using FrameLook = std::function<std::optional<FrameView>(const QRect& grabbed)>;
    struct Pass {
        bool captured = false; // the grab gave a picture
        bool scanned = false;  // and `look` let it be read
        QList<ChatEvent> events;
        int cut_at_edge = 0;
    };
    // One pass over `roi` in one call, between two changes of the scanner's state: capture_roi,
    // then scan_frame of what `look` leaves (force false), its new events typed.
    Pass scan_region(const QVariantMap& roi, const FrameLook& look = {});
    // The region's pixels as a three-channel B, G, R image; no value for an absent or empty region
    // or when the grab failed twice (the second failure is printed). `grabbed` receives the part of
    // the desktop the image shows.
    std::optional<cv::Mat> capture_roi(const QVariantMap& roi, QRect* grabbed = nullptr);
    // The events of `frame` that the chat seen so far does not hold (all of them when `force`). A line
    // is read only when it shows whole: one that reaches the frame's right edge or a covered part
    // is held back (nothing of it is booked, nor taken as seen) until a frame shows it whole. The
    // first frame takes what it shows as the chat before the session, the lines it holds back and
    // the covered parts included; one that shows nothing but covered parts leaves that to the next.
    QList<ChatRecord> scan_frame(const cv::Mat& frame, bool force = false, const FrameView& view = {});
    // Lines the last scan held back at the frame's right edge (the region narrower than its lines).
    int cut_at_edge() const;
    std::optional<ChatRecord> parse_line(const QString& line, bool color_ok = true);
    // The lines of a captured frame, by the engine (empty without one); y in pixels of the enhanced
    // frame.
    QList<OcrLine> _get_lines(const cv::Mat& frame);

    static QList<ChatRecord> pair_user_drops(const QList<ChatRecord>& frame_events);
    static bool _events_match(const ChatRecord& ev1, const ChatRecord& ev2);
    EventSignature _event_signature(const ChatRecord& event) const;
    // The new events of a frame given as its paired events, those of one y taken as one line.
    QList<ChatRecord> _detect_new_events(const QList<ChatRecord>& current_events);

private:
    std::optional<cv::Mat> capture_unlocked(const QVariantMap& roi, QRect* grabbed);
    QList<ChatRecord> scan_unlocked(const cv::Mat& frame, bool force, const FrameView& view);
    QList<OcrLine> lines_unlocked(const cv::Mat& frame);
    EventSignature signature_unlocked(const ChatRecord& event) const;
    void empty_frame_outcome(bool force);
    // The new events of a frame's lines; `pair_own` pairs the player's pick-ups seen twice. A first
    // frame takes `unseen` (rows of the frame that hid lines) as chat seen before the session.
    QList<ChatRecord> detect_new_lines(const QList<FrameLine>& lines, bool pair_own,
                                       const QList<std::pair<double, double>>& unseen = {},
                                       const std::optional<ScrollMove>& scroll = {});
    // The events of one line of text, pieces split, y and raw set.
    QList<ChatRecord> line_events(const QString& text, double y, bool color_ok);
    // The party's name written with a blank or "_" between `first` and `second` ("Dark Mage" for
    // "Dark_Mage"), or a configured name with a blank read inside it ("Ahm et"); no value when no
    // known name is.
    std::optional<QString> two_word_member(const QString& first, const QString& second) const;
    QList<ChatRecord> counted_unlocked(const QList<ChatRecord>& current, double now) const;
    ChatRecord player_coin(qint64 amount) const;
    // An item's booking: its kind, member, count and origin, and whether the slot filter passes it.
    ChatRecord item_record(const QString& type, const QString& member, bool is_me, const QString& item,
                           qint64 quantity, const QString& origin) const;
    // A loot-coloured chat line whose colon was lost, booked as the chat form books it; no value
    // unless a known name and a catalog item are read.
    std::optional<ChatRecord> colonless_chat(const QString& folded, const QStringList& slot_items);

    std::mutex m_scan_lock; // see the head of this file
    mutable std::mutex m_state_lock;
    QString m_user_name;
    QStringList m_party_members;
    QStringList m_ref_party_members;
    QSet<QString> m_not_learned; // names read from lines read badly, not in the party
    // Names outside the party set, read cleanly, not yet in the party: the bookings of each so far.
    QHash<QString, int> m_newcomers;
    bool m_slot_filter_enabled = true;
    QStringList m_allowed_slot_items;
    bool m_color_filter_enabled = true;
    bool m_is_first_scan = true;
    QList<ChatRecord> m_prev_frame_events;
    QList<std::pair<EventSignature, double>> m_recent_history;
    SeenChat m_seen;
    std::optional<ScrollThumb> m_last_thumb; // of the last frame placed
    std::atomic<int> m_cut_at_edge{0};

    std::unique_ptr<OcrEngine> m_engine;
    QString m_engine_error;
    GrabberFactory m_make_grabber;
    std::unique_ptr<ScreenGrabber> _local_sct;
    std::function<double()> m_clock;
};

} // namespace chatreader

Q_DECLARE_METATYPE(chatreader::OcrLine)
