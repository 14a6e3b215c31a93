# Install rules and the Debian package. `cmake --install` puts the program, tessorin-remote, its desktop entry,
# icons, AppStream metainfo, man page, systemd user unit and documents under the prefix;
# `cpack` (from the build directory) makes the .deb, its dependencies found by dpkg-shlibdeps.
# Configure a package build with -DCMAKE_INSTALL_PREFIX=/usr.
include(GNUInstallDirs)

# The day PROJECT_VERSION was released: the metainfo's release and the changelog's date.
set(TESSORIN_RELEASE_DATE "2026-12-18")
set(TESSORIN_RELEASE_DATE_RFC2822 "Fri, 18 Dec 2026 00:00:00 +0000")
set(TESSORIN_APP_ID "org.tessorin.Tessorin")
set(packaging ${CMAKE_SOURCE_DIR}/packaging)
set(generated ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${generated})

# The installed program finds this marker at ../share/tessorin/installed from its own
# directory (app/ProfileLocation.h) and then keeps its files in the profile directory.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
    message(FATAL_ERROR "the installed program expects bin/ and share/ under one prefix")
endif()
install(TARGETS tessorin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compilers' notes, as Debian's tools do.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tessorin\")
    endif()")
install(FILES ${packaging}/installed DESTINATION ${CMAKE_INSTALL_DATADIR}/tessorin)
# The terminal client (Python 3 and its standard library) and its bash completion.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/remote/tessorin-remote DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging}/tessorin-remote.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tessorin-remote)

# The window's entry, icon and metainfo only where there is a window to open.
if(TARGET tessorin_qt)
    install(FILES ${packaging}/${TESSORIN_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    configure_file(${packaging}/${TESSORIN_APP_ID}.metainfo.xml.in
                   ${generated}/${TESSORIN_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${generated}/${TESSORIN_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${packaging}/tessorin.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    # PNG sizes drawn from the SVG at build time (librsvg's rsvg-convert).
    find_program(RSVG_CONVERT rsvg-convert)
    if(RSVG_CONVERT)
        set(icon_files)
        foreach(size 16 22 24 32 48 64 128 256)
            set(png ${generated}/icons/${size}/tessorin.png)
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}
                COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${packaging}/tessorin.svg
                DEPENDS ${packaging}/tessorin.svg VERBATIM)
            list(APPEND icon_files ${png})
            install(FILES ${png}
                    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
        endforeach()
        add_custom_target(tessorin_icons ALL DEPENDS ${icon_files})
    else()
        message(STATUS "rsvg-convert not found: only the SVG icon is installed")
    endif()
endif()

# The man page, written for scdoc (a plain text format made for man pages) and compressed as
# Debian wants it.
find_program(SCDOC scdoc)
if(SCDOC)
    set(man_pages)
    foreach(page tessorin tessorin-remote)
        add_custom_command(OUTPUT ${generated}/${page}.1.gz
            COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 sh -c
                    "${SCDOC} < '${packaging}/${page}.1.scd' | gzip -9n > '${generated}/${page}.1.gz'"
            DEPENDS ${packaging}/${page}.1.scd VERBATIM)
        list(APPEND man_pages ${generated}/${page}.1.gz)
    endforeach()
    add_custom_target(tessorin_man ALL DEPENDS ${man_pages})
    install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(STATUS "scdoc not found: the man page is not built")
endif()

# The headless servent as a systemd user service.
configure_file(${packaging}/tessorin.service.in ${generated}/tessorin.service @ONLY)
install(FILES ${generated}/tessorin.service DESTINATION lib/systemd/user)

# Documents.
configure_file(${packaging}/changelog.in ${generated}/changelog @ONLY)
add_custom_command(OUTPUT ${generated}/changelog.gz
    COMMAND sh -c "gzip -9n < '${generated}/changelog' > '${generated}/changelog.gz'"
    DEPENDS ${generated}/changelog VERBATIM)
add_custom_target(tessorin_changelog ALL DEPENDS ${generated}/changelog.gz)
install(FILES ${packaging}/copyright ${generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessorin developers <developers@tessorin.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "servent for the tessorinNet peer-to-peer file sharing")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessorin is client and server at once on the tessorinNet, a file-sharing\n"
    "network of equal peers without a central server. It searches the network,\n"
    "downloads files with resume and a push fallback, answers searches from its\n"
    "shared folders and serves those files. It opens a desktop window where there\n"
    "is a display, and also runs headless, for instance as a systemd user service.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tessorin-remote runs on Python 3 (standard library only).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
