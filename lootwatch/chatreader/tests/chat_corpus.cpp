#include "chat_corpus.h"

#include "chatreader/textrules.h"
#include "itemindex/itemindex.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;

namespace corpus {

namespace {

// The game's chat colours.
const QColor kPickup(255, 214, 74);   // own pick-ups and coins
const QColor kParty(96, 200, 255);    // party obtain notices
const QColor kLoot(112, 232, 120);    // loot chat
const QColor kNotice(228, 228, 228);  // system notices
const QColor kDamage(236, 84, 70);    // combat
const QColor kChat(200, 160, 255);    // ordinary chat

Expected coin(qint64 amount, const QString& member = kPlayer) { return {u"COIN"_s, member, QString(), amount, 1}; }
Expected drop(const QString& item, qint64 qty = 1) { return {u"DROP"_s, kPlayer, item, 0, qty}; }
Expected party_drop(const QString& member, const QString& item, qint64 qty = 1) {
    return {u"PARTY_DROP"_s, member, item, 0, qty};
}

} // namespace

QStringList party() { return {u"Ahmet"_s, u"Mehmet"_s, u"Ayşe"_s, u"Çağrı"_s}; }

const QList<Frame>& frames() {
    static const QList<Frame> all = {
        {{
             {u"You picked up 12,500 Coins"_s, kPickup, 14, {coin(12500)}, true},
             {u"Ahmet has obtained Black Pearl."_s, kParty, 13, {party_drop(u"Ahmet"_s, u"Black Pearl"_s)}, true},
             {u"You gave 1234 damage to Troll"_s, kDamage, 15, {}, true},
             {u"You picked up 3 x Chitin Shield"_s, kPickup, 16, {drop(u"Chitin Shield"_s, 3)}, true},
             {u"Mehmet has obtained Opal. Ahmet has obtained Crystal."_s, kParty, 14,
              {party_drop(u"Mehmet"_s, u"Opal"_s), party_drop(u"Ahmet"_s, u"Crystal"_s)}, true},
             {u"Mehmet: Gold Bar"_s, kLoot, 13, {party_drop(u"Mehmet"_s, u"Gold Bar"_s)}, true},
             {u"Ahmet joined the party"_s, kNotice, 15, {}, true},
             {u"You picked up 850 Coins"_s, kPickup, 14, {coin(850)}, true},
         },
         11},
        {{
             {u"[12:41] You picked up Fragment of Greed"_s, kPickup, 15, {drop(u"Fragment of Greed"_s)}, true},
             {u"Ayşe has obtained Gold Ring."_s, kParty, 14, {party_drop(u"Ayşe"_s, u"Gold Ring"_s)}, true},
             {u"Troll received 300 damage"_s, kDamage, 13, {}, true},
             {u"You picked up 2,750,000 Coins"_s, kPickup, 16, {coin(2750000)}, true},
             {u"Ahmet: hello guys"_s, kChat, 14, {}, true},
             {u"You picked up Scroll of Armor 300"_s, kPickup, 13, {drop(u"Scroll of Armor 300"_s)}, false},
             {u"Mehmet has obtained 2 Ibex Potion"_s, kParty, 15, {party_drop(u"Mehmet"_s, u"Ibex Potion"_s, 2)}, true},
             {u"Level up!"_s, kNotice, 14, {}, true},
         },
         23},
        {{
             {u"You picked up Black Pearl x4"_s, kPickup, 14, {drop(u"Black Pearl"_s, 4)}, true},
             {u"[Party] Kaan has obtained Black Pearl."_s, kParty, 14, {}, false},
             {u"Ayşe: 2 Opal"_s, kLoot, 15, {party_drop(u"Ayşe"_s, u"Opal"_s, 2)}, true},
             {u"Ahmet: Gold Bar"_s, kDamage, 14, {}, true},
             {u"You have lost Ibex Potion"_s, kNotice, 13, {}, true},
             {u"Çağrı has obtained Golden Fish."_s, kParty, 16, {party_drop(u"Çağrı"_s, u"Golden Fish"_s)}, false},
             {u"You picked up 40,000 Coins"_s, kPickup, 13, {coin(40000)}, true},
             {u"Mehmet is requesting to trade"_s, kNotice, 15, {}, true},
         },
         37},
        {{
             {u"You picked up 1,250,000 Coins"_s, kPickup, 16, {coin(1250000)}, true},
             {u"Ahmet has obtained Ibex Potion. Please congratulate them!"_s, kParty, 13,
              {party_drop(u"Ahmet"_s, u"Ibex Potion"_s)}, false},
             {u"recovered 120 HP"_s, kNotice, 14, {}, true},
             {u"You picked up Crystal"_s, kPickup, 15, {drop(u"Crystal"_s)}, true},
             {u"Mehmet has obtained Elixir Staff."_s, kParty, 14, {party_drop(u"Mehmet"_s, u"Elixir Staff"_s)}, true},
             {u"Ayşe: Gold Polishing"_s, kLoot, 16, {party_drop(u"Ayşe"_s, u"Gold Polishing"_s)}, false},
             {u"Casting Blizzard failed"_s, kNotice, 13, {}, true},
             {u"You picked up 6 Sweeping Potion"_s, kPickup, 14, {drop(u"Sweeping Potion"_s, 6)}, false},
         },
         41},
        {{
             {u"Ahmet has obtained Opal. Mehmet has obtained Crystal. Ayşe has obtained Gold Bar."_s, kParty, 13,
              {party_drop(u"Ahmet"_s, u"Opal"_s), party_drop(u"Mehmet"_s, u"Crystal"_s),
               party_drop(u"Ayşe"_s, u"Gold Bar"_s)}, false},
             {u"You picked up 75 Coins"_s, kPickup, 13, {coin(75)}, true},
             {u"Mehmet: 3 Black Pearl"_s, kLoot, 14, {party_drop(u"Mehmet"_s, u"Black Pearl"_s, 3)}, true},
             {u"Harpy received 58 damage"_s, kDamage, 14, {}, true},
             {u"[09:15] Çağrı has obtained Crystal."_s, kParty, 15, {party_drop(u"Çağrı"_s, u"Crystal"_s)}, false},
             {u"You picked up 2 x Golden Fish"_s, kPickup, 16, {drop(u"Golden Fish"_s, 2)}, true},
             {u"Ahmet left the party"_s, kNotice, 13, {}, true},
             {u"You picked up 310,400 Coins"_s, kPickup, 15, {coin(310400)}, true},
         },
         53},
        {{
             {u"You picked up Opal"_s, kPickup, 13, {drop(u"Opal"_s)}, true},
             {u"Ayşe has obtained 4 Black Pearl."_s, kParty, 13, {party_drop(u"Ayşe"_s, u"Black Pearl"_s, 4)}, false},
             {u"You received 1200 experience points"_s, kNotice, 13, {}, true},
             {u"You picked up 9,999 Coins"_s, kPickup, 14, {coin(9999)}, true},
             {u"Ahmet: Ibex Potion"_s, kLoot, 13, {party_drop(u"Ahmet"_s, u"Ibex Potion"_s)}, true},
             {u"Mehmet has obtained Fragment of Greed."_s, kParty, 14,
              {party_drop(u"Mehmet"_s, u"Fragment of Greed"_s)}, true},
             {u"You got a mail. Press [L] to read"_s, kNotice, 14, {}, true},
             {u"You picked up Chitin Shield"_s, kPickup, 13, {drop(u"Chitin Shield"_s)}, true},
         },
         67},
    };
    return all;
}

QImage render_empty(quint32 seed, int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // A faint scene behind the chat box plus sensor-like noise.
            const int wave = (x * 7 + y * 3) % 40 < 20 ? 4 : 0;
            const int n = int(rng.bounded(22));
            row[x] = qRgb(12 + n + wave, 14 + n + wave, 20 + n);
        }
    }
    return img;
}

