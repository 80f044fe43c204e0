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
