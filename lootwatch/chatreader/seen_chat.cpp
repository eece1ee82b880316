// The chat as seen: a frame's lines placed on the chat's axis, and what of them is new.
#include "chatreader/seen_chat.h"
#include "chatreader/scanner.h"

#include "core/records.h"
#include "core/text.h"
#include "itemindex/itemindex.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace chatreader {

namespace {

// Two readings of one line: texts at least this similar, or the same events.
constexpr double kTextRatio = 0.85;
// What a line adds to or takes from a placement: a line with events counts more than plain chat.
constexpr double kEventWeight = 1.0;
constexpr double kPlainWeight = 0.5;
// Plain text read where loot was seen: a window over the chat, most likely.
constexpr double kPlainOverLoot = 0.25;
// A line placed above the first line seen: the chat scrolled back past it, which is rare.
constexpr double kAboveStart = 0.1;
// A placement above the last one: the chat scrolled back, which a player does now and then, while a
// chat that repeats itself must not look scrolled back. Per line of the way back, and at most.
constexpr double kBackPerLine = 0.15;
constexpr double kBackAtMost = 2.0;
// A text this like the start or the end of a longer one is what is left of it.
constexpr double kPieceRatio = 0.75;
// Two lines closer than this share of the line pitch are no two chat lines.
constexpr double kCrowded = 0.75;
// Two lines within this share of the line pitch of each other are one line.
constexpr double kTolerance = 0.4;

// The player's own events are one person whatever the name was when they were read.
const std::u32string kPlayer = U"\u0001player";

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The frame's line pitch, when it shows enough lines to tell: the median gap between its lines, the
// lower one of an even count (a gap over a line not read is two pitches).
std::optional<double> frame_pitch(QList<double> ys) {
    std::sort(ys.begin(), ys.end());
    QList<double> gaps;
    for (qsizetype i = 1; i < ys.size(); ++i)
        if (ys.at(i) - ys.at(i - 1) >= 1.0) gaps.append(ys.at(i) - ys.at(i - 1));
    if (gaps.size() < 2) return std::nullopt;
    std::sort(gaps.begin(), gaps.end());
    return gaps.at((gaps.size() - 1) / 2);
}

constexpr qsizetype kPitchFrames = 15;

template <typename Lines> void sort_by_pos(Lines& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
}

template <typename Lines> qsizetype first_at_or_after(const Lines& lines, double pos) {
    return std::lower_bound(lines.begin(), lines.end(), pos,
                            [](const auto& l, double p) { return l.pos < p; }) -
           lines.begin();
}

// What is left of a line partly covered (its start or its end), or partly read: the shorter text
// is nearly the start or the end of the longer one, or lies within it.
bool is_piece(const std::u32string& a, const std::u32string& b) {
    const std::u32string& shorter = a.size() < b.size() ? a : b;
    const std::u32string& longer = a.size() < b.size() ? b : a;
    if (shorter.size() < 3 || shorter.size() == longer.size()) return false;
    if (longer.find(shorter) != std::u32string::npos) return true;
    const std::u32string_view l(longer);
    return itemindex::ratio(shorter, l.substr(0, shorter.size())) >= kPieceRatio ||
           itemindex::ratio(shorter, l.substr(l.size() - shorter.size())) >= kPieceRatio;
}

// The same event but for the person: a line read again after the player's name changed.
bool same_but_member(EventKey a, EventKey b) {
    for (EventKey* e : {&a, &b}) {
        e->member.clear();
        if (e->type == ev::PARTY_DROP) e->type = ev::DROP;
    }
    return events_match(a, b);
}

} // namespace

SeenChat::Key SeenChat::key_of(const QString& text) {
    Key key;
    const QString folded = core::lower(_ascii_fold_ko(strip_chat_decorations(text)));
    key.text.reserve(size_t(folded.size()));
    for (const char32_t c : folded.toUcs4()) {
        if (QChar::isSpace(c)) continue;
        key.text.push_back(c);
        std::uint8_t& slot = key.letters[c % key.letters.size()];
        if (slot < 255) ++slot;
    }
    return key;
}

