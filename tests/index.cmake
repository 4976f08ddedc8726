vardelo_add_test(index_tests
  SOURCES index_keys_test.cpp index_file_test.cpp index_tree_test.cpp
  LIBS vardelo_db)
vardelo_add_test(index_db_tests SOURCES index_db_test.cpp LIBS vardelo_db)
# The rollback journal of index-changing operations: kills, stops, failures.
vardelo_add_test(index_journal_tests SOURCES index_journal_test.cpp LIBS vardelo_db TIMEOUT 300)
