/*
 * Builds chat pictures whose right answers are known and scores the scanner's events against them.
 * Fixed lines from `frames` are painted by `render`, while `scenes` draws random lines with a
 * seeded `SceneMaker`, paints them over a generated background and stores in each line its text,
 * colour, box and expected events. `exact_reading` sends such a scene through the real scanner
 * with an engine that returns the stored lines, which gives a reference free of reading errors.
 * `tally` then matches events to expectations or to that reference and classifies what is left.
 * Randomness comes from seeded generators, so the order of draws is part of each result.
 */
#include "chat_corpus.h"

#include "chatreader/scanner.h"
#include "chatreader/textrules.h"
#include "itemindex/itemindex.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace corpus {

namespace {

// The game's chat colours.
const QColor kPickup(255, 214, 74);  // own pick-ups and coins
const QColor kParty(96, 200, 255);   // party obtain notices
const QColor kLoot(112, 232, 120);   // loot chat
const QColor kNotice(228, 228, 228); // system notices
const QColor kDamage(236, 84, 70);   // combat
const QColor kChat(200, 160, 255);   // ordinary chat

// The item stays empty and the quantity 1, because `same` compares all five fields and `reading`
// fills in these values when an event map lacks them.
Expected coin(qint64 amount, const QString& member = kPlayer) {
    return {u"COIN"_s, member, QString(), amount, 1};
}
// A drop belongs to `kPlayer` and has amount 0; the number of pieces goes into the quantity, so "3
// x Chitin Shield" is one event of quantity 3, not three events.
Expected drop(const QString& item, qint64 qty = 1) {
    return {u"DROP"_s, kPlayer, item, 0, qty};
}
// Differs from `drop` in both type and member. The same item booked to the player instead of the
// party member therefore counts as a miss plus an extra.
Expected party_drop(const QString& member, const QString& item, qint64 qty = 1) {
    return {u"PARTY_DROP"_s, member, item, 0, qty};
}

} // namespace

// These are the members that `frames` treats as known. Kaan, who obtains an item in the third
// frame, is left out, and his line expects no event for that reason.
QStringList party() {
    return {u"Ahmet"_s, u"Mehmet"_s, u"Ayşe"_s, u"Çağrı"_s};
}

// Built once on first use, so the returned reference stays valid. Colour is part of a line's
// meaning: "Mehmet: Gold Bar" in `kLoot` expects a party drop, while "Ahmet: Gold Bar" in
// `kDamage` expects nothing. Digits can belong to the name as well: "Scroll of Armor 300" expects
// quantity 1, but "2 Ibex Potion" expects quantity 2. Whoever edits a text must update its
// expected events by hand, as nothing derives one from the other.
const QList<Frame>& frames() {
    static const QList<Frame> all = {
        {{
             {u"You picked up 12,500 Coins"_s, kPickup, 14, {coin(12500)}, true},
             {u"Ahmet has obtained Black Pearl."_s,
              kParty,
              13,
              {party_drop(u"Ahmet"_s, u"Black Pearl"_s)},
              true},
             {u"You gave 1234 damage to Troll"_s, kDamage, 15, {}, true},
             {u"You picked up 3 x Chitin Shield"_s, kPickup, 16, {drop(u"Chitin Shield"_s, 3)}, true},
             {u"Mehmet has obtained Opal. Ahmet has obtained Crystal."_s,
              kParty,
              14,
              {party_drop(u"Mehmet"_s, u"Opal"_s), party_drop(u"Ahmet"_s, u"Crystal"_s)},
              true},
             {u"Mehmet: Gold Bar"_s, kLoot, 13, {party_drop(u"Mehmet"_s, u"Gold Bar"_s)}, true},
             {u"Ahmet joined the party"_s, kNotice, 15, {}, true},
             {u"You picked up 850 Coins"_s, kPickup, 14, {coin(850)}, true},
         },
         11},
        {{
             {u"[12:41] You picked up Fragment of Greed"_s,
              kPickup,
              15,
              {drop(u"Fragment of Greed"_s)},
              true},
             {u"Ayşe has obtained Gold Ring."_s, kParty, 14, {party_drop(u"Ayşe"_s, u"Gold Ring"_s)}, true},
             {u"Troll received 300 damage"_s, kDamage, 13, {}, true},
             {u"You picked up 2,750,000 Coins"_s, kPickup, 16, {coin(2750000)}, true},
             {u"Ahmet: hello guys"_s, kChat, 14, {}, true},
             {u"You picked up Scroll of Armor 300"_s, kPickup, 13, {drop(u"Scroll of Armor 300"_s)}, false},
             {u"Mehmet has obtained 2 Ibex Potion"_s,
              kParty,
              15,
              {party_drop(u"Mehmet"_s, u"Ibex Potion"_s, 2)},
              true},
             {u"Level up!"_s, kNotice, 14, {}, true},
         },
         23},
        {{
             {u"You picked up Black Pearl x4"_s, kPickup, 14, {drop(u"Black Pearl"_s, 4)}, true},
             {u"[Party] Kaan has obtained Black Pearl."_s, kParty, 14, {}, false},
             {u"Ayşe: 2 Opal"_s, kLoot, 15, {party_drop(u"Ayşe"_s, u"Opal"_s, 2)}, true},
             {u"Ahmet: Gold Bar"_s, kDamage, 14, {}, true},
             {u"You have lost Ibex Potion"_s, kNotice, 13, {}, true},
             {u"Çağrı has obtained Golden Fish."_s,
              kParty,
              16,
              {party_drop(u"Çağrı"_s, u"Golden Fish"_s)},
              false},
             {u"You picked up 40,000 Coins"_s, kPickup, 13, {coin(40000)}, true},
             {u"Mehmet is requesting to trade"_s, kNotice, 15, {}, true},
         },
         37},
        {{
             {u"You picked up 1,250,000 Coins"_s, kPickup, 16, {coin(1250000)}, true},
             {u"Ahmet has obtained Ibex Potion. Please congratulate them!"_s,
              kParty,
              13,
              {party_drop(u"Ahmet"_s, u"Ibex Potion"_s)},
              false},
             {u"recovered 120 HP"_s, kNotice, 14, {}, true},
             {u"You picked up Crystal"_s, kPickup, 15, {drop(u"Crystal"_s)}, true},
             {u"Mehmet has obtained Elixir Staff."_s,
              kParty,
              14,
              {party_drop(u"Mehmet"_s, u"Elixir Staff"_s)},
              true},
             {u"Ayşe: Gold Polishing"_s, kLoot, 16, {party_drop(u"Ayşe"_s, u"Gold Polishing"_s)}, false},
             {u"Casting Blizzard failed"_s, kNotice, 13, {}, true},
             {u"You picked up 6 Sweeping Potion"_s, kPickup, 14, {drop(u"Sweeping Potion"_s, 6)}, false},
         },
         41},
        {{
             {u"Ahmet has obtained Opal. Mehmet has obtained Crystal. Ayşe has obtained Gold Bar."_s,
              kParty,
              13,
              {party_drop(u"Ahmet"_s, u"Opal"_s), party_drop(u"Mehmet"_s, u"Crystal"_s),
               party_drop(u"Ayşe"_s, u"Gold Bar"_s)},
              false},
             {u"You picked up 75 Coins"_s, kPickup, 13, {coin(75)}, true},
             {u"Mehmet: 3 Black Pearl"_s, kLoot, 14, {party_drop(u"Mehmet"_s, u"Black Pearl"_s, 3)}, true},
             {u"Harpy received 58 damage"_s, kDamage, 14, {}, true},
             {u"[09:15] Çağrı has obtained Crystal."_s,
              kParty,
              15,
              {party_drop(u"Çağrı"_s, u"Crystal"_s)},
              false},
             {u"You picked up 2 x Golden Fish"_s, kPickup, 16, {drop(u"Golden Fish"_s, 2)}, true},
             {u"Ahmet left the party"_s, kNotice, 13, {}, true},
             {u"You picked up 310,400 Coins"_s, kPickup, 15, {coin(310400)}, true},
         },
         53},
        {{
             {u"You picked up Opal"_s, kPickup, 13, {drop(u"Opal"_s)}, true},
             {u"Ayşe has obtained 4 Black Pearl."_s,
              kParty,
              13,
              {party_drop(u"Ayşe"_s, u"Black Pearl"_s, 4)},
              false},
             {u"You received 1200 experience points"_s, kNotice, 13, {}, true},
             {u"You picked up 9,999 Coins"_s, kPickup, 14, {coin(9999)}, true},
             {u"Ahmet: Ibex Potion"_s, kLoot, 13, {party_drop(u"Ahmet"_s, u"Ibex Potion"_s)}, true},
             {u"Mehmet has obtained Fragment of Greed."_s,
              kParty,
              14,
              {party_drop(u"Mehmet"_s, u"Fragment of Greed"_s)},
              true},
             {u"You got a mail. Press [L] to read"_s, kNotice, 14, {}, true},
             {u"You picked up Chitin Shield"_s, kPickup, 13, {drop(u"Chitin Shield"_s)}, true},
         },
         67},
    };
    return all;
}