QList<EventKey> SeenChat::identity_events(const QList<ChatRecord>& events) {
    QList<EventKey> out;
    for (const ChatRecord& e : events) {
        EventKey k = event_key(e);
        if (k.is_me) k.member = kPlayer;
        out.append(k);
    }
    return out;
}

// Lines that both read as the same number of events are told apart by them ("12,500 Coins" and
// "850 Coins" read nearly alike); the text decides when a reading lost events. Texts alike with
// events that differ are a misreading of the line, most likely: similar.
SeenChat::Likeness SeenChat::likeness(const Key& fk, const QList<EventKey>& fe, const Seen& seen) {
    const std::u32string& a = fk.text;
    const std::u32string& b = seen.key.text;
    bool text_alike = false;
    if (!a.empty() && !b.empty()) {
        if (a == b) {
            text_alike = true;
        } else {
            const double total = double(a.size() + b.size());
            if (2.0 * double(std::min(a.size(), b.size())) / total >= kTextRatio) {
                int common = 0;
                for (size_t i = 0; i < fk.letters.size(); ++i)
                    common += std::min(fk.letters[i], seen.key.letters[i]);
                text_alike = 2.0 * common / total >= kTextRatio && itemindex::ratio(a, b) >= kTextRatio;
            }
        }
    }
    const auto otherwise = [&] { return text_alike || is_piece(a, b) ? similar : different; };
    if (fe.isEmpty() || seen.events.isEmpty() || fe.size() != seen.events.size())
        return text_alike ? same : otherwise();
    bool all = true;
    for (qsizetype k = 0; k < fe.size() && all; ++k)
        all = events_match(seen.events.at(k), fe.at(k)) ||
              (text_alike && same_but_member(seen.events.at(k), fe.at(k)));
    return all ? same : otherwise();
}

SeenChat::Likeness SeenChat::Likenesses::at(qsizetype i, qsizetype j) {
    Likeness& l = known[i][j];
    if (l == unknown) l = likeness(frame->keys.at(i), frame->events.at(i), chat->lines.at(j));
    return l;
}

double SeenChat::score(const Chat& chat, Likenesses& like, const Frame& f, double offset) const {
    const double tol = kTolerance * m_pitch;
    const double first = chat.lines.first().pos;
    double s = 0.0;
    for (qsizetype i = 0; i < f.ys.size(); ++i) {
        const double p = f.ys.at(i) + offset;
        Likeness best = different;
        bool any = false, loot_there = false;
        for (qsizetype j = first_at_or_after(chat.lines, p - tol);
             j < chat.lines.size() && chat.lines.at(j).pos <= p + tol; ++j) {
            any = true;
            best = std::max(best, like.at(i, j));
            loot_there = loot_there || !chat.lines.at(j).events.isEmpty();
        }
        if (!any) {
            if (p < first - tol) s -= kAboveStart;
        } else if (best == same) {
            s += f.weights.at(i);
        } else if (best == different && loot_there) {
            // Loot read where other loot was seen tells against the placement; plain text over loot
            // (a window's text, a line read badly) only a little. Plain text seen before tells
            // nothing: it may have been a window's.
            s -= f.events.at(i).isEmpty() ? kPlainOverLoot : kEventWeight;
        }
    }
    return s;
}

// Ties go to the offset nearest to the chat's last one (the least movement).
void SeenChat::try_offsets(qsizetype c, Likenesses& like, const Frame& f, QList<double> offsets,
                           std::optional<Placement>& best) const {
    const Chat& chat = m_chats.at(c);
    const double tol = kTolerance * m_pitch;
    std::sort(offsets.begin(), offsets.end());
    std::optional<double> last_tried;
    for (const double o : offsets) {
        if (last_tried && o - *last_tried < tol / 4.0) continue;
        last_tried = o;
        const double back = std::max(0.0, (chat.last_offset - o) / m_pitch);
        const double s = score(chat, like, f, o) - std::min(kBackAtMost, kBackPerLine * back);
        if (!best || s > best->score ||
            (s == best->score && std::abs(o - chat.last_offset) < std::abs(best->offset - chat.last_offset)))
            best = Placement{c, o, s};
    }
}

