# Fails when a C++ file of the tree departs from the house style of .clang-format, naming what
# departs. Run by the test clang_format:
#   cmake -DCLANG_FORMAT=<program> -DSOURCE_DIR=<tree> -P check_format.cmake
set(files)
foreach(folder app bench data fuzz orm platform reports server tests ui)
  file(GLOB_RECURSE found "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  list(APPEND files ${found})
endforeach()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result ERROR_VARIABLE departures)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${departures}\nformat them with: clang-format -i FILE…")
endif()
