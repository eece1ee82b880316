# What every target of the suite shares.
add_library(tolvane_options INTERFACE)
target_compile_features(tolvane_options INTERFACE cxx_std_20)
target_compile_options(tolvane_options INTERFACE -Wall -Wextra)
# CI (scripts/test.sh) builds with warnings as errors, so the build stays warning-free.
option(TOLVANE_WERROR "Treat compiler warnings as errors" OFF)
if(TOLVANE_WERROR)
    target_compile_options(tolvane_options INTERFACE -Werror)
endif()
target_compile_definitions(tolvane_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS)
if(TOLVANE_SANITIZE)
    target_compile_options(tolvane_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(tolvane_options INTERFACE -fsanitize=address,undefined)
endif()

# ThreadSanitizer build: only the tests marked TSAN are built (target tsan_tests) and run (label "tsan").
option(TOLVANE_TSAN "Build with ThreadSanitizer (the tests marked TSAN, target tsan_tests)" OFF)
if(TOLVANE_TSAN AND TOLVANE_SANITIZE)
    message(FATAL_ERROR "TOLVANE_TSAN and TOLVANE_SANITIZE exclude each other; turn one of them off")
endif()
if(TOLVANE_TSAN)
    target_compile_options(tolvane_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(tolvane_options INTERFACE -fsanitize=thread)
endif()
if(NOT TARGET tsan_tests)
    add_custom_target(tsan_tests)
endif()

# tolvane_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One shared library per module; its folder is its public include root's parent, so
# headers are included as "<module>/<header>.h".
function(tolvane_library name)
    cmake_parse_arguments(L "" "INCLUDE_ROOT" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} SHARED ${L_SOURCES})
    if(NOT L_INCLUDE_ROOT)
        get_filename_component(L_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
    endif()
    target_include_directories(${name} PUBLIC ${L_INCLUDE_ROOT})
    target_link_libraries(${name} PUBLIC tolvane_options ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default)
endfunction()

# tolvane_qtest(<name> SOURCES ... LIBS ... [TSAN]): a Qt Test executable run by CTest on the offscreen
# platform. TSAN also runs it in the ThreadSanitizer build (label "tsan", target tsan_tests).
function(tolvane_qtest name)
    if(NOT TOLVANE_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE tolvane_options Qt6::Test ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
    if(T_TSAN)
        set_property(TEST ${name} APPEND PROPERTY LABELS tsan)
        add_dependencies(tsan_tests ${name})
    endif()
endfunction()
