#pragma once
// Small helpers of the farm window's widgets.
#include <QLabel>
#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

class QWidget;

namespace harvestdesk {

// A label that shows its text as typed, never as rich text (names come from the chat).
QLabel* plain_label(const QString& text, QWidget* parent = nullptr);

// A one-line plain-text label (a name from the settings or the chat) that may get less room than
// its text: it then shows the text cut with "…" and the whole of it as its tooltip. text() is
// always the whole text; the least it asks for is its first word and `keep` letters more.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text, int keep = 1, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QString shown_text() const;   // what the label paints at its present width
    QString tooltip_text() const; // its own tooltip, else the whole text while it is cut, else none

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect text_rect() const;
    int m_keep;
};

// Sizes a top-level window to `documented`, or to the available area of its screen (the one under
// it, else the primary one) where that is smaller, frame included once it is known; and moves it so
// that it lies whole on that area.
void fit_window_to_screen(QWidget* window, const QSize& documented);

// A page of a tab widget inside a frameless scroll area that scrolls where the page's layout
// needs more room than it gets.
QWidget* scrolling_page(QWidget* page);

// A text for a message box or tool tip that reads as typed even when it looks like markup.
QString box_text(const QString& text);

// The entries of a map held as a core::OrderedMap (its order) or a QVariantMap (key order).
QList<std::pair<QString, QVariant>> map_entries(const QVariant& value);
bool is_map(const QVariant& value);

// A list of texts: a list takes each element's text, a text is one element, anything else none.
QStringList text_list(const QVariant& value);

} // namespace harvestdesk
