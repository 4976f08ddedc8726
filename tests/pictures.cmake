# The embedded window pictures.  Their library is built with the window
# definitions, so the test exists only where that library does.
if(TARGET vardelo_pictures)
  vardelo_add_test(pictures_tests SOURCES pictures_test.cpp LIBS vardelo_pictures PNG::PNG)
endif()