// In each chat, the offset that the most lines agree on, against the lines it puts where a
// different line was seen. Lines read exactly as before usually settle it; only when they do not are
// all lines compared with all.
QList<std::optional<SeenChat::Placement>> SeenChat::placements(const Frame& f,
                                                               QList<Likenesses>& likes) const {
    const qsizetype n = f.ys.size();
    double weight = 0.0;
    for (const double w : f.weights)
        weight += w;
    QList<std::optional<Placement>> best(m_chats.size());
    for (const bool exact_only : {true, false}) {
        for (qsizetype c = 0; c < m_chats.size(); ++c) {
            const Chat& chat = m_chats.at(c);
            Likenesses& like = likes[c];
            QList<double> offsets;
            if (exact_only) {
                std::unordered_map<std::u32string, QList<qsizetype>> by_text;
                for (qsizetype j = 0; j < chat.lines.size(); ++j)
                    if (!chat.lines.at(j).key.text.empty()) by_text[chat.lines.at(j).key.text].append(j);
                for (qsizetype i = 0; i < n; ++i) {
                    const auto hit = by_text.find(f.keys.at(i).text);
                    if (hit == by_text.end()) continue;
                    for (const qsizetype j : hit->second)
                        if (like.at(i, j) == same) offsets.append(chat.lines.at(j).pos - f.ys.at(i));
                }
            } else {
                for (qsizetype i = 0; i < n; ++i)
                    for (qsizetype j = 0; j < chat.lines.size(); ++j)
                        if (like.at(i, j) == same) offsets.append(chat.lines.at(j).pos - f.ys.at(i));
            }
            if (!offsets.isEmpty()) try_offsets(c, like, f, offsets, best[c]);
        }
        const bool settled = std::any_of(best.begin(), best.end(), [&](const std::optional<Placement>& p) {
            return p && p->score >= 0.5 * weight;
        });
        if (settled) break;
    }
    return best;
}

QList<qsizetype> SeenChat::matched_lines(const Placement& at, Likenesses& like, const Frame& f) const {
    const double tol = kTolerance * m_pitch;
    const Chat& chat = m_chats.at(at.chat);
    QList<qsizetype> out;
    for (qsizetype i = 0; i < f.ys.size(); ++i) {
        const double p = f.ys.at(i) + at.offset;
        for (qsizetype j = first_at_or_after(chat.lines, p - tol);
             j < chat.lines.size() && chat.lines.at(j).pos <= p + tol; ++j) {
            if (like.at(i, j) != same) continue;
            out.append(i);
            break;
        }
    }
    return out;
}

// A frame that shows lines of two chats where each of them puts them joins the two: they were one
// chat all along (the player scrolled back over a pause, or over a screen of new lines that was read
// as a chat of its own, or a frame was misplaced). Where both hold a line, the one placed first
// stays; lines between them, never seen, are a gap.
bool SeenChat::join_chats(const Frame& f, const Placement& best, const QList<std::optional<Placement>>& all,
                          QList<Likenesses>& likes) {
    const double tol = kTolerance * m_pitch;
    const QList<qsizetype> here = matched_lines(best, likes[best.chat], f);
    if (here.isEmpty()) return false;
    for (qsizetype c = 0; c < m_chats.size(); ++c) {
        if (c == best.chat || !all.at(c) || all.at(c)->score <= 0.0) continue;
        const QList<qsizetype> there = matched_lines(*all.at(c), likes[c], f);
        if (there.isEmpty()) continue;
        const double shift = best.offset - all.at(c)->offset;
        const Chat& a = m_chats.at(best.chat);
        const Chat& b = m_chats.at(c);
        // Where the two overlap they must mostly agree; not overlapping, the frame must show the
        // one below the other.
        int agree = 0, differ = 0;
        QList<Seen> extra;
        for (Seen seen : b.lines) {
            seen.pos += shift;
            Likeness l = unknown;
            for (qsizetype j = first_at_or_after(a.lines, seen.pos - tol);
                 j < a.lines.size() && a.lines.at(j).pos <= seen.pos + tol; ++j)
                l = std::max(l, likeness(seen.key, seen.events, a.lines.at(j)));
            if (l == unknown)
                extra.append(seen);
            else if (l == different)
                ++differ;
            else if (l == same)
                ++agree;
        }
        const bool b_below =
            here.last() < there.first() && b.lines.first().pos + shift > a.lines.last().pos + tol;
        const bool b_above =
            there.last() < here.first() && b.lines.last().pos + shift < a.lines.first().pos - tol;
        if (agree <= differ && !(agree == 0 && differ == 0 && (b_below || b_above))) continue;
        Chat joined = a;
        joined.lines += extra;
        for (const auto& [from, to] : b.unseen)
            joined.unseen.append({from + shift, to + shift});
        sort_by_pos(joined.lines);
        joined.used = std::max(a.used, b.used);
        m_chats[best.chat] = joined;
        m_chats.removeAt(c);
        return true;
    }
    return false;
}