// One random number is used per pixel, row by row, so the noise depends on the width as well as on
// the seed: a wider image shifts the pattern from the second row on.
QImage render_empty(quint32 seed, int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // A faint scene behind the chat box plus sensor-like noise.
            const int wave = (x * 7 + y * 3) % 40 < 20 ? 4 : 0;
            // The same n, 0 to 21, goes into all three channels, so the noise is grey. The wave
            // adds 4 to red and green in diagonal stripes. Red thus stays within 12 to 37 and blue
            // within 20 to 41, far darker than the chat colours.
            const int n = int(rng.bounded(22));
            row[x] = qRgb(12 + n + wave, 14 + n + wave, 20 + n);
        }
    }
    return img;
}

namespace {
// Declared ahead because `render` and `render_over_world` call these helpers before their
// definitions further down, in the same unnamed namespace.
QImage scene_background(Kind kind, int w, int h, QRandomGenerator& rng);
void draw_lines(QImage& img, const QList<Line>& lines);
} // namespace

// The seed affects the background alone; text positions follow from the image height and the
// number of lines.
QImage render(const QList<Line>& lines, quint32 seed, int width, int height) {
    QImage img = render_empty(seed, width, height);
    draw_lines(img, lines);
    return img;
}

// Uses the grey 90 clutter, so neither blobs nor strokes get a colour channel above 90 and the
// text remains the brightest thing in the picture.
QImage render_over_world(const QList<Line>& lines, quint32 seed, int width, int height) {
    QRandomGenerator rng(seed);
    QImage img = scene_background(Kind::clutter90, width, height, rng);
    draw_lines(img, lines);
    return img;
}

namespace {

// Paints straight into `img` and spreads the lines evenly over its height. It records no boxes,
// unlike the scene makers, so pictures made this way give `ExactEngine` no positions to report.
void draw_lines(QImage& img, const QList<Line>& lines) {
    const int height = img.height();
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The empty case avoids a division by zero. Otherwise the integer pitch leaves a small rest at
    // the bottom: 8 lines on 250 pixels give 31 per line, and the last one starts at 4 + 7 * 31 =
    // 221.
    const int pitch = lines.isEmpty() ? height : height / int(lines.size());
    int top = 4;
    for (const Line& line : lines) {
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(line.pixel_size);
        p.setFont(font);
        // The game draws a dark outline under chat text.
        p.setPen(QColor(0, 0, 0));
        // The black copy sits one pixel right and down and has to be painted first. The coloured
        // copy then covers all of it but the edge; in the other order the letters would be partly
        // black.
        p.drawText(7, top + line.pixel_size + 1, line.text);
        p.setPen(line.color);
        p.drawText(6, top + line.pixel_size, line.text);
        top += pitch;
    }
    p.end();
}

} // namespace

// Works on a deep copy, so the same clean picture can be reused with different rules.
QImage with_rules(const QImage& image, const QList<QRect>& rules, const QColor& color) {
    QImage out = image.copy();
    QPainter p(&out);
    for (const QRect& r : rules)
        p.fillRect(r, color);
    p.end();
    return out;
}

// `width` is the thickness of the frame. With 2 on a 600 x 250 image the bottom bar starts at y
// 248 and the right bar at x 598. The bars overlap in the corners, which makes no difference for
// an opaque colour but would blend a translucent one twice there.
QList<QRect> border(int width, int image_width, int image_height) {
    return {QRect(0, 0, image_width, width), QRect(0, image_height - width, image_width, width),
            QRect(0, 0, width, image_height), QRect(image_width - width, 0, width, image_height)};
}

