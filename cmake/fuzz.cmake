# The libFuzzer targets (preset fuzz: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer; the libraries are built with
# -fsanitize=fuzzer-no-link, the targets are linked with -fsanitize=fuzzer).
#
# Every folder fuzz/<wing>/<name>/ with .cpp files (the wings as below src/:
# gemeinsam, agent, stelle) is one target fuzz_<name>. It links the module
# libraries whose headers its sources include (#include
# "gemeinsam/liste/liste.h" links trovik_liste), so a new target is one file:
# fuzz/<wing>/<name>/<name>.cpp with LLVMFuzzerTestOneInput. A folder that
# needs more brings its own CMakeLists.txt and calls trovik_fuzz itself.
# scripts/fuzz.sh builds and runs them all (seeds in .../<name>/korpus,
# inputs of former findings in .../<name>/regression).

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TROVIK_FUZZ needs clang with libFuzzer: cmake --preset fuzz")
endif()

# libstdc++ 12 offers <expected> only to compilers with conditionally trivial
# special members (clang 16 and later); older clang gets the stand-in.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  include_directories(SYSTEM BEFORE ${CMAKE_SOURCE_DIR}/fuzz/kompat)
endif()

add_custom_target(fuzz_alle)

# trovik_fuzz(NAME <name> SOURCES <files> [LIBS <targets>])
function(trovik_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${F_NAME} ${F_SOURCES})
  target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS} trovik_warnungen)
  target_include_directories(fuzz_${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
  # All in one place, wherever they are defined: build/fuzz/fuzz_<name>.
  set_target_properties(fuzz_${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(fuzz_alle fuzz_${F_NAME})
endfunction()

file(GLOB fuzz_ordner LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/fuzz/*/*)
list(SORT fuzz_ordner)
foreach(ordner ${fuzz_ordner})
  if(NOT IS_DIRECTORY ${ordner} OR EXISTS ${ordner}/CMakeLists.txt)
    continue()
  endif()
  file(GLOB quellen ${ordner}/*.cpp)
  if(NOT quellen)
    continue()
  endif()
  get_filename_component(name ${ordner} NAME)
  set(module "")
  foreach(quelle ${quellen})
    file(STRINGS ${quelle} zeilen REGEX "^#include \"[a-z]+/[a-z_]+/")
    foreach(zeile ${zeilen})
      string(REGEX REPLACE "^#include \"([a-z]+/[a-z_]+)/.*" "\\1" ordner_src "${zeile}")
      get_filename_component(modul ${ordner_src} NAME)
      if(EXISTS ${CMAKE_SOURCE_DIR}/src/${ordner_src}/CMakeLists.txt)
        list(APPEND module trovik_${modul})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES module)
  trovik_fuzz(NAME ${name} SOURCES ${quellen} LIBS ${module})
endforeach()
