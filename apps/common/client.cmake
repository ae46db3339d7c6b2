# Driver client, model names and system helpers of the shared control-panel library, in its two
# builds.
set(_vorn_client_dir ${CMAKE_CURRENT_SOURCE_DIR}/client)
foreach(build mixer remote)
  set(target vorn_client_${build})
  if(build STREQUAL "mixer")
    add_library(${target} STATIC
      ${_vorn_client_dir}/MixerAPI.cpp
      ${_vorn_client_dir}/ModelNames.cpp
      ${_vorn_client_dir}/SceneControls.cpp
      ${_vorn_client_dir}/SystemHelpers.cpp)
    target_compile_definitions(${target} PUBLIC VORN_REMOTE_BUILD=0)
  else()
    add_library(${target} STATIC
      ${_vorn_client_dir}/MixerAPI.cpp
      ${_vorn_client_dir}/ModelNames.cpp
      ${_vorn_client_dir}/SystemHelpers.cpp)
    target_compile_definitions(${target} PUBLIC VORN_REMOTE_BUILD=1)
  endif()
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC vorn_wintypes vorn_win32 PRIVATE vorn_contract)
endforeach()

# A mixer device served in the test process, standing in for the driver.
add_library(vorn_fake_mixer_device STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/fake_mixer_device.cpp)
target_include_directories(vorn_fake_mixer_device PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(vorn_fake_mixer_device PUBLIC vorn_win32 vorn_contract)

vorn_add_test(vorn_client_mixer_tests
  SOURCES tests/mixer_api_common_tests.cpp tests/mixer_api_tests.cpp
  LIBS vorn_client_mixer vorn_fake_mixer_device vorn_contract
  LABELS unit)
vorn_add_test(vorn_client_remote_tests
  SOURCES tests/mixer_api_common_tests.cpp tests/mixer_api_remote_tests.cpp
  LIBS vorn_client_remote vorn_fake_mixer_device vorn_contract
  LABELS unit)

# The system helpers against the Win32 stand-in, in each build.
foreach(build mixer remote)
  vorn_add_test(vorn_system_helpers_${build}_tests
    SOURCES tests/system_helpers_tests.cpp
    LIBS vorn_client_${build} vorn_win32 vorn_registry
    LABELS unit)
endforeach()

# End to end: each build against the driver in vornhost, with simulated cards.
foreach(build mixer remote)
  vorn_add_test(vorn_client_${build}_host_tests
    SOURCES tests/mixer_api_host_tests.cpp
    LIBS vorn_client_${build} vorn_contract vorn_registry vorn_host_harness
    LABELS e2e)
  add_dependencies(vorn_client_${build}_host_tests vornhost)
endforeach()