// The result owns its pixels and does not depend on `image` afterwards.
cv::Mat to_bgr(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // This matrix is a mere view of the pixels of `argb`, so `argb` has to live until the
    // conversion below is done. The row length is passed on because Qt decides it. ARGB32 lies in
    // memory as B, G, R, A on a little-endian machine, which is what the conversion code expects.
    const cv::Mat bgra(argb.height(), argb.width(), CV_8UC4, const_cast<uchar*>(argb.constBits()),
                       size_t(argb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// ---- scenes ----

QString kind_name(Kind kind) {
    // Looked up by value, so the order of the rows is free.
    static const QList<std::pair<Kind, QString>> names = {
        {Kind::clean, u"clean dark chat"_s},
        {Kind::bright, u"brighter background"_s},
        {Kind::clutter90, u"world clutter to grey 90"_s},
        {Kind::clutter110, u"world clutter to grey 110"_s},
        {Kind::jpeg50, u"JPEG quality 50"_s},
        {Kind::blur1, u"blur of radius 1"_s},
        {Kind::scale125, u"capture at 125 %"_s},
        {Kind::scale150, u"capture at 150 %"_s},
        {Kind::flat, u"flat dark box"_s},
        {Kind::world, u"world behind the box"_s},
        {Kind::outline, u"outlined text"_s},
        {Kind::light, u"light box, bright scene"_s},
        {Kind::pixel, u"fonts without smoothing"_s},
        {Kind::bold, u"bold without smoothing"_s},
        {Kind::wrapped, u"wrapped lines"_s},
        {Kind::wide, u"region 20 px wider"_s},
        {Kind::scale80, u"chat at 80 %"_s},
        {Kind::scale200, u"chat at 200 %"_s},
        {Kind::channels, u"channel lines mixed in"_s},
    };
    for (const auto& [k, name] : names)
        if (k == kind) return name;
    // Reached by a kind that has no row in the table; a new kind needs one to get a name.
    return QString();
}

// The factor applies to the canvas, the font size and the margins alike. At 1.25 the plain scenes
// are int(600 * 1.25) = 750 by int(250 * 1.25) = 312 pixels. A kind not listed here is drawn at
// its natural size.
double kind_scale(Kind kind) {
    switch (kind) {
    case Kind::scale125:
        return 1.25;
    case Kind::scale150:
        return 1.5;
    case Kind::scale80:
        return 0.8;
    case Kind::scale200:
        return 2.0;
    default:
        return 1.0;
    }
}

// The default party of `SceneMaker`, used by the plain scenes. Several names hold letters outside
// ASCII, so a reader that loses accents fails on the member even when the item is right.
QStringList scene_party() {
    return {u"Ahmet"_s, u"Mehmet"_s, u"Ayşe"_s, u"Çağrı"_s, u"Müge"_s, u"Ilgın"_s, u"Tuğba"_s, u"Gökhan"_s};
}

// Returns the party whose names were drawn in the scenes of this kind, so a scanner has to be
// given this list for the expected members to be known. The choice rests on the order of the enum
// and must agree with `is_game`, which picks the scene maker.
QStringList kind_party(Kind kind) {
    return int(kind) >= int(Kind::flat) ? game_party() : scene_party();
}

// Besides accented names this list has one with an underscore. It also holds the plain names Ahmet
// and Veli, at least one of which `two_broadcasts` needs.
QStringList game_party() {
    return {u"Büşra"_s, u"Gökhan"_s, u"Müge"_s,      u"Tuğba"_s, u"Işık"_s,
            u"Çağrı"_s, u"Şule"_s,   u"Dark_Mage"_s, u"Ahmet"_s, u"Veli"_s};
}

// The values are matched to the struct's fields by position, so a field added or moved there needs
// the same change here. `channel_line` takes the colours of its six channels from this table.
const ChatColours& chat_colours() {
    static const ChatColours c{
        QColor(255, 214, 74),  QColor(96, 200, 255),  QColor(112, 232, 120), // loot
        QColor(176, 128, 255), QColor(250, 96, 236),  QColor(255, 140, 40),  // party, whisper, shout
        QColor(64, 224, 200),  QColor(255, 170, 170), QColor(150, 170, 230)  // clan, notice, system
    };
    return c;
}

namespace {

// Catalog names that the rules take as they stand: plain letters, no coin or monster look, no
// junk, unchanged by cleaning and found by the strict matcher. `counted` also leaves out names
// with digits and those whose count would read as coins.
const QStringList& item_pool(bool counted) {
    // Run once for each of the two lists. The filters use the scanner's own rules, so a name that
    // the rules would change or reject does not become an expectation that no reading could meet.
    static const auto build = [](bool with_count) {
        static const QRegularExpression plain(u"^[A-Za-z][A-Za-z' ]{2,21}$"_s);
        // The pattern wants one letter and then 2 to 21 more characters, so names are 3 to 22
        // long. A name that occurs twice in the catalog is taken once, which keeps every name
        // equally likely.
        QStringList names;
        for (const itemindex::FarmCatalogRow& row : itemindex::KO_ITEMS_DATA()) {
            const QString& n = row.name;
            if (names.contains(n) || !plain.match(n).hasMatch()) continue;
            if (chatreader::is_coin_string(n) || chatreader::is_monster_name(n) ||
                chatreader::is_junk_line(n))
                continue;
            // Expectations are compared letter by letter, so a name that cleaning alters would be
            // reported differently from how it was drawn.
            if (chatreader::clean_ko_item_name(n) != n) continue;
            // A failed lookup becomes an empty string, which cannot equal n because n has at least
            // three characters. A lookup that lands on another catalog name is rejected too.
            if (itemindex::find_canonical_item(n, {}, {}, true).value_or(QString()) != n) continue;
            // The count 3 stands in for the counts that `SceneMaker` writes in front of a name,
            // which run from 2 to 9.
            if (with_count && chatreader::is_coin_string(u"3 "_s + n)) continue;
            names.append(n);
        }
        return names;
    };
    // The catalog is walked on the first call and both lists are then kept, so the references
    // handed out stay valid.
    static const QStringList all = build(false), counted_names = build(true);
    return counted ? counted_names : all;
}

// Chat colours of the game, each line a little off its colour.
const QColor kSceneGold(255, 214, 74);
// These repeat the values of the colours that `frames` uses, but as separate constants. A change
// here affects the generated scenes and leaves the fixed frames as they were.
const QColor kSceneParty(96, 200, 255);
const QColor kSceneLoot(112, 232, 120);
const QColor kSceneNotice(228, 228, 228);
const QColor kSceneCombat(236, 84, 70);
const QColor kSceneChat(200, 160, 255);

// Each channel moves on its own by -by to +by, both ends included, hence 2 * by + 1 values.
// Clamping matters at the limits: with the default 8 a red of 255 ends between 247 and 255, and
// every upward step falls back to 255.
QColor jitter(const QColor& c, QRandomGenerator& rng, int by = 8) {
    const auto j = [&](int v) { return std::clamp(v + int(rng.bounded(2 * by + 1)) - by, 0, 255); };
    return QColor(j(c.red()), j(c.green()), j(c.blue()));
}

// A normal chat colour that is no drop colour: grey under the white limit, or combat red.
QColor normal_colour(QRandomGenerator& rng) {
    if (rng.bounded(2)) {
        // Gives 150 to 170, the same in all three channels. `make_game_scenes` recognises grey
        // chat by equal red and green; the combat red, with red near 236 and green near 84, cannot
        // pass that test even after its jitter.
        const int g = 150 + int(rng.bounded(21));
        return QColor(g, g, g);
    }
    return jitter(kSceneCombat, rng, 6);
}

// The list must not be empty, as there would be no index to draw. The result refers into the list,
// so the list has to outlive any use that does not copy the element.
template <typename T> const T& pick(const QList<T>& list, QRandomGenerator& rng) {
    return list.at(qsizetype(rng.bounded(quint32(list.size()))));
}

// A comma goes in wherever the number of digits still to come is a multiple of three. For 1234567
// that is before index 1 (six left) and index 4 (three left), which gives 1,234,567.
QString coin_text(qint64 amount, bool grouped) {
    if (!grouped) return QString::number(amount);
    QString digits = QString::number(amount), out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // The test on i keeps a comma from the front: 850 has three digits left at index 0 and
        // would otherwise become ",850".
        if (i && (digits.size() - i) % 3 == 0) out.append(u',');
        out.append(digits.at(i));
    }
    return out;
}

// Makes the chat of one scene, and a new one is built for every frame. Each method returns a text
// together with the events it should yield, so the two cannot drift apart. Every method draws from
// the shared `rng`; an added or removed draw changes whatever is generated after it in that scene.
// The party can be replaced, but this has to happen before the first line is made.
struct SceneMaker {
    QRandomGenerator rng;
    QStringList party = scene_party();
    QStringList used_items = {}; // the items of this scene so far

    // Keeps the names within a scene distinct. `tally` compares events by content and not by
    // place, so two equal drops in one scene could stand in for each other and hide which line was
    // missed.
    QString item(bool counted) {
        const QStringList& pool = item_pool(counted);
        // After 50 failed tries a repeated name is accepted, so a small pool cannot cause an
        // endless loop. Names from lines that are later thrown away for their width stay marked as
        // used.
        for (int tries = 0; tries < 50; ++tries) {
            const QString n = pick(pool, rng);
            if (!used_items.contains(n)) {
                used_items.append(n);
                return n;
            }
        }
        return pick(pool, rng);
    }
    QString member() { return pick(party, rng); }
    // Runs from 2 to 9. One is left out because a single item is written without a count.
    qint64 count() { return 2 + rng.bounded(8); }
    QString stamp() {
        // One line in five gets a stamp such as "[07:05] " with its trailing space. The others get
        // nothing, so callers can put the result in front without a test.
        return rng.bounded(5) == 0 ? u"[%1:%2] "_s.arg(rng.bounded(24), 2, 10, QChar(u'0'))
                                         .arg(rng.bounded(60), 2, 10, QChar(u'0'))
                                   : QString();
    }

    Line own_coin() {
        static const qint64 ranges[] = {1000, 10000, 100000, 1000000, 5000000};
        // The range is chosen first and the amount within it second, so small sums turn up far
        // more often than one even draw up to five million would give. The result runs from 50 to
        // 5,000,049.
        const qint64 amount = 50 + qint64(rng.bounded(quint32(ranges[rng.bounded(5)])));
        // Below 1000 there is nothing to group, and the short-circuit then skips the random draw.
        // From 1000 up, three amounts in four are written with commas and the rest as plain
        // digits.
        const QString text =
            stamp() + u"You picked up %1 Coins"_s.arg(coin_text(amount, amount >= 1000 && rng.bounded(4)));
        // The pixel size stays 0 here and in the methods below; the scene makers fill it in once
        // they have chosen a font.
        return {text, jitter(kSceneGold, rng), 0, {coin(amount)}};
    }
    // Covers four ways to tell a pick-up: the bare name, "3 x Opal", "Opal x3" and "3 adet Opal".
    // The expected event has the same shape for each, with the count moved out of the name.
    Line own_item() {
        const int form = int(rng.bounded(4));
        // Forms with a number take their name from the stricter pool, since a count before some
        // names would read as coins.
        const QString name = item(form != 0);
        const qint64 n = form == 0 ? 1 : count();
        QString what = name;
        if (form == 1) what = u"%1 x %2"_s.arg(n).arg(name);
        if (form == 2) what = u"%1 x%2"_s.arg(name).arg(n);
        if (form == 3) what = u"%1 adet %2"_s.arg(n).arg(name);
        return {stamp() + u"You picked up "_s + what, jitter(kSceneGold, rng), 0, {drop(name, n)}};
    }
    // Builds the notice shared by `broadcast`, `two_broadcasts` and `long_line`. A quantity of 1
    // is not written, and about one name in six is put in brackets, as in "[Veli] has obtained 3
    // Opal.". Callers expect the name without brackets and the item without the full stop.
    QString obtained(const QString& who, const QString& name, qint64 n) {
        const QString count_text = n > 1 ? u"%1 "_s.arg(n) : QString();
        const QString shown = rng.bounded(6) == 0 ? u"[%1]"_s.arg(who) : who;
        return u"%1 has obtained %2%3."_s.arg(shown, count_text, name);
    }
    // The stamp, the "[Party] " tag, the brackets, the count and the congratulation are chosen
    // independently, so they also occur together. None of them shows in the expected event except
    // the count.
    Line broadcast() {
        const QString who = member();
        const bool counted = rng.bounded(4) == 0;
        const QString name = item(counted);
        const qint64 n = counted ? count() : 1;
        QString text = stamp() + (rng.bounded(5) == 0 ? u"[Party] "_s : QString()) + obtained(who, name, n);
        // This follows the full stop of the notice and must not end up in the item's name.
        if (rng.bounded(6) == 0) text += u" Please congratulate them!"_s;
        return {text, jitter(kSceneParty, rng), 0, {party_drop(who, name, n)}};
    }
    // One row that holds two events, so both expectations hang on a single line. The two item
    // names differ unless the pool gave no fresh one in 50 tries.
    Line two_broadcasts() {
        // The rules cut a line into announcements only before a name of plain letters.
        QStringList plain;
        // Keeps the names that belong to the current party: Ahmet and Mehmet for `scene_party`,
        // Ahmet and Veli for `game_party`. A party with none of the three would leave `pick` an
        // empty list.
        for (const QString& n : {u"Ahmet"_s, u"Mehmet"_s, u"Veli"_s})
            if (party.contains(n)) plain.append(n);
        // The first name stands at the start of the line, where no cut is needed, so it may be any
        // member; the second one marks the cut.
        const QString a = member(), b = pick(plain, rng);
        const QString i1 = item(false), i2 = item(false);
        return {obtained(a, i1, 1) + u" "_s + obtained(b, i2, 1),
                jitter(kSceneParty, rng),
                0,
                {party_drop(a, i1), party_drop(b, i2)}};
    }
    // The colour decides here: `normal_chat` writes the same "member: item" form and expects
    // nothing. The overload of `scenes` with a colour reuses this method and replaces the colour.
    Line loot_chat() {
        const QString who = member();
        const bool counted = rng.bounded(3) == 0;
        const QString name = item(counted);
        const qint64 n = counted ? count() : 1;
        const QString text = stamp() + who + u": "_s + (counted ? u"%1 "_s.arg(n) : QString()) + name;
        return {text, jitter(kSceneLoot, rng), 0, {party_drop(who, name, n)}};
    }
    Line normal_chat() {
        // Looks like loot in its wording and differs in colour. The `normal` mark lets
        // `count_extras` report an item booked from this line as spurious and not just as
        // unexpected.
        Line l{stamp() + member() + u": "_s + item(false), normal_colour(rng), 0, {}};
        l.normal = true;
        return l;
    }
    Line junk() {
        static const QStringList monsters = {u"Troll"_s, u"Harpy"_s, u"Stone Golem"_s, u"Apostle"_s,
                                             u"Uruk Hai"_s};
        static const QStringList chatter = {u"hello guys"_s, u"lets go"_s, u"nice drop"_s, u"wait for me"_s};
        // Drawn before the switch, so the cases without a number use it up as well. It lies
        // between 10 and 4009.
        const quint32 n = 10 + rng.bounded(4000);
        // None of these lines expects an event, though several contain what the rules look for: a
        // member's name, the word "received" or a number.
        switch (rng.bounded(9)) {
        case 0:
            return {u"You gave %1 damage to %2"_s.arg(n).arg(pick(monsters, rng)),
                    jitter(kSceneCombat, rng),
                    0,
                    {}};
        case 1:
            return {
                u"%1 received %2 damage"_s.arg(pick(monsters, rng)).arg(n), jitter(kSceneCombat, rng), 0, {}};
        case 2:
            return {u"recovered %1 HP"_s.arg(n), jitter(kSceneNotice, rng), 0, {}};
        case 3:
            return {u"You received %1 experience points"_s.arg(n), jitter(kSceneNotice, rng), 0, {}};
        case 4:
            return {member() + (rng.bounded(2) ? u" joined the party"_s : u" left the party"_s),
                    jitter(kSceneNotice, rng),
                    0,
                    {}};
        case 5:
            return {member() + u" is requesting to trade"_s, jitter(kSceneNotice, rng), 0, {}};
        case 6:
            return {u"You got a mail. Press [L] to read"_s, jitter(kSceneNotice, rng), 0, {}};
        case 7:
            return {member() + u": "_s + pick(chatter, rng), jitter(kSceneChat, rng), 0, {}};
        default:
            return {u"Level up!"_s, jitter(kSceneNotice, rng), 0, {}};
        }
    }
    // Coins told as a gain: "+75,000 Coins".
    Line coin_gain() {
        static const qint64 ranges[] = {10000, 100000, 1000000};
        // At least 1000, so the grouped text has a comma in every case; the largest value is
        // 1,000,999.
        const qint64 amount = 1000 + qint64(rng.bounded(quint32(ranges[rng.bounded(3)])));
        return {u"+%1 Coins"_s.arg(coin_text(amount, true)), jitter(kSceneGold, rng), 0, {coin(amount)}};
    }
    // A name and an item in a channel's colour: chat, never loot.
    Line channel_line() {
        // With no tag on whispers and shouts, a line such as "Veli: 3 Opal" differs from
        // `loot_chat` in colour alone. It is marked `normal`, so a booking from it counts as
        // spurious.
        const ChatColours& c = chat_colours();
        const QString who = member();
        const bool counted = rng.bounded(3) == 0;
        const QString said = (counted ? u"%1 "_s.arg(count()) : QString()) + item(counted);
        // Each channel's tag (none for whispers and shouts) and colour.
        const QList<std::pair<QString, QColor>> channels = {
            {u"[Party] "_s, c.party}, {QString(), c.whisper},     {QString(), c.shout},
            {u"[Clan] "_s, c.clan},   {u"[Notice] "_s, c.notice}, {u"[System] "_s, c.system}};
        // The bound 6 is the length of the list above and has to grow with it. The jitter is a
        // little smaller than the usual 8.
        const auto& [tag, colour] = channels.at(qsizetype(rng.bounded(6)));
        Line l{tag + u"%1: %2"_s.arg(who, said), jitter(colour, rng, 6), 0, {}};
        l.normal = true;
        return l;
    }
    // The mix of the game scenes: the chat's forms, coins told as a gain, and with `channels` a
    // third of the lines from the other channels.
    Line game(bool channels) {
        // Without `channels` the test stops before the draw, so no random number is used up and
        // the sequence goes on as if this line were not there.
        if (channels && rng.bounded(3) == 0) return channel_line();
        const quint32 r = rng.bounded(100);
        if (r < 8) return coin_gain();
        return any();
    }
    // A line too long for one row of the box: an obtain notice with its congratulation, two
    // notices, or a long item name.
    Line long_line() {
        // The results need not really be too long: with a small font they may fit one row, and
        // `make_game_scenes` then keeps them as a single row.
        switch (rng.bounded(3)) {
        case 0: {
            const QString who = member(), name = item(false);
            return {obtained(who, name, 1) + u" Please congratulate them!"_s,
                    jitter(kSceneParty, rng),
                    0,
                    {party_drop(who, name)}};
        }
        case 1:
            return two_broadcasts();
        default: {
            const qint64 n = count();
            const QString name = item(true);
            return {
                u"You picked up %1 adet %2"_s.arg(n).arg(name), jitter(kSceneGold, rng), 0, {drop(name, n)}};
        }
        }
    }
    Line any() {
        // The limits add up, so each share is the distance to the limit before it: 16 % own coins,
        // 16 % own items, 18 % notices, 6 % double notices, 10 % loot chat, 10 % normal chat and
        // the remaining 24 % junk.
        const quint32 r = rng.bounded(100);
        if (r < 16) return own_coin();
        if (r < 32) return own_item();
        if (r < 50) return broadcast();
        if (r < 56) return two_broadcasts();
        if (r < 66) return loot_chat();
        if (r < 76) return normal_chat();
        return junk();
    }
};

// An ellipse of `colour` that fades out to its edge.
void soft_spot(QPainter& p, const QPointF& at, double rx, double ry, QColor colour) {
    // The gradient is round and takes the larger half-axis as its radius, so with equal radii, as
    // for the glows in `world_scene`, the colour reaches full transparency exactly at the edge.
    // The end stop is the same colour with alpha 0, which fades without a shift in hue.
    QRadialGradient g(at, std::max(rx, ry));
    g.setColorAt(0, colour);
    colour.setAlpha(0);
    g.setColorAt(1, colour);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(at, rx, ry);
}

// A soft blob of the world behind the chat box.
void draw_blob(QPainter& p, QRandomGenerator& rng, int w, int h, int cap) {
    const QPointF c(rng.bounded(w), rng.bounded(h));
    const double rx = 10 + rng.bounded(90), ry = 6 + rng.bounded(50);
    // For a cap of 90 this gives 45 to 90. It is used as the HSV value, which is the brightest
    // channel of the colour, so the cap holds for each channel.
    const int level = cap / 2 + int(rng.bounded(quint32(cap / 2 + 1)));
    soft_spot(p, c, rx, ry, QColor::fromHsv(int(rng.bounded(360)), 60 + int(rng.bounded(150)), level));
}

// A thin stroke of the world: an edge of a building, a branch, a rope.
void draw_stroke(QPainter& p, QRandomGenerator& rng, int w, int h, int cap) {
    // Strokes lie in the upper third below the cap, 60 to 90 for a cap of 90, so they stand out
    // from the blobs and are harder to tell from strokes of letters.
    const int level = cap * 2 / 3 + int(rng.bounded(quint32(cap / 3 + 1)));
    const QColor col = QColor::fromHsv(int(rng.bounded(360)), int(rng.bounded(120)), level);
    QPainterPath path(QPointF(rng.bounded(w), rng.bounded(h)));
    // Chains one to three curves, each starting where the last one ended.
    for (int k = 0, n = 1 + int(rng.bounded(3)); k < n; ++k)
        path.quadTo(QPointF(rng.bounded(w), rng.bounded(h)), QPointF(rng.bounded(w), rng.bounded(h)));
    // `draw_blob` leaves its gradient brush set on the same painter; without this the curve's
    // inside would be filled.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(col, 1 + rng.bounded(3.0)));
    p.drawPath(path);
}

QImage scene_background(Kind kind, int w, int h, QRandomGenerator& rng) {
    QImage img(w, h, QImage::Format_RGB32);
    const bool bright = kind == Kind::bright;
    // Pixels run from base to base + spread - 1: 70 to 78 for the bright kind, and at most 23 + 20
    // = 43 for the dark ones before the tint.
    const int base = bright ? 70 : 10 + int(rng.bounded(14));
    const int spread = bright ? 9 : 14 + int(rng.bounded(8));
    const int tint = int(rng.bounded(6));
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int n = base + int(rng.bounded(quint32(spread)));
            // The dark kinds get a slight cast, with blue raised by up to 5 and green by half of
            // that; the bright kind stays neutral grey.
            row[x] = bright ? qRgb(n, n, n) : qRgb(n, n + tint / 2, n + tint);
        }
    }
    // Blobs and strokes are for the two clutter kinds; the others are done once the noise is in
    // place.
    if (kind != Kind::clutter90 && kind != Kind::clutter110) return img;
    const int cap = kind == Kind::clutter90 ? 90 : 110;
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The blobs, 6 to 13 of them, come before the 4 to 13 strokes, so the fine lines lie on top
    // and are not washed out.
    for (int k = 0, n = 6 + int(rng.bounded(8)); k < n; ++k)
        draw_blob(p, rng, w, h, cap);
    for (int k = 0, n = 4 + int(rng.bounded(10)); k < n; ++k)
        draw_stroke(p, rng, w, h, cap);
    return img;
}

// Adds what happens to a picture after drawing. Both effects keep the image size, so the line
// boxes stay valid; other kinds are merely converted.
cv::Mat captured(const QImage& image, Kind kind) {
    cv::Mat bgr = to_bgr(image);
    if (kind == Kind::jpeg50) {
        // Encodes to memory and decodes again, so the text gets the blocks and colour smear of a
        // real JPEG without a file on disk.
        std::vector<uchar> bytes;
        cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 50});
        bgr = cv::imdecode(bytes, cv::IMREAD_COLOR);
    } else if (kind == Kind::blur1) {
        // The 3 x 3 window reaches one pixel to each side. With a sigma of 0 OpenCV derives it
        // from the window size.
        cv::GaussianBlur(bgr, bgr, cv::Size(3, 3), 0);
    }
    return bgr;
}

} // namespace

