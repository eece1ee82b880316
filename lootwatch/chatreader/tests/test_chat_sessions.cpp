// Chat sessions as a player lives them, through scan_frame with the real Tesseract engine on
// rendered chat frames and a clock of one second per scan: the chat hidden, covered, scrolled back,
// another tab shown, equal pick-ups, a whole screen of new lines, a nick change. Every line that
// appears after the first frame books once, and nothing else books.
#include "chat_corpus.h"

#include "chatreader/scanner.h"

#include "core/records.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace chatreader;

namespace {

// A chat box of eight lines at the game's fixed pitch.
constexpr int kRows = 8;
// Rows are placed by this pitch in draw(), both for the text and for a covering window, so a row
// number in Step::covered and the row's place in the picture stay in step.
constexpr int kPitch = 22;
constexpr int kWidth = 700; // room for the longest line, its three drops and all
// Six pixels of margin above and below eight rows of 22: 6 + 176 + 6 = 188.
constexpr int kHeight = 6 + kRows * kPitch + 6;

// In lines(), this colour goes with the player's own pick-ups, kParty with "has obtained" notices
// and kLoot with lines of a name, a colon and an item.
const QColor kPickup(255, 214, 74);
const QColor kParty(96, 200, 255);
const QColor kLoot(112, 232, 120);
// Lines in this colour, in kDamage and in kTalk book nothing, so a record from one of them makes
// the final comparison fail.
const QColor kNotice(228, 228, 228);
const QColor kDamage(236, 84, 70);
const QColor kTalk(200, 160, 255);

// One chat line and what it books; "@" stands for the player's name when the line is first seen.
struct ChatLine {
    // Keep a text short enough for kWidth: draw() neither wraps nor shortens it.
    QString text;
    QColor color;
    // Written exactly as brief() writes a record: type, member and amount for coins, or type,
    // member, item and quantity for drops. A line that holds several drops lists them in reading
    // order, since the test compares order too.
    QStringList books;
};

// The line table, by the short keys that Session::chat is made of. It is built once, on first use.
// A session has to use keys found here: value() answers an unknown key with an empty line that
// draws nothing and expects nothing.
const QHash<QString, ChatLine>& lines() {
    static const QHash<QString, ChatLine> all = {
        {u"coin12500"_s, {u"You picked up 12,500 Coins"_s, kPickup, {u"COIN|@|12500"_s}}},
        {u"coin850"_s, {u"You picked up 850 Coins"_s, kPickup, {u"COIN|@|850"_s}}},
        {u"coin2750000"_s, {u"You picked up 2,750,000 Coins"_s, kPickup, {u"COIN|@|2750000"_s}}},
        {u"coin40000"_s, {u"You picked up 40,000 Coins"_s, kPickup, {u"COIN|@|40000"_s}}},
        {u"coin75"_s, {u"You picked up 75 Coins"_s, kPickup, {u"COIN|@|75"_s}}},
        {u"coin310400"_s, {u"You picked up 310,400 Coins"_s, kPickup, {u"COIN|@|310400"_s}}},
        {u"coin9999"_s, {u"You picked up 9,999 Coins"_s, kPickup, {u"COIN|@|9999"_s}}},
        {u"chitin3"_s, {u"You picked up 3 x Chitin Shield"_s, kPickup, {u"DROP|@|Chitin Shield|3"_s}}},
        {u"chitin"_s, {u"You picked up Chitin Shield"_s, kPickup, {u"DROP|@|Chitin Shield|1"_s}}},
        {u"greed"_s, {u"You picked up Fragment of Greed"_s, kPickup, {u"DROP|@|Fragment of Greed|1"_s}}},
        {u"crystal"_s, {u"You picked up Crystal"_s, kPickup, {u"DROP|@|Crystal|1"_s}}},
        {u"fish2"_s, {u"You picked up 2 x Golden Fish"_s, kPickup, {u"DROP|@|Golden Fish|2"_s}}},
        {u"opal"_s, {u"You picked up Opal"_s, kPickup, {u"DROP|@|Opal|1"_s}}},
        {u"pearl"_s, {u"You picked up Black Pearl"_s, kPickup, {u"DROP|@|Black Pearl|1"_s}}},
        // The party's notice of the player's own pick-up just above: paired with it, no booking.
        {u"pearl_notice"_s, {u"Kaan has obtained Black Pearl."_s, kParty, {}}},
        {u"pearl_ahmet"_s,
         {u"Ahmet has obtained Black Pearl."_s, kParty, {u"PARTY_DROP|Ahmet|Black Pearl|1"_s}}},
        {u"ring_ayse"_s, {u"Ayşe has obtained Gold Ring."_s, kParty, {u"PARTY_DROP|Ayşe|Gold Ring|1"_s}}},
        {u"ibex_mehmet"_s,
         {u"Mehmet has obtained 2 Ibex Potion"_s, kParty, {u"PARTY_DROP|Mehmet|Ibex Potion|2"_s}}},
        {u"staff_mehmet"_s,
         {u"Mehmet has obtained Elixir Staff."_s, kParty, {u"PARTY_DROP|Mehmet|Elixir Staff|1"_s}}},
        {u"greed_mehmet"_s,
         {u"Mehmet has obtained Fragment of Greed."_s, kParty, {u"PARTY_DROP|Mehmet|Fragment of Greed|1"_s}}},
        {u"goldbar_mehmet"_s, {u"Mehmet: Gold Bar"_s, kLoot, {u"PARTY_DROP|Mehmet|Gold Bar|1"_s}}},
        {u"opal_ayse"_s, {u"Ayşe: 2 Opal"_s, kLoot, {u"PARTY_DROP|Ayşe|Opal|2"_s}}},
        {u"pearl3_mehmet"_s, {u"Mehmet: 3 Black Pearl"_s, kLoot, {u"PARTY_DROP|Mehmet|Black Pearl|3"_s}}},
        {u"ibex_ahmet"_s, {u"Ahmet: Ibex Potion"_s, kLoot, {u"PARTY_DROP|Ahmet|Ibex Potion|1"_s}}},
        // Lines the engine does not always read alike.
        {u"congrats"_s,
         {u"Ahmet has obtained Ibex Potion. Please congratulate them!"_s,
          kParty,
          {u"PARTY_DROP|Ahmet|Ibex Potion|1"_s}}},
        {u"fish_cagri"_s,
         {u"Çağrı has obtained Golden Fish."_s, kParty, {u"PARTY_DROP|Çağrı|Golden Fish|1"_s}}},
        {u"sweeping6"_s, {u"You picked up 6 Sweeping Potion"_s, kPickup, {u"DROP|@|Sweeping Potion|6"_s}}},
        {u"polish_ayse"_s, {u"Ayşe: Gold Polishing"_s, kLoot, {u"PARTY_DROP|Ayşe|Gold Polishing|1"_s}}},
        {u"three"_s,
         {u"Ahmet has obtained Opal. Mehmet has obtained Crystal. Ayşe has obtained Gold Bar."_s,
          kParty,
          {u"PARTY_DROP|Ahmet|Opal|1"_s, u"PARTY_DROP|Mehmet|Crystal|1"_s, u"PARTY_DROP|Ayşe|Gold Bar|1"_s}}},
        // Items named like coins: items, never coins made up from their letters.
        {u"goldcoin"_s, {u"You picked up Gold Coin"_s, kPickup, {u"DROP|@|Gold Coin|1"_s}}},
        {u"silvercoin_veli"_s,
         {u"[Veli] has obtained Silver Coin."_s, kParty, {u"PARTY_DROP|Veli|Silver Coin|1"_s}}},
        {u"dmg1"_s, {u"You gave 1234 damage to Troll"_s, kDamage, {}}},
        {u"dmg2"_s, {u"Troll received 300 damage"_s, kDamage, {}}},
        {u"dmg3"_s, {u"Harpy received 58 damage"_s, kDamage, {}}},
        {u"joined"_s, {u"Ahmet joined the party"_s, kNotice, {}}},
        {u"levelup"_s, {u"Level up!"_s, kNotice, {}}},
        {u"casting"_s, {u"Casting Blizzard failed"_s, kNotice, {}}},
        {u"mail"_s, {u"You got a mail. Press [L] to read"_s, kNotice, {}}},
        {u"hello"_s, {u"Ahmet: hello guys"_s, kTalk, {}}},
    };
    return all;
}

// The text of another chat tab: talk, no loot.
const QList<ChatLine>& other_tab() {
    // Eight lines, so the tab fills the whole box and no row of the chat is left in the picture.
    // They have the same name and colon form as loot lines such as "Mehmet: Gold Bar", but in the
    // talk colour and without an item.
    static const QList<ChatLine> tab = {
        {u"Ali: selam millet"_s, kTalk, {}},
        {u"Veli: bugün savaş var mı"_s, kTalk, {}},
        {u"Zeynep: beş dakikaya geliyorum"_s, kTalk, {}},
        {u"Kerem: kim geliyor"_s, kTalk, {}},
        {u"Ali: tamam bekliyorum"_s, kTalk, {}},
        {u"Veli: ben de geliyorum"_s, kTalk, {}},
        {u"Zeynep: hazır mısınız"_s, kTalk, {}},
        {u"Kerem: hadi başlayalım"_s, kTalk, {}},
    };
    return tab;
}

// What the scanned region holds: the session's chat, the bare background, or the rows of
// other_tab().
enum class Shown { chat, hidden, other_tab };

// One scan, and what happened before it.
struct Step {
    // The sessions set these fields by name, and C++ wants the names in the order of declaration,
    // so moving a field breaks the steps that use it. A bare {} is a scan one second later with
    // the whole chat in view and nothing new. Lines also arrive while the chat is hidden or
    // another tab is shown.
    int arrive = 0; // chat lines that arrive before the scan
    Shown shown = Shown::chat;
    int back = 0;            // lines the view stands above the chat's last line
    // Rows count from 0 at the top of the view and must be consecutive: draw() paints one window
    // from the first of them, as many rows high as the list is long.
    QList<int> covered = {}; // rows of the view under another window
    double seconds = 1.0;    // time since the scan before
    QString nick = {};       // the player's name saved before the scan
    // At 0 the window hides whole rows; at 70 the first 70 pixels of each line stay readable. The
    // test counts the row as covered either way.
    int left = 0;            // left edge of the covering window
};

// The rows of the data table fill these fields by position, so new fields belong at the end with a
// default.
struct Session {
    // Keys of lines(). One key may stand here several times; each place is a chat line of its own
    // with its own bookings.
    QStringList chat;        // every line of the session, in order
    // These lines are history and are never expected to book. With more than eight, the first scan
    // shows the last eight and the older ones can be scrolled back to.
    int start = 0;           // lines already in the chat when scanning starts
    // The first step must bring no new line, because the test demands that its scan books nothing.
    QList<Step> steps;       // the first step is the scan that primes
    bool scroll_bar = false; // the chat box's scroll bar is in the region
};

// The chat box's scroll bar at its right side: a track between two lines and a thumb whose length
// is the track's share of the lines shown, at the place of the first one shown.
void draw_scroll_bar(QPainter& p, int first_shown, int chat_length) {
    // The track is 184 pixels long. With 16 lines and index 8 shown first, the thumb is 184 * 8 /
    // 16 = 92 pixels long and starts 92 pixels down, which puts its end at the end of the track.
    const int top = 2, track = kHeight - 4;
    p.fillRect(QRect(kWidth - 17, top, 1, track), QColor(104, 106, 112));
    p.fillRect(QRect(kWidth - 4, top, 1, track), QColor(104, 106, 112));
    // A chat shorter than the box counts as eight lines, so the thumb fills the track and is never
    // longer than it.
    const int total = std::max(kRows, chat_length);
    const int length = std::max(8, int(std::lround(double(track) * kRows / total)));
    // The limit keeps the thumb inside the track when rounding, or the least length of 8 pixels,
    // would push its end past the bottom.
    const int at = std::min(track - length, int(std::lround(double(track) * first_shown / total)));
    p.fillRect(QRect(kWidth - 14, top + at, 8, length), QColor(160, 162, 170));
}

// Draws one frame from the back to the front: background, scroll bar, text, then the covering
// window, which must come last to hide what lies under it. No rows and no scroll bar give the
// hidden chat. `scroll` holds the index of the first line shown and the length of the chat.
QImage draw(const QList<ChatLine>& rows, quint32 seed, const QList<int>& covered, int left,
            std::optional<std::pair<int, int>> scroll = {}) {
    QImage img = corpus::render_empty(seed, kWidth, kHeight);
    QPainter p(&img);
    if (scroll) draw_scroll_bar(p, scroll->first, scroll->second);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(14);
    p.setFont(font);
    for (int r = 0; r < rows.size(); ++r) {
        // The text baseline, 15 pixels below the top of the row: 21 for row 0 and 175 for row 7.
        const int base = 6 + r * kPitch + 15;
        // The black copy, one pixel right and down, is the shadow. It goes first so that the
        // coloured text lies on top of it.
        p.setPen(QColor(0, 0, 0));
        p.drawText(7, base + 1, rows.at(r).text);
        p.setPen(rows.at(r).color);
        p.drawText(6, base, rows.at(r).text);
    }
    // Another program's window, with text of its own.
    if (!covered.isEmpty()) {
        // Covered rows 2, 3 and 4 give a window from y = 6 + 44 - 3 = 47 that is 66 pixels high
        // and reaches the right edge of the picture.
        const QRect window(left, 6 + covered.first() * kPitch - 3, kWidth - left,
                           int(covered.size()) * kPitch);
        p.fillRect(window, QColor(58, 60, 66));
        font.setPixelSize(13);
        p.setFont(font);
        p.setPen(QColor(224, 224, 224));
        p.drawText(window.adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignTop,
                   u"Ayarlar\nKaydedildi. Tamam"_s);
    }
    // The painter has to let go of the image before it is returned; its own destructor would run
    // only after the return value is made.
    p.end();
    return img;
}

// A record in the notation of ChatLine::books, for instance "COIN|Kaan|12500" or
// "PARTY_DROP|Mehmet|Ibex Potion|2". A drop without a quantity counts as 1.
QString brief(const ChatRecord& e) {
    if (core::text(e, ev::type) == ev::COIN)
        return u"COIN|%1|%2"_s.arg(core::text(e, ev::member)).arg(core::integer(e, ev::amount));
    return u"%1|%2|%3|%4"_s.arg(core::text(e, ev::type), core::text(e, ev::member), core::text(e, ev::item))
        .arg(core::integer(e, ev::quantity, 1));
}

// A player's session drawn by lot: lines arrive at random, the chat is hidden, covered, scrolled
// back, another tab is shown and now and then the nick changes.
Session random_session(quint32 seed, int steps) {
    // Everything is drawn from this one generator, so a seed gives the same session on each run.
    // Adding, removing or reordering a draw changes all that follows it.
    QRandomGenerator rng(seed);
    QStringList pool = lines().keys();
    pool.removeAll(u"pearl_notice"_s); // books nothing only right below its pick-up
    // A QHash gives its keys in no fixed order; without sorting, the same seed would pick other
    // lines from run to run.
    pool.sort();
    Session session;
    // Eight lines to start with and three for each step, the most that one step can bring, so the
    // chat cannot run out: 90 steps make 278 lines and need at most 8 + 89 * 3 = 275.
    for (int i = 0; i < 8 + steps * 3; ++i)
        session.chat.append(pool.at(int(rng.bounded(quint32(pool.size())))));
    session.start = 8;
    session.steps.append(Step{});
    int length = 8;
    for (int s = 1; s < steps; ++s) {
        Step step;
        const int roll = int(rng.bounded(100));
        // Of a hundred rolls, 45 bring no line, 35 one, 15 two and 5 three.
        step.arrive = roll < 45 ? 0 : roll < 80 ? 1 : roll < 95 ? 2 : 3;
        length += step.arrive;
        // Of a hundred rolls, 8 hide the chat, 5 show the other tab, 10 cover three rows, 7 scroll
        // back and the other 70 leave the chat in plain view.
        const int view = int(rng.bounded(100));
        if (view < 8) {
            step.shown = Shown::hidden;
            step.seconds = rng.bounded(2) ? 1.0 : 20.0;
        } else if (view < 13) {
            step.shown = Shown::other_tab;
        } else if (view < 23) {
            // At most 5, so that the third covered row is still row 7, the last of the box.
            const int top = int(rng.bounded(6));
            step.covered = {top, top + 1, top + 2};
            step.left = rng.bounded(2) ? 0 : 70;
        } else if (view < 30) {
            // Limited to the lines above the view, so that eight rows stay filled. The draw can
            // also be 0, which leaves the view at the end.
            step.back = std::min(int(rng.bounded(10)), std::max(0, length - kRows));
        }
        // About one step in forty saves a name, which may be the one already in use.
        if (rng.bounded(40) == 0) step.nick = rng.bounded(2) ? u"Kara"_s : corpus::kPlayer;
        session.steps.append(step);
    }
    return session;
}

} // namespace

