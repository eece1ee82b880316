# Every outside package the suite builds with, checked before any module is read: a missing one
# stops the configure step and names the Debian package that brings it (scripts/deps.sh installs
# them all).

function(tolvane_missing what packages)
    message(FATAL_ERROR
        "${what} bulunamadı / not found.\n"
        "Kurmak için / to install: sudo apt-get install ${packages}\n"
        "(ya da / or: scripts/deps.sh)")
endfunction()

# Qt: each component with the package that holds it.
set(TOLVANE_QT_PACKAGES
    Core "qt6-base-dev"
    Gui "qt6-base-dev libgl-dev"
    Widgets "qt6-base-dev"
    Network "qt6-base-dev"
    Sql "qt6-base-dev"
    Test "qt6-base-dev"
    Multimedia "qt6-multimedia-dev")
set(TOLVANE_QT_COMPONENTS)
list(LENGTH TOLVANE_QT_PACKAGES _n)
math(EXPR _last "${_n} - 1")
foreach(i RANGE 0 ${_last} 2)
    list(GET TOLVANE_QT_PACKAGES ${i} _component)
    list(APPEND TOLVANE_QT_COMPONENTS ${_component})
endforeach()
find_package(Qt6 6.4 QUIET COMPONENTS ${TOLVANE_QT_COMPONENTS})
foreach(i RANGE 0 ${_last} 2)
    list(GET TOLVANE_QT_PACKAGES ${i} _component)
    math(EXPR _p "${i} + 1")
    list(GET TOLVANE_QT_PACKAGES ${_p} _packages)
    if(NOT Qt6${_component}_FOUND)
        tolvane_missing("Qt 6.4 ${_component}" "${_packages}")
    endif()
endforeach()
# Now that every component is there, the ordinary call makes the targets and checks the version.
find_package(Qt6 6.4 REQUIRED COMPONENTS ${TOLVANE_QT_COMPONENTS})

# Files Qt loads at run time.
set(TOLVANE_QT_TRANSLATION "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}/qtbase_tr.qm")
if(NOT EXISTS "${TOLVANE_QT_TRANSLATION}")
    tolvane_missing("Qt's Turkish translation (${TOLVANE_QT_TRANSLATION})" "qt6-translations-l10n")
endif()
set(TOLVANE_QT_SQLITE "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/sqldrivers/libqsqlite.so")
if(NOT EXISTS "${TOLVANE_QT_SQLITE}")
    tolvane_missing("Qt's SQLite driver (${TOLVANE_QT_SQLITE})" "libqt6sql6-sqlite")
endif()

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
    tolvane_missing("pkg-config" "pkg-config")
endif()
pkg_check_modules(TOLVANE_CHECK_HTTPLIB QUIET cpp-httplib)
if(NOT TOLVANE_CHECK_HTTPLIB_FOUND)
    tolvane_missing("cpp-httplib" "libcpp-httplib-dev")
endif()
pkg_check_modules(TOLVANE_CHECK_MHD QUIET libmicrohttpd>=0.9.75)
if(NOT TOLVANE_CHECK_MHD_FOUND)
    tolvane_missing("libmicrohttpd 0.9.75" "libmicrohttpd-dev")
endif()
pkg_check_modules(TOLVANE_CHECK_SQLITE3 QUIET sqlite3)
if(NOT TOLVANE_CHECK_SQLITE3_FOUND)
    tolvane_missing("SQLite 3" "libsqlite3-dev")
endif()

if(TOLVANE_BENCH)
    find_package(benchmark QUIET)
    if(NOT benchmark_FOUND)
        tolvane_missing("Google Benchmark (TOLVANE_BENCH)" "libbenchmark-dev")
    endif()
endif()
