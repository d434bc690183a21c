# The Debian package: `cpack -G DEB` in the build folder makes nelvora_<version>_<arch>.deb from
# what the install rules put in place, under /usr.

set(NELVORA_PACKAGE_MAINTAINER "Nelvora maintainers <maintainers@nelvora.invalid>" CACHE STRING
  "Maintainer field of the Debian package (name <address>)")

set(CPACK_PACKAGE_NAME nelvora)
set(CPACK_PACKAGE_VENDOR "The Nelvora authors")
set(CPACK_PACKAGE_CONTACT "${NELVORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "learn Pascal and digital signal processing by ear")
# The package's long description, one line per line of the control file (at most 79 columns).
set(CPACK_PACKAGE_DESCRIPTION [[
Nelvora is a tool for learning Pascal and digital signal processing by ear.
You edit a lesson script in Pascal, press F9, and hear at once what the script
computes: the script runs on Nelvora's own Pascal compiler and calls filter
sections of any order, a bell synthesizer and sample output; the samples play
on the sound card, are drawn as a waveform and summed up in a message pane.
.
The package holds the window, a collection of lessons and nelvora-run, which
runs a lesson without a window and can write its sound to a WAV file.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")

# Everything but the licence text (see Install.cmake), in one package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link (Qt 6 Widgets, QScintilla, libffi, the C++ runtime)
# come from dpkg-shlibdeps with their versions. What it cannot see: the fonts the window
# asks for (Courier New and MS Gothic, mapped onto Liberation Mono and IPAGothic), Qt's platform
# plugins, which Qt loads at run time, and the libraries the programs load when first needed
# (ALSA for sound cards, libsndfile for WAV files, FFTW for spectra).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-ipafont-gothic, fonts-liberation, libasound2, libsndfile1, libfftw3-double3")

include(CPack)
