#pragma once
// The chat box's scroll bar as a captured frame shows it: its thumb tells how long the chat is, so
// that a chat that moved on shows it even when every line it shows reads the same as before.
#include <opencv2/core.hpp>

#include <optional>

namespace chatreader {

// Rows are those of the captured frame; bottom is exclusive.
struct ScrollThumb {
    int left = 0;
    int right = 0; // exclusive
    int top = 0;
    int bottom = 0;
    int track_top = 0; // the track the thumb runs in
    int track_bottom = 0;

    int length() const { return bottom - top; }
    // The thumb ends where the track does: the chat shows its newest lines.
    bool at_bottom() const { return bottom >= track_bottom - 2; }
};

// The thumb of a vertical scroll bar within 40 pixels of the frame's left or right edge: a solid
// block, 3 to 20 columns wide and at least 8 rows high but shorter than its track, lighter than the
// bar around it, each of its columns lit in that one run of rows only. Its track runs between the
// full-height lines beside it, else over the frame's height. No value when the frame shows none.
std::optional<ScrollThumb> find_scroll_thumb(const cv::Mat& bgr);

} // namespace chatreader
