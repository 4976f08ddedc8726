vardelo_add_test(memo_tests SOURCES memo_test.cpp LIBS vardelo_db)
