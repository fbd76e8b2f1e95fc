# Writes a C++ source that holds a text file as a string_view, for files kept
# readable in the tree but built into the program (the HTML report's CSS and
# script). Run as: cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=kName -P embed_text.cmake
file(READ "${INPUT}" text)
set(delimiter "kurvane_embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds the raw string's delimiter")
endif()
file(WRITE "${OUTPUT}.new"
    "// Made at build time from ${INPUT}; edit that file instead.\n"
    "#include <string_view>\n\n"
    "namespace kurvane {\n\n"
    "extern const std::string_view ${NAME};\n"
    "const std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n\n"
    "}  // namespace kurvane\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