// A chat not seen before (or one whose lines sit nowhere they were seen): a chat of its own, and
// everything in it is new.
void SeenChat::start_chat(const Frame& f, Reading& reading) {
    Chat chat;
    chat.used = m_clock;
    for (qsizetype i = 0; i < f.ys.size(); ++i) {
        chat.lines.append({f.ys.at(i), f.keys.at(i), f.events.at(i)});
        reading.fresh[f.index.at(i)].fill(true);
    }
    sort_by_pos(chat.lines);
    m_chats.append(chat);
}

void SeenChat::place(const Frame& f, const Placement& at, Likenesses& like, Reading& reading) {
    const double tol = kTolerance * m_pitch;
    Chat& chat = m_chats[at.chat];
    chat.used = m_clock;
    chat.last_offset = at.offset;
    const double first = chat.lines.first().pos;
    QList<Seen> added;
    // Events new on lines seen before, kept aside until the whole frame is read: a line next to
    // another one read whole for the first time does not hold its events yet.
    QList<std::pair<qsizetype, EventKey>> gained;
    for (qsizetype i = 0; i < f.ys.size(); ++i) {
        const double p = f.ys.at(i) + at.offset;
        const qsizetype lo = first_at_or_after(chat.lines, p - tol);
        qsizetype hi = lo;
        while (hi < chat.lines.size() && chat.lines.at(hi).pos <= p + tol)
            ++hi;
        if (lo == hi) {
            // Above the first line seen: older chat, scrolled back to. Anywhere else: a line not
            // seen before, below the chat or in a gap of it (it was covered or unread then), if
            // the gap has room for a line: text between two loot lines one pitch apart is no chat
            // line (a window's, read together with what it leaves of the lines). Plain text seen
            // there does not count, it may have been a window's.
            qsizetype above = lo - 1, below = lo;
            while (above >= 0 && chat.lines.at(above).events.isEmpty())
                --above;
            while (below < chat.lines.size() && chat.lines.at(below).events.isEmpty())
                ++below;
            if (above >= 0 && below < chat.lines.size() &&
                chat.lines.at(below).pos - chat.lines.at(above).pos < (2.0 - kTolerance) * m_pitch)
                continue;
            added.append({p, f.keys.at(i), f.events.at(i)});
            const bool hidden_before =
                std::any_of(chat.unseen.begin(), chat.unseen.end(),
                            [&](const auto& span) { return p >= span.first - tol && p < span.second; });
            if (p >= first - tol && !hidden_before) reading.fresh[f.index.at(i)].fill(true);
            continue;
        }
        // A line seen here before: the same line, however it reads now (the likest one when two
        // are this close). Only events beyond those it had are new (a line read whole for the first
        // time), and none that a line next to it holds (two lines read as one).
        qsizetype k = lo;
        for (qsizetype j = lo + 1; j < hi; ++j) {
            const Likeness lj = like.at(i, j), lk = like.at(i, k);
            if (lj > lk ||
                (lj == lk && std::abs(chat.lines.at(j).pos - p) < std::abs(chat.lines.at(k).pos - p)))
                k = j;
        }
        Seen& seen = chat.lines[k];
        // A plain text seen here (a window's, or the line unread) gives way to the line read now.
        if (seen.key.text.empty() ||
            (seen.events.isEmpty() && !f.events.at(i).isEmpty() && like.at(i, k) != same))
            seen.key = f.keys.at(i);
        const QList<EventKey>& fe = f.events.at(i);
        qsizetype allowed = fe.size() - seen.events.size();
        if (allowed <= 0) continue;
        QList<EventKey> known = seen.events;
        for (qsizetype j = first_at_or_after(chat.lines, p - m_pitch - tol);
             j < chat.lines.size() && chat.lines.at(j).pos <= p + m_pitch + tol; ++j) {
            const Seen& next = chat.lines.at(j);
            const size_t both = seen.key.text.size() + next.key.text.size();
            if (j != k && double(f.keys.at(i).text.size()) >= 0.8 * double(both)) known += next.events;
        }
        QList<bool> taken(known.size(), false);
        for (qsizetype e = 0; e < fe.size() && allowed > 0; ++e) {
            qsizetype h = 0;
            while (h < known.size() && (taken.at(h) || !events_match(known.at(h), fe.at(e))))
                ++h;
            if (h < known.size()) {
                taken[h] = true;
                continue;
            }
            reading.fresh[f.index.at(i)][e] = true;
            gained.append({k, fe.at(e)});
            --allowed;
        }
    }
    for (const auto& [k, e] : gained)
        chat.lines[k].events.append(e);
    chat.lines += added;
    sort_by_pos(chat.lines);
}

