# What every target of the suite shares.
add_library(tolvane_options INTERFACE)
target_compile_features(tolvane_options INTERFACE cxx_std_20)
target_compile_options(tolvane_options INTERFACE -Wall -Wextra)
target_compile_definitions(tolvane_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS)
if(TOLVANE_SANITIZE)
    target_compile_options(tolvane_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(tolvane_options INTERFACE -fsanitize=address,undefined)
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

# tolvane_qtest(<name> SOURCES ... LIBS ...): a Qt Test executable run by CTest on the offscreen platform.
function(tolvane_qtest name)
    if(NOT TOLVANE_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE tolvane_options Qt6::Test ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
