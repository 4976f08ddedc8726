vardelo_add_test(db_tests
  SOURCES db_basics_test.cpp db_open_test.cpp db_records_test.cpp db_commands_test.cpp
  LIBS vardelo_db)
