# JUCE 7 from the distribution (juce-modules-source): the module sources under /usr/share/juce/modules
# and the CMake package that declares them.
#
# The modules are compiled once, into the static library vorn_juce, which every GUI library,
# program, tool and test links. Consumers get the module include path and the same configuration
# macros through vorn_juce's interface, so everything is compiled with one JUCE configuration.
# To use another module, add it to VORN_JUCE_MODULES (its dependencies come with it).
include_guard(GLOBAL)

# The package declares an exact-version match, so ask for any version and check the major one.
find_package(JUCE CONFIG REQUIRED)
if(NOT JUCE_VERSION VERSION_GREATER_EQUAL 7 OR JUCE_VERSION VERSION_GREATER_EQUAL 8)
  message(FATAL_ERROR "JUCE 7 is needed, found ${JUCE_VERSION} (scripts/setup installs it)")
endif()

set(VORN_JUCE_MODULES juce_core juce_events juce_graphics juce_data_structures juce_gui_basics
  juce_gui_extra juce_opengl juce_audio_basics juce_audio_devices)

add_library(vorn_juce STATIC)

set(_vorn_juce_module_targets)
foreach(m IN LISTS VORN_JUCE_MODULES)
  list(APPEND _vorn_juce_module_targets juce::${m})
endforeach()
# PRIVATE: the module sources are compiled into vorn_juce alone; their link libraries (freetype,
# dl, pthread, ...) still reach whoever links vorn_juce.
target_link_libraries(vorn_juce
  PRIVATE ${_vorn_juce_module_targets}
  PUBLIC juce::juce_recommended_config_flags)

# The distribution's module sources use the system's libpng, libjpeg and zlib.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(vorn_juce PUBLIC PNG::PNG JPEG::JPEG ZLIB::ZLIB)

# The configuration every user of JUCE in this project shares.
target_compile_definitions(vorn_juce PUBLIC
  JUCE_MODAL_LOOPS_PERMITTED=1     # the programs run modal dialogs and menus
  JUCE_STANDALONE_APPLICATION=1
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  LINUX=1)
foreach(m IN LISTS VORN_JUCE_MODULES)
  target_compile_definitions(vorn_juce PUBLIC JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()
target_include_directories(vorn_juce SYSTEM PUBLIC ${JUCE_MODULES_DIR})
target_compile_features(vorn_juce PUBLIC cxx_std_17)

# Third-party code: its warnings are not ours to fix.
target_compile_options(vorn_juce PRIVATE -w)
set_target_properties(vorn_juce PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  VISIBILITY_INLINES_HIDDEN ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
