# What `cmake --install` lays out, the CMake package, the pkg-config file, the list of
# libraries `posreg register-all` registers, and the Debian package (CPack).
#
#   bin/                          posctl, posreg, possim, kavro-hookd, kavro-wedgeguard
#   lib/<arch>/libkavropos.so*    the application API (the one library applications link)
#   lib/<arch>/kavro-opos/        every other library: service objects, controls, port
#                                 drivers, the platform layer, the simulator's engine
#   lib/<arch>/cmake/KavroOPOS/   find_package(KavroOPOS)
#   lib/<arch>/pkgconfig/         kavro-opos.pc
#   include/kavro-opos/           kavro/pos.h, the OPOS constants (include/), micrline/
#   share/kavro-opos/             config/ (device entries, examples, model profiles),
#                                 modules.list, examples/
#   share/doc/kavro-opos/         README.md and docs/
#   share/man/man1/               posctl.1, posreg.1, possim.1
#   lib/systemd/user/             kavro-wedgeguard.service (the guard at login)
#
# A library that lands in the package is added to KAVRO_INSTALL_LIBRARIES below, and to
# KAVRO_REGISTERED_LIBRARIES when it registers classes.

set(KAVRO_PKGLIBDIR ${CMAKE_INSTALL_LIBDIR}/kavro-opos)
set(KAVRO_PKGDATADIR ${CMAKE_INSTALL_DATADIR}/kavro-opos)
set(KAVRO_PKGINCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kavro-opos)

# Libraries installed in the package's own folder.
set(KAVRO_INSTALL_LIBRARIES posplat posframe22 posframe21 micrline kavroloop LanPort Usb possim_core
                            opos_generic Tally Stripe Keysw SOKAVROL SOKAVRO4 SOKAVRO3 FileTotals
                            MemTotals MemTotalsAlt WedgeKey WedgeCard)
# Libraries with DllRegisterServer: what `posreg register-all` registers, in this order.
set(KAVRO_REGISTERED_LIBRARIES opos_generic Tally Stripe Keysw SOKAVROL SOKAVRO4 SOKAVRO3 FileTotals
                               MemTotals MemTotalsAlt WedgeKey WedgeCard)
set(KAVRO_INSTALL_PROGRAMS posctl posreg possim kavro-hookd kavro-wedgeguard)
# posreg's test registers the package from its own list: every library on it is built first.
if(TARGET posreg_test)
  add_dependencies(posreg_test ${KAVRO_REGISTERED_LIBRARIES})
endif()

