# The Debian package: scripts/package runs cpack with the run-time packages
# of scripts/install-deps as recommendations.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tevrin)
set(CPACK_PACKAGE_VENDOR "Orv Software Design")
set(CPACK_PACKAGE_CONTACT "Tevrin developers <tevrin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test-sequence runner for production and end-of-line testing")
set(CPACK_PACKAGE_DESCRIPTION
    "Tevrin runs test definition files (.TVD) on test stations: serial ports, FTDI adapters, UDP and TCP peers, a multimeter, audio endpoints, an HTML test manual, indicators and an automation server; the window shows pass or fail per node, prints error labels and keeps a value log. tevrin-cli runs the same definitions headless.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
