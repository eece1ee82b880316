#pragma once
// What Tesseract needs of the process before the chat reader's engine reads: where its models are,
// its OpenMP teams and OpenCV's workers kept on the calling thread, its messages kept off the
// terminal.
#include <QString>

namespace chatreader {

// Keeps Tesseract's OpenMP regions on the calling thread; called on every reading thread.
void single_threaded_openmp();

// Tesseract's data folder: TESSDATA_PREFIX (or its tessdata folder) or Debian's; empty without
// models.
QString tessdata_dir();

// Bands too small to read are skipped without a word on the terminal; once for the process.
void quiet_engine();

// OpenCV runs each call on the calling thread alone; once for the process.
void single_threaded_opencv();

} // namespace chatreader
