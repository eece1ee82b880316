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

# The chat images of the OCR tests and benchmark are drawn in these fonts.
if(TOLVANE_TESTS OR TOLVANE_BENCH)
    set(TOLVANE_CHAT_FONTS
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" "fonts-dejavu-core"
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf" "fonts-liberation"
        "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf" "fonts-noto-core"
        "/usr/share/fonts/opentype/terminus/terminus-normal.otb" "fonts-terminus-otb"
        "/usr/share/fonts/X11/misc/6x13.pcf.gz" "xfonts-base")
    list(LENGTH TOLVANE_CHAT_FONTS _n)
    math(EXPR _last "${_n} - 1")
    foreach(i RANGE 0 ${_last} 2)
        list(GET TOLVANE_CHAT_FONTS ${i} _font)
        math(EXPR _p "${i} + 1")
        list(GET TOLVANE_CHAT_FONTS ${_p} _package)
        if(NOT EXISTS "${_font}")
            tolvane_missing("Font ${_font}" "${_package}")
        endif()
    endforeach()
endif()