namespace {

// Makes `count` scenes of eight rows each. `next` supplies one line per call and may be called
// more often than eight times, since lines that are too wide are dropped. The chat is finished
// before anything is painted.
QList<Scene> make_scenes(Kind kind, int count, quint32 seed, const std::function<Line(SceneMaker&)>& next) {
    static const QStringList fonts = {u"DejaVu Sans"_s, u"Liberation Sans"_s, u"Noto Sans"_s};
    QList<Scene> out;
    const double scale = kind_scale(kind);
    const int w = int(600 * scale), h = int(250 * scale);
    for (int f = 0; f < count; ++f) {
        // The same seed and frame give the same chat in every kind of capture.
        SceneMaker make{QRandomGenerator(seed * 7919u + quint32(f) * 104729u)};
        Scene scene;
        scene.kind = kind;
        // Fonts take turns, so three scenes in a row cover each of them once.
        scene.font = fonts.at(f % fonts.size());
        scene.pixel_size = 10 + int(make.rng.bounded(9));
        QFont font(scene.font);
        // The scene keeps the size before scaling and each line gets the size really drawn: 11 at
        // 125 % is 13.75 and becomes 14.
        font.setPixelSize(int(std::lround(scene.pixel_size * scale)));
        const QFontMetrics metrics(font);
        while (scene.lines.size() < 8) {
            Line line = next(make);
            // A line that does not fit is replaced by a new one and not cut, so the text shown is
            // complete and its expectation can be met.
            if (metrics.horizontalAdvance(line.text) > w - 16) continue;
            line.pixel_size = font.pixelSize();
            scene.lines.append(line);
            // The player's own pick-up is also told to the party: one event for both lines.
            if (scene.lines.size() < 8 && !line.expected.isEmpty() &&
                line.expected.first().type == u"DROP"_s && make.rng.bounded(4) == 0) {
                // This second notice expects nothing, so a scanner that books it as another event
                // is charged with an extra. It names the item without a count. It is added while
                // there is room for another row, which keeps the scene at eight, and left out if
                // it is too wide.
                const QString text =
                    u"[Party] %1 has obtained %2."_s.arg(kPlayer, line.expected.first().item);
                if (metrics.horizontalAdvance(text) <= w - 16)
                    scene.lines.append({text, jitter(kSceneParty, make.rng), font.pixelSize(), {}});
            }
        }
        // Comes after the lines although it uses the same generator: the kinds draw different
        // amounts of random numbers here, and that must not change the chat.
        QImage img = scene_background(kind, w, h, make.rng);
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        const int pitch = h / 8;
        const int shadow = std::max(1, int(std::lround(scale)));
        for (int i = 0; i < scene.lines.size(); ++i) {
            Line& line = scene.lines[i];
            // Centres the text in its row. With a pitch of 31, an ascent of 13 and a descent of 3
            // the baseline is (31 + 10) / 2 = 20, so the letters fill 7 to 23 with 7 pixels free
            // above and 8 below.
            const int baseline = i * pitch + (pitch + metrics.ascent() - metrics.descent()) / 2;
            // The box includes the shadow and is in the coordinates of the finished image;
            // `ExactEngine` later reports it as the place of the line.
            line.box = QRect(6, baseline - metrics.ascent(), metrics.horizontalAdvance(line.text) + shadow,
                             metrics.ascent() + metrics.descent() + shadow);
            p.setPen(QColor(0, 0, 0));
            p.drawText(6 + shadow, baseline + shadow, line.text);
            p.setPen(line.color);
            p.drawText(6, baseline, line.text);
        }
        p.end();
        // Done last, so that compression and blur act on the letters as well as on the background.
        scene.image = captured(img, kind);
        out.append(scene);
    }
    return out;
}

} // namespace

