# Installation (`cmake --install`) and the Debian package (`cpack -G DEB`):
# tsched in bin, the full host program it starts in libexec, the business
# object and the shared layers it needs in a
# private folder, the schema, the systemd unit, the manual page and the bash
# completion.
include("${CMAKE_SOURCE_DIR}/cmake/Distribution.cmake")

set(TSCHED_PRIVATE_LIBRARIES taskschedulerbl platform hostcontracts)

# The installed full program finds its libraries from its own folder, and
# they find each other beside themselves, so the tree may live under any
# prefix. bin/tsched links only system libraries.
set_target_properties(tsched_full PROPERTIES
                      INSTALL_RPATH "$ORIGIN/${TSCHED_LIBEXEC_TO_PRIVATE_LIBDIR}")
set_target_properties(${TSCHED_PRIVATE_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS tsched RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS tsched_full RUNTIME DESTINATION "${TSCHED_INSTALL_LIBEXECDIR}")
install(TARGETS ${TSCHED_PRIVATE_LIBRARIES} LIBRARY DESTINATION "${TSCHED_INSTALL_PRIVATE_LIBDIR}")
install(FILES "${CMAKE_SOURCE_DIR}/schema/TaskSchedulerBL.xsd"
        DESTINATION "${TSCHED_INSTALL_SCHEMADIR}")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/tsched.bash-completion"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME tsched)

# The unit names /usr/bin/tsched; the installed one names the tsched of the
# prefix chosen at install time (`cmake --install --prefix`, the package's /usr).
set(TSCHED_UNIT_SOURCE "${CMAKE_SOURCE_DIR}/packaging/tsched.service")
set(TSCHED_UNIT_STAGED "${CMAKE_BINARY_DIR}/packaging/tsched.service")
install(CODE "
  file(READ \"${TSCHED_UNIT_SOURCE}\" unit)
  string(REPLACE \"/usr/bin/tsched\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tsched\"
         unit \"\${unit}\")
  file(WRITE \"${TSCHED_UNIT_STAGED}\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${TSCHED_INSTALL_UNITDIR}\"
       TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"${TSCHED_UNIT_STAGED}\")
")

# The manual page, from `tsched --help` and `--version`. help2man runs the
# program as plain "tsched" (from PATH) so no build path shows in the page.
find_program(HELP2MAN_EXECUTABLE help2man)
find_program(GZIP_EXECUTABLE gzip)
set(TSCHED_MAN_PAGE "${CMAKE_BINARY_DIR}/packaging/tsched.1.gz")
if(HELP2MAN_EXECUTABLE AND GZIP_EXECUTABLE)
  set(man_source "${CMAKE_BINARY_DIR}/packaging/tsched.1")
  set(man_include "${CMAKE_SOURCE_DIR}/packaging/tsched.h2m")
  set(man_path "${CMAKE_BINARY_DIR}/packaging/man-path")
  add_custom_command(
    OUTPUT "${TSCHED_MAN_PAGE}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${man_path}"
    COMMAND "${CMAKE_COMMAND}" -E create_symlink "$<TARGET_FILE:tsched>" "${man_path}/tsched"
    COMMAND "${CMAKE_COMMAND}" -E env "PATH=${man_path}:$ENV{PATH}"
            "${HELP2MAN_EXECUTABLE}" --no-info --section=1
            "--name=host and tools for the task scheduler business object"
            "--include=${man_include}" "--output=${man_source}" tsched
    COMMAND "${GZIP_EXECUTABLE}" -9nf "${man_source}"
    DEPENDS tsched tsched_full "${man_include}"
    COMMENT "Writing the tsched manual page"
    VERBATIM)
  add_custom_target(tsched_man ALL DEPENDS "${TSCHED_MAN_PAGE}")
  # OPTIONAL: a build of chosen targets may leave it out; install_test.sh
  # insists on it.
  install(FILES "${TSCHED_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" OPTIONAL)
else()
  message(STATUS "help2man or gzip not found: the tsched manual page is not built")
endif()

# The Debian package. Its maintainer scripts prepare /var/lib/tsched with
# `tsched install` and enable and start the unit where systemd runs.
set(TSCHED_PACKAGE_MAINTAINER "tsched maintainers <root@localhost>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tsched)
set(CPACK_PACKAGE_VERSION "${TSCHED_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "task scheduler business object, its host and service")
set(CPACK_PACKAGE_DESCRIPTION
    "tsched hosts the task scheduler business object (libtaskschedulerbl.so): it keeps\n"
    "scheduled tasks in an XML container checked against its schema, mirrors them into\n"
    "the agent's scheduler and runs them on time as the systemd service tsched.service.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TSCHED_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_BINARY_DIR}/platform" "${CMAKE_BINARY_DIR}/hostcontracts")
# The maintainer scripts use deb-systemd-helper and deb-systemd-invoke.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.52)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/debian/postinst"
    "${CMAKE_SOURCE_DIR}/packaging/debian/prerm"
    "${CMAKE_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

if(BUILD_TESTING)
  # cmake --install into a scratch folder, then the installed tree on its own.
  add_test(NAME packaging_install
           COMMAND bash "${CMAKE_SOURCE_DIR}/packaging/install_test.sh" "${CMAKE_BINARY_DIR}"
                   "${CMAKE_SOURCE_DIR}")
  # The completion's commands and options against what `tsched --help` prints.
  add_test(NAME packaging_completion
           COMMAND bash "${CMAKE_SOURCE_DIR}/packaging/completion_test.sh" $<TARGET_FILE:tsched>)
endif()
