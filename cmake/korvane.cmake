# korvane_library(<name> FOLDER <dir> INCLUDE_AS <prefix> SOURCES <file>...
#                 [PUBLIC <target>...] [PRIVATE <target>...])
# The static library korvane_<name> of the listed sources of one folder; the prefix keeps its
# target and archive (libkorvane_<name>.a) apart from other projects' libraries such as OpenSSL's
# libcrypto. Its headers are seen as "<prefix>/..." through an include root that holds only this
# folder, so a target sees the headers of the libraries it links and no others.
function(korvane_library name)
  cmake_parse_arguments(K "" "FOLDER;INCLUDE_AS" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT K_SOURCES)
    message(FATAL_ERROR "korvane_library(${name}): no sources")
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${K_FOLDER} ${root}/${K_INCLUDE_AS} SYMBOLIC)
  list(TRANSFORM K_SOURCES PREPEND ${K_FOLDER}/)
  set(target korvane_${name})
  add_library(${target} STATIC ${K_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${K_PUBLIC} PRIVATE ${K_PRIVATE} korvane_warnings)
endfunction()

# korvane_test(<name> SOURCES <file>... DEPS <target>...)
# One GoogleTest program, registered with CTest; tests see their helpers as "tests/...".
function(korvane_test name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT K_SOURCES)
    message(FATAL_ERROR "korvane_test(${name}): no sources")
  endif()
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_DEPS} korvane_warnings korvane_test_headers
                                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 600)
endfunction()

# g++ 12 pairs Asio's coroutine-frame operator delete with the global operator new when it
# inlines a coroutine's destruction and warns of a mismatch that is not there; only targets that
# build Asio coroutines carry the exception.
function(korvane_asio_coroutines name)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-mismatched-new-delete)
  endif()
endfunction()