// ---- game scenes ----

namespace {

// Depends on the order of the enum: a new game kind has to stand after `flat`, or it would be
// drawn by the plain scene maker.
bool is_game(Kind kind) {
    return int(kind) >= int(Kind::flat);
}

// The X11 bitmap font Fixed (6x13) is no system font for Qt: it is added from Debian's X11 fonts.
void add_bitmap_fonts() {
    // The static makes this run once per process, however many sets of scenes are built.
    // `make_game_scenes` calls it first, since the family "Fixed" has to be registered before a
    // font of that name is made.
    static const bool added = [] {
        for (const char* file :
             {"/usr/share/fonts/X11/misc/6x13.pcf.gz", "/usr/share/fonts/X11/misc/6x13B.pcf.gz"})
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        return true;
    }();
    (void)added;
}

// How a scene's text is drawn.
struct TextLook {
    QFont font;
    int edge = 1;         // shadow offset or outline width, in pixels
    bool outline = false; // a dark rim all round instead of a shadow below and right
};

// Coverage (0 to 255) of `text` drawn at (x, baseline) on a w x h plane; with `subpixel` three
// planes, one per colour channel, as an LCD's sub-pixel smoothing draws it.
std::array<cv::Mat, 3> coverage(const QString& text, const QFont& font, int x, int baseline, int w, int h,
                                bool subpixel) {
    // For sub-pixels the plane is three times as wide and the painter stretched to match, so each
    // column stands for a third of a pixel.
    const int sx = subpixel ? 3 : 1;
    QImage plane(w * sx, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and stray alpha would count as letters.
    plane.fill(Qt::transparent);
    QPainter p(&plane);
    // For fonts set to `NoAntialias` the hint is turned off, so their coverage is meant to be
    // fully on or off, as on a screen without smoothing.
    p.setRenderHint(QPainter::TextAntialiasing, font.styleStrategy() != QFont::NoAntialias);
    p.scale(sx, 1);
    p.setFont(font);
    // The pen's colour has no effect on the result, as only the alpha is read below; it just has
    // to be opaque.
    p.setPen(Qt::white);
    p.drawText(x, baseline, text);
    p.end();
    cv::Mat alpha(h, w * sx, CV_8UC1);
    for (int r = 0; r < h; ++r) {
        const QRgb* row = reinterpret_cast<const QRgb*>(plane.constScanLine(r));
        for (int c = 0; c < w * sx; ++c)
            alpha.at<uchar>(r, c) = uchar(qAlpha(row[c]));
    }
    // The three entries share the same pixels, which is fine as long as callers only read them.
    if (!subpixel) return {alpha, alpha, alpha};
    // The FIR filter of sub-pixel smoothing, then each third of a pixel to its own channel (R, G, B
    // from the left).
    cv::Mat filtered;
    // The weights add up to 9 before the division, so the inside of a wide stroke keeps its full
    // 255 and just the edges spread out sideways.
    const cv::Mat fir = (cv::Mat_<float>(1, 5) << 1, 2, 3, 2, 1) / 9.0f;
    cv::filter2D(alpha, filtered, -1, fir, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    std::array<cv::Mat, 3> out;
    for (int k = 0; k < 3; ++k) {
        out[size_t(k)] = cv::Mat(h, w, CV_8UC1);
        // Column c takes the thirds 3c, 3c + 1 and 3c + 2: pixel 10 gets its red from 30, its
        // green from 31 and its blue from 32. An edge thus reaches the channels unevenly, which
        // makes the colour fringe.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                out[size_t(k)].at<uchar>(r, c) = filtered.at<uchar>(r, 3 * c + k);
    }
    return out;
}

// The text's dark rim: its coverage moved down and right by `edge` (a shadow) or grown by `edge`
// all round (an outline).
cv::Mat rim_of(const cv::Mat& cov, int edge, bool outline) {
    // Zeros are needed as the start for the maximum taken in the shadow case.
    cv::Mat rim = cv::Mat::zeros(cov.size(), CV_8UC1);
    if (outline) {
        // The square has a side of 2 * edge + 1, so 3 x 3 for an edge of 1. The grown shape also
        // covers the letters themselves, which is why they have to be painted after it.
        cv::dilate(cov, rim, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * edge + 1, 2 * edge + 1)));
    } else {
        // Every step up to `edge` is added and not just the last one, so a deep shadow stays
        // joined to the letters: an edge of 2 gives copies at (1, 1) and (2, 2). What would leave
        // the image is cut off.
        for (int d = 1; d <= edge; ++d) {
            cv::Mat moved = cv::Mat::zeros(cov.size(), CV_8UC1);
            cov(cv::Rect(0, 0, cov.cols - d, cov.rows - d))
                .copyTo(moved(cv::Rect(d, d, cov.cols - d, cov.rows - d)));
            // Taking the maximum keeps half-covered pixels from getting darker where copies
            // overlap.
            cv::max(rim, moved, rim);
        }
    }
    return rim;
}

// `text` in `colour` over the B, G, R image: its rim in black first, then the letters.
void draw_game_text(cv::Mat& bgr, const QString& text, const QColor& colour, const TextLook& look, int x,
                    int baseline, bool subpixel) {
    // The coverage is as large as the whole image, so text that runs over the border is clipped
    // and needs no range checks here.
    const std::array<cv::Mat, 3> cov = coverage(text, look.font, x, baseline, bgr.cols, bgr.rows, subpixel);
    // The rim is built from the strongest of the three channels, so it surrounds the colour
    // fringes as well and is itself neutral black.
    cv::Mat any;
    cv::max(cov[0], cov[1], any);
    cv::max(any, cov[2], any);
    const cv::Mat rim = rim_of(any, look.edge, look.outline);
    const int col[3] = {colour.blue(), colour.green(), colour.red()};
    for (int r = 0; r < bgr.rows; ++r) {
        uchar* p = bgr.ptr<uchar>(r);
        for (int c = 0; c < bgr.cols; ++c, p += 3) {
            const int dark = rim.at<uchar>(r, c);
            for (int k = 0; k < 3; ++k) {
                // B, G, R in the image; the coverage planes are R, G, B from the left.
                const int a = cov[size_t(2 - k)].at<uchar>(r, c);
                // First the background is darkened by the rim, then the letter is laid over it.
                // For a pixel of 200 with dark 255, coverage 128 and colour 255 the first step
                // gives 0 and the second 255 * 128 / 255 = 128. Both steps are weighted means, so
                // the value stays within 0 to 255 and the cast loses nothing.
                int v = p[k] * (255 - dark) / 255;
                v = (v * (255 - a) + col[k] * a) / 255;
                p[k] = uchar(v);
            }
        }
    }
}

// A smooth random field of `cells` x `cells` pixel cells, values -1 to 1.
cv::Mat noise_field(int w, int h, int cells, QRandomGenerator& rng) {
    // One random value per cell is drawn and then enlarged. The two extra rows and columns make
    // the enlarged field cover the image: 600 / 21 is 28, and 30 cells give 630 pixels.
    cv::Mat small(h / cells + 2, w / cells + 2, CV_32FC1);
    for (int r = 0; r < small.rows; ++r)
        for (int c = 0; c < small.cols; ++c)
            small.at<float>(r, c) = float(rng.bounded(2.0) - 1.0);
    cv::Mat big;
    // Cubic interpolation makes the steps between cells smooth. It can overshoot the drawn values
    // a little, so users of the field should clamp, as `world_scene` does.
    cv::resize(small, big, cv::Size(small.cols * cells, small.rows * cells), 0, 0, cv::INTER_CUBIC);
    // The clone gives the cut-out its own memory and releases the larger matrix.
    return big(cv::Rect(0, 0, w, h)).clone();
}

// The game's world: ground with its texture, trees and rocks, characters with their name plates
// and glows of spells; a bright scene is snow, sand or a daylit field.
QImage world_scene(int w, int h, bool bright, double scale, QRandomGenerator& rng, const QStringList& names) {
    static const QColor dark_grounds[] = {{28, 44, 26}, {46, 38, 30}, {30, 32, 48}, {52, 50, 44}};
    static const QColor bright_grounds[] = {
        {214, 218, 226}, {212, 186, 140}, {140, 182, 96}, {170, 196, 226}};
    // Either way one number is drawn, so dark and bright scenes stay in step in their random
    // sequence up to this point.
    const QColor ground = bright ? bright_grounds[rng.bounded(4)] : dark_grounds[rng.bounded(4)];
    const cv::Mat fine = noise_field(w, h, 3, rng), coarse = noise_field(w, h, 21, rng);
    const double amp_fine = bright ? 22 : 16, amp_coarse = bright ? 40 : 30;
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The same offset goes into all three channels, so the ground varies in brightness and
            // keeps its hue apart from clamping. It amounts to about 46 at most on dark ground and
            // 62 on bright.
            const double d = fine.at<float>(y, x) * amp_fine + coarse.at<float>(y, x) * amp_coarse;
            const auto ch = [&](int v) { return std::clamp(int(v + d), 0, 255); };
            row[x] = qRgb(ch(ground.red()), ch(ground.green()), ch(ground.blue()));
        }
    }
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // `hi` has to be above `lo`. The calls below that start at 20 therefore need an image wider
    // than 40 and higher than 20 pixels.
    const auto rnd = [&](double lo, double hi) { return lo + rng.bounded(hi - lo); };
    // Trees and rocks.
    for (int k = 0, n = 3 + int(rng.bounded(5)); k < n; ++k) {
        const QPointF at(rnd(0, w), rnd(0, h));
        // About half are trees, a trunk first and the crown over it; the rest are grey rocks with
        // a darker rim.
        if (rng.bounded(2)) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(60 + int(rng.bounded(30)), 40, 24));
            p.drawRect(QRectF(at.x() - 3 * scale, at.y(), 6 * scale, rnd(20, 60) * scale));
            p.setBrush(
                QColor(30 + int(rng.bounded(50)), 80 + int(rng.bounded(90)), 30 + int(rng.bounded(40))));
            p.drawEllipse(at, rnd(14, 40) * scale, rnd(12, 30) * scale);
        } else {
            const int g = bright ? 120 + int(rng.bounded(80)) : 60 + int(rng.bounded(70));
            p.setPen(QPen(QColor(g / 2, g / 2, g / 2), 1));
            p.setBrush(QColor(g, g - 6, g - 12));
            p.drawEllipse(at, rnd(8, 30) * scale, rnd(5, 16) * scale);
        }
    }
    // Characters: a body in armour, a head and a weapon's bright blade.
    QList<QPointF> heads;
    for (int k = 0, n = 2 + int(rng.bounded(4)); k < n; ++k) {
        const QPointF at(rnd(20, w - 20), rnd(20, h));
        const double body = rnd(16, 34) * scale;
        p.setPen(QPen(QColor(10, 10, 10), 1));
        p.setBrush(
            QColor::fromHsv(int(rng.bounded(360)), 80 + int(rng.bounded(150)), 90 + int(rng.bounded(130))));
        // `at` is the ground under the character, and the body rises from there by its full
        // height.
        p.drawRoundedRect(QRectF(at.x() - body / 4, at.y() - body, body / 2, body), 3, 3);
        p.setBrush(QColor(224, 180, 140));
        p.drawEllipse(QPointF(at.x(), at.y() - body - body / 8), body / 7, body / 7);
        p.setPen(QPen(QColor(230, 232, 240), std::max(1.0, scale)));
        p.drawLine(QPointF(at.x() + body / 4, at.y() - body / 2),
                   QPointF(at.x() + body / 2, at.y() - body * 1.1));
        // The head's centre is 1.125 body heights above the ground with a radius of 1/7, so it
        // ends near 1.27. The plate's baseline at 1.35 is just clear of it.
        heads.append(QPointF(at.x(), at.y() - body * 1.35));
    }
    // Glows of spells: bright and soft.
    for (int k = 0, n = 1 + int(rng.bounded(4)); k < n; ++k) {
        const QPointF at(rnd(0, w), rnd(0, h));
        const double r = rnd(8, 40) * scale;
        // Full value at the centre makes the glow as bright as chat text, so brightness by itself
        // does not single out letters.
        soft_spot(p, at, r, r, QColor::fromHsv(int(rng.bounded(360)), 60 + int(rng.bounded(160)), 255));
    }
    // Painting has to end before the pixels are converted, as the name plates are drawn on the
    // converted copy.
    p.end();
    // Name plates over the characters' heads, drawn the way the game draws text.
    cv::Mat bgr = to_bgr(img);
    static const QColor plates[] = {
        {255, 255, 255}, {255, 230, 90}, {120, 240, 120}, {255, 90, 80}, {120, 210, 255}};
    // The plates carry party names in colours close to those of the chat, yet no expectation
    // belongs to them. They lie in the world and are dimmed by the chat box painted over them
    // later.
    for (const QPointF& at : heads) {
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(int(std::lround((11 + rng.bounded(3)) * scale)));
        const QString name = rng.bounded(3) == 0 ? u"[%1]"_s.arg(pick(names, rng)) : pick(names, rng);
        const int tw = QFontMetrics(font).horizontalAdvance(name);
        // Centred over the head by half the text's width, with a shadow and without colour
        // fringes.
        draw_game_text(bgr, name, plates[rng.bounded(5)], {font, std::max(1, int(std::lround(scale))), false},
                       int(at.x()) - tw / 2, int(at.y()), false);
    }
    return to_qimage(bgr);
}

