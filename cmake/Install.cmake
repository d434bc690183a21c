# What `cmake --install build --prefix PREFIX` puts in place: the programs in bin/, the lesson
# collection in share/nelvora/教材, the manual pages and the licence; with the window also its
# desktop entry, icons, AppStream metainfo and the MIME type of lessons.
#
# The folders are fixed, not taken from GNUInstallDirs: the installed program finds its lessons
# in <prefix>/share/nelvora for a program in <prefix>/bin (platform/AppPaths).

set(NELVORA_LESSON_MIME "text/x-nelvora-lesson")
# The changelog (data/debian/changelog, newest entry first) dates the version of project(): its
# first entry must be that version, and its date is the release date in the metainfo.
file(STRINGS ${PROJECT_SOURCE_DIR}/data/debian/changelog changelog)
list(GET changelog 0 newest)
if(NOT newest MATCHES "^nelvora \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "data/debian/changelog begins with \"${newest}\"; "
    "its first entry must be for version ${PROJECT_VERSION}, the version of project()")
endif()
list(FILTER changelog INCLUDE REGEX "^ -- ")
list(GET changelog 0 signed)
if(NOT signed MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "data/debian/changelog: no date in \"${signed}\"")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
foreach(n month day)
  if(${n} LESS 10)
    set(${n} "0${${n}}")
  endif()
endforeach()
set(NELVORA_RELEASE_DATE "${year}-${month}-${day}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/data/debian/changelog)

set(data_src ${PROJECT_SOURCE_DIR}/data)
set(data_gen ${CMAKE_BINARY_DIR}/generated/data)

install(TARGETS nelvora-run RUNTIME DESTINATION bin)

# The lesson collection is written in its own folder at the root of the tree. OPTIONAL: a tree
# without it still configures and installs the rest, and the check happens at install time, so
# a collection that arrives later is installed without configuring again.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/教材" DESTINATION share/nelvora OPTIONAL
  PATTERN ".*" EXCLUDE
  PATTERN "*~" EXCLUDE)

# The licence text goes in its own component: the Debian package leaves it out, since its
# copyright file points to the system's copy (/usr/share/common-licenses/GPL-3).
install(FILES ${data_src}/debian/copyright DESTINATION share/doc/nelvora)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/nelvora COMPONENT licence)

# nelvora_install_gz(SOURCE DESTINATION): configures SOURCE (a name ending in .in loses it) and
# installs it compressed, as Debian wants manual pages and changelogs.
function(nelvora_install_gz source destination)
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  if(source MATCHES "\\.in$")
    configure_file(${source} ${data_gen}/${name} @ONLY)
  else()
    configure_file(${source} ${data_gen}/${name} COPYONLY)
  endif()
  add_custom_command(OUTPUT ${data_gen}/${name}.gz
    COMMAND gzip -9 -n -k -f ${data_gen}/${name}
    DEPENDS ${data_gen}/${name} VERBATIM)
  add_custom_target(gz_${name} ALL DEPENDS ${data_gen}/${name}.gz)
  install(FILES ${data_gen}/${name}.gz DESTINATION ${destination})
endfunction()
function(nelvora_man_page source)
  nelvora_install_gz(${source} share/man/man1)
endfunction()

nelvora_install_gz(${data_src}/debian/changelog share/doc/nelvora)
nelvora_man_page(${PROJECT_SOURCE_DIR}/tools/nelvora-run/nelvora-run.1.in)

if(NOT NELVORA_CORE_ONLY)
  install(TARGETS nelvora RUNTIME DESTINATION bin)
  nelvora_man_page(${data_src}/nelvora.1.in)

  configure_file(${data_src}/nelvora.desktop.in ${data_gen}/${NELVORA_APP_ID}.desktop @ONLY)
  configure_file(${data_src}/nelvora.metainfo.xml.in
    ${data_gen}/${NELVORA_APP_ID}.metainfo.xml @ONLY)
  configure_file(${data_src}/nelvora-mime.xml.in ${data_gen}/${NELVORA_APP_ID}.xml @ONLY)
  install(FILES ${data_gen}/${NELVORA_APP_ID}.desktop DESTINATION share/applications)
  install(FILES ${data_gen}/${NELVORA_APP_ID}.metainfo.xml DESTINATION share/metainfo)
  install(FILES ${data_gen}/${NELVORA_APP_ID}.xml DESTINATION share/mime/packages)

  install(FILES ${data_src}/icons/nelvora.svg
    DESTINATION share/icons/hicolor/scalable/apps RENAME ${NELVORA_APP_ID}.svg)
  file(GLOB icon_sizes RELATIVE ${data_src}/icons CONFIGURE_DEPENDS
    ${data_src}/icons/*x*/nelvora.png)
  foreach(png ${icon_sizes})
    get_filename_component(size ${png} DIRECTORY)
    install(FILES ${data_src}/icons/${png}
      DESTINATION share/icons/hicolor/${size}/apps RENAME ${NELVORA_APP_ID}.png)
  endforeach()
endif()
