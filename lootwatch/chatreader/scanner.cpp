// The scanner's state, its setters, region capture and the frame scan.
#include "chatreader/scanner.h"
#include "chatreader/regex.h"

#include "core/records.h"
#include "core/text.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace chatreader {

namespace {

// While a line is read on trial (with the row below it or without), the names in it are not
// learned: only the reading kept may teach the party a name.
thread_local int t_trial = 0;

struct Trial {
    Trial() { ++t_trial; }
    ~Trial() { --t_trial; }
    Trial(const Trial&) = delete;
    Trial& operator=(const Trial&) = delete;
};

void print_line(const QString& text) {
    static std::mutex out_lock;
    const std::lock_guard lock(out_lock);
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Every element trimmed, empty ones dropped; order and duplicates kept.
QStringList member_list(const QStringList& names) {
    QStringList out;
    for (const QString& n : names) {
        const QString t = core::strip(n);
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

QStringList member_list(const QString& text) {
    static const QRegularExpression separators = make_re(u"[,;\n\r]+"_s);
    return member_list(text.split(separators));
}

QStringList member_list(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) return member_list(value.toString());
    if (value.typeId() == QMetaType::QStringList) return member_list(value.toStringList());
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList names;
        for (const QVariant& v : value.toList())
            names.append(v.toString());
        return member_list(names);
    }
    return {};
}

} // namespace

cv::Mat enhance_frame(const cv::Mat& frame) {
    if (frame.empty() || frame.depth() != CV_8U || frame.channels() != 3)
        throw std::invalid_argument("görüntü üç kanallı 8 bit değil");
    return OcrInput(frame, enlargement(frame.rows, 0), TextLayout{}).image();
}

ChatScanner::ChatScanner(const ScannerOptions& options, ScannerSeams seams)
    : m_make_grabber(std::move(seams.make_grabber)), m_clock(std::move(seams.clock)) {
    if (!m_make_grabber) m_make_grabber = make_qt_grabber;
    if (!m_clock) m_clock = steady_seconds;
    m_user_name = options.user_name;
    m_party_members = member_list(options.party_members);
    m_ref_party_members = member_list(options.ref_party_members);
    m_slot_filter_enabled = options.slot_filter_enabled;
    if (!options.allowed_slot_items.isEmpty())
        set_slot_filter(m_slot_filter_enabled, options.allowed_slot_items);
    m_color_filter_enabled = options.color_filter_enabled;

    std::unique_ptr<OcrPlatform> platform = std::move(seams.ocr_platform);
    if (!platform) platform = make_tesseract_platform();
    m_engine = choose_ocr_engine(*platform);
    if (!m_engine) {
        m_engine_error = platform->unavailable_reason();
        if (m_engine_error.isEmpty()) m_engine_error = u"Kullanılabilir bir OCR motoru yok."_s;
        print_line(u"OCR motoru yok: "_s + m_engine_error);
    }
}

ChatScanner::~ChatScanner() {
    if (_local_sct) {
        try {
            _local_sct->close();
        } catch (const std::exception&) {
        }
    }
}

void ChatScanner::reset_state() {
    const std::lock_guard lock(m_state_lock);
    m_is_first_scan = true;
    m_prev_frame_events.clear();
    m_recent_history.clear();
    m_seen.clear();
    m_last_thumb.reset();
    m_party_members.clear();
    m_not_learned.clear();
    m_newcomers.clear();
}

void ChatScanner::set_user_name(const QString& name) {
    const QString trimmed = core::strip(name);
    if (name.isEmpty() || trimmed.isEmpty()) return;
    const std::lock_guard lock(m_state_lock);
    m_user_name = trimmed;
}

void ChatScanner::set_party_members(const QString& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(m_state_lock);
    m_party_members.swap(list);
}

void ChatScanner::set_party_members(const QStringList& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(m_state_lock);
    m_party_members.swap(list);
}

void ChatScanner::set_party_members(const QVariant& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(m_state_lock);
    m_party_members.swap(list);
}

void ChatScanner::set_ref_party_members(const QString& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(m_state_lock);
    m_ref_party_members.swap(list);
}

void ChatScanner::set_ref_party_members(const QStringList& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(m_state_lock);
    m_ref_party_members.swap(list);
}

void ChatScanner::set_ref_party_members(const QVariant& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(m_state_lock);
    m_ref_party_members.swap(list);
}

void ChatScanner::set_color_filter(bool enabled) {
    const std::lock_guard lock(m_state_lock);
    m_color_filter_enabled = enabled;
}

void ChatScanner::start_over_as(const QString& user_name, const QStringList& party_members) {
    const std::lock_guard scan(m_scan_lock);
    set_user_name(user_name);
    reset_state();
    set_party_members(party_members);
}

void ChatScanner::set_slot_filter(bool enabled, const QStringList& allowed_items) {
    QStringList items;
    for (const QString& name : allowed_items) {
        const QString key = lower_trim(name);
        if (!key.isEmpty() && !items.contains(key)) items.append(key);
    }
    items.sort();
    const std::lock_guard lock(m_state_lock);
    m_slot_filter_enabled = enabled;
    m_allowed_slot_items.swap(items);
}

bool ChatScanner::is_item_allowed(const std::optional<QString>& item_name) const {
    const std::lock_guard lock(m_state_lock);
    if (!m_slot_filter_enabled || m_allowed_slot_items.isEmpty()) return true;
    if (!item_name || item_name->isEmpty()) return false;
    const QString key = lower_trim(*item_name);
    if (m_allowed_slot_items.contains(key)) return true;
    for (const QString& entry : m_allowed_slot_items)
        if (key.contains(entry) || entry.contains(key)) return true;
    return false;
}

std::pair<std::optional<QString>, bool>
ChatScanner::find_party_member(const std::optional<QString>& detected_name) {
    if (!detected_name || detected_name->isEmpty() || is_monster_name(detected_name))
        return {std::nullopt, false};
    const std::lock_guard lock(m_state_lock);
    const auto [name, is_me] =
        SmartMemberResolver::resolve(detected_name, m_user_name, m_party_members, m_ref_party_members);
    if (!is_me && SmartMemberResolver::is_refused(name, m_user_name, m_party_members, m_ref_party_members))
        return {std::nullopt, false};
    if (!is_me && !name.isEmpty() && !m_party_members.contains(name) && core::code_points(name) > 2 &&
        !is_monster_name(name)) {
        const QString low = core::lower(name);
        // A misreading of a known name is booked as read but not taken into the party.
        const bool misread =
            !m_ref_party_members.contains(name) &&
            SmartMemberResolver::is_misreading(name, m_user_name, m_party_members, m_ref_party_members);
        if (!misread && !low.contains(u"damage"_s) && !low.contains(u"daniage"_s) &&
            !low.contains(u"picked"_s) && !low.contains(u"trade"_s)) {
            // A name read from a line read badly stays out until a line read cleanly names it.
            if (t_trial != 0)
                m_not_learned.insert(name);
            else if (m_ref_party_members.isEmpty() || m_ref_party_members.contains(name))
                m_party_members.append(name);
            else if (!m_newcomers.contains(name)) {
                m_not_learned.remove(name);
                m_newcomers.insert(name, 0);
            }
        }
    }
    return {name, is_me};
}

std::pair<std::optional<QString>, bool> ChatScanner::member_not_learned(const QString& detected_name) {
    const Trial trial;
    return find_party_member(detected_name);
}

bool ChatScanner::takes_into_party(const QString& name) {
    // One more booking of a newcomer's name: the second takes it in.
    const auto booked = [this, &name] {
        const auto newcomer = m_newcomers.find(name);
        if (newcomer == m_newcomers.end() || ++newcomer.value() < 2) return false;
        m_newcomers.erase(newcomer);
        m_party_members.append(name);
        return true;
    };
    {
        const std::lock_guard lock(m_state_lock);
        if (m_party_members.contains(name)) return true;
        if (m_not_learned.contains(name)) return false;
        if (m_newcomers.contains(name)) return booked();
    }
    find_party_member(name);
    const std::lock_guard lock(m_state_lock);
    return m_party_members.contains(name) || booked();
}

QString ChatScanner::user_name() const {
    const std::lock_guard lock(m_state_lock);
    return m_user_name;
}

QStringList ChatScanner::party_members() const {
    const std::lock_guard lock(m_state_lock);
    return m_party_members;
}

QStringList ChatScanner::ref_party_members() const {
    const std::lock_guard lock(m_state_lock);
    return m_ref_party_members;
}

bool ChatScanner::slot_filter_enabled() const {
    const std::lock_guard lock(m_state_lock);
    return m_slot_filter_enabled;
}

QStringList ChatScanner::allowed_slot_items() const {
    const std::lock_guard lock(m_state_lock);
    return m_allowed_slot_items;
}

bool ChatScanner::color_filter_enabled() const {
    const std::lock_guard lock(m_state_lock);
    return m_color_filter_enabled;
}

bool ChatScanner::is_first_scan() const {
    const std::lock_guard lock(m_state_lock);
    return m_is_first_scan;
}

QList<ChatRecord> ChatScanner::prev_frame_events() const {
    const std::lock_guard lock(m_state_lock);
    return m_prev_frame_events;
}

QList<std::pair<EventSignature, double>> ChatScanner::recent_history() const {
    const std::lock_guard lock(m_state_lock);
    return m_recent_history;
}

qsizetype ChatScanner::seen_line_count() const {
    const std::lock_guard lock(m_state_lock);
    return m_seen.line_count();
}

std::optional<cv::Mat> ChatScanner::capture_roi(const QVariantMap& roi, QRect* grabbed) {
    const std::lock_guard scan(m_scan_lock);
    return capture_unlocked(roi, grabbed);
}

std::optional<cv::Mat> ChatScanner::capture_unlocked(const QVariantMap& roi, QRect* grabbed) {
    const std::optional<QRect> rect = capture_rect(roi);
    if (!rect) return std::nullopt;
    if (!_local_sct) _local_sct = m_make_grabber();

    auto attempt = [&]() -> cv::Mat {
        if (!_local_sct) throw std::runtime_error("ekran yakalayıcı yok");
        const QRect part = clip_to_desktop(*rect, _local_sct->desktop());
        if (part.isEmpty()) throw std::runtime_error("bölge masaüstünün dışında");
        const cv::Mat bgra = _local_sct->grab(part);
        if (bgra.rows != part.height() || bgra.cols != part.width() || bgra.type() != CV_8UC4)
            throw std::runtime_error("yakalanan görüntünün biçimi beklenen gibi değil");
        cv::Mat bgr;
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        if (grabbed) *grabbed = part;
        return bgr;
    };
    try {
        return attempt();
    } catch (const std::exception&) {
    }
    try {
        try {
            _local_sct->close();
        } catch (const std::exception&) {
        }
        std::unique_ptr<ScreenGrabber> fresh = m_make_grabber();
        if (fresh)
            _local_sct = std::move(fresh);
        else
            throw std::runtime_error("ekran yakalayıcı oluşturulamadı");
        return attempt();
    } catch (const std::exception& e) {
        print_line(u"Ekran yakalama geçici hatası: "_s + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

QList<OcrLine> ChatScanner::_get_lines(const cv::Mat& frame) {
    const std::lock_guard scan(m_scan_lock);
    return lines_unlocked(frame);
}

QList<OcrLine> ChatScanner::lines_unlocked(const cv::Mat& frame) {
    if (frame.empty() || frame.depth() != CV_8U || frame.channels() != 3)
        throw std::invalid_argument("görüntü üç kanallı 8 bit değil");
    if (!m_engine) return {};
    return read_frame_lines(*m_engine, frame, color_filter_enabled());
}

void ChatScanner::empty_frame_outcome(bool force) {
    const std::lock_guard lock(m_state_lock);
    if (!force && m_is_first_scan) m_is_first_scan = false;
    m_prev_frame_events.clear();
}

namespace {

// A line's text height in pixels of the captured frame; 0 without its words.
double height_of(const OcrLine& line) {
    return line.bottom > line.row ? line.bottom - line.row : 0.0;
}

// What a line must leave free at its end to be known whole: more than a word's space.
double end_gap(const OcrLine& line) {
    return std::max(2.0, 0.45 * height_of(line));
}

// The start of a chat line of its own: a time stamp or tag, or a name before a colon or a verb.
bool starts_a_line(const QString& text) {
    static const QRegularExpression start = make_re(
        uR"(^\s*(?:\[|you\b|[\p{L}0-9_\-<>*]{2,25}(?:\s+[\p{L}0-9_\-<>*]{2,25})?\]?\s*(?::|(?:has|have)\b|obta|acqu|l[o0]{2}t|g[o0]t\b|p[il1!|]ck)))"_s,
        true);
    return core::strip(strip_chat_decorations(text)) != core::strip(text) ||
           re_search(start, _ascii_fold_ko(text));
}

// Whether `item` is written out in `text` (not a guess from part of it).
bool names_whole(const ChatRecord& e, const QString& text) {
    const QString item = core::lower(core::text(e, ev::item));
    return item.isEmpty() || core::lower(_ascii_fold_ko(text).simplified()).contains(item);
}

} // namespace

std::optional<QString> ChatScanner::two_word_member(const QString& first, const QString& second) const {
    const QString joined = SmartMemberResolver::normalize_name(first + second);
    if (joined.size() < 4) return std::nullopt;
    const std::lock_guard lock(m_state_lock);
    for (const QStringList* list : {&m_party_members, &m_ref_party_members})
        for (const QString& m : *list)
            if ((m.contains(u' ') || m.contains(u'_')) && SmartMemberResolver::normalize_name(m) == joined)
                return m;
    // A configured name with a blank read inside it ("Ahm et").
    for (const QString& m : m_ref_party_members)
        if (SmartMemberResolver::normalize_name(m) == joined) return m;
    if (SmartMemberResolver::normalize_name(m_user_name) == joined) return m_user_name;
    return std::nullopt;
}

QList<ChatRecord> ChatScanner::line_events(const QString& text, double y, bool color_ok) {
    // A line whose form words had to be put right was read badly: its names are booked as they
    // resolve, but none of them joins the party.
    std::optional<Trial> misread;
    if (repair_form_words(text) != text) misread.emplace();
    QStringList pieces = split_multidrop(text);
    // A name of two words ("Dark Mage", "[Dark Mage]") is cut before its second word: the two go
    // back together; what stood before the first word stays a piece of its own.
    for (qsizetype k = 0; k + 1 < pieces.size(); ++k) {
        const QString piece = pieces.at(k);
        const qsizetype blank = piece.lastIndexOf(u' ');
        QString lone = piece.mid(blank + 1);
        // A full stop or comma read for the blank between the two ("Dark. Mage") goes.
        if (lone.size() > 1 && (lone.back() == u'.' || lone.back() == u',')) lone.chop(1);
        const QString next_word = pieces.at(k + 1).section(u' ', 0, 0);
        const auto bare = [](QString w) { return w.remove(u'[').remove(u']').remove(u'(').remove(u'{'); };
        if (!two_word_member(bare(lone), bare(next_word))) continue;
        pieces[k + 1] = lone + u' ' + pieces.at(k + 1);
        if (blank < 0)
            pieces.removeAt(k);
        else
            pieces[k] = piece.left(blank);
    }
    QList<ChatRecord> events;
    for (const QString& piece : pieces) {
        std::optional<ChatRecord> event = parse_line(piece, color_ok);
        if (!event) continue;
        event->insert(ev::y, y);
        event->insert(ev::raw, piece);
        events.append(*event);
    }
    return events;
}

int ChatScanner::cut_at_edge() const {
    return m_cut_at_edge.load();
}

QList<ChatRecord> ChatScanner::scan_frame(const cv::Mat& frame, bool force, const FrameView& view) {
    const std::lock_guard scan(m_scan_lock);
    return scan_unlocked(frame, force, view);
}

ChatScanner::Pass ChatScanner::scan_region(const QVariantMap& roi, const FrameLook& look) {
    const std::lock_guard scan(m_scan_lock);
    Pass pass;
    QRect grabbed;
    const std::optional<cv::Mat> frame = capture_unlocked(roi, &grabbed);
    if (!frame || frame->empty()) return pass;
    pass.captured = true;
    const std::optional<FrameView> view = look ? look(grabbed) : std::optional<FrameView>(FrameView{});
    if (!view) return pass;
    pass.scanned = true;
    for (const ChatRecord& record : scan_unlocked(*frame, false, *view))
        pass.events.append(ChatEvent::from_record(record));
    pass.cut_at_edge = m_cut_at_edge.load();
    return pass;
}

QList<ChatRecord> ChatScanner::scan_unlocked(const cv::Mat& frame, bool force, const FrameView& view) {
    // Other windows' pixels are never read: they are painted over.
    cv::Mat seen = frame;
    if (!view.covered.isEmpty() && !frame.empty()) {
        seen = frame.clone();
        for (const QRect& r : view.covered) {
            const cv::Rect part =
                cv::Rect(r.x(), r.y(), r.width(), r.height()) & cv::Rect(0, 0, frame.cols, frame.rows);
            if (part.area() > 0) seen(part).setTo(cv::Scalar::all(0));
        }
    }
    QList<OcrLine> lines = lines_unlocked(seen);
    int cut_at_edge = 0;
    for (OcrLine& line : lines)
        line.y = std::max(0.0, line.y - kBorder);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const OcrLine& a, const OcrLine& b) { return a.y < b.y; });

    // Where wrapped lines end: the longest lines reach the chat box's right side.
    double widest = 0.0;
    for (const OcrLine& line : lines)
        widest = std::max(widest, line.right);
    const double frame_right = double(frame.cols);

    QList<FrameLine> frame_lines;
    QList<std::pair<double, double>> unseen; // rows that hid lines
    for (const QRect& r : view.covered)
        unseen.append({double(r.top()), double(r.bottom() + 1)});
    bool any_event = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const OcrLine& line = lines.at(i);
        QString text = line.text;
        bool color_ok = line.color_ok;
        OcrLine whole = line; // the line's extent, over its wrapped rows
        // A long line goes on in the row below it when that row starts no line of its own.
        if (i + 1 < lines.size() && height_of(line) > 0.0) {
            const OcrLine& next = lines.at(i + 1);
            const double h = height_of(line);
            const double gap = next.row - line.row;
            if (gap > 0.5 * h && gap < 1.8 * h && line.right >= widest - 2.5 * h &&
                !starts_a_line(next.text)) {
                const QString joined = text + u' ' + next.text;
                QList<ChatRecord> alone, together, next_alone;
                {
                    const Trial trial;
                    alone = line_events(text, line.y, line.color_ok);
                    together = line_events(joined, line.y, line.color_ok && next.color_ok);
                    next_alone = line_events(next.text, next.y, next.color_ok);
                }
                const auto alone_kept = [&] {
                    for (qsizetype k = 0; k < alone.size(); ++k)
                        if (!_events_match(alone.at(k), together.at(k))) return false;
                    return true;
                };
                bool take = !together.isEmpty();
                if (take && !alone.isEmpty() && together.size() == alone.size()) {
                    take = alone_kept() ||
                           (names_whole(together.last(), joined) && !names_whole(alone.last(), text));
                } else if (take && !alone.isEmpty()) {
                    // The row goes on the line where the line so joined books all the first row
                    // does and more, and the row books nothing of its own ("... Veli has obtained
                    // Old Belt of" / "Strength.").
                    take = together.size() > alone.size() && next_alone.isEmpty() && alone_kept();
                }
                // A row that books what the line so joined does not is a line of its own ("+55,561
                // Coins" below a long announcement).
                if (std::any_of(next_alone.begin(), next_alone.end(), [&](const ChatRecord& e) {
                        return std::none_of(together.begin(), together.end(),
                                            [&](const ChatRecord& t) { return _events_match(e, t); });
                    }))
                    take = false;
                if (take) {
                    text = joined;
                    color_ok = color_ok && next.color_ok;
                    whole.right = next.right;
                    whole.bottom = next.bottom;
                    ++i;
                }
            }
        }
        // Not seen whole: its end at the frame's edge, or a window over any part of its rows up to
        // a word's space past its end.
        if (height_of(whole) > 0.0) {
            const double gap = end_gap(whole);
            bool cut = false;
            if (whole.right + gap >= frame_right) {
                cut = true;
                ++cut_at_edge;
            }
            const QRectF reach(0.0, line.row, whole.right + gap, whole.bottom - line.row);
            for (const QRect& r : view.covered)
                if (reach.intersects(QRectF(r))) cut = true;
            if (cut) {
                unseen.append({line.row, whole.bottom});
                continue;
            }
        }
        QList<ChatRecord> events = line_events(text, line.y, color_ok);
        // A doubtful line read once more: its second reading counts where the first gives nothing,
        // but an item of one it books stands only where the first shows no count it could not
        // read ("Priest Mace x?", "?-Ron's Pads": the second lost it).
        if (events.isEmpty() && !line.again.isEmpty() && text == line.text) {
            events = line_events(line.again, line.y, color_ok);
            if (shows_unread_count(text))
                events.removeIf([](const ChatRecord& e) {
                    return !core::text(e, ev::item).isEmpty() && core::integer(e, ev::quantity, 1) == 1;
                });
            if (!events.isEmpty()) text = line.again;
        }
        any_event = any_event || !events.isEmpty();
        frame_lines.append(FrameLine{text, line.row, events});
    }
    m_cut_at_edge.store(cut_at_edge);
    const bool first = is_first_scan();
    if (!any_event) {
        // A first look that shows no line whole but hides some leaves the chat's start unknown.
        if (!(first && !force && !unseen.isEmpty())) empty_frame_outcome(force);
        return {};
    }
    QList<ChatRecord> events;
    for (const FrameLine& l : frame_lines)
        events += l.events;
    events = pair_user_drops(events);
    if (events.isEmpty()) {
        empty_frame_outcome(force);
        return {};
    }
    if (force) return events;
    // The scroll thumb against the one of the last frame placed, while the chat shows its newest lines.
    const std::optional<ScrollThumb> thumb = find_scroll_thumb(seen);
    std::optional<ScrollMove> scroll;
    {
        const std::lock_guard lock(m_state_lock);
        const std::optional<ScrollThumb>& before = m_last_thumb;
        if (thumb && before && thumb->at_bottom() && before->at_bottom() &&
            std::abs(thumb->left - before->left) <= 1 &&
            std::abs(thumb->track_bottom - before->track_bottom) <= 1)
            scroll = ScrollMove{double(before->length()), double(thumb->length()),
                                double(thumb->track_bottom - thumb->track_top)};
        m_last_thumb = thumb;
    }
    return detect_new_lines(frame_lines, true, unseen, scroll);
}

} // namespace chatreader