// The words of `text` that fit `width` pixels, and the rest.
std::pair<QString, QString> wrap_at(const QString& text, const QFontMetrics& metrics, int width) {
    // Takes as many whole words as fit. If the first word is already too wide, the first part is
    // empty and the rest is the full text; if everything fits, the rest is empty. The caller
    // throws the line away in the first case.
    const QStringList words = text.split(u' ');
    QString first;
    qsizetype k = 0;
    for (; k < words.size(); ++k) {
        const QString next = first.isEmpty() ? words.at(k) : first + u' ' + words.at(k);
        if (metrics.horizontalAdvance(next) > width) break;
        first = next;
    }
    return {first, words.mid(k).join(u' ')};
}

// `next` gives the scene's lines (`long_line` for wrapped scenes, `game` for the others when empty);
// `fringes` draws every grey line with sub-pixel colour fringes.
QList<Scene> make_game_scenes(Kind kind, int count, quint32 seed,
                              const std::function<Line(SceneMaker&)>& next = {}, bool all_fringes = false) {
    // Has to come before the first font of the scenes is made.
    add_bitmap_fonts();
    static const QStringList smooth = {u"DejaVu Sans"_s, u"Liberation Sans"_s, u"Noto Sans"_s};
    // Fonts without smoothing: the families and their sizes.
    static const QList<std::pair<QString, int>> unsmoothed = {
        {u"DejaVu Sans"_s, 11}, {u"Liberation Sans"_s, 12}, {u"Terminus"_s, 12},
        {u"Fixed"_s, 13},       {u"DejaVu Sans"_s, 12},     {u"Liberation Sans"_s, 11}};
    // Has six entries, like the list above, and both are indexed by the frame number modulo 6. A
    // list of another length would need that number changed as well.
    static const QList<std::pair<QString, int>> bold = {{u"DejaVu Sans"_s, 11}, {u"Liberation Sans"_s, 12},
                                                        {u"Terminus"_s, 12},    {u"Fixed"_s, 13},
                                                        {u"DejaVu Sans"_s, 12}, {u"Liberation Sans"_s, 13}};
    const double scale = kind_scale(kind);
    QList<Scene> out;
    for (int f = 0; f < count; ++f) {
        // The same seed and frame give the same chat in every game kind.
        SceneMaker make{QRandomGenerator(seed * 7919u + quint32(f) * 104729u + 17u)};
        // Set before any line is made, and the same list that `kind_party` returns for these
        // kinds.
        make.party = game_party();
        Scene scene;
        scene.kind = kind;
        // Looks are drawn from a generator of their own, seeded with the kind too. World, box and
        // row pitch can differ between kinds without using up numbers of the chat's generator.
        QRandomGenerator look_rng(seed * 31u + quint32(f) * 7u + quint32(kind) * 1013u);
        QFont font;
        if (kind == Kind::pixel || kind == Kind::bold) {
            // Sizes are fixed and unscaled, as bitmap-like text is tied to exact pixel sizes; both
            // kinds have a scale of 1.
            const auto& [family, size] = (kind == Kind::pixel ? unsmoothed : bold).at(f % 6);
            font = QFont(family);
            font.setPixelSize(size);
            font.setBold(kind == Kind::bold);
            font.setStyleStrategy(QFont::NoAntialias);
            scene.font = family + (kind == Kind::bold ? u" Bold"_s : QString());
            scene.pixel_size = size;
        } else {
            scene.font = smooth.at(f % smooth.size());
            scene.pixel_size = 11 + int(make.rng.bounded(6));
            font = QFont(scene.font);
            font.setPixelSize(int(std::lround(scene.pixel_size * scale)));
        }
        const QFontMetrics metrics(font);
        const int box_w = int(600 * scale), margin = int(std::lround(5 * scale));
        // Row height comes from the font, plus 0 to 2 pixels times the scale.
        const int pitch = metrics.height() + int(look_rng.bounded(3) * scale);
        const int top = int(std::lround(3 * scale));
        // The image is just as high as its eight rows, so its height changes with the font: a
        // pitch of 16 at 100 % gives 6 + 128 = 134.
        const int h = top * 2 + 8 * pitch;
        const int w = kind == Kind::wide ? box_w + 20 : box_w;
        // In the wide kind the box lies 0 to 20 pixels from the left within the 20 extra ones, so
        // a strip of bare world shows on one side or both.
        const int box_x = kind == Kind::wide ? int(look_rng.bounded(21)) : 0;
        const int text_w = box_w - 2 * margin;

        // The rows: each line on one, a wrapped line on two.
        QList<Line> rows;
        while (rows.size() < 8) {
            // A `next` given by the caller takes precedence. Otherwise wrapped scenes ask for a
            // long line about half the time while at least three rows are free, and the rest comes
            // from the normal mix.
            Line line = next ? next(make)
                        : kind == Kind::wrapped && rows.size() < 6 && make.rng.bounded(2)
                            ? make.long_line()
                            : make.game(kind == Kind::channels);
            line.pixel_size = font.pixelSize();
            if (metrics.horizontalAdvance(line.text) <= text_w) {
                rows.append(line);
            } else if (kind == Kind::wrapped && rows.size() < 7) {
                // Runs with at most six rows filled, so the two halves cannot exceed eight. In the
                // other kinds a line that is too wide is dropped and the loop draws a new one.
                const auto [first, rest] = wrap_at(line.text, metrics, text_w);
                // Lines that would need a third row, or that have no place to break, are given up.
                if (first.isEmpty() || rest.isEmpty() || metrics.horizontalAdvance(rest) > text_w) continue;
                Line head = line, tail = line;
                head.text = first;
                tail.text = rest;
                // The events stay with the first half. If both halves kept them, `tally` would
                // expect each event twice.
                tail.expected.clear();
                tail.continuation = true;
                rows.append(head);
                rows.append(tail);
            }
        }

        // The world, the box over it, the text over the box.
        const bool light = kind == Kind::light;
        // The flat kind needs no world; its fresh image is filled below because its contents are
        // undefined until then.
        QImage world = kind == Kind::flat ? QImage(w, h, QImage::Format_RGB32)
                                          : world_scene(w, h, light, scale, look_rng, game_party());
        if (kind == Kind::flat) world.fill(Qt::black);
        cv::Mat bgr = to_bgr(world);
        // The share of the box colour in the mix: the full box for flat, 0.20 to 0.35 for light
        // and 0.45 to 0.70 for the others. With 0.25 a world pixel of 200 under a tint of 20
        // becomes 150 + 5 = 155, so a light box hides little of a bright scene.
        const double alpha = kind == Kind::flat ? 1.0
                             : light            ? 0.20 + look_rng.bounded(0.15)
                                                : 0.45 + look_rng.bounded(0.25);
        // In the order B, G, R: a dark colour with blue as its strongest channel, at 16 to 45.
        const cv::Vec3b tint(uchar(16 + look_rng.bounded(30)), uchar(8 + look_rng.bounded(16)),
                             uchar(4 + look_rng.bounded(12)));
        // A view and not a copy, so the loop changes `bgr` itself, and the columns beside the box
        // keep the bare world.
        cv::Mat box = bgr(cv::Rect(box_x, 0, box_w, h));
        for (int r = 0; r < box.rows; ++r)
            for (int c = 0; c < box.cols; ++c) {
                cv::Vec3b& px = box.at<cv::Vec3b>(r, c);
                for (int k = 0; k < 3; ++k)
                    px[k] = uchar(std::lround(px[k] * (1.0 - alpha) + tint[k] * alpha));
            }
        const TextLook look{font, std::max(1, int(std::lround(scale))), kind == Kind::outline};
        for (int i = 0; i < rows.size(); ++i) {
            Line& line = rows[i];
            const int baseline = top + i * pitch + metrics.ascent();
            const int x = box_x + margin;
            // Grey chat of smoothed fonts sometimes comes with sub-pixel colour fringes.
            const bool fringes = line.normal && line.color.red() == line.color.green() &&
                                 font.styleStrategy() != QFont::NoAntialias &&
                                 (look_rng.bounded(2) || all_fringes);
            // Fringes need a line marked `normal` with equal red and green in a smoothed font. The
            // random draw in that test comes before `all_fringes`, so forcing fringes does not
            // shift the later random numbers.
            draw_game_text(bgr, line.text, line.color, look, x, baseline, fringes);
            // An outline also grows to the left, so its box starts `edge` pixels earlier, and
            // twice the edge in width covers both sides.
            line.box = QRect(x - (look.outline ? look.edge : 0), baseline - metrics.ascent(),
                             metrics.horizontalAdvance(line.text) + 2 * look.edge,
                             metrics.ascent() + metrics.descent() + look.edge);
        }
        scene.lines = rows;
        scene.image = bgr;
        out.append(scene);
    }
    return out;
}

} // namespace

