# sorvane_options: what every target of ours compiles and links with, and no
# one else's: the warnings (errors with SORVANE_WERROR), AddressSanitizer and
# UndefinedBehaviorSanitizer (SORVANE_SANITIZE), libFuzzer's coverage
# (SORVANE_FUZZ), and Qt without its keywords or casts from byte arrays. Each
# of our targets links it PRIVATE.
include_guard(GLOBAL)

add_library(sorvane_options INTERFACE)
target_compile_options(sorvane_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                 -Wnon-virtual-dtor -Wold-style-cast)
if(SORVANE_WERROR)
  target_compile_options(sorvane_options INTERFACE -Werror)
endif()
if(SORVANE_SANITIZE)
  target_compile_options(sorvane_options INTERFACE -fsanitize=address,undefined
                                                   -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(sorvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(SORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT SORVANE_SANITIZE)
    message(FATAL_ERROR "SORVANE_FUZZ needs clang and SORVANE_SANITIZE=ON (see scripts/fuzz.sh)")
  endif()
  # Coverage for libFuzzer in every target of ours; the fuzz targets link
  # its main themselves.
  target_compile_options(sorvane_options INTERFACE -fsanitize=fuzzer-no-link)
  target_link_options(sorvane_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
target_compile_definitions(sorvane_options INTERFACE QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY)