namespace {
QImage scene_background(Kind kind, int w, int h, QRandomGenerator& rng);
void draw_lines(QImage& img, const QList<Line>& lines);
} // namespace

QImage render(const QList<Line>& lines, quint32 seed, int width, int height) {
    QImage img = render_empty(seed, width, height);
    draw_lines(img, lines);
    return img;
}

QImage render_over_world(const QList<Line>& lines, quint32 seed, int width, int height) {
    QRandomGenerator rng(seed);
    QImage img = scene_background(Kind::clutter90, width, height, rng);
    draw_lines(img, lines);
    return img;
}

namespace {

void draw_lines(QImage& img, const QList<Line>& lines) {
    const int height = img.height();
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int pitch = lines.isEmpty() ? height : height / int(lines.size());
    int top = 4;
    for (const Line& line : lines) {
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(line.pixel_size);
        p.setFont(font);
        // The game draws a dark outline under chat text.
        p.setPen(QColor(0, 0, 0));
        p.drawText(7, top + line.pixel_size + 1, line.text);
        p.setPen(line.color);
        p.drawText(6, top + line.pixel_size, line.text);
        top += pitch;
    }
    p.end();
}

} // namespace

QImage with_rules(const QImage& image, const QList<QRect>& rules, const QColor& color) {
    QImage out = image.copy();
    QPainter p(&out);
    for (const QRect& r : rules)
        p.fillRect(r, color);
    p.end();
    return out;
}

