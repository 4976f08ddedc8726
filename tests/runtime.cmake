# The window runtime and the window definitions (offscreen, dialogs scripted).
if(TARGET vardelo_runtime)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  vardelo_add_test(runtime_tests
    SOURCES runtime_test.cpp
    LIBS vardelo_runtime Qt6::Test)
  if(TARGET vardelo_forms)
    vardelo_add_test(runtime_forms_tests
      SOURCES runtime_forms_test.cpp
      LIBS vardelo_forms vardelo_runtime Qt6::Test)
  endif()
endif()

# The windows as the X window system sees them, on a virtual display of
# their own.
find_program(VARDELO_XVFB_RUN xvfb-run)
if(TARGET vardelo_forms AND TARGET PkgConfig::XCB AND VARDELO_XVFB_RUN)
  add_executable(runtime_x11_tests runtime_x11_test.cpp)
  target_link_libraries(runtime_x11_tests PRIVATE vardelo_forms vardelo_runtime Qt6::Test PkgConfig::XCB
    GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(runtime_x11_tests PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME runtime_x11_tests
    COMMAND ${VARDELO_XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:runtime_x11_tests>)
  set_tests_properties(runtime_x11_tests PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 120)
endif()
