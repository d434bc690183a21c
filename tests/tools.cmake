# Tests of the command-line tools, run as the user runs them.
file(GLOB tool_test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/*_test.cpp)
if(TARGET nelvora-run AND tool_test_srcs)
  nelvora_test(test_tools "core-tools"
    SOURCES ${tool_test_srcs} ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_tool.cpp
    LIBS nelvora_platform)
  target_compile_definitions(test_tools PRIVATE
    NELVORA_RUN="$<TARGET_FILE:nelvora-run>"
    NELVORA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tools/data")
  add_dependencies(test_tools nelvora-run)
endif()
