# Dependencies of the Windows cross build (cmake/mingw-w64.cmake).
#
# Asio and nlohmann/json are header-only, so the host's Debian headers serve
# the cross compiler too. Putting all of /usr/include on its include path
# would hand it Linux's C library headers, so a folder holding only links to
# the two header trees is used instead. GoogleTest is built from the source
# that Debian's libgtest-dev ships.

set(_hosthdr ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_hosthdr})
foreach(_tree boost nlohmann)
  if(NOT EXISTS /usr/include/${_tree})
    message(FATAL_ERROR "/usr/include/${_tree} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${_tree} ${_hosthdr}/${_tree} SYMBOLIC)
endforeach()

# Imported targets' include folders count as system folders: the libraries'
# own warnings stay out of the build log.
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_hosthdr})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_hosthdr})

if(TAVIN_TESTS)
  set(_gtest_src /usr/src/googletest)
  if(NOT EXISTS ${_gtest_src}/CMakeLists.txt)
    message(FATAL_ERROR "${_gtest_src} is missing: run scripts/install-deps (libgtest-dev)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${_gtest_src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The source tree defines GTest::gtest, GTest::gtest_main and GTest::gmock.
endif()

# The Linux build whose devdb (and browser-test packages) the Windows
# black-box tests use.
set(TAVIN_HOST_BUILD ${PROJECT_SOURCE_DIR}/build CACHE PATH "the Linux build whose devdb the Windows tests use")

# Wine runs the test programs (ctest puts the emulator in front of every
# test program) and the server for the black-box tests. Both go through a
# small script that fixes the Wine prefix, so the tests do not depend on the
# caller's environment (one black-box test starts the server with none).
find_program(TAVIN_WINE NAMES wine wine64)
if(TAVIN_WINE)
  set(TAVIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
  set(TAVIN_HOME ${CMAKE_BINARY_DIR})
  set(TAVIN_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${TAVIN_WINE_RUN}
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
                 @ONLY)
  set(TAVIN_EXE ${CMAKE_BINARY_DIR}/tavin-web.exe)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tavin-web-wine.sh.in ${CMAKE_BINARY_DIR}/tavin-web-wine
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
                 @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVIN_WINE_RUN})
endif()
