# tessura_add_test(<name> SOURCES <files...> [LIBS <targets...>] [GUI] [LABELS <labels...>]
#                  [TIMEOUT <seconds>] [ENV <VAR=value...>])
#
# One GoogleTest executable; its cases are registered with CTest when ctest runs (so discovery
# happens inside the same namespace, bus and display as the tests themselves). GUI tests get a
# QApplication on the offscreen platform, the others a QCoreApplication.
function(tessura_add_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE tessura_test_main_gui)
    list(APPEND T_ENV "QT_QPA_PLATFORM=offscreen")
  else()
    target_link_libraries(${name} PRIVATE tessura_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  list(APPEND T_ENV
    "TESSURA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "TESSURA_BINARY_DIR=${CMAKE_BINARY_DIR}"
    "TESSURA_RESOURCES=${TESSURA_RESOURCE_BUILD_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      ENVIRONMENT "${T_ENV}"
      TIMEOUT ${T_TIMEOUT}
      LABELS "${T_LABELS}")
endfunction()
