#pragma once
// Chat images rendered the way the game draws its chat, with the events each line should give: a
// fixed set of coloured DejaVu Sans lines of 13 to 16 pixels on a dark, noisy background, scenes
// made from a seed in several fonts, sizes and kinds of background and capture, and game scenes:
// the chat box over the game's world, as the game draws it.
#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <opencv2/core.hpp>

namespace corpus {

// Who the scanner is and who is in the party while the corpus is read.
inline const QString kPlayer = QStringLiteral("Kaan");
QStringList party();

struct Expected {
    QString type; // COIN, DROP, PARTY_DROP
    QString member;
    QString item;      // item events
    qint64 amount = 0; // coin events
    qint64 quantity = 1;
};

struct Line {
    QString text;
    QColor color;
    int pixel_size = 14;
    QList<Expected> expected;
    bool clean = false;        // plain lines whose events the real engine must read exactly
    bool normal = false;       // a normal-coloured (grey or red) or channel line: nothing in it may be booked
    QRect box = {};            // where a scene drew the line's text, shadow included
    bool continuation = false; // the second row of a wrapped line (its events stand on the first)
};

struct Frame {
    QList<Line> lines;
    quint32 seed = 1;
};

const QList<Frame>& frames();

// The lines drawn on a width x height dark background; the line pitch follows the height.
QImage render(const QList<Line>& lines, quint32 seed, int width = 600, int height = 250);
// Only the background.
QImage render_empty(quint32 seed, int width = 600, int height = 250);
// The lines drawn as render() does, over the game's world behind the chat box (its blobs and
// strokes up to grey 90) made from `seed`: another seed, the world has moved.
QImage render_over_world(const QList<Line>& lines, quint32 seed, int width = 600, int height = 250);

// The image with light 1-pixel-wide lines or filled boxes painted over it: what a region picker
// catches of a chat box's frame, a scroll bar or a window border.
QImage with_rules(const QImage& image, const QList<QRect>& rules,
                  const QColor& color = QColor(0xc0, 0xc0, 0xc0));
// A light border of `width` pixels all round.
QList<QRect> border(int width, int image_width = 600, int image_height = 250);

// B, G, R copy of an image.
cv::Mat to_bgr(const QImage& image);

// ---- Scenes: the game's chat box over a 3D world, as a capture of it looks ----

// What makes a scene hard: a brighter chat box (grey 70-78), the world's blobs and strokes behind
// the text up to grey 90 or 110, JPEG compression at quality 50, a blur of radius 1, a capture of a
// desktop scaled by 125 % or 150 %. `clean` is the plain dark chat box.
//
// Game scenes: the chat box is a tinted box of alpha 0.45 to 0.70 over the world (its ground,
// characters, name plates and glows) and the text has a 1 px shadow: `flat` is the same box without
// the world behind it, `world` the base; each other kind changes one thing: a 1 px outline instead
// of the shadow, a light box (alpha 0.20 to 0.35) over a bright scene, fonts without anti-aliasing
// at 11 to 13 px (DejaVu, Liberation and the X11 bitmap fonts Terminus and Fixed), the same in
// bold, long lines wrapped onto a second row, a region 20 px wider than the box, the whole chat
// at 80 % or 200 %, party, whisper, shout, clan, notice and system lines mixed in.
enum class Kind {
    clean,
    bright,
    clutter90,
    clutter110,
    jpeg50,
    blur1,
    scale125,
    scale150,
    flat,
    world,
    outline,
    light,
    pixel,
    bold,
    wrapped,
    wide,
    scale80,
    scale200,
    channels
};
inline constexpr Kind kAllKinds[] = {Kind::clean,  Kind::bright, Kind::clutter90, Kind::clutter110,
                                     Kind::jpeg50, Kind::blur1,  Kind::scale125,  Kind::scale150};
inline constexpr Kind kGameKinds[] = {Kind::flat,    Kind::world,    Kind::outline, Kind::light,
                                      Kind::pixel,   Kind::bold,     Kind::wrapped, Kind::wide,
                                      Kind::scale80, Kind::scale200, Kind::channels};
QString kind_name(Kind kind);
// The party list the farm window is given for scenes of the kind: scene_party() or game_party().
QStringList kind_party(Kind kind);
// The capture's scale: 1.0, 1.25, 1.5, 0.8 or 2.0.
double kind_scale(Kind kind);

struct Scene {
    Kind kind = Kind::clean;
    QString font;       // DejaVu Sans, Liberation Sans or Noto Sans
    int pixel_size = 0; // of the text before the capture scale, 10 to 18
    QList<Line> lines;  // pixel sizes as drawn
    cv::Mat image;      // B, G, R, 600 x 250 times the capture scale
};

// The party of the scenes, with Turkish letters; the player is kPlayer.
QStringList scene_party();
// The party of the game scenes: Turkish letters in most names, one with an underscore.
QStringList game_party();

// The chat's colours in the game scenes: loot lines (own pick-ups, party obtain notices, a name
// and an item in the loot colour) and the channels whose lines are never loot.
struct ChatColours {
    QColor pickup, obtained, loot;
    QColor party, whisper, shout, clan, notice, system;
};
const ChatColours& chat_colours();

// `count` scenes of eight lines of one kind, made from `seed`: the chat forms of the game with item
// names of the catalog, in a font and size of the scene's own. The same seed gives the same scenes,
// and the same chat in every kind of one family (the first eight kinds, and the game kinds).
QList<Scene> scenes(Kind kind, int count, quint32 seed);
// The same with eight chat lines of a name, a colon and an item, all drawn in `colour` (in the game
// kinds a neutral grey with sub-pixel colour fringes).
QList<Scene> scenes(Kind kind, int count, quint32 seed, const QColor& colour);

// An image of a B, G, R copy.
QImage to_qimage(const cv::Mat& bgr);

// The events the reader's rules book on the exact text of each line of `scene`, read where the
// scene drew it (the colour verdict from its pixels), by a scanner of the player kPlayer with
// `party` as its party list.
QList<QVariantMap> exact_reading(const Scene& scene, const QStringList& party);

// Events read from a frame against the lines' expectations, each event counted once.
struct Tally {
    int expected = 0;
    int right = 0;
    int extra = 0;         // read but not expected
    int spurious = 0;      // of these, bookings from normal-coloured lines
    int wrong_amounts = 0; // coin events of an amount no line holds
    QStringList misses;    // what was missed or read wrongly, for a report
    void add(const Tally& other);
    double accuracy() const { return expected + extra ? double(right) / double(expected + extra) : 1.0; }
};

// The scanner's events (records with type, member, item, amount, quantity) matched to `lines`.
Tally tally(const QList<QVariantMap>& events, const QList<Line>& lines);
// The same against the events of an exact reading of the lines (what the rules book on their
// exact text): `wrong_amounts` counts coin events of an amount that no line holds.
Tally tally(const QList<QVariantMap>& events, const QList<QVariantMap>& reference, const QList<Line>& lines);

} // namespace corpus
