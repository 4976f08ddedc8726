if(TARGET vardelo_ledger)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  vardelo_add_test(ledger_tests
    SOURCES app_convert_test.cpp app_startup_test.cpp app_table_test.cpp app_vehicles_test.cpp app_session_test.cpp app_screens_test.cpp app_grid_sizes_test.cpp
    app_editors_test.cpp
    LIBS vardelo_ledger Qt6::Test)
endif()