// Both makers return scenes of the same form, with boxes and expectations filled in, so callers
// need not know which one ran.
QList<Scene> scenes(Kind kind, int count, quint32 seed) {
    if (is_game(kind)) return make_game_scenes(kind, count, seed);
    return make_scenes(kind, count, seed, [](SceneMaker& make) { return make.any(); });
}

// Every line is loot chat in one exact colour without jitter. The lines keep the drops that
// `loot_chat` expects whatever the colour is; the `tally` overload with a reference takes its
// wanted events from there instead.
QList<Scene> scenes(Kind kind, int count, quint32 seed, const QColor& colour) {
    const auto next = [&](SceneMaker& make) {
        Line line = make.loot_chat();
        line.color = colour;
        // A grey line is normal chat: drawn with sub-pixel fringes in the game scenes.
        line.normal = colour.red() == colour.green() && colour.green() == colour.blue();
        return line;
    };
    // In game scenes a grey colour is drawn with fringes on each line whose font is smoothed, and
    // wrapped scenes get their lines from `next` too, not from `long_line`. The plain maker draws
    // no fringes.
    if (is_game(kind)) return make_game_scenes(kind, count, seed, next, true);
    return make_scenes(kind, count, seed, next);
}

// Expects 8-bit pixels of three channels and swaps red and blue, the counterpart to `to_bgr`.
QImage to_qimage(const cv::Mat& bgr) {
    QImage out(bgr.cols, bgr.rows, QImage::Format_RGB888);
    // Goes row by row because QImage pads its rows to a multiple of four bytes, so one copy of the
    // whole block could shift the rows.
    for (int r = 0; r < bgr.rows; ++r) {
        const uchar* p = bgr.ptr<uchar>(r);
        uchar* o = out.scanLine(r);
        for (int c = 0; c < bgr.cols; ++c) {
            o[3 * c] = p[3 * c + 2];
            o[3 * c + 1] = p[3 * c + 1];
            o[3 * c + 2] = p[3 * c];
        }
    }
    return out;
}