# Installed files find each other relative to themselves, wherever the tree is put.
file(RELATIVE_PATH _bin_to_pkglib /${CMAKE_INSTALL_BINDIR} /${KAVRO_PKGLIBDIR})
set_target_properties(${KAVRO_INSTALL_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(${KAVRO_INSTALL_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_pkglib}")

install(TARGETS ${KAVRO_INSTALL_LIBRARIES} LIBRARY DESTINATION ${KAVRO_PKGLIBDIR} COMPONENT runtime)
install(TARGETS ${KAVRO_INSTALL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The systemd user unit that runs the wedge guard at login, in systemd's folder for units
# of the package under the prefix whatever the library folder is. It is written when
# installing, so its ExecStart names the program where this install puts it (systemd wants
# a full path; the prefix given to `cmake --install` may differ from the configured one).
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/config/systemd/kavro-wedgeguard.service.in\" _unit)
  string(REPLACE \"@BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" _unit \"\${_unit}\")
  set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\")
  file(MAKE_DIRECTORY \"\${_dir}\")
  file(WRITE \"\${_dir}/kavro-wedgeguard.service\" \"\${_unit}\")
  message(STATUS \"Installing: \${_dir}/kavro-wedgeguard.service\")
" COMPONENT runtime)

# modules.list: one library per line, relative to the list's own folder. One list is
# written for the build tree (share/kavro-opos/ under the build folder) and one for the
# installed tree, so `posreg register-all` finds the libraries beside it in both.
set(_build_list "")
set(_install_list "")
file(RELATIVE_PATH _data_to_pkglib /${KAVRO_PKGDATADIR} /${KAVRO_PKGLIBDIR})
file(RELATIVE_PATH _data_to_buildlib ${CMAKE_BINARY_DIR}/${KAVRO_PKGDATADIR} ${CMAKE_BINARY_DIR}/lib)
foreach(lib ${KAVRO_REGISTERED_LIBRARIES})
  string(APPEND _build_list "${_data_to_buildlib}/$<TARGET_FILE_NAME:${lib}>\n")
  string(APPEND _install_list "${_data_to_pkglib}/$<TARGET_FILE_NAME:${lib}>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${KAVRO_PKGDATADIR}/modules.list CONTENT "${_build_list}")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/install/modules.list CONTENT "${_install_list}")
install(FILES ${CMAKE_BINARY_DIR}/install/modules.list DESTINATION ${KAVRO_PKGDATADIR} COMPONENT runtime)

# Headers for applications: each keeps its folder, so their own includes resolve.
install(FILES include/opos.h include/opos_ptr.h include/opos_cash.h include/opos_micr.h
              include/opos_disp.h include/opos_msr.h include/opos_lock.h include/opos_tot.h
              include/kavro_codes.h include/portdrv_codes.h
        DESTINATION ${KAVRO_PKGINCLUDEDIR}/include COMPONENT dev)
install(FILES platform/wintypes.h DESTINATION ${KAVRO_PKGINCLUDEDIR}/platform COMPONENT dev)
install(FILES micrline/micrdata.h DESTINATION ${KAVRO_PKGINCLUDEDIR}/micrline COMPONENT dev)

# Device entries, examples and model profiles; docs.
install(DIRECTORY config/ DESTINATION ${KAVRO_PKGDATADIR}/config COMPONENT runtime
        PATTERN systemd EXCLUDE)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
if(EXISTS ${CMAKE_SOURCE_DIR}/examples)
  install(DIRECTORY examples/ DESTINATION ${KAVRO_PKGDATADIR}/examples COMPONENT dev
          PATTERN "__pycache__" EXCLUDE PATTERN "*_test.py" EXCLUDE)
endif()

# Man pages, made from the tools' docs.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(_man_pages)
  foreach(page posctl posreg possim)
    set(_out ${CMAKE_BINARY_DIR}/man/${page}.1)
    add_custom_command(
      OUTPUT ${_out}
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/man.py ${page} ${PROJECT_VERSION}
              ${CMAKE_SOURCE_DIR} ${_out}
      DEPENDS ${CMAKE_SOURCE_DIR}/scripts/man.py ${CMAKE_SOURCE_DIR}/docs/posctl.md
              ${CMAKE_SOURCE_DIR}/docs/registry.md ${CMAKE_SOURCE_DIR}/docs/simulator.md
      COMMENT "Man page ${page}.1")
    list(APPEND _man_pages ${_out})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${_man_pages})
  install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
else()
  message(WARNING "python3 not found: the man pages are not made")
endif()

# The application API: the CMake package and the pkg-config file.
if(TARGET kavropos)
  file(RELATIVE_PATH _lib_to_pkglib /${CMAKE_INSTALL_LIBDIR} /${KAVRO_PKGLIBDIR})
  set_target_properties(kavropos PROPERTIES INSTALL_RPATH "$ORIGIN/${_lib_to_pkglib}")
  install(TARGETS kavropos EXPORT KavroOPOSTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
          INCLUDES DESTINATION ${KAVRO_PKGINCLUDEDIR})
  install(DIRECTORY api/kavro DESTINATION ${KAVRO_PKGINCLUDEDIR} COMPONENT dev
          FILES_MATCHING PATTERN "*.h")
  install(EXPORT KavroOPOSTargets NAMESPACE KavroOPOS::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/KavroOPOS COMPONENT dev)
  include(CMakePackageConfigHelpers)
  configure_package_config_file(cmake/KavroOPOSConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/install/KavroOPOSConfig.cmake
                                INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/KavroOPOS)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/KavroOPOSConfigVersion.cmake
                                   COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/install/KavroOPOSConfig.cmake
                ${CMAKE_BINARY_DIR}/install/KavroOPOSConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/KavroOPOS COMPONENT dev)
  # pkg-config: paths relative to the .pc file's own place, so a staged tree works too.
  file(RELATIVE_PATH _pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  configure_file(cmake/kavro-opos.pc.in ${CMAKE_BINARY_DIR}/install/kavro-opos.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/kavro-opos.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endif()

# Removing an installed tree: `cmake --build BUILD --target uninstall` first takes the
# package's classes out of the installing user's class store, then removes every file
# the last install wrote.
configure_file(cmake/uninstall.cmake.in ${CMAKE_BINARY_DIR}/install/uninstall.cmake @ONLY)
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/install/uninstall.cmake)

# The Debian package: one package with everything above.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavro-opos)
set(CPACK_PACKAGE_VENDOR "Kavro")
set(CPACK_PACKAGE_CONTACT "Kavro OPOS maintainers <opos@kavro.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OPOS service objects, controls and tools for point-of-sale devices")
set(CPACK_PACKAGE_DESCRIPTION
    "Service objects for POS printers and their cash drawers over network and USB port\n\
drivers, the MICR code-line parser, generic controls, a typed C++ API for applications,\n\
a printer simulator and the posctl and posreg tools.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kavro-opos)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
