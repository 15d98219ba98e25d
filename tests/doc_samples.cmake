# The documentation's code samples, so that the pages cannot drift from the code: every C++
# block of README.md, CONTRIBUTING.md and docs/*.md is compiled, a named one is linked into a
# program, and one whose output a page shows runs as a test that compares it (tools/doc-samples
# says how a page marks them).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB TARN_DOC_PAGES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CONTRIBUTING.md ${PROJECT_SOURCE_DIR}/docs/*.md)
set(TARN_DOC_SAMPLE_DIR ${CMAKE_CURRENT_BINARY_DIR}/doc-samples)
set(TARN_DOC_SAMPLES_TOOL ${PROJECT_SOURCE_DIR}/tools/doc-samples)
# Extracted when CMake configures, and again whenever a page or the tool changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARN_DOC_SAMPLES_TOOL})
foreach(page IN LISTS TARN_DOC_PAGES)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${page})
endforeach()
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${TARN_DOC_SAMPLES_TOOL} extract ${TARN_DOC_SAMPLE_DIR} ${TARN_DOC_PAGES}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  RESULT_VARIABLE status
  ERROR_VARIABLE problem)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the documentation's samples cannot be read: ${problem}")
endif()

add_custom_target(tarn_doc_samples)
# COMPILE: a fragment, compiled only. TESTS: tests linked with tarn::main. PROGRAM: a program
# with its own main. OUTPUT: the page shows what it prints, which a test compares.
function(tarn_doc_sample name kind)
  set(source ${TARN_DOC_SAMPLE_DIR}/${name}.cpp)
  if(kind STREQUAL "COMPILE")
    add_library(doc_${name} OBJECT ${source})
    target_link_libraries(doc_${name} PRIVATE tarn::runner)
  else()
    add_executable(doc_${name} ${source})
    if(kind STREQUAL "TESTS")
      target_link_libraries(doc_${name} PRIVATE tarn::main)
    else()
      target_link_libraries(doc_${name} PRIVATE tarn::runner)
    endif()
    set_target_properties(doc_${name} PROPERTIES OUTPUT_NAME ${name}
      RUNTIME_OUTPUT_DIRECTORY ${TARN_DOC_SAMPLE_DIR}/bin)
  endif()
  add_dependencies(tarn_doc_samples doc_${name})
  if("OUTPUT" IN_LIST ARGN)
    add_test(NAME doc_sample.${name}
      COMMAND ${Python3_EXECUTABLE} ${TARN_DOC_SAMPLES_TOOL} run $<TARGET_FILE:doc_${name}>
              ${TARN_DOC_SAMPLE_DIR}/${name}.out)
    set_tests_properties(doc_sample.${name} PROPERTIES LABELS docs)
  endif()
endfunction()
# A page's CMake project: configured against this build tree and built, as a project of its own.
function(tarn_doc_project name)
  set(folder ${TARN_DOC_SAMPLE_DIR}/projects/${name})
  add_test(NAME doc_project.${name}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${folder} -DBUILD=${CMAKE_CURRENT_BINARY_DIR}/doc-projects/${name}
            -DTARN_DIR=${PROJECT_BINARY_DIR} -DCOMPILER=${CMAKE_CXX_COMPILER} -DSANITIZE=${TARN_SANITIZE}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/doc_project.cmake)
  set_tests_properties(doc_project.${name} PROPERTIES LABELS docs TIMEOUT 300)
endfunction()
include(${TARN_DOC_SAMPLE_DIR}/samples.cmake)
