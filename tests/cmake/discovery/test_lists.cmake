# Included by ctest after the discovered tests: a disabled test whose name tells how many names
# each discovery's TEST_LIST holds.
list(LENGTH post_list post_count)
list(LENGTH names_TESTS pre_count)
add_test("test lists: post_list ${post_count}, names_TESTS ${pre_count}" never_run)
set_tests_properties("test lists: post_list ${post_count}, names_TESTS ${pre_count}"
  PROPERTIES DISABLED TRUE)
