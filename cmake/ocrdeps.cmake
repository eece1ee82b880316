# Image and OCR libraries of the farm side. Debian's per-module OpenCV packages ship no CMake
# package file, so the headers and the three libraries are found by hand; Tesseract has pkg-config.
# Defines the imported targets tolvane::opencv and tolvane::tesseract; a missing one stops the
# configure step with the Debian packages to install (tolvane_missing, cmake/deps.cmake).
find_path(TOLVANE_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
find_library(TOLVANE_OPENCV_CORE opencv_core)
find_library(TOLVANE_OPENCV_IMGPROC opencv_imgproc)
find_library(TOLVANE_OPENCV_IMGCODECS opencv_imgcodecs)
if(NOT (TOLVANE_OPENCV_INCLUDE_DIR AND TOLVANE_OPENCV_CORE AND TOLVANE_OPENCV_IMGPROC AND TOLVANE_OPENCV_IMGCODECS))
    tolvane_missing("OpenCV 4 (core, imgproc, imgcodecs)"
        "libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev")
endif()
add_library(tolvane_opencv INTERFACE)
target_include_directories(tolvane_opencv SYSTEM INTERFACE ${TOLVANE_OPENCV_INCLUDE_DIR})
target_link_libraries(tolvane_opencv INTERFACE
    ${TOLVANE_OPENCV_IMGCODECS} ${TOLVANE_OPENCV_IMGPROC} ${TOLVANE_OPENCV_CORE})
add_library(tolvane::opencv ALIAS tolvane_opencv)
message(STATUS "OpenCV: ${TOLVANE_OPENCV_INCLUDE_DIR}")

pkg_check_modules(TOLVANE_TESSERACT QUIET IMPORTED_TARGET tesseract)
if(NOT TOLVANE_TESSERACT_FOUND)
    tolvane_missing("Tesseract 5" "libtesseract-dev")
endif()
add_library(tolvane::tesseract ALIAS PkgConfig::TOLVANE_TESSERACT)
message(STATUS "Tesseract: ${TOLVANE_TESSERACT_VERSION}")
