# All compiler settings of the project in one place.

set(KEYSHEAR_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# A local that hides another local; clang (used only for fuzzing builds) spells it
# differently. Checks combined with '&' are meant to run without branches.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND KEYSHEAR_WARNINGS -Wshadow-uncaptured-local -Wno-bitwise-instead-of-logical)
else()
  list(APPEND KEYSHEAR_WARNINGS -Wshadow=local)
endif()
# GCC 12 at -O3 reports overlaps inside libstdc++'s own string code that cannot
# happen (-Wrestrict false positives on std::string concatenation); later GCCs fixed it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KEYSHEAR_WARNINGS -Wno-restrict)
endif()
if(KEYSHEAR_WERROR)
  list(APPEND KEYSHEAR_WARNINGS -Werror)
endif()

if(KEYSHEAR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# A fuzzing build instruments all code for libFuzzer's coverage feedback, not only
# the fuzz targets: a target whose libraries are not instrumented steers blind.
if(KEYSHEAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KEYSHEAR_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Applies the project's warning flags to one of its own targets (never to third-party code).
function(keyshear_target target)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${KEYSHEAR_WARNINGS})
  if(KEYSHEAR_SANITIZE AND kind STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
  endif()
endfunction()

# keyshear_library(name SOURCES ... [PUBLIC_INCLUDE dir...] [DEPS ...] [PRIVATE_DEPS ...])
# A static library of the project; its public headers live in the given include folders.
# DEPS are public (its headers use them), PRIVATE_DEPS only its sources. Without
# SOURCES it is an interface library of headers and DEPS.
function(keyshear_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;PUBLIC_INCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  if(arg_SOURCES)
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC ${arg_PUBLIC_INCLUDE})
    target_link_libraries(${name} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
    keyshear_target(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${arg_PUBLIC_INCLUDE})
    target_link_libraries(${name} INTERFACE ${arg_DEPS})
  endif()
endfunction()
