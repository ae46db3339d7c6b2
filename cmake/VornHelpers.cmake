# vorn_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <label>])
# One GoogleTest executable; its cases are registered with CTest one by one so that
# `ctest -j` spreads them over the cores. CTest names carry the executable's name first, so two
# executables may use the same suite names.
function(vorn_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # The discovered tests' properties go through a generated script that splits lists: one label.
  list(LENGTH T_LABELS nlabels)
  if(nlabels GREATER 1)
    message(FATAL_ERROR "vorn_add_test(${name}): give one label (unit, integration, e2e, tool)")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
endfunction()
