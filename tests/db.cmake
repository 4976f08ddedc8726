vardelo_add_test(db_tests
  SOURCES db_basics_test.cpp db_open_test.cpp db_records_test.cpp db_commands_test.cpp
  LIBS vardelo_db)
# Its own binary: it replaces the global operator new and delete.
vardelo_add_test(db_wipe_tests SOURCES db_wipe_test.cpp LIBS vardelo_db)
