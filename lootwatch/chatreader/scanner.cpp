// The scanner's state, its setters, region capture and the frame scan.
#include "chatreader/scanner.h"
#include "chatreader/regex.h"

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
    if (!options.allowed_slot_items.isEmpty()) set_slot_filter(m_slot_filter_enabled, options.allowed_slot_items);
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
    const std::lock_guard lock(state_lock);
    m_is_first_scan = true;
    m_prev_frame_events.clear();
    m_recent_history.clear();
    m_seen.clear();
    m_party_members.clear();
}

void ChatScanner::set_user_name(const QString& name) {
    const QString trimmed = core::strip(name);
    if (name.isEmpty() || trimmed.isEmpty()) return;
    const std::lock_guard lock(state_lock);
    m_user_name = trimmed;
}

void ChatScanner::set_party_members(const QString& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(state_lock);
    m_party_members.swap(list);
}

void ChatScanner::set_party_members(const QStringList& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(state_lock);
    m_party_members.swap(list);
}

void ChatScanner::set_party_members(const QVariant& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(state_lock);
    m_party_members.swap(list);
}

void ChatScanner::set_ref_party_members(const QString& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(state_lock);
    m_ref_party_members.swap(list);
}

void ChatScanner::set_ref_party_members(const QStringList& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(state_lock);
    m_ref_party_members.swap(list);
}

void ChatScanner::set_ref_party_members(const QVariant& members) {
    QStringList list = member_list(members);
    const std::lock_guard lock(state_lock);
    m_ref_party_members.swap(list);
}

void ChatScanner::set_color_filter(bool enabled) {
    const std::lock_guard lock(state_lock);
    m_color_filter_enabled = enabled;
}

void ChatScanner::set_slot_filter(bool enabled, const QStringList& allowed_items) {
    QStringList items;
    for (const QString& name : allowed_items) {
        const QString key = lower_trim(name);
        if (!key.isEmpty() && !items.contains(key)) items.append(key);
    }
    items.sort();
    const std::lock_guard lock(state_lock);
    m_slot_filter_enabled = enabled;
    m_allowed_slot_items.swap(items);
}

bool ChatScanner::is_item_allowed(const std::optional<QString>& item_name) const {
    const std::lock_guard lock(state_lock);
    if (!m_slot_filter_enabled || m_allowed_slot_items.isEmpty()) return true;
    if (!item_name || item_name->isEmpty()) return false;
    const QString key = lower_trim(*item_name);
    if (m_allowed_slot_items.contains(key)) return true;
    for (const QString& entry : m_allowed_slot_items)
        if (key.contains(entry) || entry.contains(key)) return true;
    return false;
}

std::pair<std::optional<QString>, bool> ChatScanner::find_party_member(const std::optional<QString>& detected_name) {
    if (!detected_name || detected_name->isEmpty() || is_monster_name(detected_name)) return {std::nullopt, false};
    const std::lock_guard lock(state_lock);
    const auto [name, is_me] =
        SmartMemberResolver::resolve(detected_name, m_user_name, m_party_members, m_ref_party_members);
    if (!is_me && !name.isEmpty() && !m_party_members.contains(name) && core::code_points(name) > 2 &&
        !is_monster_name(name)) {
        const QString low = core::lower(name);
        // A misreading of a known name is booked as read but not taken into the party.
        const bool misread = !m_ref_party_members.contains(name) &&
                             SmartMemberResolver::is_misreading(name, m_user_name, m_party_members, m_ref_party_members);
        if (!misread && !low.contains(u"damage"_s) && !low.contains(u"daniage"_s) && !low.contains(u"picked"_s) &&
            !low.contains(u"trade"_s))
            m_party_members.append(name);
    }
    return {name, is_me};
}

QString ChatScanner::user_name() const {
    const std::lock_guard lock(state_lock);
    return m_user_name;
}

QStringList ChatScanner::party_members() const {
    const std::lock_guard lock(state_lock);
    return m_party_members;
}

QStringList ChatScanner::ref_party_members() const {
    const std::lock_guard lock(state_lock);
    return m_ref_party_members;
}

bool ChatScanner::slot_filter_enabled() const {
    const std::lock_guard lock(state_lock);
    return m_slot_filter_enabled;
}

QStringList ChatScanner::allowed_slot_items() const {
    const std::lock_guard lock(state_lock);
    return m_allowed_slot_items;
}

bool ChatScanner::color_filter_enabled() const {
    const std::lock_guard lock(state_lock);
    return m_color_filter_enabled;
}

bool ChatScanner::is_first_scan() const {
    const std::lock_guard lock(state_lock);
    return m_is_first_scan;
}

QList<ChatEvent> ChatScanner::prev_frame_events() const {
    const std::lock_guard lock(state_lock);
    return m_prev_frame_events;
}

QList<std::pair<EventSignature, double>> ChatScanner::recent_history() const {
    const std::lock_guard lock(state_lock);
    return m_recent_history;
}

qsizetype ChatScanner::seen_line_count() const {
    const std::lock_guard lock(state_lock);
    return m_seen.line_count();
}

std::optional<cv::Mat> ChatScanner::capture_roi(const QVariantMap& roi) {
    const std::lock_guard scan(scan_lock);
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
        if (fresh) _local_sct = std::move(fresh);
        else throw std::runtime_error("ekran yakalayıcı oluşturulamadı");
        return attempt();
    } catch (const std::exception& e) {
        print_line(u"Ekran yakalama geçici hatası: "_s + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

QList<OcrLine> ChatScanner::_get_lines(const cv::Mat& frame) {
    const std::lock_guard scan(scan_lock);
    if (frame.empty() || frame.depth() != CV_8U || frame.channels() != 3)
        throw std::invalid_argument("görüntü üç kanallı 8 bit değil");
    if (!m_engine) return {};
    return read_frame_lines(*m_engine, frame, color_filter_enabled());
}

void ChatScanner::empty_frame_outcome(bool force) {
    const std::lock_guard lock(state_lock);
    if (!force && m_is_first_scan) m_is_first_scan = false;
    m_prev_frame_events.clear();
}

QList<ChatEvent> ChatScanner::scan_frame(const cv::Mat& frame, bool force) {
    const std::lock_guard scan(scan_lock);
    QList<OcrLine> lines = _get_lines(frame);
    if (lines.isEmpty()) {
        empty_frame_outcome(force);
        return {};
    }
    for (OcrLine& line : lines)
        line.y = std::max(0.0, line.y - kBorder);
    std::stable_sort(lines.begin(), lines.end(), [](const OcrLine& a, const OcrLine& b) { return a.y < b.y; });

    QList<ChatEvent> events;
    QList<FrameLine> frame_lines;
    for (const OcrLine& line : lines) {
        FrameLine& frame_line = frame_lines.emplace_back(FrameLine{line.text, line.row, {}});
        for (const QString& piece : split_multidrop(line.text)) {
            std::optional<ChatEvent> event = parse_line(piece, line.color_ok);
            if (!event) continue;
            event->insert(ev::y, line.y);
            event->insert(ev::raw, piece);
            events.append(*event);
            frame_line.events.append(*event);
        }
    }
    if (events.isEmpty()) {
        empty_frame_outcome(force);
        return {};
    }
    events = pair_user_drops(events);
    if (events.isEmpty()) {
        empty_frame_outcome(force);
        return {};
    }
    if (force) return events;
    return detect_new_lines(frame_lines, true);
}

} // namespace chatreader