// Lets addColumn and QFETCH carry a Session through Qt's metatype system. The macro specialises a
// Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Session)

class ChatSessionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sessions_book_each_line_once_data() {
        QTest::addColumn<Session>("session");
        const QStringList first = {u"coin12500"_s,      u"pearl_ahmet"_s, u"dmg1"_s,    u"chitin3"_s,
                                   u"goldbar_mehmet"_s, u"joined"_s,      u"coin850"_s, u"greed"_s};
        const QStringList more = {u"ring_ayse"_s,   u"dmg2"_s,         u"coin2750000"_s, u"hello"_s,
                                  u"ibex_mehmet"_s, u"levelup"_s,      u"opal_ayse"_s,   u"coin40000"_s,
                                  u"crystal"_s,     u"staff_mehmet"_s, u"casting"_s,     u"coin75"_s};
        const Step prime{};
        const Step hide{.shown = Shown::hidden};

        QTest::newRow("scrolled by two books two") << Session{first + more, 8, {prime, {.arrive = 2}, {}}};
        QTest::newRow("hidden 1 s") << Session{
            first + more, 8, {prime, {.arrive = 1}, hide, {}, {.arrive = 1}}};
        QTest::newRow("hidden 5 s while lines arrive") << Session{
            first + more, 8, {prime, {.arrive = 2, .shown = Shown::hidden}, hide, hide, hide, hide, {}}};
        QTest::newRow("hidden 60 s, chat unchanged") << Session{first + more,
                                                                8,
                                                                {prime,
                                                                 {.shown = Shown::hidden, .seconds = 20},
                                                                 {.shown = Shown::hidden, .seconds = 20},
                                                                 {.shown = Shown::hidden, .seconds = 20},
                                                                 {},
                                                                 {.arrive = 1}}};
        QTest::newRow("hidden 60 s, more than a screen arrived")
            << Session{first + more,
                       8,
                       {prime,
                        {.arrive = 11, .shown = Shown::hidden, .seconds = 30},
                        {.shown = Shown::hidden, .seconds = 30},
                        {},
                        {.arrive = 1}}};
        QTest::newRow("hidden 60 s, then scrolled back over what was missed")
            << Session{first + more,
                       8,
                       {prime,
                        {.arrive = 11, .shown = Shown::hidden, .seconds = 30},
                        {.shown = Shown::hidden, .seconds = 30},
                        {},
                        {.back = 5},
                        {.back = 2},
                        {},
                        {.arrive = 1}}};
        QTest::newRow("three lines covered for 3 s") << Session{first + more,
                                                                8,
                                                                {prime,
                                                                 {.covered = {2, 3, 4}},
                                                                 {.arrive = 1, .covered = {2, 3, 4}},
                                                                 {.covered = {2, 3, 4}},
                                                                 {},
                                                                 {}}};
        // Index 8 arrives in covered row 7 and is first seen when later lines push it up to row 4.
        // Indices 10, 11 and 12 are still covered when the window goes, so they are all expected
        // at the last scan.
        QTest::newRow("lines arriving under a window") << Session{first + more,
                                                                  8,
                                                                  {prime,
                                                                   {.arrive = 1, .covered = {5, 6, 7}},
                                                                   {.arrive = 1, .covered = {5, 6, 7}},
                                                                   {.arrive = 2, .covered = {5, 6, 7}},
                                                                   {.arrive = 1, .covered = {5, 6, 7}},
                                                                   {}}};
        QTest::newRow("covered by a window that leaves the line starts")
            << Session{first + more,
                       8,
                       {prime,
                        {.covered = {1, 2, 3}, .left = 70},
                        {.arrive = 1, .covered = {1, 2, 3}, .left = 70},
                        {.covered = {1, 2, 3}, .left = 70},
                        {}}};
        // Indices 0 to 13 are history, so scrolling over them books nothing. The two lines that
        // arrive while the view stands back are expected at the first scan that shows the end of
        // the chat again.
        QTest::newRow("scroll back and forth") << Session{
            first + more,
            14,
            {prime, {.back = 3}, {.back = 6}, {.arrive = 2, .back = 8}, {.back = 4}, {}, {.back = 5}, {}}};
        // Three bookings of 12,500 are expected, two from one scan, while the primed line of the
        // same amount adds none. Neither equal text nor equal amount makes a line an old one.
        QTest::newRow("two equal pick-ups together")
            << Session{first + QStringList{u"coin12500"_s, u"coin12500"_s, u"dmg2"_s, u"coin12500"_s},
                       8,
                       {prime, {.arrive = 2}, {}, {.arrive = 1}, {.arrive = 1}}};
        // No line of the primed screen is left to line the new one up with, and 12,500 and 850
        // stand on both screens. Both amounts are expected again.
        QTest::newRow("a full screen of new lines with the same amount again")
            << Session{first + QStringList{u"ring_ayse"_s, u"dmg2"_s, u"coin2750000"_s, u"coin12500"_s,
                                           u"ibex_mehmet"_s, u"levelup"_s, u"opal_ayse"_s, u"coin850"_s},
                       8,
                       {prime, {.arrive = 8}, {}}};
        // The line that arrives behind the other tab is expected once the chat returns, and the
        // lines known from before the switch must not book a second time.
        QTest::newRow("a chat tab with other text") << Session{first + more,
                                                               8,
                                                               {prime,
                                                                {.shown = Shown::other_tab},
                                                                {.arrive = 1, .shown = Shown::other_tab},
                                                                {.shown = Shown::other_tab},
                                                                {},
                                                                {.arrive = 1}}};
        // The bare steps scan the same rows again on another background, which gives the engine a
        // chance to read them differently; a changed reading must not count as a new line.
        QTest::newRow("lines the engine reads differently")
            << Session{first + QStringList{u"congrats"_s, u"fish_cagri"_s, u"sweeping6"_s, u"polish_ayse"_s,
                                           u"three"_s, u"coin9999"_s},
                       8,
                       {prime, {.arrive = 2}, {}, {.arrive = 2}, {}, {.arrive = 2}, {}, hide, {}, {}}};
        QTest::newRow("items named like coins")
            << Session{first + QStringList{u"goldcoin"_s, u"silvercoin_veli"_s, u"coin75"_s},
                       8,
                       {prime, {.arrive = 2}, {.arrive = 1}}};
        QTest::newRow("a minute and a half of everything") << random_session(7, 90);
        // A record bears the name saved when its line is first seen: the 2,750,000 coins that
        // arrive under the second name are expected for Veli, not Kaan.
        QTest::newRow("nick change") << Session{
            first + more,
            8,
            {prime, {.nick = u"Veli"_s}, {}, {.arrive = 3}, {.nick = u"Kaan"_s}, {.arrive = 1}}};
        // Where every line shown reads as the one above it did, the scroll bar tells the chat moved.
        QStringList ten_equal = first;
        QList<Step> one_by_one{prime};
        for (int i = 0; i < 10; ++i) {
            ten_equal.append(u"coin850"_s);
            one_by_one.append(Step{.arrive = 1});
        }
        one_by_one.append(Step{});
        // After eight arrivals all rows read the same, so the ninth changes only the thumb: from
        // 92 pixels long at 92 to 87 pixels long at 97. The closing scan without an arrival must
        // book nothing.
        QTest::newRow("ten equal pick-ups in a row") << Session{ten_equal, 8, one_by_one, true};
        // By text alone, the first new line could be taken for the last one of the primed screen,
        // which would leave seven new lines instead of eight. The thumb moves from 92 to 123
        // pixels down the track and shows the full step.
        QTest::newRow("a new screen whose first line repeats the last one read")
            << Session{more.mid(0, 8) + first +
                           QStringList{u"greed"_s, u"ring_ayse"_s, u"dmg2"_s, u"coin2750000"_s,
                                       u"ibex_mehmet"_s, u"levelup"_s, u"opal_ayse"_s, u"coin40000"_s},
                       16,
                       {prime, {.arrive = 8}, {}},
                       true};
        QTest::newRow("scroll back and forth with the scroll bar") << Session{
            first + more,
            14,
            {prime, {.back = 3}, {.back = 6}, {.arrive = 2, .back = 8}, {.back = 4}, {}, {.back = 5}, {}},
            true};
        // The notice comes one scan after the pick-up, so the pairing has to hold between scans.
        // Only the pearl as the player's own drop and the 75 coins are expected.
        QTest::newRow("own pick-up and its party notice")
            << Session{first + QStringList{u"pearl"_s, u"pearl_notice"_s, u"coin75"_s},
                       8,
                       {prime, {.arrive = 1}, {.arrive = 1}, {.arrive = 1}}};
    }

    void sessions_book_each_line_once() {
        QFETCH(Session, session);
        // Shared with the clock handed to the scanner, so adding to it here moves the scanner's
        // time as well; no real waiting is needed.
        auto now = std::make_shared<double>(1000.0);
        ScannerSeams seams;
        seams.clock = [now] { return *now; };
        ChatScanner scanner({.user_name = corpus::kPlayer, .ref_party_members = corpus::party()},
                            std::move(seams));
        if (!scanner.has_ocr_engine()) QFAIL(qPrintable(scanner.ocr_engine_error()));

        QStringList booked, expected;
        // Holds places in the chat, not texts, so equal lines are told apart and a line scrolled
        // away and back is expected once.
        QSet<int> seen; // chat lines the player has had on screen
        int length = session.start;
        QString nick = corpus::kPlayer;
        quint32 seed = 101;
        for (int s = 0; s < session.steps.size(); ++s) {
            const Step& step = session.steps.at(s);
            // Arrivals stop at the end of the session's chat, which keeps every index below valid.
            length = std::min<int>(length + step.arrive, int(session.chat.size()));
            *now += step.seconds;
            if (!step.nick.isEmpty()) {
                nick = step.nick;
                scanner.set_user_name(nick);
            }
            QList<ChatLine> rows;
            if (step.shown == Shown::chat) {
                const int bottom = length - step.back;
                for (int i = std::max(0, bottom - kRows); i < bottom; ++i) {
                    rows.append(lines().value(session.chat.at(i)));
                    const int row = int(rows.size()) - 1;
                    // Lines of the chat before the session started never book, not even when
                    // scrolled back to.
                    if (step.covered.contains(row) || seen.contains(i) || i < session.start) continue;
                    // Covered rows were skipped above without being marked, so such a line is
                    // still expected when it first shows uncovered.
                    seen.insert(i);
                    for (QString b : lines().value(session.chat.at(i)).books)
                        expected.append(b.replace(u"|@|"_s, u"|"_s + nick + u"|"_s));
                }
            } else if (step.shown == Shown::other_tab) {
                rows = other_tab();
            }
            std::optional<std::pair<int, int>> scroll;
            // The bar follows the view, not only the chat: 16 lines with back = 8 put index 0
            // first and the thumb at the top.
            if (session.scroll_bar && step.shown == Shown::chat)
                scroll = std::pair{std::max(0, length - step.back - kRows), length};
            // The background seed goes up with each scan, so an unchanged chat is still scanned
            // from a newly seeded picture, yet a failing session can be repeated exactly.
            const QImage image = draw(rows, seed++, step.shown == Shown::chat ? step.covered : QList<int>{},
                                      step.left, scroll);
            for (const ChatRecord& e : scanner.scan_frame(corpus::to_bgr(image)))
                booked.append(brief(e));
            if (s == 0) QVERIFY2(booked.isEmpty(), "the first frame primes and books nothing");
        }
        // Compares the whole lists in order, so a missed, doubled, misread or misplaced booking
        // fails the session.
        QCOMPARE(booked, expected);
    }
};

// Also creates the application object that drawing text with QPainter needs.
QTEST_MAIN(ChatSessionsTest)
#include "test_chat_sessions.moc"
