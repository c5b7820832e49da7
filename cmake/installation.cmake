# Install rules and the Debian package (cmake --install, cpack -G DEB).
# Layout: the program in bin/, its manual page in share/man/man1/, the copyright and the
# changelog in share/doc/magasin/, the sample data set in share/magasin/donnee/ (copied by
# hand into a shop's folder, see the manual page).
include(GNUInstallDirs)

# The package's changelog must speak of the version it ships.
set(MAGASIN_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/paquet/changelog)
file(STRINGS ${MAGASIN_CHANGELOG} MAGASIN_CHANGELOG_TETE LIMIT_COUNT 1)
if(NOT MAGASIN_CHANGELOG_TETE MATCHES "^magasin \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${MAGASIN_CHANGELOG} starts with '${MAGASIN_CHANGELOG_TETE}': "
                      "add an entry for version ${PROJECT_VERSION}")
endif()

# The manual page and the changelog are installed compressed, as Debian wants them;
# gzip -n leaves out the name and time, so that a rebuild gives the same bytes.
find_program(GZIP gzip REQUIRED)
set(MAGASIN_COMPRESSES)
foreach(source man/magasin.1 cmake/paquet/changelog)
  get_filename_component(nom ${source} NAME)
  set(copie ${CMAKE_CURRENT_BINARY_DIR}/compresse/${nom})
  add_custom_command(OUTPUT ${copie}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${copie}
    COMMAND ${GZIP} -9nf ${copie}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND MAGASIN_COMPRESSES ${copie}.gz)
endforeach()
add_custom_target(compresses ALL DEPENDS ${MAGASIN_COMPRESSES})

set(MAGASIN_DONNEE_DESTINATION ${CMAKE_INSTALL_DATADIR}/magasin/donnee)

# Every install keeps an inventory for make uninstall (cmake/inventaire.cmake): first the
# folders it is about to create, last the files it put.
install(CODE "
  include(${CMAKE_CURRENT_LIST_DIR}/inventaire.cmake)
  set(MAGASIN_INVENTAIRES [[${CMAKE_BINARY_DIR}/installations]])
  set(MAGASIN_DESTINATIONS [[${CMAKE_INSTALL_BINDIR}]] [[${CMAKE_INSTALL_MANDIR}/man1]]
      [[${CMAKE_INSTALL_DOCDIR}]] [[${MAGASIN_DONNEE_DESTINATION}]])
  magasin_inventaire_debut()")

install(TARGETS magasin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/compresse/magasin.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES cmake/paquet/copyright ${CMAKE_CURRENT_BINARY_DIR}/compresse/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The sample data is public (its password is documented): every user may copy it; the
# shop's copy is made private by the copy step (see the manual page).
install(FILES donnee/articles.txt donnee/client.txt donnee/promotion.txt donnee/mdp.txt
        DESTINATION ${MAGASIN_DONNEE_DESTINATION}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(CODE "magasin_inventaire_fin()")

# Debian package: make package, or cpack -G DEB in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME magasin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Les développeurs de magasin")
# Whoever builds the package for a shop names themselves with -DMAGASIN_MAINTENEUR=..., or
# with Debian's usual DEBFULLNAME and DEBEMAIL at the first configure.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(MAGASIN_MAINTENEUR_PAR_DEFAUT "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(MAGASIN_MAINTENEUR_PAR_DEFAUT
      "Les développeurs de magasin <maintainers@users.noreply.c-seed-2d95a328.example>")
endif()
set(MAGASIN_MAINTENEUR "${MAGASIN_MAINTENEUR_PAR_DEFAUT}"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")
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
The program works on the folder donnee/ of its working directory, or of the
folder given with -C. A sample data set is installed in
/usr/share/magasin/donnee; see magasin(1).")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libpq is loaded only by a run on a PostgreSQL base (--base), so the package tools do not
# see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libpq5)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
