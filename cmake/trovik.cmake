# Build rules shared by every module.

if(WIN32)
  set(TROVIK_PLATTFORM windows)
else()
  set(TROVIK_PLATTFORM posix)
endif()

# Warnings for our own code; external code (GoogleTest) is built without them.
add_library(trovik_warnungen INTERFACE)
target_compile_options(trovik_warnungen INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wnull-dereference -Wimplicit-fallthrough)
if(TROVIK_WERROR)
  target_compile_options(trovik_warnungen INTERFACE -Werror)
endif()

if(WIN32)
  # Unicode APIs, Windows 10 as the oldest system, and a program that needs
  # no DLL beyond Windows' own.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# trovik_modul(NAME <name> SOURCES <files> [WINDOWS <files>] [POSIX <files>] [LIBS <targets>])
# A static library trovik_<name>; the sources listed under WINDOWS or POSIX
# are added only on that platform.
function(trovik_modul)
  cmake_parse_arguments(M "" "NAME" "SOURCES;WINDOWS;POSIX;LIBS" ${ARGN})
  set(quellen ${M_SOURCES})
  if(WIN32)
    list(APPEND quellen ${M_WINDOWS})
  else()
    list(APPEND quellen ${M_POSIX})
  endif()
  add_library(trovik_${M_NAME} STATIC ${quellen})
  target_include_directories(trovik_${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(trovik_${M_NAME} PUBLIC ${M_LIBS} PRIVATE trovik_warnungen)
endfunction()
