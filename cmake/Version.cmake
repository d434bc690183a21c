# The version CMake knows (project(VERSION)) and the desktop identity of the program, as a
# generated header for the programs' --version and the files installed for the desktop.
#
# NELVORA_APP_ID names the desktop entry, the AppStream component, the icon and the MIME
# declaration; the window tells the desktop the same name, so that it finds its entry and icon.
set(NELVORA_APP_ID "org.nelvora.Nelvora")
set(NELVORA_COPYRIGHT_YEAR 2026)

configure_file(${CMAKE_CURRENT_LIST_DIR}/nelvora_version.h.in
  ${CMAKE_BINARY_DIR}/generated/nelvora_version.h @ONLY)
add_library(nelvora_version INTERFACE)
target_include_directories(nelvora_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
