# tessura_add_test(<name> SOURCES <files...> [LIBS <targets...>] [GUI | OWN_MAIN] [LABELS <label>]
#                  [TIMEOUT <seconds>] [ENV <VAR=value...>])
#
# One GoogleTest executable; its cases are registered with CTest when ctest runs (so discovery
# happens inside the same namespace, bus and display as the tests themselves). GUI tests get a
# QApplication on the offscreen platform, the others a QCoreApplication, unless their sources
# bring a main of their own (OWN_MAIN).
function(tessura_add_test name)
  cmake_parse_arguments(T "GUI;OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE tessura_test_support)
  elseif(T_GUI)
    target_link_libraries(${name} PRIVATE tessura_test_main_gui)
    list(APPEND T_ENV "QT_QPA_PLATFORM=offscreen")
  else()
    target_link_libraries(${name} PRIVATE tessura_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  # CMake 3.25 flattens the list-valued properties of tests discovered at test time: every value
  # after the first would be read as a property name and dropped. So the variables travel as a
  # launcher in front of the test program, which the discovery and every run use.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env "TESSURA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "TESSURA_BINARY_DIR=${CMAKE_BINARY_DIR}" "TESSURA_RESOURCES=${TESSURA_RESOURCE_BUILD_DIR}"
    ${T_ENV})
  set(T_PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    # The same flattening would drop every label after the first, and no escaping survives it.
    list(LENGTH T_LABELS _labels)
    if(_labels GREATER 1)
      message(FATAL_ERROR "tessura_add_test(${name}): give one label, not ${T_LABELS}")
    endif()
    list(APPEND T_PROPERTIES LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${T_PROPERTIES})
endfunction()
