# Writes a C++ source that holds a file's bytes as a NUL-terminated char array, so that a page or a
# table is kept as a file of its own and compiled in unchanged:
#   cmake -DINPUT=<file> -DOUTPUT=<.cpp> -DSYMBOL=<name> -DNAMESPACE=<ns> -DHEADER=<include> -P embed_file.cmake
# The output is rewritten only when its text changes, so an unchanged input rebuilds nothing.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
set(lines "")
set(at 0)
while(at LESS hex_length)
    string(SUBSTRING "${hex}" ${at} 64 chunk) # 32 bytes a line
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND lines "    \"${chunk}\"\n")
    math(EXPR at "${at} + 64")
endwhile()
if(lines STREQUAL "")
    set(lines "    \"\"\n")
endif()
string(REGEX REPLACE "\n$" "" lines "${lines}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
    "// Made by cmake/embed_file.cmake from ${input_name}; edit that file, not this one.\n"
    "#include \"${HEADER}\"\n\n"
    "namespace ${NAMESPACE} {\n\n"
    "const char ${SYMBOL}[] =\n${lines};\n\n"
    "} // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
