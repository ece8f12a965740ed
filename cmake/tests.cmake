# GoogleTest for both builds, and how test executables are registered.
#
# Native: Debian's libgtest-dev. Windows: Debian ships the GoogleTest sources
# under /usr/src/googletest; they are built with the cross compiler.

if(WIN32)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(TROVIK_GTEST GTest::gtest GTest::gmock)
  set(TROVIK_GTEST_MAIN GTest::gtest_main)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gmock ALIAS gmock)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
  set(TROVIK_GTEST GTest::gtest GTest::gmock)
  set(TROVIK_GTEST_MAIN GTest::gtest_main)
endif()

# Test data copied into the project (the reference vectors among them).
set(TROVIK_TESTDATEN ${CMAKE_SOURCE_DIR}/tests/daten)

# Under Wine every test runs in one prefix that the test run makes for
# itself inside the build folder, with a persistent wine server.
if(CMAKE_CROSSCOMPILING)
  set(TROVIK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  add_test(NAME wine_start
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix.sh start ${TROVIK_WINEPREFIX})
  add_test(NAME wine_stopp
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix.sh stopp ${TROVIK_WINEPREFIX})
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine_stopp PROPERTIES FIXTURES_CLEANUP wine)
endif()

# trovik_test(NAME <name> SOURCES <files> LIBS <targets> [NO_MAIN] [TIMEOUT s])
# One executable per module's tests, run by ctest natively or under Wine.
function(trovik_test)
  cmake_parse_arguments(T "NO_MAIN" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set(haupt ${TROVIK_GTEST_MAIN})
  if(T_NO_MAIN)
    set(haupt "")
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${TROVIK_GTEST} ${haupt} trovik_warnungen)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE TROVIK_TESTDATEN="${TROVIK_TESTDATEN}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${T_NAME} PROPERTIES
      FIXTURES_REQUIRED wine
      ENVIRONMENT "WINEPREFIX=${TROVIK_WINEPREFIX};WINEDEBUG=-all")
  endif()
endfunction()
