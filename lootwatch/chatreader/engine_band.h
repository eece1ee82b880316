#pragma once
// The images the chat reader's Tesseract engine is given: a band cut from the enhanced frame and
// made black text on white, and the measures it is read at.
#include "chatreader/ocr.h"

#include <opencv2/core.hpp>

namespace chatreader {

// A band of the enhanced frame stretched to black text on white; `clutter` is the band's clutter
// score (2 or more: the scene behind the text is cut away first).
cv::Mat engine_input(const cv::Mat& band, int clutter);

// The band as Tesseract reads it best, from the captured pixels round it.
cv::Mat engine_band(const OcrInput& input, const TextBand& b);

// The share of its width a line is read at, for capitals enlarged to `enlarged_cap` pixels.
double narrowing(double enlarged_cap);

// The column at the middle of the widest gap between words in the middle 40 % of a grey band;
// 0 without one.
int word_gap_near_middle(const cv::Mat& grey);

// `band` read at `narrow` of its width (the band itself at 1 or more).
cv::Mat narrowed(const cv::Mat& band, double narrow);

// A number of a grey band (its columns left..right, as read at `narrow` of the band's width) cut out
// whole in height, narrowed alike and set on white; empty when too narrow.
cv::Mat number_alone(const cv::Mat& band, int left, int right, double narrow);

// The same number cut to its rows top..bottom as well, at the band's whole width, on white; empty
// when too small.
cv::Mat number_tight(const cv::Mat& band, int left, int right, int top, int bottom);

// Whether two images hold the very same pixels.
bool same_pixels(const cv::Mat& a, const cv::Mat& b);

// A line read in two pieces, the left and the right of a word gap, as one.
OcrEngineLine joined(const OcrEngineLine& left, const OcrEngineLine& right);

} // namespace chatreader
