# The plug-in folder a host installs.

# The table of built-in actions against the manifest, both ways.
keyloom_test(folder_tests
  SOURCES unit/BuiltInActionsTest.cpp
  LIBS keyloom_app
  LABEL unit)

# What the real plug-in sends to each settings page (keeps tests/browser/fixtures true), every action
# of the manifest answering through the real executable, and the packaged archive launched by the
# fake host.
keyloom_test(folder_e2e_tests
  SOURCES e2e/InspectorPayloadsTest.cpp e2e/PluginFolderTest.cpp
  LIBS keyloom_fakediscord keyloom_fakehost
  LABEL e2e
  LOCK discord_process)
target_compile_definitions(folder_e2e_tests PRIVATE KEYLOOM_PLUGIN_ARCHIVE="${KEYLOOM_PLUGIN_ARCHIVE}"
                                                    KEYLOOM_CMAKE_COMMAND="${CMAKE_COMMAND}"
                                                    KEYLOOM_PLUGIN_FOLDER_NAME="${KEYLOOM_PLUGIN_FOLDER_NAME}")
add_dependencies(folder_e2e_tests KeyloomDiscord keyloom_package)

# Each settings page in Debian's Chromium (tests/browser). Labelled "browser": the sanitizer runs
# skip them, as they run no code of ours that a sanitizer watches.
set(KEYLOOM_BROWSER_DIR ${PROJECT_SOURCE_DIR}/tests/browser)
file(GLOB KEYLOOM_INSPECTOR_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/plugin/inspectors/*.html)
foreach(page_file IN LISTS KEYLOOM_INSPECTOR_PAGES)
  get_filename_component(page ${page_file} NAME_WE)
  add_test(NAME browser_inspector_${page}
           COMMAND ${NODE_EXECUTABLE} ${KEYLOOM_BROWSER_DIR}/inspectors.test.mjs ${page}
           WORKING_DIRECTORY ${KEYLOOM_BROWSER_DIR})
  set_tests_properties(browser_inspector_${page} PROPERTIES
    LABELS browser
    TIMEOUT 300
    ENVIRONMENT "KEYLOOM_PLUGIN_DIR=${KEYLOOM_PLUGIN_DIR};KEYLOOM_BROWSER_ARTIFACTS=${CMAKE_BINARY_DIR}/browser-artifacts/inspectors")
endforeach()

# The folder check that guards the archive refuses each kind of fault it exists to catch.
add_test(NAME package_check_plugin
         COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/package/checkPlugin.test.mjs)
set_tests_properties(package_check_plugin PROPERTIES
  LABELS unit
  TIMEOUT 120
  ENVIRONMENT "KEYLOOM_PLUGIN_DIR=${KEYLOOM_PLUGIN_DIR};KEYLOOM_SOURCE_DIR=${PROJECT_SOURCE_DIR};KEYLOOM_PACKAGE_MODULES=${CMAKE_BINARY_DIR}/tools/package/node_modules")