namespace {

// An engine that reads every line it is shown exactly, with the box where the scene drew it.
class ExactEngine : public chatreader::OcrEngine {
public:
    // Replaced by `exact_reading` before every scan; the image itself is ignored, so stale lines
    // would be reported for a new scene.
    QList<Line> lines;
    // An image alone does not tell the scale the boxes need, so this form reports nothing.
    QList<chatreader::OcrEngineLine> recognize(const cv::Mat&) override { return {}; }
    QList<chatreader::OcrEngineLine> recognize(const chatreader::OcrInput& input) override {
        QList<chatreader::OcrEngineLine> out;
        for (const Line& l : lines) {
            // The boxes are in scene pixels, but the answer has to be in those of the prepared
            // input, which is scaled and has a border. At a scale of 2 a box at x 6 with width 100
            // goes to `kBorder` + 12 with width 200.
            const QRectF box(chatreader::kBorder + l.box.x() * input.scale(),
                             chatreader::kBorder + l.box.y() * input.scale(), l.box.width() * input.scale(),
                             l.box.height() * input.scale());
            out.append({l.text, 0.99, {box}});
        }
        return out;
    }
};

class ExactPlatform : public chatreader::OcrPlatform {
public:
    // Takes the address of the caller's pointer, which has to stay valid for as long as an engine
    // may be created.
    explicit ExactPlatform(ExactEngine** engine) : m_engine(engine) {}
    QStringList available_recognizer_languages() override { return {u"en-US"_s}; }
    std::unique_ptr<chatreader::OcrEngine> try_create_from_language(const QString&) override {
        // Ownership goes to the caller, and a plain pointer is left behind so that `exact_reading`
        // can still reach the engine to set its lines. A second call would overwrite it with the
        // newer engine.
        auto e = std::make_unique<ExactEngine>();
        *m_engine = e.get();
        return e;
    }
    std::unique_ptr<chatreader::OcrEngine> try_create_from_user_profile_languages() override {
        return nullptr;
    }
    QString unavailable_reason() override { return QString(); }

private:
    // Not owned; it points to the `engine` member of an `Exact` entry.
    ExactEngine** m_engine;
};

} // namespace

QList<QVariantMap> exact_reading(const Scene& scene, const QStringList& party) {
    struct Exact {
        // Owned by the scanner beside it and valid as long as that scanner keeps it.
        ExactEngine* engine = nullptr;
        std::unique_ptr<chatreader::ChatScanner> scanner;
    };
    // One scanner is kept per party, and each thread has its own set, so no locking is needed. A
    // std::map does not move its entries when others are added, so the address of `engine` given
    // to the platform stays good.
    thread_local std::map<QStringList, Exact> readers;
    Exact& r = readers[party];
    // The entry is new for this party, so the scanner is built with the player's name and the
    // party, as the rules depend on both.
    if (!r.scanner) {
        chatreader::ScannerSeams seams;
        seams.ocr_platform = std::make_unique<ExactPlatform>(&r.engine);
        chatreader::ScannerOptions options;
        options.user_name = kPlayer;
        options.ref_party_members = party;
        r.scanner = std::make_unique<chatreader::ChatScanner>(options, std::move(seams));
    }
    // The scanner is reused from scene to scene, and each scene has to be read as if it were the
    // first.
    r.scanner->reset_state();
    // Relies on the scanner having asked the platform for its engine by now, since the pointer is
    // null until then.
    r.engine->lines = scene.lines;
    return r.scanner->scan_frame(scene.image, true);
}

// Sums the results of several scenes. A counter added to the struct has to be added here too, or
// it would be lost in the totals.
void Tally::add(const Tally& o) {
    expected += o.expected;
    right += o.right;
    extra += o.extra;
    spurious += o.spurious;
    wrong_amounts += o.wrong_amounts;
    misses += o.misses;
}

namespace {

// A missing quantity counts as 1, a missing amount as 0 and missing texts as empty, the same
// values that `coin` and `drop` put into the fields they do not use.
Expected reading(const QVariantMap& e) {
    return Expected{e.value(u"type"_s).toString(), e.value(u"member"_s).toString(),
                    e.value(u"item"_s).toString(), e.value(u"amount"_s).toLongLong(),
                    e.value(u"quantity"_s, 1).toLongLong()};
}

// An exact match with no tolerance: one wrong letter in the item or one wrong digit in the amount
// makes the event a miss and leaves it over as an extra.
bool same(const Expected& a, const Expected& b) {
    return a.type == b.type && a.member == b.member && a.item == b.item && a.amount == b.amount &&
           a.quantity == b.quantity;
}

QString show(const Expected& e) {
    return e.type == u"COIN"_s ? u"COIN %1 %2"_s.arg(e.member).arg(e.amount)
                               : u"%1 %2 %3 x%4"_s.arg(e.type, e.member, e.item).arg(e.quantity);
}

// What is left of `got` once `wanted` (each with the text it came from) is matched; the tally's
// extras, spurious bookings and wrong amounts counted on it.
void count_extras(Tally& t, const QList<Expected>& got, const QList<Line>& lines) {
    // Gathers what the leftovers are judged by: the texts of normal chat and the coin amounts that
    // any line of the scene expects.
    QStringList normal_texts;
    QList<qint64> amounts;
    for (const Line& line : lines) {
        if (line.normal) normal_texts.append(line.text);
        for (const Expected& e : line.expected)
            if (e.type == u"COIN"_s) amounts.append(e.amount);
    }
    for (const Expected& g : got) {
        ++t.extra;
        // The test for an empty item is needed because every text contains the empty string, so
        // leftover coins would count as spurious as soon as one normal line existed.
        const bool from_normal =
            !g.item.isEmpty() && std::any_of(normal_texts.begin(), normal_texts.end(),
                                             [&](const QString& n) { return n.contains(g.item); });
        if (from_normal) ++t.spurious;
        // A leftover coin whose amount is expected somewhere was read correctly and booked once
        // too often, so it is an extra but no wrong amount.
        const bool wrong_amount = g.type == u"COIN"_s && !amounts.contains(g.amount);
        if (wrong_amount) ++t.wrong_amounts;
        // Each leftover gets one label, with spurious before wrong amount, and each is also
        // counted in `extra`; the other two counters are subsets of it.
        t.misses.append(u"%1 %2"_s.arg(from_normal    ? u"spurious"_s
                                       : wrong_amount ? u"wrong amount"_s
                                                      : u"unexpected"_s,
                                       show(g)));
    }
}

} // namespace

// Neither the order of the events nor the line they came from matters. With no events at all,
// every expectation is listed as missed.
Tally tally(const QList<QVariantMap>& events, const QList<Line>& lines) {
    Tally t;
    QList<Expected> got;
    for (const QVariantMap& e : events)
        got.append(reading(e));
    for (const Line& line : lines) {
        for (const Expected& want : line.expected) {
            ++t.expected;
            // Takes the first equal event. `want` has to match in all its fields; near misses are
            // not paired up.
            const auto hit =
                std::find_if(got.begin(), got.end(), [&](const Expected& g) { return same(g, want); });
            if (hit != got.end()) {
                ++t.right;
                // A used event is removed, so it cannot satisfy a second expectation: two equal
                // drops need two events.
                got.erase(hit);
            } else {
                t.misses.append(u"missed %1 from \"%2\""_s.arg(show(want), line.text));
            }
        }
    }
    // Has to follow the matching, as `got` then holds just the events nobody asked for.
    count_extras(t, got, lines);
    return t;
}

// Measures against a reference, such as the result of `exact_reading`, instead of the labels. What
// the rules themselves miss is missing from both sides and costs nothing, so the score shows what
// was lost in reading the picture. The lines serve just to classify the leftovers.
Tally tally(const QList<QVariantMap>& events, const QList<QVariantMap>& reference, const QList<Line>& lines) {
    Tally t;
    QList<Expected> got;
    for (const QVariantMap& e : events)
        got.append(reading(e));
    for (const QVariantMap& r : reference) {
        const Expected want = reading(r);
        ++t.expected;
        const auto hit =
            std::find_if(got.begin(), got.end(), [&](const Expected& g) { return same(g, want); });
        if (hit != got.end()) {
            ++t.right;
            got.erase(hit);
        } else {
            // The reference event's own "raw" text is quoted, because a reference event is not
            // tied to one of the scene's lines here.
            t.misses.append(u"missed %1 from \"%2\""_s.arg(show(want), r.value(u"raw"_s).toString()));
        }
    }
    count_extras(t, got, lines);
    return t;
}

} // namespace corpus