std::optional<int> SeenChat::lines_added(const ScrollMove& scroll) const {
    // The thumb is the track's share the shown lines have of all: length = track x shown / all. Its
    // ends are read to half a pixel; a long chat's thumb changes too little to tell a line by.
    constexpr double kPixel = 0.5;
    if (scroll.track <= 0.0 || scroll.before < 4.0 || scroll.now < 4.0 || m_pitch <= 0.0) return std::nullopt;
    // The track spans the lines shown and a margin of a part of a line.
    const double shown = std::max(1.0, double(std::lround(scroll.track / m_pitch - 0.3)));
    const double scale = shown * scroll.track;
    const double added = scale * (1.0 / scroll.now - 1.0 / scroll.before);
    const double error =
        scale * kPixel * (1.0 / (scroll.now * scroll.now) + 1.0 / (scroll.before * scroll.before));
    const long lines = std::lround(added);
    if (error >= 0.45 || lines < 1 || std::abs(added - double(lines)) > 0.3) return std::nullopt;
    return int(lines);
}

bool SeenChat::fits(const Chat& chat, Likenesses& like, const Frame& f, double offset) const {
    const double tol = kTolerance * m_pitch;
    for (qsizetype i = 0; i < f.ys.size(); ++i) {
        const double p = f.ys.at(i) + offset;
        for (qsizetype j = first_at_or_after(chat.lines, p - tol);
             j < chat.lines.size() && chat.lines.at(j).pos <= p + tol; ++j)
            if (like.at(i, j) == different) return false;
    }
    return true;
}

