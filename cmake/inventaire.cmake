# The inventory of an install, which `make uninstall` follows to undo it: one file per
# destination (DESTDIR and prefix) in the build folder, listing the files the install put
# ("F path") and the folders it created ("D path"). An install over an earlier one adds to
# its inventory, so that the folders the first one created are still known.
cmake_policy(VERSION 3.20)  # the install script sets no policy of its own

# The destination as the install writes to it, without a doubled or trailing slash.
function(magasin_racine destdir prefixe resultat)
  cmake_path(SET racine NORMALIZE "${destdir}${prefixe}")
  string(REGEX REPLACE "(.)/$" "\\1" racine "${racine}")
  set(${resultat} "${racine}" PARENT_SCOPE)
endfunction()

function(magasin_inventaire dossier racine resultat)
  string(MD5 cle "${racine}")
  set(${resultat} "${dossier}/${cle}.txt" PARENT_SCOPE)
endfunction()

# Before the first file: the folders that do not exist yet among those the install fills
# and their parents, in MAGASIN_DOSSIERS_CREES (deepest first).
macro(magasin_inventaire_debut)
  magasin_racine("$ENV{DESTDIR}" "${CMAKE_INSTALL_PREFIX}" MAGASIN_RACINE)
  set(MAGASIN_DOSSIERS_CREES)
  foreach(destination IN LISTS MAGASIN_DESTINATIONS)
    if(IS_ABSOLUTE "${destination}")
      magasin_racine("$ENV{DESTDIR}" "${destination}" dossier)
    else()
      set(dossier "${MAGASIN_RACINE}/${destination}")
    endif()
    while(NOT EXISTS "${dossier}" AND NOT dossier IN_LIST MAGASIN_DOSSIERS_CREES)
      list(APPEND MAGASIN_DOSSIERS_CREES "${dossier}")
      cmake_path(GET dossier PARENT_PATH dossier)
    endwhile()
  endforeach()
endmacro()

# After the last file: the inventory gets what this install put and created.
macro(magasin_inventaire_fin)
  # CPack installs into a staging folder of its own to make the package: nothing to undo.
  if(NOT "$ENV{DESTDIR}" MATCHES "/_CPack_Packages/")
    magasin_inventaire_ecrire()
  endif()
endmacro()

macro(magasin_inventaire_ecrire)
  magasin_inventaire("${MAGASIN_INVENTAIRES}" "${MAGASIN_RACINE}" fichier)
  set(lignes)
  if(EXISTS "${fichier}")
    file(STRINGS "${fichier}" lignes)
  endif()
  foreach(installe IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    magasin_racine("$ENV{DESTDIR}" "${installe}" installe)  # listed without DESTDIR
    list(APPEND lignes "F ${installe}")
  endforeach()
  foreach(cree IN LISTS MAGASIN_DOSSIERS_CREES)
    list(APPEND lignes "D ${cree}")
  endforeach()
  list(REMOVE_DUPLICATES lignes)
  list(JOIN lignes "\n" texte)
  file(WRITE "${fichier}" "${texte}\n")
endmacro()
