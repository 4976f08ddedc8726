# Writes cut short as by a kill, for every cut point.
vardelo_add_test(db_crash_tests SOURCES db_crash_test.cpp LIBS vardelo_db TIMEOUT 300)
