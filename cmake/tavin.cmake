# tavin_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [RESOURCE_LOCK lock])
# One gtest executable registered as one ctest test.
function(tavin_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT TAVIN_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# tavin_fuzz_target(NAME name SOURCES a.cpp ... LIBS lib ... CORPUS dir)
# A file that defines LLVMFuzzerTestOneInput. With TAVIN_FUZZ (clang) it
# becomes a libFuzzer binary; in every build it also becomes a test that
# replays the committed corpus, so past findings stay fixed.
function(tavin_fuzz_target)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(TAVIN_FUZZ)
    add_executable(fuzz_${F_NAME} ${F_SOURCES})
    target_compile_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS})
    set_target_properties(fuzz_${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  elseif(TAVIN_TESTS)
    add_executable(replay_${F_NAME} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(replay_${F_NAME} PRIVATE ${F_LIBS})
    set_target_properties(replay_${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME fuzz_replay_${F_NAME} COMMAND replay_${F_NAME} ${F_CORPUS})
    set_tests_properties(fuzz_replay_${F_NAME} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# The Python the tests written in Python run with: Debian's python3 (which
# has python3-tds) before any other on PATH.
find_program(TAVIN_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TAVIN_PYTHON)
  find_program(TAVIN_PYTHON python3)
endif()

# tavin_version_resource(target "description")
# A Windows program's resources (packaging/windows/version.rc.in): its
# manifest (app.manifest: the UTF-8 code page) and its version resource,
# product, company, file and product version as Explorer's Properties show
# them, from the project version. Does nothing on other systems.
function(tavin_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(TAVIN_RC_NAME ${target})
  set(TAVIN_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  # The manifest it embeds is read by the resource compiler, not by CMake.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/app.manifest)
  target_sources(${target} PRIVATE ${rc})
endfunction()
