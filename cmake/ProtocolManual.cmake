# Makes the manual page zelcor-protocol(7) from docs/protocol.md, so that the
# reference and the page never differ: run as
#   cmake -DMD2MAN=... -DSOURCE=docs/protocol.md -DOUTPUT=zelcor-protocol.7 -DVERSION=1.0.0 -P ProtocolManual.cmake
# The document's own title becomes the DESCRIPTION heading; its sections
# become subsections.
file(READ ${SOURCE} text)
string(REGEX REPLACE "^# [^\n]*\n" "" text "${text}")
set(page "% ZELCOR-PROTOCOL 7 \"\" \"zelcor ${VERSION}\" \"ZELCOR manual\"

# NAME

zelcor-protocol - the line protocol of zelhost and zelburn

# DESCRIPTION
${text}
# SEE ALSO

**zelhost**(1), **zelctl**(1), **zelpanel**(1), **zelburn**(1), **zelsim**(1), **nc**(1)
")
get_filename_component(directory ${OUTPUT} DIRECTORY)
file(WRITE ${directory}/zelcor-protocol.md "${page}")
execute_process(COMMAND ${MD2MAN} -in ${directory}/zelcor-protocol.md -out ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "go-md2man failed on ${SOURCE}")
endif()
# go-md2man 2.0.2 starts the cell after a text block (T{ .. T}) on a line of
# its own, which tbl reads as a new row: the cell goes back beside the block.
file(READ ${OUTPUT} manual)
string(REPLACE "T}\n\t" "T}\t" manual "${manual}")
# It also leaves long cells with inline code as one unbreakable line, too
# wide for a terminal: every cell of more than 30 characters becomes a text
# block, which tbl fills to the column's width. (Semicolons stand aside while
# the text is a CMake list of lines.)
string(REPLACE ";" "@SEMICOLON@" manual "${manual}")
string(REPLACE "\n" ";" lines "${manual}")
set(manual "")
set(table_data FALSE)
# It also puts every list between .RS and .RE, which indents it as far as a
# code block: the bullets stay at the text's margin without them.
set(held_rs FALSE)
set(in_list FALSE)
foreach(line IN LISTS lines)
  if(held_rs)
    set(held_rs FALSE)
    if(line MATCHES "^\\.IP")
      set(in_list TRUE)
    else()
      string(APPEND manual ".RS\n")
    endif()
  endif()
  if(line STREQUAL ".RS" AND NOT in_list)
    set(held_rs TRUE)
    continue()
  elseif(line STREQUAL ".RE" AND in_list)
    set(in_list FALSE)
    string(APPEND manual ".PP\n")
    continue()
  endif()
  if(line STREQUAL ".TE")
    set(table_data FALSE)
  elseif(table_data AND line MATCHES "\t")
    string(REPLACE "\t" ";" cells "${line}")
    set(line "")
    set(separator "")
    foreach(cell IN LISTS cells)
      string(LENGTH "${cell}" length)
      if(length GREATER 30 AND NOT cell MATCHES "^T[{}]")
        set(cell "T{\n${cell}\nT}")
      endif()
      string(APPEND line "${separator}${cell}")
      set(separator "\t")
    endforeach()
  elseif(line MATCHES "^l[ l]*\\.$")
    set(table_data TRUE)  # the format line ends the table's options
  endif()
  string(APPEND manual "${line}\n")
endforeach()
string(REPLACE "@SEMICOLON@" ";" manual "${manual}")
file(WRITE ${OUTPUT} "${manual}")
