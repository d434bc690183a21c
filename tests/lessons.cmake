# The lesson collection 教材: the chain of lessons walked with F4 and each lesson rendered by
# nelvora-run, with the property it teaches measured on the sound (spectra from FFTW).
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
pkg_check_modules(SNDFILE_FOR_LESSONS REQUIRED IMPORTED_TARGET sndfile)
if(TARGET nelvora-run)
  file(GLOB lesson_test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/lessons/*.cpp)
  nelvora_test(test_lessons "lessons"
    SOURCES ${lesson_test_srcs} ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_tool.cpp
    LIBS PkgConfig::FFTW3 PkgConfig::SNDFILE_FOR_LESSONS)
  target_include_directories(test_lessons PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tools)
  target_compile_definitions(test_lessons PRIVATE
    NELVORA_RUN="$<TARGET_FILE:nelvora-run>"
    NELVORA_LESSONS="${PROJECT_SOURCE_DIR}/教材"
    NELVORA_DEMONSTRATION_LESSON="${CMAKE_CURRENT_SOURCE_DIR}/tools/data/default_lesson.pas.txt")
  add_dependencies(test_lessons nelvora-run)
endif()
