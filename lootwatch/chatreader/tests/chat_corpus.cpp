#include "chat_corpus.h"

#include <QFont>
#include <QPainter>
#include <QRandomGenerator>

#include <opencv2/imgproc.hpp>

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

QImage render(const QList<Line>& lines, quint32 seed, int width, int height) {
    QImage img = render_empty(seed, width, height);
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
    return img;
}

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

} // namespace corpus