QList<QRect> border(int width, int image_width, int image_height) {
    return {QRect(0, 0, image_width, width), QRect(0, image_height - width, image_width, width),
            QRect(0, 0, width, image_height), QRect(image_width - width, 0, width, image_height)};
}

cv::Mat to_bgr(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const cv::Mat bgra(argb.height(), argb.width(), CV_8UC4, const_cast<uchar*>(argb.constBits()),
                       size_t(argb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// ---- scenes ----

QString kind_name(Kind kind) {
    switch (kind) {
    case Kind::clean: return u"clean dark chat"_s;
    case Kind::bright: return u"brighter background"_s;
    case Kind::clutter90: return u"world clutter to grey 90"_s;
    case Kind::clutter110: return u"world clutter to grey 110"_s;
    case Kind::jpeg50: return u"JPEG quality 50"_s;
    case Kind::blur1: return u"blur of radius 1"_s;
    case Kind::scale125: return u"capture at 125 %"_s;
    case Kind::scale150: return u"capture at 150 %"_s;
    }
    return QString();
}

double kind_scale(Kind kind) {
    return kind == Kind::scale125 ? 1.25 : kind == Kind::scale150 ? 1.5 : 1.0;
}

QStringList scene_party() {
    return {u"Ahmet"_s, u"Mehmet"_s, u"Ayşe"_s, u"Çağrı"_s, u"Müge"_s, u"Ilgın"_s, u"Tuğba"_s, u"Gökhan"_s};
}

namespace {

// Catalog names that the rules take as they stand: plain letters, no coin or monster look, no
// junk, unchanged by cleaning and found by the strict matcher. `counted` also leaves out names
// with digits and those whose count would read as coins.
const QStringList& item_pool(bool counted) {
    static const auto build = [](bool with_count) {
        static const QRegularExpression plain(u"^[A-Za-z][A-Za-z' ]{2,21}$"_s);
        QStringList names;
        for (const itemindex::FarmCatalogRow& row : itemindex::KO_ITEMS_DATA()) {
            const QString& n = row.name;
            if (names.contains(n) || !plain.match(n).hasMatch()) continue;
            if (chatreader::is_coin_string(n) || chatreader::is_monster_name(n) || chatreader::is_junk_line(n))
                continue;
            if (chatreader::clean_ko_item_name(n) != n) continue;
            if (itemindex::find_canonical_item(n, {}, {}, true).value_or(QString()) != n) continue;
            if (with_count && chatreader::is_coin_string(u"3 "_s + n)) continue;
            names.append(n);
        }
        return names;
    };
    static const QStringList all = build(false), counted_names = build(true);
    return counted ? counted_names : all;
}

// Chat colours of the game, each line a little off its colour.
const QColor kSceneGold(255, 214, 74);
const QColor kSceneParty(96, 200, 255);
const QColor kSceneLoot(112, 232, 120);
const QColor kSceneNotice(228, 228, 228);
const QColor kSceneCombat(236, 84, 70);
const QColor kSceneChat(200, 160, 255);

QColor jitter(const QColor& c, QRandomGenerator& rng, int by = 8) {
    const auto j = [&](int v) { return std::clamp(v + int(rng.bounded(2 * by + 1)) - by, 0, 255); };
    return QColor(j(c.red()), j(c.green()), j(c.blue()));
}

// A normal chat colour that is no drop colour: grey under the white limit, or combat red.
QColor normal_colour(QRandomGenerator& rng) {
    if (rng.bounded(2)) {
        const int g = 150 + int(rng.bounded(21));
        return QColor(g, g, g);
    }
    return jitter(kSceneCombat, rng, 6);
}

template <typename T> const T& pick(const QList<T>& list, QRandomGenerator& rng) {
    return list.at(qsizetype(rng.bounded(quint32(list.size()))));
}

QString coin_text(qint64 amount, bool grouped) {
    if (!grouped) return QString::number(amount);
    QString digits = QString::number(amount), out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out.append(u',');
        out.append(digits.at(i));
    }
    return out;
}

struct SceneMaker {
    QRandomGenerator rng;
    QStringList party = scene_party();
    QStringList used_items; // the items of this scene so far

    QString item(bool counted) {
        const QStringList& pool = item_pool(counted);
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
    qint64 count() { return 2 + rng.bounded(8); }
    QString stamp() {
        return rng.bounded(5) == 0 ? u"[%1:%2] "_s.arg(rng.bounded(24), 2, 10, QChar(u'0')).arg(rng.bounded(60), 2, 10, QChar(u'0'))
                                   : QString();
    }

    Line own_coin() {
        static const qint64 ranges[] = {1000, 10000, 100000, 1000000, 5000000};
        const qint64 amount = 50 + qint64(rng.bounded(quint32(ranges[rng.bounded(5)])));
        const QString text = stamp() + u"You picked up %1 Coins"_s.arg(coin_text(amount, amount >= 1000 && rng.bounded(4)));
        return {text, jitter(kSceneGold, rng), 0, {coin(amount)}};
    }
    Line own_item() {
        const int form = int(rng.bounded(4));
        const QString name = item(form != 0);
        const qint64 n = form == 0 ? 1 : count();
        QString what = name;
        if (form == 1) what = u"%1 x %2"_s.arg(n).arg(name);
        if (form == 2) what = u"%1 x%2"_s.arg(name).arg(n);
        if (form == 3) what = u"%1 adet %2"_s.arg(n).arg(name);
        return {stamp() + u"You picked up "_s + what, jitter(kSceneGold, rng), 0, {drop(name, n)}};
    }
    QString obtained(const QString& who, const QString& name, qint64 n) {
        const QString count_text = n > 1 ? u"%1 "_s.arg(n) : QString();
        const QString shown = rng.bounded(6) == 0 ? u"[%1]"_s.arg(who) : who;
        return u"%1 has obtained %2%3."_s.arg(shown, count_text, name);
    }
    Line broadcast() {
        const QString who = member();
        const bool counted = rng.bounded(4) == 0;
        const QString name = item(counted);
        const qint64 n = counted ? count() : 1;
        QString text = stamp() + (rng.bounded(5) == 0 ? u"[Party] "_s : QString()) + obtained(who, name, n);
        if (rng.bounded(6) == 0) text += u" Please congratulate them!"_s;
        return {text, jitter(kSceneParty, rng), 0, {party_drop(who, name, n)}};
    }
    Line two_broadcasts() {
        // The rules cut a line into announcements only before a name of plain letters.
        static const QStringList plain = {u"Ahmet"_s, u"Mehmet"_s};
        const QString a = member(), b = pick(plain, rng);
        const QString i1 = item(false), i2 = item(false);
        return {obtained(a, i1, 1) + u" "_s + obtained(b, i2, 1), jitter(kSceneParty, rng), 0,
                {party_drop(a, i1), party_drop(b, i2)}};
    }
    Line loot_chat() {
        const QString who = member();
        const bool counted = rng.bounded(3) == 0;
        const QString name = item(counted);
        const qint64 n = counted ? count() : 1;
        const QString text = stamp() + who + u": "_s + (counted ? u"%1 "_s.arg(n) : QString()) + name;
        return {text, jitter(kSceneLoot, rng), 0, {party_drop(who, name, n)}};
    }
    Line normal_chat() {
        Line l{stamp() + member() + u": "_s + item(false), normal_colour(rng), 0, {}};
        l.normal = true;
        return l;
    }
    Line junk() {
        static const QStringList monsters = {u"Troll"_s, u"Harpy"_s, u"Stone Golem"_s, u"Apostle"_s, u"Uruk Hai"_s};
        static const QStringList chatter = {u"hello guys"_s, u"lets go"_s, u"nice drop"_s, u"wait for me"_s};
        const quint32 n = 10 + rng.bounded(4000);
        switch (rng.bounded(9)) {
        case 0: return {u"You gave %1 damage to %2"_s.arg(n).arg(pick(monsters, rng)), jitter(kSceneCombat, rng), 0, {}};
        case 1: return {u"%1 received %2 damage"_s.arg(pick(monsters, rng)).arg(n), jitter(kSceneCombat, rng), 0, {}};
        case 2: return {u"recovered %1 HP"_s.arg(n), jitter(kSceneNotice, rng), 0, {}};
        case 3: return {u"You received %1 experience points"_s.arg(n), jitter(kSceneNotice, rng), 0, {}};
        case 4: return {member() + (rng.bounded(2) ? u" joined the party"_s : u" left the party"_s), jitter(kSceneNotice, rng), 0, {}};
        case 5: return {member() + u" is requesting to trade"_s, jitter(kSceneNotice, rng), 0, {}};
        case 6: return {u"You got a mail. Press [L] to read"_s, jitter(kSceneNotice, rng), 0, {}};
        case 7: return {member() + u": "_s + pick(chatter, rng), jitter(kSceneChat, rng), 0, {}};
        default: return {u"Level up!"_s, jitter(kSceneNotice, rng), 0, {}};
        }
    }
    Line any() {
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

// A soft blob of the world behind the chat box.
void draw_blob(QPainter& p, QRandomGenerator& rng, int w, int h, int cap) {
    const QPointF c(rng.bounded(w), rng.bounded(h));
    const double rx = 10 + rng.bounded(90), ry = 6 + rng.bounded(50);
    const int level = cap / 2 + int(rng.bounded(quint32(cap / 2 + 1)));
    QColor col = QColor::fromHsv(int(rng.bounded(360)), 60 + int(rng.bounded(150)), level);
    QRadialGradient g(c, std::max(rx, ry));
    g.setColorAt(0, col);
    col.setAlpha(0);
    g.setColorAt(1, col);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, rx, ry);
}

// A thin stroke of the world: an edge of a building, a branch, a rope.
void draw_stroke(QPainter& p, QRandomGenerator& rng, int w, int h, int cap) {
    const int level = cap * 2 / 3 + int(rng.bounded(quint32(cap / 3 + 1)));
    const QColor col = QColor::fromHsv(int(rng.bounded(360)), int(rng.bounded(120)), level);
    QPainterPath path(QPointF(rng.bounded(w), rng.bounded(h)));
    for (int k = 0, n = 1 + int(rng.bounded(3)); k < n; ++k)
        path.quadTo(QPointF(rng.bounded(w), rng.bounded(h)), QPointF(rng.bounded(w), rng.bounded(h)));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(col, 1 + rng.bounded(3.0)));
    p.drawPath(path);
}

QImage scene_background(Kind kind, int w, int h, QRandomGenerator& rng) {
    QImage img(w, h, QImage::Format_RGB32);
    const bool bright = kind == Kind::bright;
    const int base = bright ? 70 : 10 + int(rng.bounded(14));
    const int spread = bright ? 9 : 14 + int(rng.bounded(8));
    const int tint = int(rng.bounded(6));
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int n = base + int(rng.bounded(quint32(spread)));
            row[x] = bright ? qRgb(n, n, n) : qRgb(n, n + tint / 2, n + tint);
        }
    }
    if (kind != Kind::clutter90 && kind != Kind::clutter110) return img;
    const int cap = kind == Kind::clutter90 ? 90 : 110;
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0, n = 6 + int(rng.bounded(8)); k < n; ++k)
        draw_blob(p, rng, w, h, cap);
    for (int k = 0, n = 4 + int(rng.bounded(10)); k < n; ++k)
        draw_stroke(p, rng, w, h, cap);
    return img;
}

cv::Mat captured(const QImage& image, Kind kind) {
    cv::Mat bgr = to_bgr(image);
    if (kind == Kind::jpeg50) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 50});
        bgr = cv::imdecode(bytes, cv::IMREAD_COLOR);
    } else if (kind == Kind::blur1) {
        cv::GaussianBlur(bgr, bgr, cv::Size(3, 3), 0);
    }
    return bgr;
}

} // namespace

