# Writes the template of every text that passes through Translate, as xgettext
# finds it in the program's sources now.
#   cmake -DXGETTEXT=<xgettext> -DSOURCE_DIR=<checkout> -DOUTPUT=<file.pot> -P Extract.cmake
# File names relative to the checkout, no line numbers and no creation date, so
# the template changes only when a text does.
foreach(var XGETTEXT SOURCE_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "Extract.cmake needs -D${var}=...")
  endif()
endforeach()
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
list(SORT sources)
# -k alone drops xgettext's own keywords: only Translate and the N_ marker count.
execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 -k -kTranslate -kN_ -kQtText -kInform:2 -kComplain:2
    --add-location=file --add-comments=TRANSLATORS: --package-name=kestrune --copyright-holder=
    --output=${OUTPUT}.new ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xgettext failed (${rc})")
endif()
file(READ ${OUTPUT}.new text)
string(REGEX REPLACE "\"POT-Creation-Date:[^\n]*\n" "" text "${text}")
string(REPLACE "# SOME DESCRIPTIVE TITLE." "# The texts of kestrune's windows that the message catalogues translate." text "${text}")
file(WRITE ${OUTPUT} "${text}")
file(REMOVE ${OUTPUT}.new)
