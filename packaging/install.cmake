# What `cmake --install` puts in the prefix, and the Debian package made
# from it by CPack (scripts/package).
#
# ZUMBRA_PROGRAMS lists the installed programs; a further program of the
# build joins with list(APPEND ZUMBRA_PROGRAMS <target>) before this file
# is included, and its man page joins by lying in man/ as <name>.<section>.
#
# ZUMBRA_DEB_LAYOUT (scripts/package): the package's own layout on top of
# the prefix: /etc/zumbra/VORLANX.CFG (a conffile), /var/lib/zumbra,
# /var/log/zumbra and /var/spool/zumbra, the man pages and the changelog
# compressed, the copyright file. Those absolute places are written only through CPack's
# staging directory.

include(GNUInstallDirs)

option(ZUMBRA_INSTALL_STRIP "Strip the programs when they are installed" ON)
option(ZUMBRA_DEB_LAYOUT "Install the Debian package's layout (for CPack)" OFF)

set(ZUMBRA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ZUMBRA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zumbra)

# --- Programs: stripped (the install script's own strip step, which
# `cmake --install --strip` asks for, is switched on here).
if(ZUMBRA_INSTALL_STRIP)
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()
install(TARGETS ${ZUMBRA_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# --- Man pages: man/<name>.<section>, compressed for the package.
file(GLOB ZUMBRA_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-8])
set(ZUMBRA_COMPRESSED)
foreach(page ${ZUMBRA_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "^.*\\.([1-8])$" "\\1" section ${name})
  if(ZUMBRA_DEB_LAYOUT)
    set(packed ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND gzip -9n -c ${page} > ${packed}
      DEPENDS ${page} VERBATIM)
    list(APPEND ZUMBRA_COMPRESSED ${packed})
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  else()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endforeach()

# --- The examples (the sample home and base) whole, and the sample
# configuration of an installed system.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${ZUMBRA_DOC_DIR}/examples
        USE_SOURCE_PERMISSIONS)
install(FILES ${ZUMBRA_PACKAGING_DIR}/VORLANX.CFG DESTINATION ${ZUMBRA_DOC_DIR}/examples/system)

# --- systemd: the service names the installed program. The prefix is the
# one of the install (`cmake --install --prefix` may differ from the
# configured one), so the unit is written when it is installed.
# Units lie in lib/ (/usr/lib/systemd/system in the package), whatever
# library directory GNUInstallDirs gives.
set(ZUMBRA_UNIT_DIR lib/systemd/system)
set(ZUMBRA_UNIT_FILE ${CMAKE_CURRENT_BINARY_DIR}/units/zumbra.service)
install(CODE "
  file(READ \"${ZUMBRA_PACKAGING_DIR}/zumbra.service.in\" unit)
  string(REPLACE \"@ZUMBRA_UNIT_BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" unit \"\${unit}\")
  file(WRITE \"${ZUMBRA_UNIT_FILE}\" \"\${unit}\")
")
install(FILES ${ZUMBRA_UNIT_FILE} ${ZUMBRA_PACKAGING_DIR}/zumbra.timer
        DESTINATION ${ZUMBRA_UNIT_DIR})

if(ZUMBRA_DEB_LAYOUT)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9n -c ${ZUMBRA_PACKAGING_DIR}/changelog > ${changelog}
    DEPENDS ${ZUMBRA_PACKAGING_DIR}/changelog VERBATIM)
  add_custom_target(zumbra_package_docs ALL DEPENDS ${ZUMBRA_COMPRESSED} ${changelog})
  install(FILES ${changelog} ${ZUMBRA_PACKAGING_DIR}/copyright DESTINATION ${ZUMBRA_DOC_DIR})

  install(FILES ${ZUMBRA_PACKAGING_DIR}/VORLANX.CFG DESTINATION /etc/zumbra)
  foreach(dir /var/lib/zumbra /var/log/zumbra /var/spool/zumbra)
    install(DIRECTORY DESTINATION ${dir})
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_NAME zumbra)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "zumbra developers <dev@zumbra.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FidoNet echomail file extractor, decoding half")
  # The summary is the synopsis line; this is the extended description.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "A companion scanner cuts the UUE-encoded sections of echomail into section
files and describes each encoded file in an index file. zumbra walks those
index files and, for every complete file, gathers its description from the
message, decodes it (with its own decoder or an external one), checks it
against a CRC-32 dupe base, places it in the file area of its echo area and
writes its FILES.BBS and DESCRIPT.ION entries.

A file that cannot be placed stays in the base for the next run, and a run
that is killed leaves nothing that the next run gets wrong. A systemd timer
and service, and a cron example, run it as a dedicated user.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION comm)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The packaged configuration names uudecode.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "sharutils")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zip, unzip, arj, p7zip-full")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${ZUMBRA_PACKAGING_DIR}/conffiles ${ZUMBRA_PACKAGING_DIR}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()
