# The grid control of the window runtime (needs Qt 6).
if(TARGET vardelo_grid)
  vardelo_add_test(grid_tests SOURCES grid_test.cpp LIBS vardelo_grid)
endif()
