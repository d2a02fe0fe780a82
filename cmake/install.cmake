# What `cmake --install` (make install, make package) puts where: the
# simulator in bin/, the firmware images it runs and the scenarios in
# share/glowtrix/. The images come from the firmware build (GLOWTRIX_FIRMWARE_DIR),
# which must have run before the install.
include(GNUInstallDirs)
# Installing needs only what is installed, not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS glowtrix-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The applications people run; the bench and test images stay in the build.
set(GLOWTRIX_INSTALLED_IMAGES glowtrix console ticker serial_irq)
foreach(image ${GLOWTRIX_INSTALLED_IMAGES})
  install(FILES ${GLOWTRIX_FIRMWARE_DIR}/${image}.elf DESTINATION ${CMAKE_INSTALL_DATADIR}/glowtrix/firmware)
endforeach()
# The board's peripheral registers for editors' register views (CMSIS-SVD),
# written by the simulator just built from its own models, beside the images.
set(GLOWTRIX_SVD ${CMAKE_BINARY_DIR}/glowtrix-board.svd)
add_custom_command(TARGET glowtrix-sim POST_BUILD COMMAND glowtrix-sim --write-svd ${GLOWTRIX_SVD} VERBATIM)
install(FILES ${GLOWTRIX_SVD} DESTINATION ${CMAKE_INSTALL_DATADIR}/glowtrix/firmware)
if(EXISTS ${CMAKE_SOURCE_DIR}/scenarios)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/scenarios/ DESTINATION ${CMAKE_INSTALL_DATADIR}/glowtrix/scenarios)
endif()
# glowtrix-sim finds an image given by name alone there, relative to itself.
target_compile_definitions(glowtrix-sim PRIVATE
  GLOWTRIX_IMAGE_DIR_FROM_BIN="../${CMAKE_INSTALL_DATADIR}/glowtrix/firmware")

# make package: a Debian package of the above, its library dependencies found
# by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glowtrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Virtual S6E1A1 board running the Glowtrix firmware images")
set(CPACK_PACKAGE_CONTACT "Glowtrix maintainers <maintainers@users.noreply.c-seed-74f216e7.example>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION embedded)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

# The suite installs this build into a temporary prefix and runs what it put
# there (.ci/run does the same with the package).
if(TARGET glowtrix-tests)
  add_test(NAME install:prefix COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/check-install.sh --build ${CMAKE_BINARY_DIR})
  math(EXPR install_timeout "10 * ${GLOWTRIX_TIMEOUT_SCALE}")
  set_tests_properties(install:prefix PROPERTIES TIMEOUT ${install_timeout})
endif()
