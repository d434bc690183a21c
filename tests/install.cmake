# The installed program: install into a temporary prefix and check the tree (setup), start the
# installed window as an ordinary user with the prefix read-only (window), run the installed
# nelvora-run on the first lesson (runner). The steps share one installation (a CTest fixture).
if(NOT NELVORA_CORE_ONLY)
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.sh)
  set(args ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${NELVORA_APP_ID})
  add_test(NAME install.setup COMMAND bash ${script} setup ${args})
  add_test(NAME install.window COMMAND bash ${script} window ${args})
  add_test(NAME install.runner COMMAND bash ${script} runner ${args})
  add_test(NAME install.cleanup COMMAND bash ${script} cleanup ${CMAKE_BINARY_DIR})
  set_tests_properties(install.setup PROPERTIES FIXTURES_SETUP nelvora_installed)
  set_tests_properties(install.window install.runner PROPERTIES
    FIXTURES_REQUIRED nelvora_installed SKIP_RETURN_CODE 77)
  set_tests_properties(install.cleanup PROPERTIES FIXTURES_CLEANUP nelvora_installed)
  set_tests_properties(install.setup install.window install.runner install.cleanup PROPERTIES
    LABELS install TIMEOUT 180 ENVIRONMENT "CMAKE=${CMAKE_COMMAND}")
endif()
