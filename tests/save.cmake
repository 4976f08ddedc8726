# Saves, the vehicle list's rewrite and 新建's overwrite, cut short or failing
# at every disk write; and the save question on every way out.
if(TARGET vardelo_ledger)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  vardelo_add_test(ledger_save_tests SOURCES app_save_test.cpp LIBS vardelo_ledger Qt6::Test TIMEOUT 300)
endif()
vardelo_add_test(db_replace_tests SOURCES db_replace_test.cpp LIBS vardelo_db)
