# tarn_discover_tests(<target>
#                     [EXTRA_ARGS arg...]
#                     [WORKING_DIRECTORY dir]
#                     [TEST_PREFIX prefix]
#                     [TEST_SUFFIX suffix]
#                     [PROPERTIES name value...]
#                     [TEST_LIST variable]
#                     [DISCOVERY_TIMEOUT seconds]
#                     [DISCOVERY_MODE POST_BUILD|PRE_TEST])
#
# Adds one CTest test per test of a tarn test executable, found by running the executable's
# JSON listing: after each build of <target> (POST_BUILD, the default, or the value of
# CMAKE_TARN_DISCOVER_TESTS_DISCOVERY_MODE) or when ctest starts and the executable is newer
# than the last listing (PRE_TEST). Each test is named {prefix}{test name}{suffix} and runs
# `<target> [--include-ignored] {EXTRA_ARGS} --exact -- {test name}` in WORKING_DIRECTORY
# (default: the current binary directory).
#
# - A test's kind becomes its label: unit, integration, doc (or unknown).
# - An ignored test is added DISABLED, so ctest shows it as not run; run by hand, it runs,
#   because its command asks for ignored tests too (unless EXTRA_ARGS choose --ignored or
#   --include-ignored themselves).
# - A test that selects no test at all, for example after a rename with a stale list, fails:
#   the run's "0 tests" header is a failure in every report format.
# - PROPERTIES are set on every test after the ones above; a LABELS entry there replaces the
#   kind label.
# - TEST_LIST names a variable, set in the CTest script, holding the added test names (default
#   <target>_TESTS). Names with a square bracket or a final backslash cannot be kept in a CMake
#   list and are left out.
# - A target that cannot be run, ends with a failure, prints something that is not a tarn
#   listing or lists for longer than DISCOVERY_TIMEOUT seconds (default 5) fails the build
#   (POST_BUILD) or the test run (PRE_TEST) with a message naming it.
# - Under a multi-config generator each configuration is discovered from its own executable;
#   ctest for a configuration not built, or without -C, shows a <target>_NOT_BUILT test.
include_guard(GLOBAL)

# A CMake bracket argument holding `value` exactly, whatever brackets the value holds.
function(_tarn_bracket_argument out value)
  set(equals "=")
  while(value MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()

function(tarn_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;TEST_LIST;DISCOVERY_TIMEOUT;DISCOVERY_MODE"
    "EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarn_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "tarn_discover_tests: `${target}` is not a target")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT arg_TEST_LIST)
    set(arg_TEST_LIST ${target}_TESTS)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 5)
  endif()
  if(NOT arg_DISCOVERY_MODE)
    if(CMAKE_TARN_DISCOVER_TESTS_DISCOVERY_MODE)
      set(arg_DISCOVERY_MODE ${CMAKE_TARN_DISCOVER_TESTS_DISCOVERY_MODE})
    else()
      set(arg_DISCOVERY_MODE POST_BUILD)
    endif()
  endif()
  if(NOT arg_DISCOVERY_MODE MATCHES "^(POST_BUILD|PRE_TEST)$")
    message(FATAL_ERROR
      "tarn_discover_tests: DISCOVERY_MODE must be POST_BUILD or PRE_TEST (was ${arg_DISCOVERY_MODE})")
  endif()

  # A target may be discovered more than once, with other arguments each time.
  get_property(count TARGET ${target} PROPERTY TARN_DISCOVERY_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY TARN_DISCOVERY_COUNT ${count})

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}[${count}]")
  if(multi_config)
    set(config_suffix "-$<CONFIG>")
  else()
    set(config_suffix "")
  endif()
  set(parameters_file "${base}_parameters${config_suffix}.cmake")
  set(tests_file "${base}_tests${config_suffix}.cmake")
  set(include_file "${base}_include.cmake")
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  # The script lies beside this file, wherever the caller's directory is.
  set(add_tests_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TarnAddTests.cmake")

  # Everything the discovery script needs goes through a generated file rather than the command
  # line, so lists and any characters in the arguments arrive unchanged.
  set(parameters "")
  foreach(pair
      "target;${target}" "executable;$<TARGET_FILE:${target}>" "emulator;${emulator}"
      "working_directory;${arg_WORKING_DIRECTORY}" "prefix;${arg_TEST_PREFIX}"
      "suffix;${arg_TEST_SUFFIX}" "test_list;${arg_TEST_LIST}"
      "timeout;${arg_DISCOVERY_TIMEOUT}" "tests_file;${tests_file}")
    list(POP_FRONT pair key)
    _tarn_bracket_argument(quoted "${pair}")
    string(APPEND parameters "set(tarn_${key} ${quoted})\n")
  endforeach()
  foreach(key extra_args properties)
    string(TOUPPER ${key} upper)
    string(APPEND parameters "set(tarn_${key})\n")
    foreach(item IN LISTS arg_${upper})
      _tarn_bracket_argument(quoted "${item}")
      string(APPEND parameters "list(APPEND tarn_${key} ${quoted})\n")
    endforeach()
  endforeach()
  file(GENERATE OUTPUT "${parameters_file}" CONTENT "${parameters}")

  if(arg_DISCOVERY_MODE STREQUAL "POST_BUILD")
    add_custom_command(TARGET ${target} POST_BUILD
      BYPRODUCTS "${tests_file}"
      COMMAND "${CMAKE_COMMAND}" -D "TARN_DISCOVERY_PARAMETERS=${parameters_file}"
              -P "${add_tests_script}"
      COMMENT "Discovering the tests of ${target}"
      VERBATIM)
    set(include_content
      "if(EXISTS \"${tests_file}\")\n"
      "  include(\"${tests_file}\")\n"
      "else()\n"
      "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
      "endif()\n")
  else()
    set(include_content
      "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
      "  if(NOT EXISTS \"${tests_file}\" OR\n"
      "     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
      "     NOT \"${tests_file}\" IS_NEWER_THAN \"${parameters_file}\")\n"
      "    set(TARN_DISCOVERY_PARAMETERS \"${parameters_file}\")\n"
      "    include(\"${add_tests_script}\")\n"
      "  endif()\n"
      "  include(\"${tests_file}\")\n"
      "else()\n"
      "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
      "endif()\n")
  endif()
  string(CONCAT include_content ${include_content})

  if(multi_config)
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
      file(GENERATE OUTPUT "${base}_include-${config}.cmake" CONTENT "${include_content}"
        CONDITION $<CONFIG:${config}>)
    endforeach()
    # ctest without -C, or with a configuration never generated, finds no script: the target
    # shows as not built rather than as an error in the test files.
    set(config_include "${base}_include-\${CTEST_CONFIGURATION_TYPE}.cmake")
    file(WRITE "${include_file}"
      "if(EXISTS \"${config_include}\")\n"
      "  include(\"${config_include}\")\n"
      "else()\n"
      "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
      "endif()\n")
  else()
    file(GENERATE OUTPUT "${base}_include-generated.cmake" CONTENT "${include_content}")
    file(WRITE "${include_file}" "include(\"${base}_include-generated.cmake\")\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
