# The installable package: headers, the static libraries with their exported targets,
# tarnConfig.cmake with its version file, the CMake modules it brings, and pkg-config files.
# The same configuration is also written into the build tree, so that a project can find an
# uninstalled build with -Dtarn_DIR=<build dir>.
include(CMakePackageConfigHelpers)

# A project that builds tarn as its subproject decides itself whether tarn is installed with it.
option(TARN_INSTALL "Install tarn's headers, libraries and package files" ${PROJECT_IS_TOP_LEVEL})

set(TARN_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarn)
set(TARN_CMAKE_MODULES
  ${PROJECT_SOURCE_DIR}/cmake/TarnDiscoverTests.cmake
  ${PROJECT_SOURCE_DIR}/cmake/TarnAddTests.cmake
  ${PROJECT_SOURCE_DIR}/cmake/TarnTestLibraries.cmake)

if(TARN_INSTALL)
  install(TARGETS ${TARN_LIBRARIES} tarn_runner EXPORT tarnTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tarn DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT tarnTargets NAMESPACE tarn:: DESTINATION ${TARN_CMAKE_INSTALL_DIR})
endif()
export(TARGETS ${TARN_LIBRARIES} tarn_runner NAMESPACE tarn::
  FILE ${PROJECT_BINARY_DIR}/tarnTargets.cmake)

# The config file includes the modules from its own directory: installed, they lie beside it;
# in the build tree, TARN_MODULE_DIR points at the source tree's cmake/.
set(TARN_MODULE_DIR "\${CMAKE_CURRENT_LIST_DIR}")
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/tarnConfig.cmake
  INSTALL_DESTINATION ${TARN_CMAKE_INSTALL_DIR})
set(TARN_MODULE_DIR "${PROJECT_SOURCE_DIR}/cmake")
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tarnConfig.cmake
  INSTALL_DESTINATION ${PROJECT_BINARY_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
if(TARN_INSTALL)
  install(FILES ${PROJECT_BINARY_DIR}/package/tarnConfig.cmake
    ${PROJECT_BINARY_DIR}/tarnConfigVersion.cmake ${TARN_CMAKE_MODULES}
    DESTINATION ${TARN_CMAKE_INSTALL_DIR})
endif()

# pkg-config: `tarn` is the runner, `tarn-main` adds the `main` that runs every registered test.
# The libraries are static, so both the plain and the --static answer hold every library, in
# link order (each before the ones it uses), and the system libraries after them.
# The hooks come first, as they are the ones that use the rest; each is in only when tarn is built
# with it (docs/link-time.md).
set(TARN_PC_LIBS "")
set(TARN_PC_SYSTEM_LIBS "")
if(TARN_THROW_SITES)
  string(APPEND TARN_PC_LIBS "-ltarn_throw_sites ")
endif()
if(TARN_ARGV_HOOK)
  string(APPEND TARN_PC_LIBS "-ltarn_argv_hook ")
  string(APPEND TARN_PC_SYSTEM_LIBS " -Wl,--undefined=tarn_argv_hook")
endif()
if(TARN_EXIT_HOOK)
  string(APPEND TARN_PC_LIBS "-ltarn_exit_hook ")
  string(APPEND TARN_PC_SYSTEM_LIBS " -Wl,--undefined=tarn_exit_hook")
endif()
if(TARN_THREAD_HOOK)
  string(APPEND TARN_PC_LIBS "-ltarn_thread_hook ")
  string(APPEND TARN_PC_SYSTEM_LIBS " -Wl,--undefined=tarn_thread_hook")
endif()
string(APPEND TARN_PC_LIBS "-ltarn_run -ltarn_supervise -ltarn_report -ltarn_terminal -ltarn_text -ltarn_options -ltarn_core -ltarn_trace")
if(TARN_EXPORTED_SYMBOLS)
  string(APPEND TARN_PC_SYSTEM_LIBS " -rdynamic")
endif()
string(APPEND TARN_PC_SYSTEM_LIBS " -pthread")
if(TARN_PACK_RELATIVE_RELOCS)
  string(APPEND TARN_PC_SYSTEM_LIBS " -Wl,-z,pack-relative-relocs")
endif()
# The throw wrapper notes where each exception is thrown (src/throw_sites/throw_entry.cpp).
if(TARN_THROW_SITES)
  string(APPEND TARN_PC_SYSTEM_LIBS " -Wl,--wrap=__cxa_throw -Wl,--undefined=__wrap___cxa_throw")
endif()
string(STRIP "${TARN_PC_SYSTEM_LIBS}" TARN_PC_SYSTEM_LIBS)
foreach(library IN LISTS CMAKE_DL_LIBS)
  string(APPEND TARN_PC_SYSTEM_LIBS " -l${library}")
endforeach()
# The prefix is found from the file's own place, so an install moved or made with --prefix works.
file(RELATIVE_PATH TARN_PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TARN_PC_PREFIX_FROM_PCFILEDIR "${TARN_PC_PREFIX_FROM_PCFILEDIR}")
foreach(pc tarn tarn-main)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
  if(TARN_INSTALL)
    install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endforeach()

# A Debian package of the same files, for `cpack -G DEB` in a build folder: installed with
# dpkg -i, tarn is found by find_package and pkg-config without a prefix.
if(TARN_INSTALL AND PROJECT_IS_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME libtarn-dev)
  set(CPACK_PACKAGE_VENDOR tarn)
  set(CPACK_PACKAGE_CONTACT "tarn developers <tarn@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "C++20 test runner: headers, static libraries, CMake and pkg-config files")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
  # Static libraries only: what a test executable needs at run time is the C and C++ runtime.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6-dev, libstdc++-12-dev | libstdc++-dev")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libdw1")
  include(CPack)
endif()
