# The Debian package: `cpack -G DEB` in the build folder. Everything in it comes
# from the install rules, so `cmake --install` gives the same tree.
set(CPACK_PACKAGE_NAME kurvane)
set(CPACK_PACKAGE_VENDOR "The Kurvane developers")
set(CPACK_PACKAGE_CONTACT "${KURVANE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "page cost estimator for per-packet mobile plans")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KURVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary first and indents this long text itself; an empty line
# becomes the paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kurvane shows, in Japanese, what viewing one web page costs on a mobile
data plan billed by the packet. The window fetches the page itself over plain
HTTP, and if asked every GIF image the page shows, counts every byte it sends
and receives, and reports bytes, kilobytes, images, packets and the charge.

The menu entry starts it in ~/.config/kurvane with an example request
template. The command kurvane-measure measures without a window, for scripts:
over HTTP or HTTPS, the page and every resource a browser fetches to show it,
fetched as a browser fetches them (its requests, kept connections, HTTP/2),
with a text, JSON, HAR or one-file HTML report of where the charge goes.")
# The libraries it links (Qt, OpenSSL, ...) come from dpkg-shlibdeps; these are
# loaded at run time: the SVG icon's plugin, the Japanese font, Qt's own translations.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-ipafont-gothic, qt6-translations-l10n")
include(CPack)
