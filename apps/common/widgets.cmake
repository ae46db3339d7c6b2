# The widgets of the shared control-panel library (bitmap sliders, lamps and buttons, level meter,
# label font) and the pictures they draw, on JUCE. Two builds: vorn_widgets_mixer and
# vorn_widgets_remote (VORN_REMOTE_BUILD=1).
if(NOT VORN_WITH_GUI)
  return()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/VornJuce.cmake)

set(_widgets_dir ${CMAKE_CURRENT_SOURCE_DIR}/widgets)

# The pictures: drawn by our own generator at build time and compiled in as PNG data.
add_executable(vorn_draw_images ${_widgets_dir}/images/draw_images.cpp)
target_include_directories(vorn_draw_images PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vorn_draw_images PRIVATE vorn_juce)

set(_image_data ${CMAKE_CURRENT_BINARY_DIR}/vorn_image_data.cpp)
add_custom_command(
  OUTPUT ${_image_data}
  COMMAND vorn_draw_images ${_image_data} ${CMAKE_CURRENT_BINARY_DIR}/images
  DEPENDS vorn_draw_images
  COMMENT "Drawing the widget images"
  VERBATIM)

add_library(vorn_images STATIC ${_widgets_dir}/Images.cpp ${_image_data})
target_include_directories(vorn_images PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vorn_images PUBLIC vorn_juce)

set(_widget_sources
  ${_widgets_dir}/InterfaceFont.cpp
  ${_widgets_dir}/BitmapSliders.cpp
  ${_widgets_dir}/Buttons.cpp
  ${_widgets_dir}/LevelMeter.cpp
  ${_widgets_dir}/PanLaw.cpp
  ${_widgets_dir}/LockStatusBar.cpp
  ${_widgets_dir}/PollTicker.cpp)

foreach(flavour mixer remote)
  set(lib vorn_widgets_${flavour})
  add_library(${lib} STATIC ${_widget_sources})
  target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${lib} PUBLIC vorn_juce vorn_images)
  if(flavour STREQUAL "remote")
    target_compile_definitions(${lib} PUBLIC VORN_REMOTE_BUILD=1)
  else()
    target_compile_definitions(${lib} PUBLIC VORN_REMOTE_BUILD=0)
  endif()

  vorn_add_test(widgets_tests_${flavour}
    SOURCES
      ${_widgets_dir}/tests/juce_environment.cpp
      ${_widgets_dir}/tests/bitmap_slider_tests.cpp
      ${_widgets_dir}/tests/button_tests.cpp
      ${_widgets_dir}/tests/level_meter_tests.cpp
      ${_widgets_dir}/tests/interface_font_tests.cpp
      ${_widgets_dir}/tests/image_tests.cpp
      ${_widgets_dir}/tests/window_tests.cpp
      ${_widgets_dir}/tests/poll_ticker_tests.cpp
    LIBS ${lib}
    LABELS unit)
endforeach()
