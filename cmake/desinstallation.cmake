# make uninstall: cmake -DINVENTAIRES=<build>/installations -DPREFIX=<prefix> -P this file,
# with DESTDIR in the environment as for the install. Removes the files the inventory lists,
# then the folders the install created once they are empty; a folder that existed before,
# or that holds anything else, stays.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/inventaire.cmake)

magasin_racine("$ENV{DESTDIR}" "${PREFIX}" racine)
magasin_inventaire("${INVENTAIRES}" "${racine}" inventaire)
if(NOT EXISTS "${inventaire}")
  message(FATAL_ERROR "No install into ${racine} recorded in ${INVENTAIRES}: "
                      "give the PREFIX and DESTDIR of make install.")
endif()

file(STRINGS "${inventaire}" lignes)
set(dossiers)
foreach(ligne IN LISTS lignes)
  string(SUBSTRING "${ligne}" 2 -1 chemin)
  if(ligne MATCHES "^F ")
    if(EXISTS "${chemin}" OR IS_SYMLINK "${chemin}")
      message(STATUS "Removing: ${chemin}")
      file(REMOVE "${chemin}")
    endif()
  elseif(ligne MATCHES "^D ")
    list(APPEND dossiers "${chemin}")
  endif()
endforeach()

# A child is removed before its parent, whatever the order of the inventory.
set(retire TRUE)
while(retire)
  set(retire FALSE)
  foreach(dossier IN LISTS dossiers)
    if(NOT IS_DIRECTORY "${dossier}" OR IS_SYMLINK "${dossier}")
      continue()
    endif()
    file(GLOB contenu LIST_DIRECTORIES true "${dossier}/*" "${dossier}/.*")
    if(NOT contenu)
      message(STATUS "Removing: ${dossier}/")
      file(REMOVE_RECURSE "${dossier}")
      set(retire TRUE)
    endif()
  endforeach()
endwhile()
file(REMOVE "${inventaire}")
