# The language conformance suite: each .pas file under script/conformance is run through
# nelvora-run and its output compared with the file's own "// expect:" lines.
if(TARGET nelvora-run)
  nelvora_test(test_conformance "core-script"
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script/conformance/conformance_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_tool.cpp
    LIBS nelvora_platform)
  target_include_directories(test_conformance PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tools)
  target_compile_definitions(test_conformance PRIVATE
    NELVORA_RUN="$<TARGET_FILE:nelvora-run>"
    NELVORA_CONFORMANCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/script/conformance")
  add_dependencies(test_conformance nelvora-run)
endif()