SeenChat::Reading SeenChat::read(const QList<FrameLine>& frame, const std::optional<ScrollMove>& scroll) {
    Reading reading;
    for (const FrameLine& line : frame)
        reading.fresh.append(QList<bool>(line.events.size(), false));
    if (frame.isEmpty()) return reading;
    ++m_clock;

    // Lines closer together than chat lines ever are hold another window's text, alone or read
    // together with what the window leaves of a chat line: they take no part, not even in the
    // line pitch (a window's text between two lines would halve it).
    const auto crowded = [&](qsizetype i) {
        for (qsizetype j = 0; j < frame.size() && !m_pitches.isEmpty(); ++j)
            if (j != i && std::abs(frame.at(j).y - frame.at(i).y) < kCrowded * m_pitch) return true;
        return false;
    };
    // Unless most lines look crowded: then the pitch known is wrong, and this frame tells it anew.
    QList<double> ys, all_ys;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        all_ys.append(frame.at(i).y);
        if (!crowded(i)) ys.append(frame.at(i).y);
    }
    if (2 * ys.size() < all_ys.size()) ys = all_ys;
    if (const std::optional<double> pitch = frame_pitch(ys)) {
        m_pitches.append(*pitch);
        if (m_pitches.size() > kPitchFrames) m_pitches.removeFirst();
        m_pitch = median(m_pitches);
    }
    Frame f;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        const FrameLine& line = frame.at(i);
        if (crowded(i)) continue;
        f.index.append(i);
        f.ys.append(line.y);
        f.keys.append(key_of(line.text));
        f.events.append(identity_events(line.events));
        f.weights.append(line.events.isEmpty() ? kPlainWeight : kEventWeight);
    }
    if (f.ys.isEmpty()) return reading;

    for (;;) {
        QList<Likenesses> likes;
        for (const Chat& chat : m_chats)
            likes.append({&f, &chat,
                          QList<QList<Likeness>>(f.ys.size(), QList<Likeness>(chat.lines.size(), unknown))});
        const QList<std::optional<Placement>> all = placements(f, likes);
        // The best over the chats; ties go to the chat read last.
        std::optional<Placement> best;
        for (const std::optional<Placement>& p : all) {
            if (!p) continue;
            if (!best || p->score > best->score ||
                (p->score == best->score && m_chats.at(p->chat).used > m_chats.at(best->chat).used))
                best = p;
        }
        // Lines that read alike one line higher tell nothing of how far the chat moved; the scroll
        // bar does, where the frame fits there.
        bool by_scroll = false;
        if (scroll && best && m_chats.at(best->chat).used == m_clock - 1) {
            if (const std::optional<int> added = lines_added(*scroll)) {
                const Chat& chat = m_chats.at(best->chat);
                const double expected = chat.last_offset + *added * m_pitch;
                if (std::abs(best->offset - expected) > kTolerance * m_pitch &&
                    fits(chat, likes[best->chat], f, expected)) {
                    best = Placement{best->chat, expected, best->score};
                    by_scroll = true;
                }
            }
        }
        if (by_scroll) {
            place(f, *best, likes[best->chat], reading);
            break;
        }
        if (!best || best->score <= 0.0) {
            reading.shares_nothing =
                std::none_of(all.begin(), all.end(), [](const auto& p) { return p.has_value(); });
            start_chat(f, reading);
            break;
        }
        if (join_chats(f, *best, all, likes)) continue;
        place(f, *best, likes[best->chat], reading);
        break;
    }
    trim();
    return reading;
}

void SeenChat::mark_unseen(const QList<std::pair<double, double>>& rows) {
    if (m_chats.isEmpty() || rows.isEmpty()) return;
    // The chat the frame was read into: the one used last, at the offset it was placed.
    Chat& chat = *std::max_element(m_chats.begin(), m_chats.end(),
                                   [](const Chat& a, const Chat& b) { return a.used < b.used; });
    for (const auto& [from, to] : rows)
        chat.unseen.append({from + chat.last_offset, to + chat.last_offset});
    while (chat.unseen.size() > kMaxLines)
        chat.unseen.removeFirst();
}

void SeenChat::trim() {
    while (m_chats.size() > 1 && (m_chats.size() > kMaxChats || line_count() > kMaxLines)) {
        const auto oldest = std::min_element(m_chats.begin(), m_chats.end(),
                                             [](const Chat& a, const Chat& b) { return a.used < b.used; });
        m_chats.erase(oldest);
    }
    if (!m_chats.isEmpty() && m_chats.first().lines.size() > kMaxLines)
        m_chats.first().lines.remove(0, m_chats.first().lines.size() - kMaxLines);
}

void SeenChat::clear() {
    m_chats.clear();
    m_clock = 0;
    m_pitches.clear();
    m_pitch = 16.0;
}

qsizetype SeenChat::line_count() const {
    qsizetype t = 0;
    for (const Chat& c : m_chats)
        t += c.lines.size();
    return t;
}

} // namespace chatreader
