# Run as a script: cmake -DOUTPUT=file.cpp -DNAMESPACE=ns -DFILES="a;b" -P EmbedFiles.cmake
# Writes a C++ source that holds each file's bytes, found by its file name
# through `std::string_view embeddedFile(std::string_view name)`.
set(body "")
set(table "")
set(index 0)
foreach(path IN LISTS FILES)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from the files of the web page; edit those, not this.
#include <string_view>
#include <utility>

namespace ${NAMESPACE} {
namespace {
${body}
constexpr std::pair<std::string_view, std::string_view> kFiles[] = {
${table}};
}  // namespace

std::string_view embeddedFile(std::string_view name) {
    for (const auto& [fileName, content] : kFiles) {
        if (fileName == name) return content;
    }
    return {};
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
