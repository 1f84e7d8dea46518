# Writes a text for DOS users: SOURCE (UTF-8, LF line ends) as code page 437
# with CR LF line ends, to OUTPUT. A character that code page 437 does not
# have stops the build.
#   cmake -DSOURCE=... -DOUTPUT=... -P dos-text.cmake
find_program(ICONV iconv REQUIRED)
get_filename_component(directory ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
execute_process(COMMAND ${ICONV} -f UTF-8 -t CP437 ${SOURCE}
  OUTPUT_FILE ${OUTPUT}.437 ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.437)
  message(FATAL_ERROR "${SOURCE} does not convert to code page 437: ${error}")
endif()
file(READ ${OUTPUT}.437 text)
file(REMOVE ${OUTPUT}.437)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
