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
