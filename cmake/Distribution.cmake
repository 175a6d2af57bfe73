# What a release is: its version and where its files go once installed.
# Included by host/ (tsched finds the full program, and that its module and
# schema, relative to its own folder, so an installed tree still works when
# moved) and by Packaging.cmake.
include(GNUInstallDirs)

set(TSCHED_VERSION "1.0.0")

# The business object and the shared layers it needs are private to tsched:
# not on the linker's path, found through RUNPATH and the host's lookup.
set(TSCHED_INSTALL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/tsched")
set(TSCHED_INSTALL_SCHEMADIR "${CMAKE_INSTALL_DATADIR}/tsched")
# The full host program that bin/tsched starts for every command it does not
# forward to the service.
set(TSCHED_INSTALL_LIBEXECDIR "${CMAKE_INSTALL_LIBEXECDIR}/tsched")
set(TSCHED_INSTALL_UNITDIR "lib/systemd/system" CACHE STRING
    "Folder of the systemd system unit, relative to the install prefix")

# The full program seen from bin/tsched's folder, and the library and schema
# folders seen from the full program's.
file(RELATIVE_PATH TSCHED_BIN_TO_LIBEXECDIR "/${CMAKE_INSTALL_BINDIR}"
     "/${TSCHED_INSTALL_LIBEXECDIR}")
file(RELATIVE_PATH TSCHED_LIBEXEC_TO_PRIVATE_LIBDIR "/${TSCHED_INSTALL_LIBEXECDIR}"
     "/${TSCHED_INSTALL_PRIVATE_LIBDIR}")
file(RELATIVE_PATH TSCHED_LIBEXEC_TO_SCHEMADIR "/${TSCHED_INSTALL_LIBEXECDIR}"
     "/${TSCHED_INSTALL_SCHEMADIR}")
