# The Windows resources of a program: its version information, the
# application manifest and, optionally, its icon (resources/windows/:
# version.rc.in, sorvane.manifest).
#
#   sorvane_windows_resources(<target> DESCRIPTION <text> [ICON <file.ico>])
#
# The manifest goes in as resource 1 of type RT_MANIFEST, where Windows looks
# for it when it starts the process. It is the program's only one: the MinGW
# GCC links a default manifest only if its default-manifest.o is installed,
# and Debian's MinGW-w64 has none. The icon is the program's first (and only)
# icon group, the one Explorer and the taskbar show.
include_guard(GLOBAL)

# Windows' four-part version, the parts that project() leaves out being 0,
# joined by `separator`, into `out`: the programs' version resources and the
# installer's share it.
function(sorvane_windows_version out separator)
  set(numbers)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if(PROJECT_VERSION_${part} STREQUAL "")
      list(APPEND numbers 0)
    else()
      list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN numbers "${separator}" joined)
  set(${out} ${joined} PARENT_SCOPE)
endfunction()

function(sorvane_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;ICON" "")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set(manifest ${PROJECT_SOURCE_DIR}/resources/windows/sorvane.manifest)
  # The company is the package's vendor, which packaging.cmake names at the
  # end of the top CMakeLists.txt, after the programs' folders, so the script
  # is written at the end of that file. A deferred call reads its arguments'
  # variables when it runs: they are put in as text here.
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _sorvane_write_windows_rc
                   [[${rc}]] [[${target}]] [[${manifest}]] [[${arg_DESCRIPTION}]] [[${arg_ICON}]])")

  # A library of its own, so that the C++ warning flags and definitions the
  # program's other sources get are not handed to windres.
  add_library(${target}_resources OBJECT ${rc})
  set_target_properties(${target}_resources PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  # windres reports no dependencies: name the files the script pulls in.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${manifest};${arg_ICON}")
  target_link_libraries(${target} PRIVATE ${target}_resources)
endfunction()

function(_sorvane_write_windows_rc rc target manifest description icon)
  set(SORVANE_RC_FILE_NAME ${target}${CMAKE_EXECUTABLE_SUFFIX})
  set(SORVANE_RC_INTERNAL_NAME ${target})
  set(SORVANE_RC_DESCRIPTION "${description}")
  set(SORVANE_RC_COMPANY "${CPACK_PACKAGE_VENDOR}")
  if(SORVANE_RC_COMPANY STREQUAL "")
    message(FATAL_ERROR "CPACK_PACKAGE_VENDOR is not set: ${target}'s resources name no company")
  endif()
  set(SORVANE_RC_MANIFEST ${manifest})
  # Named IDI_ICON1, the icon Qt's windows platform gives its window class,
  # so that windows show the program's icon too until one of their own is set.
  set(SORVANE_RC_ICON)
  if(icon)
    set(SORVANE_RC_ICON "IDI_ICON1 ICON \"${icon}\"")
  endif()
  sorvane_windows_version(SORVANE_RC_VERSION_NUMBERS ",")
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/version.rc.in ${rc} @ONLY)
endfunction()
