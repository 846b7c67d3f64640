# Debian packages of kiv with CPack: `cpack` in a build directory writes kiv_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kiv)
set(CPACK_PACKAGE_VENDOR "kiv developers")
set(CPACK_PACKAGE_CONTACT "kiv developers <kiv@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small tiling window manager for X")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kiv is a tiling window manager for the X Window System. It places the\n"
    "windows of each monitor in a master and stack layout or a monocle layout,\n"
    "or lets them float, groups them by nine tags, handles several monitors\n"
    "through Xinerama and is driven from the keyboard. Its configuration is\n"
    "compiled in.\n"
    "The package includes qpick, a menu that reads its items from standard\n"
    "input and shapes the text of every script (HarfBuzz, FriBidi), and\n"
    "qpick_run, the launcher that kiv starts on Mod1+p: it lists the programs\n"
    "on PATH in qpick, those started most first, and starts the one chosen.\n"
    "kivc reads kiv's state and sends it commands, for scripts and bars.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})

# scripts/package.sh --local sets a version of its own (VERSION+localYYYYMMDDHHMMSS).
set(KIV_DEB_VERSION ${PROJECT_VERSION} CACHE STRING "version of the Debian package")
set(CPACK_DEBIAN_PACKAGE_VERSION ${KIV_DEB_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PROVIDES x-window-manager)
# The terminal binding runs xterm; startx, the way to start kiv without a display manager,
# comes with xinit; a colour font for the emoji that qpick draws.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xterm)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xinit, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A cross build is labelled with the target's architecture, not the build machine's.
if(CMAKE_CROSSCOMPILING)
    if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
    else()
        message(FATAL_ERROR "no Debian architecture known for ${CMAKE_LIBRARY_ARCHITECTURE}")
    endif()
endif()

# Compresses the manual pages and adds the copyright file and changelog in the staging tree;
# stage.cmake reads LICENSE and the upstream version from these (CPack passes on CPACK_*).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/stage.cmake)
set(CPACK_KIV_LICENSE_FILE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_KIV_UPSTREAM_VERSION ${PROJECT_VERSION})
set(CPACK_KIV_STRIP ${CMAKE_STRIP})  # the cross strip for a cross build

include(CPack)

# The install tree in a temporary DESTDIR, and the manual page as man renders it.
if(BUILD_TESTING)
    add_test(NAME install.destdir
             COMMAND ${CMAKE_COMMAND} -DKIV_BUILD_DIR=${CMAKE_BINARY_DIR}
                     -DKIV_SOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/check-install.cmake)
    add_test(NAME manpage.renders
             COMMAND ${CMAKE_COMMAND} -DKIV_MANPAGE=${PROJECT_SOURCE_DIR}/doc/kiv.1
                     -P ${CMAKE_CURRENT_LIST_DIR}/check-manpage.cmake)
    set_tests_properties(manpage.renders PROPERTIES SKIP_RETURN_CODE 77)
    foreach(page kivc qpick qpick_run)
        add_test(NAME manpage.renders.${page}
                 COMMAND ${CMAKE_COMMAND} -DKIV_MANPAGE=${PROJECT_SOURCE_DIR}/doc/${page}.1
                         "-DKIV_SECTIONS=SYNOPSIS;DESCRIPTION;EXIT STATUS"
                         -P ${CMAKE_CURRENT_LIST_DIR}/check-manpage.cmake)
        set_tests_properties(manpage.renders.${page} PROPERTIES SKIP_RETURN_CODE 77)
    endforeach()
endif()