namespace {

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
        scene.font = fonts.at(f % fonts.size());
        scene.pixel_size = 10 + int(make.rng.bounded(9));
        QFont font(scene.font);
        font.setPixelSize(int(std::lround(scene.pixel_size * scale)));
        const QFontMetrics metrics(font);
        while (scene.lines.size() < 8) {
            Line line = next(make);
            if (metrics.horizontalAdvance(line.text) > w - 16) continue;
            line.pixel_size = font.pixelSize();
            scene.lines.append(line);
            // The player's own pick-up is also told to the party: one event for both lines.
            if (scene.lines.size() < 8 && !line.expected.isEmpty() && line.expected.first().type == u"DROP"_s &&
                make.rng.bounded(4) == 0) {
                const QString text = u"[Party] %1 has obtained %2."_s.arg(kPlayer, line.expected.first().item);
                if (metrics.horizontalAdvance(text) <= w - 16)
                    scene.lines.append({text, jitter(kSceneParty, make.rng), font.pixelSize(), {}});
            }
        }
        QImage img = scene_background(kind, w, h, make.rng);
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        const int pitch = h / 8;
        const int shadow = std::max(1, int(std::lround(scale)));
        for (int i = 0; i < scene.lines.size(); ++i) {
            Line& line = scene.lines[i];
            const int baseline = i * pitch + (pitch + metrics.ascent() - metrics.descent()) / 2;
            line.box = QRect(6, baseline - metrics.ascent(), metrics.horizontalAdvance(line.text) + shadow,
                             metrics.ascent() + metrics.descent() + shadow);
            p.setPen(QColor(0, 0, 0));
            p.drawText(6 + shadow, baseline + shadow, line.text);
            p.setPen(line.color);
            p.drawText(6, baseline, line.text);
        }
        p.end();
        scene.image = captured(img, kind);
        out.append(scene);
    }
    return out;
}

} // namespace

