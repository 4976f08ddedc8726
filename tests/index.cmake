vardelo_add_test(index_tests
  SOURCES index_keys_test.cpp index_file_test.cpp index_tree_test.cpp
  LIBS vardelo_db)
vardelo_add_test(index_db_tests SOURCES index_db_test.cpp LIBS vardelo_db)
