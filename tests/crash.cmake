# Writes cut short as by a kill, for every cut point.
vardelo_add_test(db_crash_tests SOURCES db_crash_test.cpp LIBS vardelo_db TIMEOUT 300)
# Index operations cut at every disk write, by a kill and by a full disk.
vardelo_add_test(index_crash_tests SOURCES index_crash_test.cpp LIBS vardelo_db TIMEOUT 300)
