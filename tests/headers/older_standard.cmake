# Compiles a translation unit that includes <tarn/test.hpp> under C++17 and expects it to fail
# with tarn's one line that says C++20 is needed, and no other error.
#   cmake -DCOMPILER=c++ -DINCLUDE_DIR=include -DSOURCE=file.cpp -P older_standard.cmake
execute_process(
  COMMAND ${COMPILER} -std=c++17 -fsyntax-only -I${INCLUDE_DIR} ${SOURCE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "a C++17 translation unit that includes <tarn/test.hpp> compiled")
endif()
string(REGEX MATCHALL "[^\n]*error:[^\n]*" errors "${output}")
list(LENGTH errors count)
if(NOT count EQUAL 1 OR NOT output MATCHES "tarn needs C\\+\\+20")
  message(FATAL_ERROR "expected one error saying that tarn needs C++20, got:\n${output}")
endif()
