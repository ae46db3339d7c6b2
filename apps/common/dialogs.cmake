# The dialogs of the shared control-panel library (about box, adapter settings) on JUCE, in its
# two builds: vorn_dialogs_mixer and vorn_dialogs_remote (VORN_REMOTE_BUILD=1).
if(NOT VORN_WITH_GUI)
  return()
endif()

set(_dialogs_dir ${CMAKE_CURRENT_SOURCE_DIR}/dialogs)

foreach(flavour mixer remote)
  set(lib vorn_dialogs_${flavour})
  add_library(${lib} STATIC
    ${_dialogs_dir}/ProgramServices.cpp
    ${_dialogs_dir}/ProgramFolders.cpp
    ${_dialogs_dir}/TerminationSignals.cpp
    ${_dialogs_dir}/ProgramWindows.cpp
    ${_dialogs_dir}/AboutBox.cpp
    ${_dialogs_dir}/AdapterSettings.cpp)
  target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${lib} PUBLIC vorn_widgets_${flavour} vorn_client_${flavour} PRIVATE vorn_contract)

  vorn_add_test(dialogs_tests_${flavour}
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/widgets/tests/juce_environment.cpp
      ${_dialogs_dir}/tests/adapter_settings_tests.cpp
      ${_dialogs_dir}/tests/about_box_tests.cpp
    LIBS ${lib} vorn_fake_mixer_device vorn_contract vorn_registry vorn_win32
    LABELS unit)
  target_include_directories(dialogs_tests_${flavour} PRIVATE ${_dialogs_dir}/tests)

  # In a window under a display, against the driver in vornhost.
  vorn_add_test(dialogs_window_tests_${flavour}
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/widgets/tests/juce_environment.cpp
      ${_dialogs_dir}/tests/dialog_window_tests.cpp
    LIBS ${lib} vorn_contract vorn_registry vorn_host_harness
    LABELS e2e)
  target_include_directories(dialogs_window_tests_${flavour} PRIVATE ${_dialogs_dir}/tests)
  add_dependencies(dialogs_window_tests_${flavour} vornhost)
endforeach()
