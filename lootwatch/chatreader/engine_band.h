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

} // namespace chatreader
