# The packages, made by CPack from an installation: on Linux the Debian
# package (debian_package.cmake, scripts/package.sh), on Windows the installer
# and the portable zip (windows_install.cmake, scripts/package-windows.sh).
# What every package says of the program comes first.
#
# Included at the end of the top CMakeLists.txt: the contact is the support
# address that app/ sets, and the programs' Windows resources take the vendor
# named here (windows_resources.cmake).
include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME sorvane)
set(CPACK_PACKAGE_VENDOR QLX)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and clear out duplicate photos, videos and audio files")
# One paragraph per blank line; CPack indents the lines as the control file wants.
set(CPACK_PACKAGE_DESCRIPTION "\
Sorvane finds duplicate and near-duplicate photos, videos and audio files
under a folder and helps clear them out safely. Pictures are compared by
perceptual hashes, so resized and re-encoded copies are found; audio and video
files by a digest of their beginning.

Nothing is ever deleted or overwritten: duplicates are moved into review
folders inside the scanned folder, with a log of what was kept and what was
moved, or sent to the recycle bin.

The package holds the desktop program and sorvane-scan, which runs the same
scan from the command line.")
set(CPACK_PACKAGE_CONTACT "QLX Support <${SORVANE_SUPPORT_EMAIL}>")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  include(windows_install)
else()
  include(debian_package)
endif()
include(CPack)
