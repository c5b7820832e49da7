# Install rules and the Debian package (cmake --install, cpack -G DEB).
# Layout: the program in bin/, its manual page in share/man/man1/, the sample data set
# in share/magasin/donnee/ (copied by hand into a shop's folder, see the manual page).
include(GNUInstallDirs)

install(TARGETS magasin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/magasin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(MAGASIN_DONNEE_DESTINATION ${CMAKE_INSTALL_DATADIR}/magasin/donnee)
# The sample data is public (its password is documented): every user may copy it; the
# shop's copy is made private by the copy step (see the manual page).
install(FILES donnee/articles.txt donnee/client.txt donnee/promotion.txt donnee/mdp.txt
        DESTINATION ${MAGASIN_DONNEE_DESTINATION}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Debian package: make package, or cpack -G DEB in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME magasin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "magasin")
set(MAGASIN_MAINTENEUR "magasin maintainers <maintainers@users.noreply.c-seed-2d95a328.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${MAGASIN_MAINTENEUR}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MAGASIN_MAINTENEUR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "console program of a small shop: catalogue, clients, cart and loyalty balance")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "magasin is the console program of a small shop whose clients take their
purchases away in their own vehicle; its texts are in French. It has two
sides, chosen at start. The manager side, behind a password, keeps the
catalogue of articles, the clients with their loyalty balance, percentage
reductions and the password. The client side fills a cart checked against
the vehicle's volume, its maximum load and an optional budget, credits 10 %
of every line to the loyalty balance and lets the client pay part of the
total from it at checkout.
.
The program works on the folder donnee/ of its working directory. A sample
data set is installed in /usr/share/magasin/donnee; see magasin(1).")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
