# The Windows installation and its two packages, made by CPack from the
# cross-built tree (scripts/package-windows.sh):
#   Sorvane-VERSION-win64.exe   an installer (resources/windows/NSIS.template.in)
#   Sorvane-VERSION-win64.zip   the same files, to run from any folder
#
# One folder holds exactly what runs: the two programs, the DLLs they and the
# Qt plug-ins import (windows_runtime_dependencies.cmake finds them), and the
# Qt plug-ins that do work in them, which Qt finds in folders beside the
# programs (no qt.conf is needed):
#   platforms/qwindows.dll    the window on Windows
#   imageformats/qico.dll     the window's icon (an .ico among the resources),
#                             and ICO pictures under another name
#   imageformats/qgif.dll     GIF pictures under another name
# The last two serve the engine's QImageReader fallback, which gets every
# picture whose content its own decoders do not recognise. Not shipped:
# Qt's jpeg plug-in (JPEG content always goes to libjpeg, before the
# fallback) and the windowsvista style (Qt creates it as the desktop's
# default at start, and the program replaces it with Fusion at once; without
# it Qt's built-in Windows style stands in for that moment). Nor the toolchain
# bundle's DejaVu fonts: on Windows Qt draws with the system's fonts.
#
# Included by packaging.cmake on Windows, before include(CPack).
include_guard(GLOBAL)

set(plugins
    Qt6::QWindowsIntegrationPlugin platforms
    Qt6::QICOPlugin imageformats
    Qt6::QGifPlugin imageformats)
set(plugin_files)
while(plugins)
  list(POP_FRONT plugins plugin folder)
  if(NOT TARGET ${plugin})
    message(FATAL_ERROR "Qt has no ${plugin}: the Windows installation needs it")
  endif()
  install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${folder})
  list(APPEND plugin_files $<TARGET_FILE:${plugin}>)
endwhile()

# Where the imported DLLs come from: Qt's and the decoding libraries' folder
# (the toolchain bundle's bin), then the compiler's library folders, which
# hold the MinGW runtime (libstdc++-6, libgcc_s_seh-1, libwinpthread-1).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-search-dirs OUTPUT_VARIABLE search_dirs
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "\nlibraries: =([^\n]*)" search_dirs "\n${search_dirs}")
string(REPLACE ":" ";" compiler_dirs "${CMAKE_MATCH_1}")
set(runtime_dirs $<TARGET_FILE_DIR:Qt6::Core>)
foreach(dir IN LISTS compiler_dirs)
  get_filename_component(dir "${dir}" REALPATH)
  if(IS_DIRECTORY "${dir}")
    list(APPEND runtime_dirs "${dir}")
  endif()
endforeach()

install(CODE "
  set(SORVANE_RUNTIME_FILES [[$<TARGET_FILE:sorvane>;$<TARGET_FILE:sorvane-scan>;${plugin_files}]])
  set(SORVANE_RUNTIME_DIRS [[${runtime_dirs}]])
  set(SORVANE_SYSTEM_DLLS [[${PROJECT_SOURCE_DIR}/resources/windows/system-dlls.txt]])
  set(SORVANE_OBJDUMP [[${CMAKE_OBJDUMP}]])
  set(SORVANE_STRIP [[${CMAKE_STRIP}]])
  include([[${CMAKE_CURRENT_LIST_DIR}/windows_runtime_dependencies.cmake]])")

# The shortcut carries the application user model ID that the running
# window sets, so that Windows groups the window with its pinned shortcut.
file(STRINGS ${PROJECT_SOURCE_DIR}/app/gui_test_v5.h app_user_model_id
     REGEX "APP_USER_MODEL_ID\\[\\] = \"[^\"]+\"")
string(REGEX MATCH "\"([^\"]+)\"" app_user_model_id "${app_user_model_id}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "app/gui_test_v5.h: APP_USER_MODEL_ID not found")
endif()
set(CPACK_SORVANE_APP_USER_MODEL_ID "${CMAKE_MATCH_1}")

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_FILE_NAME Sorvane-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Sorvane)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Sorvane)
set(CPACK_NSIS_PACKAGE_NAME Sorvane)
set(CPACK_NSIS_DISPLAY_NAME Sorvane)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/QLX-Icon-v3.ico)
set(CPACK_NSIS_MUI_UNIICON ${CPACK_NSIS_MUI_ICON})
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
# The installer's own version resource: the programs' four-part version.
include(windows_resources)
sorvane_windows_version(CPACK_SORVANE_VERSION_QUAD ".")
# resources/windows/NSIS.template.in replaces CPack's own.
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/resources/windows ${CMAKE_MODULE_PATH})
