# The service's part of the package: the unit, the logrotate snippet (a conffile), the sample
# settings the maintainer scripts put into /var/lib/quillet, and those scripts.
install(FILES packaging/quillet.service DESTINATION /lib/systemd/system)
install(FILES packaging/logrotate DESTINATION /etc/logrotate.d RENAME quillet)
install(FILES ${CMAKE_BINARY_DIR}/Z3815A.SET DESTINATION ${CMAKE_INSTALL_DATADIR}/quillet)
file(WRITE ${CMAKE_BINARY_DIR}/package/conffiles "/etc/logrotate.d/quillet\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
    ${CMAKE_SOURCE_DIR}/packaging/postrm ${CMAKE_BINARY_DIR}/package/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# adduser makes the user in postinst; the rest comes from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