QList<Scene> scenes(Kind kind, int count, quint32 seed) {
    return make_scenes(kind, count, seed, [](SceneMaker& make) { return make.any(); });
}

QList<Scene> scenes(Kind kind, int count, quint32 seed, const QColor& colour) {
    return make_scenes(kind, count, seed, [&](SceneMaker& make) {
        Line line = make.loot_chat();
        line.color = colour;
        return line;
    });
}

QImage to_qimage(const cv::Mat& bgr) {
    QImage out(bgr.cols, bgr.rows, QImage::Format_RGB888);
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

void Tally::add(const Tally& o) {
    expected += o.expected;
    right += o.right;
    extra += o.extra;
    spurious += o.spurious;
    misses += o.misses;
}

Tally tally(const QList<QVariantMap>& events, const QList<Line>& lines) {
    const auto reading = [](const QVariantMap& e) {
        return Expected{e.value(u"type"_s).toString(), e.value(u"member"_s).toString(), e.value(u"item"_s).toString(),
                        e.value(u"amount"_s).toLongLong(), e.value(u"quantity"_s, 1).toLongLong()};
    };
    const auto same = [](const Expected& a, const Expected& b) {
        return a.type == b.type && a.member == b.member && a.item == b.item && a.amount == b.amount &&
               a.quantity == b.quantity;
    };
    const auto show = [](const Expected& e) {
        return e.type == u"COIN"_s ? u"COIN %1 %2"_s.arg(e.member).arg(e.amount)
                                   : u"%1 %2 %3 x%4"_s.arg(e.type, e.member, e.item).arg(e.quantity);
    };
    Tally t;
    QList<Expected> got;
    for (const QVariantMap& e : events)
        got.append(reading(e));
    QStringList normal_texts;
    for (const Line& line : lines) {
        if (line.normal) normal_texts.append(line.text);
        for (const Expected& want : line.expected) {
            ++t.expected;
            const auto hit = std::find_if(got.begin(), got.end(), [&](const Expected& g) { return same(g, want); });
            if (hit != got.end()) {
                ++t.right;
                got.erase(hit);
            } else {
                t.misses.append(u"missed %1 from \"%2\""_s.arg(show(want), line.text));
            }
        }
    }
    for (const Expected& g : got) {
        ++t.extra;
        const bool from_normal = !g.item.isEmpty() && std::any_of(normal_texts.begin(), normal_texts.end(),
                                                                  [&](const QString& n) { return n.contains(g.item); });
        if (from_normal) ++t.spurious;
        t.misses.append(u"%1 %2"_s.arg(from_normal ? u"spurious"_s : u"unexpected"_s, show(g)));
    }
    return t;
}

} // namespace corpus
