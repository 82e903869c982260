# Install-time script (install(CODE), see windows_install.cmake): installs
# every DLL that the programs and the Qt plug-ins import, and every DLL those
# import in turn, beside the programs; Windows' own DLLs stay out.
#
# Set before it is included:
#   SORVANE_RUNTIME_FILES   the .exe and plug-in files whose imports are followed
#   SORVANE_RUNTIME_DIRS    folders searched, in this order, for an imported DLL
#   SORVANE_SYSTEM_DLLS     resources/windows/system-dlls.txt, the DLLs that come
#                           with Windows
#   SORVANE_OBJDUMP         the MinGW objdump, which reads the import tables
#   SORVANE_STRIP           the MinGW strip
#
# CMake's file(GET_RUNTIME_DEPENDENCIES) is not used: it folds the names a PE
# file imports to lower case and then looks for them as written, which on a
# Linux build machine misses Qt6Core.dll and everything behind it. Here names
# are matched without regard to case, as Windows' loader does.
#
# An import that is neither found nor a Windows DLL fails the installation,
# so that no package is made that cannot start.

# An install script starts with CMake's oldest policies (include() scopes this).
cmake_policy(VERSION 3.25)

file(STRINGS "${SORVANE_SYSTEM_DLLS}" system_dlls REGEX "^[^#]")
string(TOLOWER "${system_dlls}" system_dlls)

# The DLLs on offer, by lower-case name; the first folder that has one wins.
set(offered)
foreach(dir IN LISTS SORVANE_RUNTIME_DIRS)
  file(GLOB dlls LIST_DIRECTORIES false "${dir}/*.dll")
  foreach(dll IN LISTS dlls)
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" key)
    if(NOT key IN_LIST offered)
      list(APPEND offered "${key}")
      set("dll_${key}" "${dll}")
    endif()
  endforeach()
endforeach()

set(queue ${SORVANE_RUNTIME_FILES})
set(seen)
set(needed)
while(queue)
  list(POP_FRONT queue file)
  execute_process(COMMAND "${SORVANE_OBJDUMP}" -p "${file}" OUTPUT_VARIABLE headers
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${SORVANE_OBJDUMP} cannot read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: *" "" name "${import}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" key)
    if(key IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${key}")
    if(key IN_LIST system_dlls)
      continue()
    endif()
    if(NOT key IN_LIST offered)
      message(FATAL_ERROR "${file} imports ${name}, which is in none of "
                          "${SORVANE_RUNTIME_DIRS} and not a Windows DLL (${SORVANE_SYSTEM_DLLS})")
    endif()
    list(APPEND needed "${dll_${key}}")
    list(APPEND queue "${dll_${key}}")
  endforeach()
endwhile()

list(SORT needed)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE SHARED_LIBRARY FILES ${needed})

# Debian's MinGW runtime DLLs keep their debugging sections (libstdc++-6.dll
# is 23 MB with them, 2 MB without); the package is made stripped. A DLL
# without them (the toolchain bundle's) is installed as it is: strip would
# only give it a new time stamp (SOURCE_DATE_EPOCH's, if set).
if(CMAKE_INSTALL_DO_STRIP)
  foreach(dll IN LISTS needed)
    get_filename_component(name "${dll}" NAME)
    set(installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${name}")
    execute_process(COMMAND "${SORVANE_OBJDUMP}" -h "${installed}" OUTPUT_VARIABLE sections
                    COMMAND_ERROR_IS_FATAL ANY)
    if(sections MATCHES " \\.debug_")
      execute_process(COMMAND "${SORVANE_STRIP}" --strip-unneeded "${installed}"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
endif()
