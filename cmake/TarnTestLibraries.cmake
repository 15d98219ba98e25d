# tarn_link_test_libraries(<target> <library>...)
#
# Links static libraries that hold tests into <target> whole. A test registers itself from a
# static object in its own file; a linker takes from a static library only the objects that
# something already linked refers to, and nothing refers to a file of tests, so linked the usual
# way its tests silently vanish from the table. Linked whole, every object, and every test, is
# kept.
include_guard(GLOBAL)

function(tarn_link_test_libraries target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "tarn_link_test_libraries: `${target}` is not a target")
  endif()
  if(ARGC LESS 2)
    message(FATAL_ERROR "tarn_link_test_libraries: no test library given for `${target}`")
  endif()
  foreach(library IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  endforeach()
endfunction()
