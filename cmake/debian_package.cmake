# The Debian package (cpack -G DEB, see scripts/package.sh), on top of what
# packaging.cmake says of every package. Its dependencies are read from the
# installed binaries by dpkg-shlibdeps; the Qt plugins the program loads at
# run time are named here. Its revision, SORVANE_DEBIAN_REVISION, is set in
# the top CMakeLists.txt, since resources/ checks the changelog against it.
include_guard(GLOBAL)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SORVANE_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The xcb platform plugin comes with libqt6gui6; webp and tiff need these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
